// macro.h: the macro tables kept in every include_record, and the lookup of the
// definition visible from a root source file.
#pragma once
#include <string>

struct include_record;

struct macro_def {
    std::string name;
    std::string value;   // "1" when the definition gave none
};

void insert_defn(const char* name, const char* value, include_record* record);
void define_from_text(const char* text, include_record* record);
// Each lookup gives the table slot holding the definition, or nullptr.
macro_def** find_in_table(const char* name, include_record* record);
macro_def** find_in_tree(const char* name, include_record* record, include_record** owner);
macro_def** find_macro(const char* name, include_record* root, include_record** owner = nullptr);
bool merge_tables(include_record* parent, include_record* child);
void remove_macro(const char* name, include_record* root);
