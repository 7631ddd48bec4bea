// dump.cpp: the text dump of the stab database, once in table order and once in
// sequence order, then sorted into sections by sym_type and sym_code. Table order
// covers only rows 0-62, indexes 0-510 and columns 0-6.
#include "dump.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <string_view>
#include <vector>

#include "dbase.h"

constexpr uint32_t DUMP_ROWS = 63;
constexpr uint32_t DUMP_INDEXES = 511;
constexpr uint32_t DUMP_COLUMNS = 7;

// "name (row,index,column) sym_type sym_code kind link (...) symb (...)". Put together by
// hand rather than by fprintf: a large database dumps millions of these lines.
static void dump_line(const entry_table* t, const dbase_entry* e, FILE* out)
{
    char line[160];
    char* p = line;
    char* const end = line + sizeof line;
    // Every piece is checked against the room left, though a line never comes near it.
    auto put = [&](std::string_view s) {
        if (size_t(end - p) >= s.size()) p = std::copy(s.begin(), s.end(), p);
    };
    auto field = [&](std::string_view before, int v) {
        put(before);
        p = std::to_chars(p, end, v).ptr;
    };
    auto ref = [&](std::string_view before, const entry_ref& r) {
        field(before, r.row);
        field(",", r.index);
        field(",", r.column);
        put(")");
    };
    ref(" (", e->key);
    field(" ", e->sym_type);
    field(" ", e->sym_code);
    field(" ", e->kind);
    ref(" link (", e->link);
    ref(" symb (", e->symb);
    put("\n");
    std::string_view name = table_name(t, e);
    fwrite(name.data(), 1, name.size(), out);
    fwrite(line, 1, size_t(p - line), out);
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
        const dbase_entry* e = dbase_item(db, n);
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

// For each value v from 0 to last: the title followed by v, then the entries of the sequence
// whose field is v, in sequence order. The positions are sorted by value in one pass
// over the sequence rather than read once for every value.
template <typename Field>
static void dump_sequence_grouped(const elf_dbase* db, FILE* out, const char* title, int32_t last,
                                  Field field)
{
    std::vector<uint32_t> start(size_t(last) + 2, 0);
    std::vector<uint32_t> order;
    try {
        for (uint32_t n = 0; n < db->seq_count; n++)
            if (const dbase_entry* e = dbase_item(db, n))
                if (field(e) <= last) start[size_t(field(e)) + 1]++;
        for (size_t v = 1; v < start.size(); v++) start[v] += start[v - 1];
        order.resize(start.back());
    } catch (const std::bad_alloc&) {
        for (int32_t v = 0; v <= last; v++) {
            fprintf(out, "%s%d\n", title, v);
            dump_sequence_where(db, out, [&](const dbase_entry* e) { return field(e) == v; });
        }
        return;
    }
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (uint32_t n = 0; n < db->seq_count; n++)
        if (const dbase_entry* e = dbase_item(db, n))
            if (field(e) <= last) order[next[size_t(field(e))]++] = n;
    for (int32_t v = 0; v <= last; v++) {
        fprintf(out, "%s%d\n", title, v);
        for (uint32_t k = start[size_t(v)]; k < start[size_t(v) + 1]; k++)
            dump_line(db->table, dbase_item(db, order[k]), out);
    }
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
    dump_sequence_grouped(db, out, "\n\nDump dir symbol type : ", SYM_LAST,
                          [](const dbase_entry* e) { return int32_t(e->sym_type); });
    dump_sequence_grouped(db, out, "\n\nDump dir code : ", CODE_LAST,
                          [](const dbase_entry* e) { return int32_t(e->sym_code); });
}
