// macro.cpp: the macro tables. Each include_record keeps the definitions of its own
// file in a sorted array; the store's predefined record keeps the built-in and -D ones. What a
// root source sees is found by walking its include tree, and finished subtrees are
// folded into their includer's table as the walk passes them, so that the same
// macro_def ends up shared by several tables.
#include "macro.h"

#include <algorithm>
#include <cstring>

static bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The first entry whose name is not less than name: the slot of name, or where it goes.
static std::vector<macro_def*>::iterator table_position(const char* name, include_record* record)
{
    std::vector<macro_def*>& table = record->macros;
    return std::lower_bound(table.begin(), table.end(), name,
                            [](const macro_def* d, const char* n) { return d->name.compare(n) < 0; });
}

macro_def** find_in_table(const char* name, include_record* record)
{
    auto it = table_position(name, record);
    return it != record->macros.end() && (*it)->name == name ? &*it : nullptr;
}

void insert_defn(macro_store& store, const char* name, const char* value, include_record* record)
{
    auto it = table_position(name, record);
    if (it != record->macros.end() && (*it)->name == name) {
        (*it)->value = value;
        return;
    }
    store.pool.push_back(std::make_unique<macro_def>(macro_def{name, value}));
    record->macros.insert(it, store.pool.back().get());
}

void define_from_text(macro_store& store, const char* text, include_record* record)
{
    const char* p = text;
    while (is_name_char(*p))
        ++p;
    std::string name(text, p);
    const char* value = "1";
    if (*p) {
        ++p;                       // the separator, whatever it is
        while (is_blank(*p))
            ++p;
        if (*p)
            value = p;
    }
    insert_defn(store, name.c_str(), value, record);
}

void merge_tables(include_record* parent, include_record* child)
{
    const std::vector<macro_def*>& a = parent->macros;
    const std::vector<macro_def*>& b = child->macros;
    std::vector<macro_def*> merged;
    merged.reserve(a.size() + b.size());
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        int cmp = a[i]->name.compare(b[j]->name);
        if (cmp < 0) {
            merged.push_back(a[i++]);
        } else if (cmp > 0) {
            merged.push_back(b[j++]);
        } else {                   // the child's definition replaces the parent's
            merged.push_back(b[j++]);
            ++i;
        }
    }
    merged.insert(merged.end(), a.begin() + long(i), a.end());
    merged.insert(merged.end(), b.begin() + long(j), b.end());
    parent->macros = std::move(merged);
}

// A depth-first, pre-order walk kept on an explicit stack, so that an include chain
// thousands of files deep cannot exhaust the call stack. Every lookup walks the files
// still being read, so the loop works on plain pointers cached per frame.
static macro_walk_frame frame_of(include_record* rec)
{
    if (rec->merged.size() < rec->includes.size())
        rec->merged.resize(rec->includes.size(), 0);
    return {rec, rec->includes.data(), rec->merged.data(), rec->includes.size(), 0};
}

macro_def** find_in_tree(macro_store& store, const char* name, include_record* record,
                         include_record** owner)
{
    if (record->flags & SEARCHING)
        return nullptr;
    record->flags |= SEARCHING;
    if (macro_def** slot = find_in_table(name, record)) {
        record->flags &= ~SEARCHING;
        if (owner)
            *owner = record;
        return slot;
    }

    std::vector<macro_walk_frame>& path = store.walk;
    if (path.empty())
        path.resize(16);
    size_t depth = 1;
    path[0] = frame_of(record);
    macro_walk_frame* top = path.data();
    macro_def** found = nullptr;
    bool child_done = false;       // the child at top->at has just been searched
    while (depth > 0) {
        if (child_done) {
            child_done = false;
            include_record* child = top->kids[top->at];
            if (child->flags & FINISHED) {
                merge_tables(top->rec, child);
                top->merged[top->at] = 1;
            }
            ++top->at;
            if (found) {
                top->rec->flags &= ~SEARCHING;
                top = --depth ? top - 1 : nullptr;
                child_done = true;
                continue;
            }
        }
        while (top->at < top->count && top->merged[top->at])
            ++top->at;
        if (top->at == top->count) {
            top->rec->flags &= ~SEARCHING;
            top = --depth ? top - 1 : nullptr;
            child_done = true;
            continue;
        }
        include_record* child = top->kids[top->at];
        child_done = true;
        if (child->flags & SEARCHING)
            continue;
        child->flags |= SEARCHING;
        if (macro_def** slot = find_in_table(name, child)) {
            child->flags &= ~SEARCHING;
            found = slot;
            if (owner)
                *owner = child;
            continue;
        }
        child_done = false;
        if (depth == path.size())
            path.resize(depth * 2);
        path[depth] = frame_of(child);
        top = path.data() + depth;
        ++depth;
    }
    return found;
}

macro_def** find_macro(macro_store& store, const char* name, include_record* root,
                       include_record** owner)
{
    if (macro_def** slot = find_in_table(name, &store.predefined)) {
        if (owner)
            *owner = &store.predefined;
        return slot;
    }
    return find_in_tree(store, name, root, owner);
}

void remove_macro(macro_store& store, const char* name, include_record* root)
{
    include_record* owner = nullptr;
    while (macro_def** slot = find_macro(store, name, root, &owner)) {
        std::vector<macro_def*>& table = owner->macros;
        table.erase(table.begin() + (slot - table.data()));
    }
}
