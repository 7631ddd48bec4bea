// macro.cpp: the macro tables. Each include_record keeps the definitions of its own
// file in a sorted array; predefined_record keeps the built-in and -D ones. What a
// root source sees is found by walking its include tree, and finished subtrees are
// folded into their includer's table as the walk passes them, so that the same
// macro_def ends up shared by several tables.
#include "macro.h"

#include <memory>
#include <new>
#include <vector>

#include "driver.h"
#include "registry.h"

// Owns every definition for the whole run: after a merge several tables may point
// at one, so removing it from a table never frees it.
static std::vector<std::unique_ptr<macro_def>> macro_pool;

static bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Bisection over the sorted table; *low receives the insertion point on a miss.
static macro_def** search_table(const char* name, include_record* record, size_t* low_out)
{
    std::vector<macro_def*>& table = record->macros;
    long low = 0;
    long high = long(table.size()) - 1;
    while (low <= high) {
        long mid = (low + high) / 2;
        int cmp = table[mid]->name.compare(name);
        if (cmp == 0)
            return &table[mid];
        if (cmp < 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    if (low_out)
        *low_out = size_t(low);
    return nullptr;
}

macro_def** find_in_table(const char* name, include_record* record)
{
    return search_table(name, record, nullptr);
}

void insert_defn(const char* name, const char* value, include_record* record)
{
    try {
        std::vector<macro_def*>& table = record->macros;
        size_t at = 0;
        if (macro_def** slot = search_table(name, record, &at)) {
            (*slot)->value = value;
            return;
        }
        macro_pool.push_back(std::make_unique<macro_def>(macro_def{name, value}));
        table.insert(table.begin() + long(at), macro_pool.back().get());
    } catch (const std::bad_alloc&) {
        report_fatal("malloc()/realloc() failure in insert_defn()\n");
    }
}

void define_from_text(const char* text, include_record* record)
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
    insert_defn(name.c_str(), value, record);
}

bool merge_tables(include_record* parent, include_record* child)
{
    const std::vector<macro_def*>& a = parent->macros;
    const std::vector<macro_def*>& b = child->macros;
    std::vector<macro_def*> merged;
    try {
        merged.reserve(a.size() + b.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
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
    return true;
}

// A depth-first, pre-order walk kept on an explicit stack, so that an include chain
// thousands of files deep cannot exhaust the call stack. Every lookup walks the files
// still being read, so the loop works on plain pointers cached per frame.
namespace {
struct tree_frame {
    include_record* rec;           // its own table missed
    include_record* const* kids;   // rec->includes, which no lookup changes
    uint8_t* merged;               // rec->merged, parallel to kids
    size_t count;
    size_t at;                     // the child being searched, or the next to consider
};
}  // namespace

static tree_frame frame_of(include_record* rec)
{
    if (rec->merged.size() < rec->includes.size())
        rec->merged.resize(rec->includes.size(), 0);
    return {rec, rec->includes.data(), rec->merged.data(), rec->includes.size(), 0};
}

macro_def** find_in_tree(const char* name, include_record* record, include_record** owner)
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

    // Kept between lookups, so a deep walk does not allocate its stack afresh each time;
    // a lookup never starts another one.
    static std::vector<tree_frame> path(16);
    size_t depth = 1;
    path[0] = frame_of(record);
    tree_frame* top = path.data();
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

macro_def** find_macro(const char* name, include_record* root, include_record** owner)
{
    if (macro_def** slot = find_in_table(name, &predefined_record)) {
        if (owner)
            *owner = &predefined_record;
        return slot;
    }
    return find_in_tree(name, root, owner);
}

void remove_macro(const char* name, include_record* root)
{
    include_record* owner = nullptr;
    while (macro_def** slot = find_macro(name, root, &owner)) {
        std::vector<macro_def*>& table = owner->macros;
        table.erase(table.begin() + (slot - table.data()));
    }
}
