// macro.h: the macro tables kept in every include_record, the store that owns the
// definitions, and the lookup of the definition visible from a root source file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "registry.h"

struct macro_def {          // shared by every table it was merged into; kept all run
    uint32_t name_id;       // its name in the store's names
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

// A group that holds a definition of a name.
struct macro_holder {
    uint32_t group;
    macro_def* def;
};

constexpr uint32_t NO_GROUP = UINT32_MAX;

struct macro_name {
    std::string text;
    macro_holder first;                  // group NO_GROUP: none
    std::vector<macro_holder> later;     // creation order; never shrinks
    // Defined in two groups once: every table holding a holder but the first then
    // settles the name in its overrides.
    bool conflicted() const { return !later.empty(); }
};

struct macro_store {
    // Owns every definition for the whole run: several tables may hold one, so
    // removing it from a table never frees it.
    std::deque<macro_def> pool;
    // Built-in and -D definitions; never registered, opened or listed, and consulted
    // before any file's table.
    include_record predefined;
    // Every name ever defined, by its id, and their index: open addressing, each slot
    // holding a name's hash and its id + 1 (0: empty), so a probe that misses never
    // reads a name.
    std::vector<macro_name> names;
    std::vector<std::pair<uint32_t, uint32_t>> name_slots;
    uint32_t group_count = 0;
    // Kept between calls, so that neither a deep walk nor a merge allocates afresh
    // each time; a lookup never starts another one.
    std::vector<macro_walk_frame> walk;
    std::vector<macro_override> merged_overrides;
};

// The name a definition was made under.
inline const std::string& macro_def_name(const macro_store& store, const macro_def* def)
{
    return store.names[def->name_id].text;
}

void insert_defn(macro_store& store, std::string_view name, const char* value,
                 include_record* record);
void define_from_text(macro_store& store, const char* text, include_record* record);
// Each lookup gives the definition, or nullptr, and the record owning the table it was
// found in through owner. The tree lookups fold every finished child they pass into
// its includer's table, so they change what later lookups see.
macro_def* find_in_table(const macro_store& store, const char* name, const include_record* record);
macro_def* find_in_tree(macro_store& store, const char* name, include_record* record,
                        include_record** owner);
macro_def* find_macro(macro_store& store, std::string_view name, include_record* root,
                      include_record** owner = nullptr);
// Puts the child's entries into the parent's table; the child's entry wins on equal
// names. The tables then share the definitions.
void merge_tables(macro_store& store, include_record* parent, include_record* child);
// Takes every definition visible from root out of its table (#undef).
void remove_macro(macro_store& store, const char* name, include_record* root);
// The record's table as a list sorted by name (tests and debugging).
std::vector<macro_def*> macro_table_contents(const macro_store& store, const include_record* record);
