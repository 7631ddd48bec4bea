// trace.h: the bounded stack of location codes kept by the stab parser and by the
// conversion. Each routine pushes its code on entry and pops it on return, so after a
// fault the stack holds the path to it, innermost last.
#pragma once
#include <cstdint>
#include <cstdio>
#include <array>

#include "error_codes.h"
#include "trace_codes.h"

// Largest capacity a trace stack can be created with.
constexpr uint16_t TRACE_CAPACITY_MAX = 1024;

// Holds its codes itself: a parse starts one for every stab, so it must cost no
// allocation.
struct trace_stack {
    uint16_t depth = 0;            // codes held
    uint16_t capacity = 0;         // fixed at creation
    std::array<uint16_t, TRACE_CAPACITY_MAX> codes;   // outermost first; [0, depth) in use
};

// Inline, as are the two below: every stab parse creates a stack, and every parsing and
// conversion routine pushes and pops.
inline bool trace_create(trace_stack* t, uint16_t capacity)
{
    if (!t || capacity > TRACE_CAPACITY_MAX) return false;
    t->depth = 0;
    t->capacity = capacity;
    return true;
}

inline void trace_push(trace_stack* t, uint16_t code)
{
    if (!t || t->depth >= t->capacity) return;
    t->codes[t->depth++] = code;
}

// A full stack stays full, keeping the path up to where it filled.
inline void trace_pop(trace_stack* t)
{
    if (t && t->depth > 0 && t->depth < t->capacity) t->depth--;
}

// Holds a routine's code on the stack for as long as the routine runs. A fault leaves
// the routines through their scopes, which pop their codes on the way out; the fault
// carries the depth it was raised at, and the handler sets it back (trace_restore), so the
// stack shows the whole path again: popping never clears a code.
struct trace_scope {
    trace_stack* t;
    trace_scope(trace_stack* stack, uint16_t code) : t(stack) { trace_push(t, code); }
    ~trace_scope() { trace_pop(t); }
    trace_scope(const trace_scope&) = delete;
    trace_scope& operator=(const trace_scope&) = delete;
};

inline void trace_restore(trace_stack* t, uint16_t depth)
{
    if (t && depth <= t->capacity) t->depth = depth;
}

uint16_t trace_top(const trace_stack* t);
void trace_dump(const trace_stack* t, FILE* out);
// The number a fault is reported by: the innermost location code and the error code.
int trace_error(const trace_stack* t, int code);
