// expr.h: the #if/#elif condition parser. A recursive-descent parser that computes
// signed 32-bit values as it parses; it reaches names and diagnostics only through
// cond_hooks, so it stands alone and tests can drive it with hooks of their own.
#pragma once
#include <cstdint>

constexpr int COND_MAX_DEPTH = 5000;       // nested parse levels before the parse gives up
constexpr int COND_MAX_NAME = 256;         // longer names count as undefined
constexpr int COND_MAX_CHAIN = 256;        // macro values followed from name to name, at most

struct cond_hooks {
    // Reports that the text at position is not what was expected; what it returns is
    // the parser's failure result, which must be nullptr.
    const char* (*on_syntax_error)(cond_hooks* hooks, const char* position, const char* expected);
    int32_t (*name_value)(cond_hooks* hooks, const char* name, int length);
    int32_t (*name_defined)(cond_hooks* hooks, const char* name, int length);
    void* context;           // whatever the hooks need; the parser never looks at it
};

// Parses text at the loosest level into *result and gives the position after what was
// consumed, or nullptr when the parse failed. *result keeps what was stored before the
// failure; the caller sets it before the call.
const char* cond_parse(cond_hooks* hooks, const char* text, int32_t* result);

// The text read as a number the way a condition reads one (strtol with base 0 and a
// 32-bit long, saturating); no digits give 0.
int32_t cond_number(const char* text);
