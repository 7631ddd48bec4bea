// dbase.cpp: the stab database. Entries live in a three-level table (row, index,
// column) so that a type number resolves to the entry that defined it, and the
// sequence lists, in parse order, the items the conversion and the dump visit.
// Entries are held by unique_ptr: their addresses stay fixed while arrays grow.
#include "dbase.h"

#include <algorithm>
#include <new>

elf_dbase* dbase_create()
{
    auto db = new (std::nothrow) elf_dbase;
    if (!db) return nullptr;
    db->table = table_create();
    if (!db->table) {
        delete db;
        return nullptr;
    }
    return db;
}

void dbase_free(elf_dbase* db)
{
    if (!db) return;
    table_free(db->table);
    delete db;
}

entry_table* table_create() { return new (std::nothrow) entry_table; }

void table_free(entry_table* t) { delete t; }

// Grown size of an array of count positions that must hold the 16-bit position at:
// by runs of 32, but never past the key range.
static uint32_t grown_count(uint32_t count, uint16_t at)
{
    return std::min(std::max(count + 32, uint32_t(at) + 1), TABLE_KEY_LIMIT);
}

dbase_entry* table_insert(entry_table* t, uint16_t row, uint16_t index, const char* name,
                          int32_t sym_type, int32_t sym_code)
{
    if (!t) return nullptr;
    try {
        if (row >= t->row_count) {
            uint32_t n = grown_count(t->row_count, row);
            t->rows.resize(n);
            t->row_count = n;
        }
        bool anonymous = row == 0;
        if (anonymous) index = t->next_auto_index;
        table_row& r = t->rows[row];
        if (index >= r.slot_count) {
            uint32_t n = grown_count(r.slot_count, index);
            if (n - r.slot_count > t->slot_limit - t->slot_total) return nullptr;
            r.slots.resize(n);
            t->slot_total += n - r.slot_count;
            r.slot_count = n;
        }
        table_slot& s = r.slots[index];
        if (s.entry_count >= TABLE_KEY_LIMIT) return nullptr;
        if (s.entry_count == s.entry_capacity) {
            // Doubling keeps many entries under one key from costing quadratic copies.
            uint32_t n = std::min(std::max(2 * s.entry_capacity, 1u), TABLE_KEY_LIMIT);
            auto grown = std::make_unique<std::unique_ptr<dbase_entry>[]>(n);
            for (uint32_t c = 0; c < s.entry_count; c++) grown[c] = std::move(s.entries[c]);
            s.entries = std::move(grown);
            s.entry_capacity = n;
        }
        auto e = std::make_unique<dbase_entry>();
        e->name = name ? name : "";
        e->key = { row, index, uint16_t(s.entry_count) };
        e->sym_type = sym_type;
        e->sym_code = sym_code;
        dbase_entry* given = e.get();
        s.entries[s.entry_count] = std::move(e);
        s.entry_count++;
        t->insert_count++;
        // Only a stored entry consumes an anonymous index.
        if (anonymous) t->next_auto_index = index == 0xFFFF ? 1 : uint16_t(index + 1);
        return given;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

dbase_entry* table_insert_ref(entry_table* t, const entry_ref* ref, const char* name,
                              int32_t sym_type, int32_t sym_code)
{
    if (!ref) return table_insert(t, 0, 0, name, sym_type, sym_code);
    return table_insert(t, ref->row, ref->index, name, sym_type, sym_code);
}

dbase_entry* table_lookup(const entry_table* t, uint16_t row, uint16_t index, uint16_t column)
{
    if (!t || row >= t->row_count) return nullptr;
    const table_row& r = t->rows[row];
    if (index >= r.slot_count) return nullptr;
    const table_slot& s = r.slots[index];
    if (column >= s.entry_count) return nullptr;
    return s.entries[column].get();
}

dbase_entry* table_lookup_ref(const entry_table* t, const entry_ref& ref)
{
    return table_lookup(t, ref.row, ref.index, ref.column);
}

// Records the entry at sequence position pos in the name index unless its name
// already has an earlier position.
static void note_name(elf_dbase* db, uint32_t pos, dbase_entry* e)
{
    auto [it, added] = db->first_by_name.try_emplace(e->name, name_first{ pos, e });
    if (!added && pos < it->second.position) it->second = { pos, e };
}

uint32_t dbase_append(elf_dbase* db, const entry_ref& ref)
{
    if (!db || db->seq_count == UINT32_MAX) return 0;
    try {
        if (db->seq_count >= db->seq_capacity) {
            if (db->seq_capacity > UINT32_MAX - 1024) return 0;
            db->sequence.resize(size_t(db->seq_capacity) + 1024);
            db->seq_capacity += 1024;
        }
        uint32_t pos = db->seq_count;
        if (dbase_entry* e = table_lookup_ref(db->table, ref))
            note_name(db, pos, e);
        else
            db->unresolved.push_back(pos);
        db->sequence[pos] = ref;
        db->seq_count++;
        return db->seq_count;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

dbase_entry* dbase_find_name(elf_dbase* db, const char* name)
{
    if (!db || !name) return nullptr;
    // A reference appended before its entry existed may resolve now.
    if (!db->unresolved.empty() && db->table &&
        db->unresolved_checked_at != db->table->insert_count) {
        db->unresolved_checked_at = db->table->insert_count;
        std::vector<uint32_t> still;
        for (uint32_t pos : db->unresolved) {
            if (dbase_entry* e = table_lookup_ref(db->table, db->sequence[pos]))
                note_name(db, pos, e);
            else
                still.push_back(pos);
        }
        db->unresolved.swap(still);
    }
    auto it = db->first_by_name.find(name);
    return it == db->first_by_name.end() ? nullptr : it->second.entry;
}
