// trace.cpp: the trace stack of location codes, its dump and the number a fault is
// reported by.
#include "trace.h"

uint16_t trace_top(const trace_stack* t)
{
    if (!t || t->depth == 0) return 0;
    return t->codes[t->depth - 1];
}

void trace_dump(const trace_stack* t, FILE* out)
{
    if (!t || !out) return;
    constexpr int MAX_INDENT = 128;
    char indent[MAX_INDENT + 1];
    int width = 0;
    indent[0] = 0;
    for (uint16_t k = 0; k < t->depth; k++) {
        fprintf(out, "%s : %d\n", indent, t->codes[k]);
        if (width < MAX_INDENT) {
            indent[width++] = ' ';
            indent[width] = 0;
        }
    }
}

int trace_error(const trace_stack* t, int code)
{
    return 16 * trace_top(t) + code;
}
