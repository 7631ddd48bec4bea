// Unit tests of the stab database: keys, growth of rows and slots, the sequence and
// the name index.
#include <gtest/gtest.h>

#include <string>

#include "dbase.h"
#include "harness.h"

namespace {

db_ptr new_db()
{
    db_ptr db(dbase_create());
    EXPECT_TRUE(db && db->table);
    return db;
}

entry_ref key_of(const dbase_entry* e) { return e ? e->key : entry_ref{ 9, 9, 9 }; }

}  // namespace

TEST(dbase, fresh_entry_fields_and_keys)
{
    db_ptr db = new_db();
    entry_table* t = db->table;
    EXPECT_EQ(0u, t->row_count);
    EXPECT_EQ(1u, t->next_auto_index);

    dbase_entry* a = table_insert(t, 0, 77, "a", 3, 15);
    ASSERT_NE(nullptr, a);
    EXPECT_EQ((entry_ref{ 0, 1, 0 }), a->key);   // the given index is ignored in row 0
    EXPECT_EQ("a", table_name(t, a));
    EXPECT_EQ(3, a->sym_type);
    EXPECT_EQ(15, a->sym_code);
    EXPECT_EQ((entry_ref{}), a->link);
    EXPECT_EQ((entry_ref{}), a->symb);
    EXPECT_EQ(0, a->kind);
    EXPECT_EQ(-1, a->value);
    EXPECT_EQ(0, a->offset);
    EXPECT_EQ(0, a->size);
    EXPECT_EQ(0, a->low);
    EXPECT_EQ(0, a->high);
    EXPECT_EQ(0xFFFF, a->section);

    EXPECT_EQ((entry_ref{ 0, 2, 0 }), key_of(table_insert_ref(t, nullptr, "", 0, 0)));
    EXPECT_EQ("", table_name(t, table_lookup(t, 0, 2, 0)));

    dbase_entry* first = table_insert(t, 2, 7, "s", 1, 1);
    entry_ref r27{ 2, 7, 5 };                      // column of a reference is ignored
    dbase_entry* second = table_insert_ref(t, &r27, "s2", 0, 1);
    EXPECT_EQ((entry_ref{ 2, 7, 0 }), key_of(first));
    EXPECT_EQ((entry_ref{ 2, 7, 1 }), key_of(second));
    EXPECT_EQ(first, table_lookup_ref(t, { 2, 7, 0 }));
    EXPECT_EQ(second, table_lookup_ref(t, { 2, 7, 1 }));
    EXPECT_EQ((entry_ref{ 1, 4, 0 }), key_of(table_insert(t, 1, 4, "n", 1, 2)));
}

TEST(dbase, lookups_outside_the_counts_give_none)
{
    db_ptr db = new_db();
    entry_table* t = db->table;
    EXPECT_EQ(nullptr, table_lookup(t, 0, 0, 0));
    table_insert(t, 0, 0, "x", 0, 0);
    table_insert(t, 2, 7, "y", 0, 0);
    const entry_ref misses[] = {
        { 0, 0, 0 },          // never handed out, also once anonymous entries exist
        { 0, 1, 1 },          // column beyond the slot's count
        { 0, 2, 0 },          // anonymous index not yet handed out
        { 2, 6, 0 },          // empty slot below the count
        { 2, 40, 0 },         // index beyond the row's count
        { 5, 0, 0 },          // empty row below the count
        { 40, 7, 0 },         // row beyond the count
        { 0xFFFF, 0xFFFF, 0xFFFF },
    };
    for (const entry_ref& r : misses) {
        SCOPED_TRACE(testing::Message() << r.row << "," << r.index << "," << r.column);
        EXPECT_EQ(nullptr, table_lookup_ref(t, r));
    }
    EXPECT_EQ(nullptr, table_lookup(nullptr, 0, 1, 0));
}

TEST(dbase, rows_and_slots_grow_in_runs_of_32)
{
    db_ptr db = new_db();
    entry_table* t = db->table;
    table_insert(t, 2, 40, "", 0, 0);
    EXPECT_EQ(32u, t->row_count);
    EXPECT_EQ(41u, t->rows[2].slot_count);
    EXPECT_EQ(0u, t->rows[3].slot_count);

    table_insert(t, 3, 5, "", 0, 0);
    EXPECT_EQ(32u, t->rows[3].slot_count);
    table_insert(t, 3, 5, "", 0, 0);
    table_insert(t, 3, 31, "", 0, 0);
    EXPECT_EQ(32u, t->rows[3].slot_count);
    table_insert(t, 3, 32, "", 0, 0);
    EXPECT_EQ(64u, t->rows[3].slot_count);
    EXPECT_EQ(2u, t->rows[3].slots[5].entry_count);

    table_insert(t, 32, 0, "", 0, 0);
    EXPECT_EQ(64u, t->row_count);
    table_insert(t, 200, 0, "", 0, 0);
    EXPECT_EQ(201u, t->row_count);
}

// Entries keep their address while the arrays around them grow.
TEST(dbase, entries_keep_their_address)
{
    db_ptr db = new_db();
    entry_table* t = db->table;
    dbase_entry* a = table_insert(t, 1, 3, "a", 0, 0);
    dbase_entry* b = table_insert(t, 1, 3, "b", 0, 0);
    for (int i = 0; i < 2000; i++) {
        table_insert(t, uint16_t(i % 300), uint16_t(i), "", 0, 0);
        table_insert(t, 1, 3, "", 0, 0);
    }
    EXPECT_EQ(a, table_lookup(t, 1, 3, 0));
    EXPECT_EQ(b, table_lookup(t, 1, 3, 1));
    EXPECT_EQ("b", table_name(t, b));
}

TEST(dbase, largest_keys_fit)
{
    db_ptr db = new_db();
    entry_table* t = db->table;
    dbase_entry* e = table_insert(t, 0xFFFF, 0xFFFF, "top", 0, 0);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ((entry_ref{ 0xFFFF, 0xFFFF, 0 }), e->key);
    EXPECT_EQ(e, table_lookup(t, 0xFFFF, 0xFFFF, 0));
    EXPECT_EQ(65536u, t->row_count);
    EXPECT_EQ(65536u, t->rows[0xFFFF].slot_count);

    // One key holds columns 0 to 65535; one more is refused and the others stay.
    dbase_entry* last = nullptr;
    for (uint32_t c = 1; c < 0x10000; c++) last = table_insert(t, 0xFFFF, 0xFFFF, "", 0, 0);
    ASSERT_NE(nullptr, last);
    EXPECT_EQ((entry_ref{ 0xFFFF, 0xFFFF, 0xFFFF }), last->key);
    EXPECT_EQ(nullptr, table_insert(t, 0xFFFF, 0xFFFF, "", 0, 0));
    EXPECT_EQ(e, table_lookup(t, 0xFFFF, 0xFFFF, 0));
    EXPECT_EQ(last, table_lookup(t, 0xFFFF, 0xFFFF, 0xFFFF));
}

// Anonymous indexes run 1..65535 and then start again at 1, never at 0; the entries
// under a reused index differ by column, so every key stays unique.
TEST(dbase, anonymous_index_wraps_to_one)
{
    db_ptr db = new_db();
    entry_table* t = db->table;
    dbase_entry* first = nullptr;
    dbase_entry* last = nullptr;
    for (uint32_t n = 1; n <= 65535; n++) {
        dbase_entry* e = table_insert(t, 0, 0, "", 0, 0);
        ASSERT_NE(nullptr, e);
        ASSERT_EQ(n, e->key.index);
        if (n == 1) first = e;
        last = e;
        ASSERT_EQ(n, dbase_append(db.get(), e->key));
    }
    EXPECT_EQ((entry_ref{ 0, 0xFFFF, 0 }), last->key);
    EXPECT_EQ(1u, t->next_auto_index);
    dbase_entry* again = table_insert(t, 0, 0, "again", 0, 0);
    EXPECT_EQ((entry_ref{ 0, 1, 1 }), key_of(again));
    EXPECT_EQ((entry_ref{ 0, 2, 1 }), key_of(table_insert(t, 0, 0, "", 0, 0)));
    EXPECT_EQ(first, table_lookup(t, 0, 1, 0));
    EXPECT_EQ(again, table_lookup(t, 0, 1, 1));
    EXPECT_EQ(nullptr, table_lookup(t, 0, 0, 0));
    dbase_append(db.get(), again->key);
    EXPECT_EQ(again, dbase_find_name(db.get(), "again"));
}

// A huge spread of type numbers is refused once the table's slot budget is spent,
// rather than exhausting memory.
TEST(dbase, slot_budget_refuses_cleanly)
{
    db_ptr db = new_db();
    entry_table* t = db->table;
    t->slot_limit = 65536 * 3 + 100;
    uint32_t rows_filled = 0;
    for (uint32_t r = 1; r < 0x10000; r++) {
        if (!table_insert(t, uint16_t(r), 0xFFFF, "", 0, 0)) break;
        rows_filled++;
    }
    EXPECT_EQ(3u, rows_filled);
    EXPECT_LE(t->slot_total, t->slot_limit);
    EXPECT_NE(nullptr, table_insert(t, 5, 60, "", 0, 0));   // a short row still fits
    // Slots already allocated still take entries.
    EXPECT_NE(nullptr, table_insert(t, 1, 0xFFFF, "", 0, 0));
    EXPECT_NE(nullptr, table_lookup(t, 1, 0xFFFF, 1));
}

TEST(dbase, sequence_grows_by_1024)
{
    db_ptr db = new_db();
    dbase_entry* e = table_insert(db->table, 1, 1, "e", 0, 0);
    for (uint32_t n = 1; n <= 1024; n++) ASSERT_EQ(n, dbase_append(db.get(), e->key));
    EXPECT_EQ(1024u, db->seq_capacity);
    EXPECT_EQ(1025u, dbase_append(db.get(), { 7, 7, 7 }));
    EXPECT_EQ(2048u, db->seq_capacity);
    EXPECT_EQ(1025u, db->seq_count);
    EXPECT_EQ(e->key, dbase_item_ref(db.get(), 1023));
    EXPECT_EQ(e, dbase_item(db.get(), 1023));
    EXPECT_EQ((entry_ref{ 7, 7, 7 }), dbase_item_ref(db.get(), 1024));
    EXPECT_EQ(nullptr, dbase_item(db.get(), 1024));
    EXPECT_EQ(0u, dbase_append(nullptr, e->key));
}

// An item appended before its entry exists keeps its reference and resolves once the
// entry is inserted; the items around it keep theirs.
TEST(dbase, item_resolves_once_its_entry_exists)
{
    db_ptr db = new_db();
    dbase_entry* a = table_insert(db->table, 0, 0, "a", 0, 0);
    dbase_append(db.get(), a->key);
    dbase_append(db.get(), { 3, 2, 1 });
    dbase_append(db.get(), { 3, 2, 0 });
    dbase_entry* b = table_insert(db->table, 3, 9, "b", 0, 0);
    dbase_append(db.get(), b->key);
    EXPECT_EQ(nullptr, dbase_item(db.get(), 1));
    EXPECT_EQ(nullptr, dbase_item(db.get(), 2));
    dbase_entry* c = table_insert(db->table, 3, 2, "c", 0, 0);
    dbase_entry* d = table_insert(db->table, 3, 2, "d", 0, 0);
    EXPECT_EQ(a, dbase_item(db.get(), 0));
    EXPECT_EQ(d, dbase_item(db.get(), 1));
    EXPECT_EQ(c, dbase_item(db.get(), 2));
    EXPECT_EQ(b, dbase_item(db.get(), 3));
    EXPECT_EQ((entry_ref{ 3, 2, 1 }), dbase_item_ref(db.get(), 1));
    EXPECT_EQ((entry_ref{ 3, 9, 0 }), dbase_item_ref(db.get(), 3));
}

TEST(dbase, find_name_gives_first_in_sequence_order)
{
    db_ptr db = new_db();
    entry_table* t = db->table;
    dbase_entry* table_only = table_insert(t, 1, 1, "count", 0, 0);
    EXPECT_EQ(nullptr, dbase_find_name(db.get(), "count"));   // never appended
    (void)table_only;

    dbase_entry* b = table_insert(t, 2, 9, "count", 1, 0);
    dbase_entry* a = table_insert(t, 0, 0, "count", 3, 0);
    dbase_append(db.get(), b->key);
    dbase_append(db.get(), a->key);
    dbase_append(db.get(), b->key);
    EXPECT_EQ(b, dbase_find_name(db.get(), "count"));
    EXPECT_EQ(nullptr, dbase_find_name(db.get(), "coun"));
    EXPECT_EQ(nullptr, dbase_find_name(db.get(), "count "));

    dbase_entry* empty = table_insert(t, 0, 0, "", 9, 0);
    dbase_append(db.get(), empty->key);
    EXPECT_EQ(empty, dbase_find_name(db.get(), ""));
}

// A reference that resolved to nothing when appended still counts at its own
// position once its entry exists.
TEST(dbase, find_name_sees_references_that_resolve_later)
{
    db_ptr db = new_db();
    entry_table* t = db->table;
    dbase_append(db.get(), { 1, 5, 0 });
    dbase_entry* later = table_insert(t, 0, 0, "v", 0, 0);
    dbase_append(db.get(), later->key);
    EXPECT_EQ(later, dbase_find_name(db.get(), "v"));
    dbase_entry* early = table_insert(t, 1, 5, "v", 0, 0);
    EXPECT_EQ(early, dbase_find_name(db.get(), "v"));
}

// Names watched before the sequence fills are answered from their kept first positions,
// exactly as the index answers; a reference appended without its entry hands the
// watched lookups back to the index, which sees that entry once it exists.
TEST(dbase, watched_names_answer_as_the_index_does)
{
    db_ptr db = new_db();
    entry_table* t = db->table;
    dbase_watch_names(db.get(), { "count", "gone", "count", "v" });
    dbase_entry* b = table_insert(t, 2, 9, "count", 1, 0);
    dbase_entry* a = table_insert(t, 0, 0, "count", 3, 0);
    dbase_entry* other = table_insert(t, 0, 0, "other", 3, 0);
    dbase_append(db.get(), b->key);
    dbase_append(db.get(), a->key);
    dbase_append(db.get(), other->key);
    EXPECT_EQ(b, dbase_find_name(db.get(), "count"));
    EXPECT_EQ(nullptr, dbase_find_name(db.get(), "gone"));
    EXPECT_EQ(other, dbase_find_name(db.get(), "other"));     // not watched
    EXPECT_EQ(nullptr, dbase_find_name(db.get(), "coun"));
    dbase_entry* gone = table_insert(t, 0, 0, "gone", 25, 0);
    dbase_append(db.get(), gone->key);
    EXPECT_EQ(gone, dbase_find_name(db.get(), "gone"));       // appended after a lookup

    dbase_append(db.get(), { 1, 5, 0 });
    dbase_entry* later = table_insert(t, 0, 0, "v", 0, 0);
    dbase_append(db.get(), later->key);
    EXPECT_EQ(later, dbase_find_name(db.get(), "v"));
    dbase_entry* early = table_insert(t, 1, 5, "v", 0, 0);
    EXPECT_EQ(early, dbase_find_name(db.get(), "v"));
    EXPECT_EQ(b, dbase_find_name(db.get(), "count"));
}
