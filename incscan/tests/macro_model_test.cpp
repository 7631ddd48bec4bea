// The macro tables against the plainest model of them: every record holds a sorted
// array of references, a merge copies the child's references over the parent's, and
// the lookup is the recursive walk. Random programs of definitions, links, finished
// files, lookups and removals must give the same answers in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "macro.h"
#include "registry.h"

namespace {

// Tables hold pointers to this, so after a merge parent and child share one object, and a value
// rewritten through one table shows in the other.
struct model_def {
    std::string name;
    std::string value;
};

struct model_record {
    std::vector<model_def*> macros;   // sorted by name
    // Indexes into model::records, kept parallel to merged: merged[k] is 1 once the table of
    // includes[k] has been copied here.
    std::vector<int> includes;
    std::vector<uint8_t> merged;
    uint8_t flags = 0;
};

struct model {
    // A deque, because push_back leaves existing elements where they are and the tables hold raw
    // pointers to them. Removing a macro drops references and leaves the definition here.
    std::deque<model_def> defs;
    std::vector<model_record> records;
    model_record predefined;

    // Gives the address of the table slot rather than the definition, so that remove can compute
    // an index from it. The address is good until that vector next changes.
    static model_def** find_in_table(model_record& r, const std::string& name)
    {
        for (model_def*& d : r.macros) {
            if (d->name == name)
                return &d;
        }
        return nullptr;
    }
    // A name already in the record's own table has its value overwritten in place, which also
    // changes it for other tables sharing the definition. A name visible merely through an include
    // gets a new definition here.
    void insert(model_record& r, const std::string& name, const std::string& value)
    {
        if (model_def** d = find_in_table(r, name)) {
            (*d)->value = value;
            return;
        }
        defs.push_back({name, value});
        // The name is known to be absent, so the first entry not below it is the one place that
        // keeps the strict order merge depends on.
        auto at = std::lower_bound(r.macros.begin(), r.macros.end(), name,
                                   [](const model_def* d, const std::string& n) { return d->name < n; });
        r.macros.insert(at, &defs.back());
    }
    static void merge(model_record& parent, const model_record& child)
    {
        // Built apart from both inputs, since a record may include itself and then parent and
        // child are the same table.
        std::vector<model_def*> out;
        size_t i = 0, j = 0;
        const auto& a = parent.macros;
        const auto& b = child.macros;
        while (i < a.size() && j < b.size()) {
            if (a[i]->name < b[j]->name) {
                out.push_back(a[i++]);
            } else if (b[j]->name < a[i]->name) {
                out.push_back(b[j++]);
            } else {
                // On equal names the child's reference is taken and the parent's skipped: parent
                // {A=1, C=1} and child {B=2, C=2} give {A=1, B=2, C=2}.
                out.push_back(b[j++]);
                ++i;
            }
        }
        // At most one of the two tables has entries left here, and they all sort after what is
        // already in out.
        out.insert(out.end(), a.begin() + long(i), a.end());
        out.insert(out.end(), b.begin() + long(j), b.end());
        parent.macros = out;
    }
    // Depth first: the record's own table, then its includes in link order. The owner is set by
    // the record whose own table held the name and passes unchanged through the levels above.
    model_def** find_in_tree(const std::string& name, int r, int* owner)
    {
        model_record& rec = records[size_t(r)];
        // The record is already on the current path, so an include cycle is cut here and counts as
        // not found.
        if (rec.flags & SEARCHING)
            return nullptr;
        rec.flags |= SEARCHING;
        model_def** found = find_in_table(rec, name);
        if (found) {
            *owner = r;
        } else {
            for (size_t k = 0; k < rec.includes.size(); ++k) {
                // A merged child's references were copied into rec.macros, which has just been
                // searched. Whatever the child gains after its merge is not seen from here.
                if (rec.merged[k])
                    continue;
                int c = rec.includes[k];
                found = find_in_tree(name, c, owner);
                // Merging comes after the child's own search, so tables the child absorbed during
                // that search travel up with it. It happens whether or not the name was found, and
                // found stays valid because it points into a descendant's table while the merge
                // replaces this one's.
                if (records[size_t(c)].flags & FINISHED) {
                    merge(rec, records[size_t(c)]);
                    rec.merged[k] = 1;
                }
                if (found)
                    break;
            }
        }
        // The loop leaves by break and not by return, so the mark is cleared on success too; a
        // mark left behind would hide the record from later lookups.
        rec.flags &= uint8_t(~SEARCHING);
        return found;
    }
    model_def** find_macro(const std::string& name, int root, int* owner)
    {
        // The predefined table hides any definition in the tree, and its owner is reported as -1
        // because it has no index in records.
        if (model_def** d = find_in_table(predefined, name)) {
            *owner = -1;
            return d;
        }
        return find_in_tree(name, root, owner);
    }
    // Looks up again after each erasure until nothing is visible. A lookup can itself merge a
    // child's reference into its parent, and a later pass then finds that one as well.
    void remove(const std::string& name, int root)
    {
        int owner = 0;
        while (model_def** d = find_macro(name, root, &owner)) {
            model_record& r = owner < 0 ? predefined : records[size_t(owner)];
            // Subtracting the table's start turns the slot address into an index. Other tables
            // that hold the same definition keep their reference.
            r.macros.erase(r.macros.begin() + (d - r.macros.data()));
        }
    }
};

// A xorshift generator. The state must not start at zero, since zero would yield zero for ever.
struct random_bits {
    uint64_t s;
    uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    // Gives 0 to n - 1 for positive n; the remainder is taken unsigned, so it cannot be negative.
    int below(int n) { return int(next() % uint64_t(n)); }
};

// A table as "name=value " entries, the model's or the store's.
std::string contents(const std::vector<model_def*>& defs)
{
    // Entries are joined in table order, so comparing two of these strings checks the sorting as
    // well as the values.
    std::string out;
    for (const model_def* d : defs)
        out += d->name + "=" + d->value + " ";
    return out;
}

std::string contents(const macro_store& store, const std::vector<macro_def*>& defs)
{
    std::string out;
    for (const macro_def* d : defs)
        out += macro_def_name(store, d) + "=" + d->value + " ";
    return out;
}

TEST(macro_model, random_programs_give_the_answers_of_plain_tables)
{
    const char* const names[] = {"A", "B", "C", "D", "E", "F"};
    // The seed is fixed, so a failing program number fails again on the next run. The generator
    // lives outside the loop to make the programs differ.
    random_bits rnd{0x9e3779b97f4a7c15u};
    // Never reset, so no two definitions in the whole test share a value and a wrong one shows up
    // by its text.
    int value_number = 0;
    for (int program = 0; program < 3000; ++program) {
        SCOPED_TRACE("program " + std::to_string(program));
        int n = 2 + rnd.below(6);
        int name_count = 2 + rnd.below(5);
        model m;
        m.records.resize(size_t(n));
        macro_store store;
        std::vector<include_record> recs(static_cast<size_t>(n));   // never resized
        // Translates a store's record into the model's numbering, with -1 for the predefined
        // table. The subtraction needs all other records to lie in the one vector.
        auto index_of = [&](const include_record* r) {
            return r == &store.predefined ? -1 : int(r - recs.data());
        };
        for (int step = 0; step < 60; ++step) {
            int a = rnd.below(n);
            int b = rnd.below(n);
            std::string name = names[rnd.below(name_count)];
            int op = rnd.below(100);
            if (op < 15) {                                   // a file includes another
                model_record& p = m.records[size_t(a)];
                // Links are kept unique on both sides. b may equal a, so self-includes occur along
                // with longer cycles.
                if (std::find(p.includes.begin(), p.includes.end(), b) == p.includes.end()) {
                    p.includes.push_back(b);
                    p.merged.push_back(0);
                    recs[size_t(a)].includes.push_back(&recs[size_t(b)]);
                    recs[size_t(a)].merged.push_back(0);
                }
            } else if (op < 25) {                            // a file reaches its end
                // The flag is never taken back, yet a finished file can still gain links and
                // definitions in later steps, which exercises tables that change after being
                // merged.
                m.records[size_t(a)].flags |= FINISHED;
                recs[size_t(a)].flags |= FINISHED;
            } else if (op < 50) {                            // #define
                std::string value = "v" + std::to_string(++value_number);
                if (rnd.below(10) == 0) {
                    m.insert(m.predefined, name, value);
                    insert_defn(store, name.c_str(), value.c_str(), &store.predefined);
                } else {
                    m.insert(m.records[size_t(a)], name, value);
                    insert_defn(store, name.c_str(), value.c_str(), &recs[size_t(a)]);
                }
            } else if (op < 85) {                            // #ifdef and friends
                int want_owner = -2;
                model_def** want = m.find_macro(name, a, &want_owner);
                include_record* owner = nullptr;
                macro_def* got = find_macro(store, name.c_str(), &recs[size_t(a)], &owner);
                // Values are compared because each side owns its definition objects; the owner
                // check below then tells apart equal answers from different tables.
                ASSERT_EQ(want ? (*want)->value : "<none>", got ? got->value : "<none>")
                    << "step " << step << ": " << name << " from " << a;
                if (want) {
                    ASSERT_EQ(want_owner, index_of(owner)) << "step " << step;
                }
            } else {                                         // #undef
                m.remove(name, a);
                remove_macro(store, name.c_str(), &recs[size_t(a)]);
            }
            for (int k = 0; k < n; ++k) {
                // Lookups and removals merge as a side effect, so the merge state must agree after
                // each step, not just the answer.
                ASSERT_EQ(m.records[size_t(k)].merged, recs[size_t(k)].merged) << "step " << step;
                ASSERT_EQ(0, recs[size_t(k)].flags & SEARCHING);
            }
        }
        // Whole tables are compared at the end, which catches stale or misplaced references no
        // lookup happened to reach.
        for (int k = 0; k < n; ++k) {
            ASSERT_EQ(contents(m.records[size_t(k)].macros),
                      contents(store, macro_table_contents(store, &recs[size_t(k)]))) << "record " << k;
        }
        ASSERT_EQ(contents(m.predefined.macros), contents(store, macro_table_contents(store, &store.predefined)));
    }
}

}  // namespace
