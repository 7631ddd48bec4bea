// stab_read.h: the bounded trace stack of location codes shared by the stab parser
// and the conversion. The readers themselves are private to the parser (stab_parser.h).
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

struct trace_stack {
    uint16_t depth = 0;            // codes held
    uint16_t capacity = 0;         // fixed at creation
    std::vector<uint16_t> codes;   // outermost first
};

bool trace_create(trace_stack* t, uint16_t capacity);
void trace_push(trace_stack* t, uint16_t code);
void trace_pop(trace_stack* t);
uint16_t trace_top(const trace_stack* t);
void trace_dump(const trace_stack* t, FILE* out);
