// expr.h: the #if/#elif condition evaluator. A recursive-descent parser that computes
// signed 32-bit values as it parses; it reaches macros and the diagnostic stream only
// through cond_hooks, so tests can drive it with hooks of their own.
#pragma once
#include <cstdint>

struct source_buffer;
struct include_record;

constexpr int COND_MAX_DEPTH = 5000;       // nested parse levels before the parse gives up
constexpr int COND_MAX_NAME = 256;         // longer names count as undefined
constexpr int COND_MAX_CHAIN = 256;        // macro values followed from name to name, at most

struct cond_context {
    source_buffer* buffer;   // its line is shown in diagnostics
    include_record* root;    // lookups start here; its path is shown in diagnostics
    const char* expression;  // the condition text; diagnostic positions count from here
};

struct cond_hooks {
    // Reports that the text at position is not what was expected; what it returns is
    // the parser's failure result, which must be nullptr.
    const char* (*on_syntax_error)(cond_hooks* hooks, const char* position, const char* expected);
    int32_t (*name_value)(cond_hooks* hooks, const char* name, int length);
    int32_t (*name_defined)(cond_hooks* hooks, const char* name, int length);
    cond_context* context;
};

// Parses text at the loosest level into *result and gives the position after what was
// consumed, or nullptr when the parse failed. *result keeps what was stored before the
// failure; the caller sets it before the call.
const char* cond_parse(cond_hooks* hooks, const char* text, int32_t* result);

// The condition's truth, with names valued in the macro tables visible from root and
// syntax errors written to stderr under root's path and buffer's line.
bool eval_condition(const char* text, source_buffer* buffer, include_record* root);
