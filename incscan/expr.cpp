// expr.cpp: placeholder until the condition evaluator lands.
#include "expr.h"

const char* cond_parse(cond_hooks*, const char*, int32_t* result) { *result = 0; return nullptr; }
bool eval_condition(const char*, source_buffer*, include_record*) { return false; }
