// dump.cpp: the text dump of the stab database, once in table order and once in
// sequence order, then sorted into sections by sym_type and sym_code. Table order
// covers only rows 0-62, indexes 0-510 and columns 0-6.
#include "dump.h"

#include <algorithm>

#include "dbase.h"

constexpr uint32_t DUMP_ROWS = 63;
constexpr uint32_t DUMP_INDEXES = 511;
constexpr uint32_t DUMP_COLUMNS = 7;

static void dump_line(const entry_table* t, const dbase_entry* e, FILE* out)
{
    std::string_view name = table_name(t, e);
    fprintf(out, "%.*s (%d,%d,%d) %d %d %d link (%d,%d,%d) symb (%d,%d,%d)\n", int(name.size()),
            name.data(), e->key.row, e->key.index, e->key.column, e->sym_type, e->sym_code, e->kind,
            e->link.row, e->link.index, e->link.column, e->symb.row, e->symb.index,
            e->symb.column);
}

// Writes every entry in table order that pick accepts.
template <typename Pick>
static void dump_table_where(const elf_dbase* db, FILE* out, Pick pick)
{
    if (!db || !db->table) return;
    const entry_table* t = db->table;
    uint32_t rows = std::min(t->row_count, DUMP_ROWS);
    for (uint32_t r = 0; r < rows; r++) {
        uint32_t slots = std::min(t->rows[r].slot_count, DUMP_INDEXES);
        for (uint32_t i = 0; i < slots; i++) {
            uint32_t columns =
                std::min(table_column_count(t, uint16_t(r), uint16_t(i)), DUMP_COLUMNS);
            for (uint32_t c = 0; c < columns; c++) {
                const dbase_entry* e = table_lookup(t, uint16_t(r), uint16_t(i), uint16_t(c));
                if (e && pick(e)) dump_line(t, e, out);
            }
        }
    }
}

// Writes every entry the sequence resolves to that pick accepts, in sequence order.
template <typename Pick>
static void dump_sequence_where(const elf_dbase* db, FILE* out, Pick pick)
{
    if (!db) return;
    for (uint32_t n = 0; n < db->seq_count; n++) {
        const dbase_entry* e = table_lookup_ref(db->table, db->sequence[n]);
        if (e && pick(e)) dump_line(db->table, e, out);
    }
}

void dump_table(const elf_dbase* db, FILE* out)
{
    dump_table_where(db, out, [](const dbase_entry*) { return true; });
}

void dump_table_by_type(const elf_dbase* db, int32_t t, FILE* out)
{
    dump_table_where(db, out, [t](const dbase_entry* e) { return e->sym_type == t; });
}

void dump_table_by_code(const elf_dbase* db, int32_t c, FILE* out)
{
    dump_table_where(db, out, [c](const dbase_entry* e) { return e->sym_code == c; });
}

void dump_table_by_type_code(const elf_dbase* db, int32_t t, int32_t c, FILE* out)
{
    fprintf(out, "\nDump Symbol Type : %d Code : %d\n", t, c);
    dump_table_where(db, out,
                     [t, c](const dbase_entry* e) { return e->sym_type == t && e->sym_code == c; });
}

void dump_sequence(const elf_dbase* db, FILE* out)
{
    dump_sequence_where(db, out, [](const dbase_entry*) { return true; });
}

void dump_sequence_by_type(const elf_dbase* db, int32_t t, FILE* out)
{
    dump_sequence_where(db, out, [t](const dbase_entry* e) { return e->sym_type == t; });
}

void dump_sequence_by_code(const elf_dbase* db, int32_t c, FILE* out)
{
    dump_sequence_where(db, out, [c](const dbase_entry* e) { return e->sym_code == c; });
}

void dump_database(const elf_dbase* db, FILE* out)
{
    dump_table(db, out);
    fputs("\n\n\n\n\n", out);
    dump_sequence(db, out);
    for (int32_t t = 0; t <= SYM_LAST; t++) {
        fprintf(out, "\n\nDump symbol type : %d\n", t);
        dump_table_by_type(db, t, out);
    }
    for (int32_t c = 0; c <= CODE_LAST; c++) {
        fprintf(out, "\n\nDump symbol code : %d\n", c);
        dump_table_by_code(db, c, out);
    }
    for (int32_t c = 0; c <= CODE_LAST; c++) dump_table_by_type_code(db, 0, c, out);
    for (int32_t c = 0; c <= CODE_LAST; c++) dump_table_by_type_code(db, 1, c, out);
    for (int32_t t = 0; t <= SYM_LAST; t++) {
        fprintf(out, "\n\nDump dir symbol type : %d\n", t);
        dump_sequence_by_type(db, t, out);
    }
    for (int32_t c = 0; c <= CODE_LAST; c++) {
        fprintf(out, "\n\nDump dir code : %d\n", c);
        dump_sequence_by_code(db, c, out);
    }
}
