// condition.h: #if and #elif conditions decided against the macro tables, with
// syntax errors shown on the standard error under a caret.
#pragma once

struct macro_store;
struct source_buffer;
struct include_record;

// The condition's truth, with names valued in the macro tables visible from root and
// syntax errors reported under the path of current, the file being read, and buffer's line.
bool eval_condition(macro_store& store, const char* text, const source_buffer* buffer,
                    include_record* root, const include_record* current);
