// macro.h: the macro tables kept in every include_record, the store that owns the
// definitions, and the lookup of the definition visible from a root source file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "registry.h"

struct macro_def {          // shared by every table it was merged into; kept all run
    std::string name;
    std::string value;      // "1" when the definition gave none
};

// One level of the tree walk of find_in_tree.
struct macro_walk_frame {
    include_record* rec;           // its own table missed
    include_record* const* kids;   // rec->includes, which no lookup changes
    uint8_t* merged;               // rec->merged, parallel to kids
    size_t count;
    size_t at;                     // the child being searched, or the next to consider
};

struct macro_store {
    // Owns every definition for the whole run: after a merge several tables may point
    // at one, so removing it from a table never frees it.
    std::vector<std::unique_ptr<macro_def>> pool;
    // Built-in and -D definitions; never registered, opened or listed, and consulted
    // before any file's table.
    include_record predefined;
    // Kept between lookups, so a deep walk does not allocate its stack afresh each
    // time; a lookup never starts another one.
    std::vector<macro_walk_frame> walk;
};

void insert_defn(macro_store& store, const char* name, const char* value, include_record* record);
void define_from_text(macro_store& store, const char* text, include_record* record);
// Each lookup gives the table slot holding the definition, or nullptr, and the record
// owning that table through owner. The tree lookups fold every finished child they
// pass into its includer's table, so they change what later lookups see.
macro_def** find_in_table(const char* name, include_record* record);
macro_def** find_in_tree(macro_store& store, const char* name, include_record* record,
                         include_record** owner);
macro_def** find_macro(macro_store& store, const char* name, include_record* root,
                       include_record** owner = nullptr);
// Copies the child's references into the parent's table; the child's entry wins on
// equal names.
void merge_tables(include_record* parent, include_record* child);
// Takes every definition visible from root out of its table (#undef).
void remove_macro(macro_store& store, const char* name, include_record* root);
