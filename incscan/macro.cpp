// macro.cpp: the macro tables. Each include_record has a table of the definitions it
// sees through its own file and the finished headers merged into it; the store's
// predefined record keeps the built-in and -D ones. What a root source sees is found
// by walking its include tree, and finished subtrees are folded into their includer's
// table as the walk passes them, so one macro_def ends up in the tables of many records.
//
// A table is not a copy of its entries. Every definition belongs to a group: the ones
// one record made while no other table held them (a merge closes the child's group).
// A table is the set of groups it holds, as a bit set, and a short sorted list of
// overrides for names whose entry is not what the groups give. Without an override a
// name's entry is the definition of its first holder, when the table holds that group;
// so entries taken out are overrides, and so is the name in every table that holds one
// of its later holders (a name defined in two groups is "conflicted"). A lookup is a
// probe of that list and one bit test; a merge is the union of two bit sets and of two
// override lists, child winning. Each answer is the one that sorted tables of copied
// references, merged the same way, would give.
#include "macro.h"

#include <algorithm>
#include <climits>

static bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

using override_list = std::vector<macro_override>;

static bool has_group(const macro_table& t, uint32_t g)
{
    size_t w = g / 64;
    return w < t.groups.size() && (t.groups[w] >> (g % 64) & 1);
}

static override_list::const_iterator override_position(const override_list& v, uint32_t id)
{
    return std::lower_bound(v.begin(), v.end(), id,
                            [](const macro_override& e, uint32_t k) { return e.name < k; });
}

static const macro_override* find_override(const override_list& v, uint32_t id)
{
    auto it = override_position(v, id);
    return it != v.end() && it->name == id ? &*it : nullptr;
}

static void set_override(override_list& v, uint32_t id, const macro_name& n, macro_def* d)
{
    auto it = v.begin() + (override_position(v, id) - v.begin());
    if (it != v.end() && it->name == id)
        it->def = d;
    else
        v.insert(it, {id, n.first.group, d});
}

// The entry of a name that is not in t's overrides: its first holder's definition.
static macro_def* group_entry(const macro_table& t, const macro_name& n)
{
    return has_group(t, n.first.group) ? n.first.def : nullptr;
}

static macro_def* table_entry(const macro_table& t, uint32_t id, const macro_name& n)
{
    if (!t.overrides.empty()) {
        if (const macro_override* o = find_override(t.overrides, id))
            return o->def;
    }
    return group_entry(t, n);
}

constexpr uint32_t NO_NAME = UINT32_MAX;

static uint32_t name_hash(std::string_view name)
{
    uint32_t h = 2166136261u;          // FNV-1a
    for (unsigned char c : name)
        h = (h ^ c) * 16777619u;
    return h;
}

// The slot holding the name, or the empty one where it would go.
static size_t probe_name(const macro_store& s, std::string_view name, uint32_t h)
{
    size_t mask = s.name_slots.size() - 1;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
        auto [slot_hash, id1] = s.name_slots[i];
        if (id1 == 0 || (slot_hash == h && s.names[id1 - 1].text == name))
            return i;
    }
}

// Definitions are only ever made under names of name characters, so other texts (an
// include operand, say) are not looked for.
static uint32_t name_id(const macro_store& s, std::string_view name)
{
    if (s.name_slots.empty() || !std::all_of(name.begin(), name.end(), is_name_char))
        return NO_NAME;
    uint32_t id1 = s.name_slots[probe_name(s, name, name_hash(name))].second;
    return id1 ? id1 - 1 : NO_NAME;
}

static uint32_t intern(macro_store& s, std::string_view name)
{
    if (s.names.size() * 2 >= s.name_slots.size()) {
        std::vector<std::pair<uint32_t, uint32_t>> old;
        old.swap(s.name_slots);
        s.name_slots.assign(old.empty() ? 1024 : old.size() * 2, {0, 0});
        size_t mask = s.name_slots.size() - 1;
        for (const auto& e : old) {
            if (!e.second)
                continue;
            size_t i = e.first & mask;
            while (s.name_slots[i].second)
                i = (i + 1) & mask;
            s.name_slots[i] = e;
        }
    }
    uint32_t h = name_hash(name);
    size_t i = probe_name(s, name, h);
    if (s.name_slots[i].second)
        return s.name_slots[i].second - 1;
    uint32_t id = uint32_t(s.names.size());
    s.names.push_back({std::string(name), {NO_GROUP, nullptr}, {}});
    s.name_slots[i] = {h, id + 1};
    return id;
}

static macro_def* entry_of(const macro_store& s, uint32_t id, const include_record* r)
{
    return id == NO_NAME ? nullptr : table_entry(r->macros, id, s.names[id]);
}

macro_def* find_in_table(const macro_store& s, const char* name, const include_record* record)
{
    return entry_of(s, name_id(s, name), record);
}

void insert_defn(macro_store& s, std::string_view name, const char* value, include_record* record)
{
    macro_table& t = record->macros;
    uint32_t id = intern(s, name);
    macro_name& n = s.names[id];
    // An override that gives no definition is an entry taken out of this table.
    const macro_override* o = find_override(t.overrides, id);
    if (macro_def* d = o ? o->def : group_entry(t, n)) {
        d->value = value;
        return;
    }
    bool taken_out = o != nullptr;
    s.pool.push_back(macro_def{id, value});
    macro_def* d = &s.pool.back();
    if (t.own_group < 0) {
        t.own_group = int32_t(s.group_count++);
        size_t w = size_t(t.own_group) / 64;
        if (w >= t.groups.size())
            t.groups.resize(w + 1, 0);
        t.groups[w] |= uint64_t(1) << (t.own_group % 64);
    }
    uint32_t g = uint32_t(t.own_group);
    // Only an entry taken out here can leave a holder in this very group: no other
    // table holds the group yet, so the new definition simply takes its place.
    macro_holder* same = nullptr;
    if (taken_out && n.first.group == g) {
        same = &n.first;
    } else if (taken_out) {
        auto it = std::find_if(n.later.rbegin(), n.later.rend(),
                               [g](const macro_holder& h) { return h.group == g; });
        same = it != n.later.rend() ? &*it : nullptr;
    }
    if (same) {
        same->def = d;
    } else if (n.first.group == NO_GROUP) {
        n.first = {g, d};
    } else {
        n.later.push_back({g, d});
    }
    // Tables holding only the first holder need no override for the name.
    if (n.conflicted() || taken_out)
        set_override(t.overrides, id, n, d);
}

void define_from_text(macro_store& s, const char* text, include_record* record)
{
    const char* p = text;
    while (is_name_char(*p))
        ++p;
    std::string_view name(text, size_t(p - text));
    const char* value = "1";
    if (*p) {
        ++p;                       // the separator, whatever it is
        while (is_blank(*p))
            ++p;
        if (*p)
            value = p;
    }
    insert_defn(s, name, value, record);
}

void merge_tables(macro_store& s, include_record* parent, include_record* child)
{
    if (parent == child)
        return;
    macro_table& p = parent->macros;
    macro_table& c = child->macros;
    c.own_group = -1;              // now shared: the child's later definitions go elsewhere

    // Overrides first, while p's bit set is still the old one.
    if (!p.overrides.empty() || !c.overrides.empty()) {
        override_list& out = s.merged_overrides;
        out.clear();
        auto i = p.overrides.begin(), pe = p.overrides.end();
        auto j = c.overrides.begin(), ce = c.overrides.end();
        while (i != pe || j != ce) {
            if (j == ce || (i != pe && i->name < j->name)) {
                // Only p settles the name; the child's entry, if any, is its first
                // holder's, and wins.
                out.push_back(*i);
                if (has_group(c, i->first_group))
                    out.back().def = s.names[i->name].first.def;
                ++i;
            } else if (i == pe || j->name < i->name) {
                // Only the child settles it: its entry wins; a taken-out one leaves p's.
                out.push_back(*j);
                if (!j->def && has_group(p, j->first_group))
                    out.back().def = s.names[j->name].first.def;
                ++j;
            } else {
                out.push_back(j->def ? *j : *i);
                ++i;
                ++j;
            }
        }
        p.overrides.swap(out);
    }
    if (p.groups.size() < c.groups.size())
        p.groups.resize(c.groups.size(), 0);
    for (size_t w = 0; w < c.groups.size(); ++w)
        p.groups[w] |= c.groups[w];
}

static macro_walk_frame frame_of(include_record* rec)
{
    if (rec->merged.size() < rec->includes.size())
        rec->merged.resize(rec->includes.size(), 0);
    return {rec, rec->includes.data(), rec->merged.data(), rec->includes.size(), 0};
}

// A name no table holds still walks the tree: the walk decides which headers merge.
static macro_def* walk_tree(macro_store& s, uint32_t id, include_record* record,
                            include_record** owner)
{
    if (record->flags & SEARCHING)
        return nullptr;
    record->flags |= SEARCHING;
    if (macro_def* d = entry_of(s, id, record)) {
        record->flags &= ~SEARCHING;
        if (owner)
            *owner = record;
        return d;
    }

    std::vector<macro_walk_frame>& path = s.walk;   // a lookup never starts another one
    if (path.size() < 16)
        path.resize(16);
    size_t depth = 1;
    path[0] = frame_of(record);
    macro_walk_frame* top = path.data();
    macro_def* found = nullptr;
    bool child_done = false;       // the child at top->at has just been searched
    while (depth > 0) {
        if (child_done) {
            child_done = false;
            include_record* child = top->kids[top->at];
            if (child->flags & FINISHED) {
                merge_tables(s, top->rec, child);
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
        if (macro_def* d = entry_of(s, id, child)) {
            child->flags &= ~SEARCHING;
            found = d;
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

macro_def* find_in_tree(macro_store& s, const char* name, include_record* record,
                        include_record** owner)
{
    return walk_tree(s, name_id(s, name), record, owner);
}

static macro_def* find_visible(macro_store& s, uint32_t id, include_record* root,
                               include_record** owner)
{
    if (macro_def* d = entry_of(s, id, &s.predefined)) {
        if (owner)
            *owner = &s.predefined;
        return d;
    }
    return walk_tree(s, id, root, owner);
}

macro_def* find_macro(macro_store& s, std::string_view name, include_record* root,
                      include_record** owner)
{
    return find_visible(s, name_id(s, name), root, owner);
}

// Takes the name's entry out of the record's table.
static void take_out(macro_store& s, uint32_t id, include_record* r)
{
    macro_table& t = r->macros;
    macro_name& n = s.names[id];
    if (!find_override(t.overrides, id) && !n.conflicted() && t.own_group >= 0 &&
        n.first.group == uint32_t(t.own_group))
        n.first = {NO_GROUP, nullptr};   // no other table holds this group, nor the name
    else
        set_override(t.overrides, id, n, nullptr);
}

void remove_macro(macro_store& s, const char* name, include_record* root)
{
    // Even a name never defined is looked up: the lookup merges what it passes.
    // Taking entries out interns no name, so the id holds for the whole loop.
    uint32_t id = name_id(s, name);
    include_record* owner = nullptr;
    while (find_visible(s, id, root, &owner))
        take_out(s, id, owner);
}

std::vector<macro_def*> macro_table_contents(const macro_store& s, const include_record* record)
{
    std::vector<macro_def*> out;
    for (uint32_t id = 0; id < s.names.size(); ++id) {
        if (macro_def* d = table_entry(record->macros, id, s.names[id]))
            out.push_back(d);
    }
    std::sort(out.begin(), out.end(), [&s](const macro_def* a, const macro_def* b) {
        return macro_def_name(s, a) < macro_def_name(s, b);
    });
    return out;
}
