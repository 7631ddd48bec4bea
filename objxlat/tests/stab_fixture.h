// stab_fixture.h: helpers for the stab parser tests: a fresh database, a parse of one
// stab with what it printed, and entries written as one short line each so that a
// case can list every entry it expects.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dbase.h"
#include "harness.h"
#include "run_settings.h"
#include "stab_entry.h"

namespace stab_fixture {

constexpr uint8_t N_GSYM = 0x20, N_FUN = 0x24, N_STSYM = 0x26, N_LCSYM = 0x28, N_RSYM = 0x40,
                  N_SLINE = 0x44, N_SO = 0x64, N_LSYM = 0x80, N_BINCL = 0x82, N_SOL = 0x84,
                  N_PSYM = 0xA0, N_EINCL = 0xA2, N_LBRAC = 0xC0, N_RBRAC = 0xE0;

inline db_ptr new_db() { return db_ptr(dbase_create()); }

struct parse_run {
    int result;
    std::string out;   // standard output of the parse
};

inline parse_run parse(elf_dbase* db, const std::string& text, uint8_t type, uint16_t desc = 0,
                       uint32_t value = 0)
{
    int r = 0;
    std::string out = written_text(
        [&](FILE* f) { r = parse_stab_entry(db, text.c_str(), type, desc, value, run_settings{false, f}); });
    return { r, out };
}

inline std::string ref_text(const entry_ref& r)
{
    std::string s = "(";
    s += std::to_string(r.row) + "," + std::to_string(r.index) + "," + std::to_string(r.column) + ")";
    return s;
}

// name key t<sym_type> c<sym_code> k<kind>, then only the fields off their initial value.
inline std::string entry_text(const entry_table* t, const dbase_entry& e)
{
    std::string s = std::string(table_name(t, &e)) + " " + ref_text(e.key) + " t" + std::to_string(e.sym_type) + " c" +
                    std::to_string(e.sym_code) + " k" + std::to_string(e.kind);
    if (!(e.link == entry_ref{})) s += " link" + ref_text(e.link);
    if (!(e.symb == entry_ref{})) s += " symb" + ref_text(e.symb);
    if (e.size != 0) s += " size" + std::to_string(e.size);
    if (e.offset != 0) s += " off" + std::to_string(e.offset);
    if (e.low != 0) s += " lo" + std::to_string(e.low);
    if (e.high != 0) s += " hi" + std::to_string(e.high);
    if (e.value != -1) s += " val" + std::to_string(e.value);
    if (e.section != 0xFFFF) s += " sec" + std::to_string(e.section);
    return s;
}

// Every entry of the table, by row, index and column.
inline std::vector<std::string> table_lines(const elf_dbase* db)
{
    std::vector<std::string> lines;
    const entry_table* t = db->table;
    for (uint32_t r = 0; r < t->row_count; r++)
        for (uint32_t i = 0; i < t->rows[r].slot_count; i++)
            for (uint32_t c = 0; c < table_column_count(t, uint16_t(r), uint16_t(i)); c++)
                lines.push_back(
                    entry_text(t, *table_lookup(t, uint16_t(r), uint16_t(i), uint16_t(c))));
    return lines;
}

// The keys of the sequence, in order.
inline std::string sequence_text(const elf_dbase* db)
{
    std::string s;
    for (uint32_t k = 0; k < db->seq_count; k++) {
        if (k) s += ' ';
        s += ref_text(dbase_item_ref(db, k));
    }
    return s;
}

// The trace lines parse_stab_entry prints for the codes given, outermost first.
inline std::string trace_text(const std::vector<int>& codes)
{
    std::string s;
    for (size_t k = 0; k < codes.size(); k++)
        s += std::string(k < 128 ? k : 128, ' ') + " : " + std::to_string(codes[k]) + "\n";
    return s;
}

}  // namespace stab_fixture
