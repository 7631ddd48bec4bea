// macro.cpp: placeholder until the macro tables land.
#include "macro.h"

void insert_defn(const char*, const char*, include_record*) {}
void define_from_text(const char*, include_record*) {}
macro_def** find_in_table(const char*, include_record*) { return nullptr; }
macro_def** find_in_tree(const char*, include_record*, include_record**) { return nullptr; }
macro_def** find_macro(const char*, include_record*, include_record**) { return nullptr; }
bool merge_tables(include_record*, include_record*) { return false; }
void remove_macro(const char*, include_record*) {}
