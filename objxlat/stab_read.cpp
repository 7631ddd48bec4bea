// stab_read.cpp: placeholder until the readers and trace stack land.
#include "stab_parser.h"

bool trace_create(trace_stack*, uint16_t) { return false; }
void trace_push(trace_stack*, uint16_t) {}
void trace_pop(trace_stack*) {}
uint16_t trace_top(const trace_stack*) { return 0; }
void trace_dump(const trace_stack*, FILE*) {}
