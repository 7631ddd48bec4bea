// Visible-definition semantics of the macro tables, on hand-built include trees.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "macro.h"
#include "registry.h"

namespace {

// Records built here, not in the registry; linked the way link_include does it.
struct tree {
    // A deque, so that records keep their addresses while make appends more; links and tests hold
    // plain pointers to them.
    std::deque<include_record> records;
    macro_store store;

    // Records are finished by default, so a lookup passing through a parent merges them. Passing 0
    // gives one that is searched but not merged.
    include_record* make(const char* name, uint8_t flags = FINISHED)
    {
        records.emplace_back();
        include_record* r = &records.back();
        r->name = r->path = name;
        r->flags = flags;
        return r;
    }
    // The two vectors grow together, since merged[k] belongs to includes[k]. Nothing here rejects
    // a duplicate link.
    static void link(include_record* parent, include_record* child)
    {
        parent->includes.push_back(child);
        parent->merged.push_back(0);
    }
};

// The lookup may merge tables on its way, so this call changes the tree as well as reading it, and
// the order of calls within a test matters.
std::string value_of(macro_store& store, const char* name, include_record* root,
                     include_record** owner = nullptr)
{
    macro_def* def = find_macro(store, name, root, owner);
    return def ? def->value : "<none>";
}

// Names come out in table order, which lets a test check the sorting.
std::vector<std::string> names_in(const macro_store& store, const include_record* r)
{
    std::vector<std::string> out;
    for (const macro_def* d : macro_table_contents(store, r))
        out.push_back(macro_def_name(store, d));
    return out;
}

// The name ends at the first separator, here a blank, a tab, an opening parenthesis or an equals
// sign. That character is dropped, blanks after it are skipped, and an empty rest becomes 1.
TEST(macro, define_from_text_splits_name_and_value)
{
    struct row { const char* text; const char* name; const char* value; };
    const row rows[] = {
        {"A", "A", "1"},
        {"A   ", "A", "1"},                       // only blanks after the separator
        {"A 2", "A", "2"},
        {"A\t \tx y  ", "A", "x y  "},            // trailing blanks stay
        {"F(a, b) a + b", "F", "a, b) a + b"},    // the parenthesis is the separator
        {"A==b", "A", "=b"},                      // one separator character only
        {"9lives x", "9lives", "x"},              // a digit may come first
        {"", "", "1"},
        {"(x) y", "", "x) y"},                    // empty name
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // A fresh store per row, so the single entry expected below can only come from this row's
        // text.
        tree t;
        include_record* rec = t.make("f.c");
        define_from_text(t.store, r.text, rec);
        // An ASSERT and not an EXPECT, because the next lines index entry 0.
        ASSERT_EQ(1u, macro_table_contents(t.store, rec).size());
        EXPECT_EQ(r.name, macro_def_name(t.store, macro_table_contents(t.store, rec)[0]));
        EXPECT_EQ(r.value, macro_table_contents(t.store, rec)[0]->value);
    }
}

TEST(macro, table_stays_sorted_and_redefinition_keeps_the_entry)
{
    tree t;
    include_record* rec = t.make("f.c");
    // Deliberately unsorted, with upper case, an underscore and a name that is a prefix of
    // another. Byte order puts B before _ before a, and k before k0.
    const char* names[] = {"m", "b", "z", "B", "a", "_", "k0", "k", "y", "c", "x", "d"};
    for (const char* n : names)
        insert_defn(t.store, n, "1", rec);
    EXPECT_EQ((std::vector<std::string>{"B", "_", "a", "b", "c", "d", "k", "k0", "m", "x", "y", "z"}),
              names_in(t.store, rec));
    // The address is kept to show that redefinition rewrites the value in place; a replaced object
    // would leave tables sharing the old one behind.
    macro_def* before = find_in_table(t.store, "k", rec);
    insert_defn(t.store, "k", "new", rec);
    EXPECT_EQ(12u, macro_table_contents(t.store, rec).size());
    EXPECT_EQ(before, find_in_table(t.store, "k", rec));
    EXPECT_EQ("new", before->value);
    for (const char* n : names)
        EXPECT_NE(nullptr, find_in_table(t.store, n, rec)) << n;
    // A name that extends k must not match it, so the whole name has to be compared.
    EXPECT_EQ(nullptr, find_in_table(t.store, "kk", rec));
}

// The root has its own X with value 2, yet the lookup answers 1 and names the predefined table as
// owner.
TEST(macro, predefined_table_is_consulted_first)
{
    tree t;
    include_record* root = t.make("a.c", 0);
    insert_defn(t.store, "X", "1", &t.store.predefined);
    define_from_text(t.store, "X 2", root);
    include_record* owner = nullptr;
    EXPECT_EQ("1", value_of(t.store, "X", root, &owner));
    EXPECT_EQ(&t.store.predefined, owner);
}

TEST(macro, first_header_wins_until_a_later_lookup_merges_the_second)
{
    tree t;
    include_record* root = t.make("a.c", 0);
    include_record* h1 = t.make("h1.h");
    include_record* h2 = t.make("h2.h");
    tree::link(root, h1);
    tree::link(root, h2);
    define_from_text(t.store, "X 1", h1);
    define_from_text(t.store, "X 2", h2);

    // The root's own table is empty at this point, so h1 is searched first and reported as owner;
    // being finished, it is merged on the way back.
    include_record* owner = nullptr;
    EXPECT_EQ("1", value_of(t.store, "X", root, &owner));
    EXPECT_EQ(h1, owner);
    EXPECT_EQ((std::vector<uint8_t>{1, 0}), root->merged);   // the walk stopped at h1
    // Equal pointers: merging copies the reference, not the definition.
    EXPECT_EQ(find_in_table(t.store, "X", h1), find_in_table(t.store, "X", root));

    // A name that exists nowhere forces the walk past every unmerged child. h1 is skipped as
    // merged already, and h2's X replaces the reference that came from h1.
    EXPECT_EQ("<none>", value_of(t.store, "NOWHERE", root));          // passes h2 and merges it
    EXPECT_EQ((std::vector<uint8_t>{1, 1}), root->merged);
    // The root's own table now answers with h2's definition, so the owner is the root and no
    // header is visited.
    EXPECT_EQ("2", value_of(t.store, "X", root, &owner));
    EXPECT_EQ(root, owner);
    EXPECT_EQ(find_in_table(t.store, "X", h2), find_in_table(t.store, "X", root));
    EXPECT_EQ(0, root->flags & SEARCHING);
}

TEST(macro, redefinition_in_the_root_is_seen_through_the_shared_definition)
{
    tree t;
    include_record* root = t.make("a.c", 0);
    include_record* hdr = t.make("h.h");
    tree::link(root, hdr);
    define_from_text(t.store, "X 1", hdr);
    EXPECT_EQ("1", value_of(t.store, "X", root));   // merges hdr into the root's table
    define_from_text(t.store, "X 3", root);          // replaces the value of the shared macro_def

    // This root has never been searched and reaches the definition through hdr alone, so the 3
    // shows that the header's own table changed too.
    include_record* later = t.make("b.c", 0);
    tree::link(later, hdr);
    EXPECT_EQ("3", value_of(t.store, "X", later));
}

// A merged child is not searched again from that parent, so merging a header that may still gain
// definitions would hide the later ones. It stays unmerged, and the root's table stays empty.
TEST(macro, unfinished_children_are_searched_but_not_merged)
{
    tree t;
    include_record* root = t.make("a.c", 0);
    include_record* hdr = t.make("h.h", 0);
    tree::link(root, hdr);
    define_from_text(t.store, "X 1", hdr);
    EXPECT_EQ("1", value_of(t.store, "X", root));
    EXPECT_EQ((std::vector<uint8_t>{0}), root->merged);
    EXPECT_TRUE(macro_table_contents(t.store, root).empty());
}

TEST(macro, merged_child_is_not_descended_into_again)
{
    // a.h is finished but b.h, which it includes, is not: merging a.h copies only
    // a.h's own table, so b.h's definition is no longer visible from the root.
    tree t;
    include_record* root = t.make("a.c", 0);
    include_record* a = t.make("a.h");
    include_record* b = t.make("b.h", 0);
    tree::link(root, a);
    tree::link(a, b);
    define_from_text(t.store, "Y 1", b);
    // This lookup does the merging: b.h is searched but left unmerged as unfinished, then a.h's
    // empty table is merged into the root and a.h counts as done.
    EXPECT_EQ("<none>", value_of(t.store, "Z", root));
    EXPECT_EQ("<none>", value_of(t.store, "Y", root));
    // Starting from a.h itself still works, since its own link to b.h was never merged.
    EXPECT_EQ("1", value_of(t.store, "Y", a));
}

// There are two loops, a to b to a and b back to the root. Both an absent name, which tries every
// link, and a present one must end.
TEST(macro, include_cycle_ends_the_walk)
{
    tree t;
    include_record* root = t.make("a.c", 0);
    include_record* a = t.make("a.h", 0);
    include_record* b = t.make("b.h", 0);
    tree::link(root, a);
    tree::link(a, b);
    tree::link(b, a);
    tree::link(b, root);
    define_from_text(t.store, "Q 7", b);
    EXPECT_EQ("<none>", value_of(t.store, "NOWHERE", root));
    EXPECT_EQ("7", value_of(t.store, "Q", root));
    // A leftover mark would make the next lookup treat the record as already on its path and skip
    // it.
    for (const include_record& r : t.records)
        EXPECT_EQ(0, r.flags & SEARCHING) << r.name;
}

// Three passes are needed: the predefined X goes first, then the reference the root got from hdr,
// then the one in other, which is unfinished and so was never merged.
TEST(macro, remove_takes_every_visible_definition_one_slot_per_pass)
{
    tree t;
    include_record* root = t.make("a.c", 0);
    include_record* hdr = t.make("h.h");
    include_record* other = t.make("o.h", 0);
    tree::link(root, hdr);
    tree::link(root, other);
    insert_defn(t.store, "X", "p", &t.store.predefined);
    define_from_text(t.store, "X h", hdr);
    define_from_text(t.store, "X o", other);
    EXPECT_EQ("<none>", value_of(t.store, "NOWHERE", root));   // merges hdr into the root
    remove_macro(t.store, "X", root);
    EXPECT_EQ("<none>", value_of(t.store, "X", root));
    EXPECT_TRUE(macro_table_contents(t.store, &t.store.predefined).empty());
    EXPECT_TRUE(macro_table_contents(t.store, root).empty());
    EXPECT_TRUE(macro_table_contents(t.store, other).empty());
    // hdr's own table was out of reach once merged: another root still sees it there.
    include_record* later = t.make("b.c", 0);
    tree::link(later, hdr);
    EXPECT_EQ("h", value_of(t.store, "X", later));
}

// A call per level would need 100000 nested stack frames here. All the headers share one name,
// which does no harm because links are pointers.
TEST(macro, deep_include_chain_is_walked_without_recursion)
{
    tree t;
    include_record* root = t.make("a.c", 0);
    include_record* prev = root;
    for (int i = 0; i < 100000; ++i) {
        include_record* r = t.make("h.h");
        tree::link(prev, r);
        prev = r;
    }
    define_from_text(t.store, "DEEP 5", prev);
    EXPECT_EQ("5", value_of(t.store, "DEEP", root));
    EXPECT_EQ(1u, macro_table_contents(t.store, root).size());   // every finished level merged on the way back
    // The second lookup is answered by the root's own table, which received the reference when the
    // chain was merged level by level.
    EXPECT_EQ("5", value_of(t.store, "DEEP", root));
}

}  // namespace
