// macro.h: the macro tables kept in every include_record, and the lookup of the
// definition visible from a root source file.
#pragma once
#include <string>

struct include_record;

struct macro_def {          // shared by every table it was merged into; kept all run
    std::string name;
    std::string value;      // "1" when the definition gave none
};

void insert_defn(const char* name, const char* value, include_record* record);
void define_from_text(const char* text, include_record* record);
// Each lookup gives the table slot holding the definition, or nullptr, and the record
// owning that table through owner. The tree lookups fold every finished child they
// pass into its includer's table, so they change what later lookups see.
macro_def** find_in_table(const char* name, include_record* record);
macro_def** find_in_tree(const char* name, include_record* record, include_record** owner);
macro_def** find_macro(const char* name, include_record* root, include_record** owner = nullptr);
// Copies the child's references into the parent's table; the child's entry wins on
// equal names. False, with nothing changed, when memory runs out.
bool merge_tables(include_record* parent, include_record* child);
// Takes every definition visible from root out of its table (#undef).
void remove_macro(const char* name, include_record* root);
