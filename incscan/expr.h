// expr.h: the #if/#elif condition evaluator. The parser reaches macros and the
// diagnostic stream only through cond_hooks.
#pragma once
#include <cstdint>

struct source_buffer;
struct include_record;

struct cond_context {
    source_buffer* buffer;   // its line is shown in diagnostics
    include_record* root;    // lookups start here; its path is shown in diagnostics
    const char* expression;  // the condition text
};

struct cond_hooks {
    const char* (*on_syntax_error)(cond_hooks* hooks, const char* position, const char* expected);
    int32_t (*name_value)(cond_hooks* hooks, const char* name, int length);
    int32_t (*name_defined)(cond_hooks* hooks, const char* name, int length);
    cond_context* context;
};

// Parses the whole condition at level 1 into *result; nullptr when the parse failed.
const char* cond_parse(cond_hooks* hooks, const char* text, int32_t* result);

bool eval_condition(const char* text, source_buffer* buffer, include_record* root);
