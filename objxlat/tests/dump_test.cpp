// Unit tests of the database dump against small hand-built databases.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dbase.h"
#include "dump.h"
#include "elf_builder.h"
#include "harness.h"

namespace {

std::string dump_text(const elf_dbase* db)
{
    return written_text([db](FILE* f) { dump_database(db, f); });
}

// The dump cut into its parts: "table" (pass 1), "sequence" (pass 3) and one part per
// heading, each the list of entry lines under it.
std::map<std::string, std::vector<std::string>> dump_parts(const std::string& text)
{
    std::map<std::string, std::vector<std::string>> parts;
    std::string part = "table";
    parts[part];
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) {
            if (part == "table") part = "sequence";
            parts[part];
        } else if (line.rfind("Dump ", 0) == 0) {
            part = line;
            parts[part];
        } else {
            parts[part].push_back(line);
        }
    }
    return parts;
}

using lines = std::vector<std::string>;

}  // namespace

TEST(dump, empty_database_has_every_heading_and_nothing_else)
{
    db_ptr db(dbase_create());
    std::string expected = "\n\n\n\n\n";
    for (int t = 0; t <= 25; t++) expected += "\n\nDump symbol type : " + std::to_string(t) + "\n";
    for (int c = 0; c <= 17; c++) expected += "\n\nDump symbol code : " + std::to_string(c) + "\n";
    for (int t = 0; t <= 1; t++)
        for (int c = 0; c <= 17; c++)
            expected += "\nDump Symbol Type : " + std::to_string(t) + " Code : " +
                        std::to_string(c) + "\n";
    for (int t = 0; t <= 25; t++)
        expected += "\n\nDump dir symbol type : " + std::to_string(t) + "\n";
    for (int c = 0; c <= 17; c++) expected += "\n\nDump dir code : " + std::to_string(c) + "\n";
    EXPECT_EQ(expected, dump_text(db.get()));
}

TEST(dump, entries_land_in_their_passes)
{
    db_ptr db(dbase_create());
    entry_table* t = db->table;
    // A source directory: held as current_dir, never appended.
    dbase_entry* dir = table_insert(t, 0, 0, "/src\\", 16, 0);
    db->current_dir = dir->key;
    dbase_entry* file = table_insert(t, 0, 0, "main.c", 16, 0);
    file->link = dir->key;
    dbase_append(db.get(), file->key);
    // A structure with one member; only the structure is in the sequence.
    dbase_entry* member = table_insert(t, 2, 3, "x", 0, 0);
    member->offset = 4;
    dbase_entry* tag = table_insert(t, 2, 3, "pt", 1, 1);
    tag->kind = 6;
    tag->symb = member->key;
    dbase_append(db.get(), tag->key);
    // Beyond the table-order limits: an anonymous index of 600, row 63, column 7.
    for (int i = 0; i < 600 - 3; i++) table_insert(t, 0, 0, "", 24, 0);
    dbase_entry* far = table_insert(t, 0, 0, "far", 3, 15);
    ASSERT_EQ((entry_ref{ 0, 600, 0 }), far->key);
    dbase_append(db.get(), far->key);
    dbase_entry* row63 = table_insert(t, 63, 0, "row63", 1, 2);
    for (int c = 0; c < 7; c++) table_insert(t, 1, 510, "", 0, 2);
    dbase_entry* col7 = table_insert(t, 1, 510, "col7", 0, 2);
    ASSERT_EQ(7, col7->key.column);
    dbase_append(db.get(), row63->key);
    // Outside the sorted sections: sym_type 30, sym_code 18, a negative kind.
    dbase_entry* odd = table_insert(t, 1, 2, "odd", 30, 18);
    odd->kind = -5;
    dbase_append(db.get(), odd->key);
    dbase_append(db.get(), { 9, 9, 9 });   // resolves to nothing

    auto parts = dump_parts(dump_text(db.get()));
    const std::string dir_line = "/src\\ (0,1,0) 16 0 0 link (0,0,0) symb (0,0,0)";
    const std::string file_line = "main.c (0,2,0) 16 0 0 link (0,1,0) symb (0,0,0)";
    const std::string member_line = "x (2,3,0) 0 0 0 link (0,0,0) symb (0,0,0)";
    const std::string tag_line = "pt (2,3,1) 1 1 6 link (0,0,0) symb (2,3,0)";
    const std::string far_line = "far (0,600,0) 3 15 0 link (0,0,0) symb (0,0,0)";
    const std::string row63_line = "row63 (63,0,0) 1 2 0 link (0,0,0) symb (0,0,0)";
    const std::string odd_line = "odd (1,2,0) 30 18 -5 link (0,0,0) symb (0,0,0)";
    lines blanks;
    for (int c = 0; c < 7; c++)
        blanks.push_back(" (1,510," + std::to_string(c) + ") 0 2 0 link (0,0,0) symb (0,0,0)");

    lines table = { dir_line, file_line };
    for (int i = 3; i <= 510; i++)
        table.push_back(" (0," + std::to_string(i) + ",0) 24 0 0 link (0,0,0) symb (0,0,0)");
    table.push_back(odd_line);
    table.insert(table.end(), blanks.begin(), blanks.end());
    table.push_back(member_line);
    table.push_back(tag_line);
    EXPECT_EQ(table, parts["table"]);
    EXPECT_EQ((lines{ file_line, tag_line, far_line, row63_line, odd_line }), parts["sequence"]);

    lines type0 = blanks;
    type0.push_back(member_line);
    EXPECT_EQ(type0, parts["Dump symbol type : 0"]);
    EXPECT_EQ((lines{ tag_line }), parts["Dump symbol type : 1"]);
    EXPECT_EQ((lines{ dir_line, file_line }), parts["Dump symbol type : 16"]);
    EXPECT_EQ(lines{}, parts["Dump symbol type : 3"]);
    EXPECT_EQ((lines{ member_line }), parts["Dump Symbol Type : 0 Code : 0"]);
    EXPECT_EQ(blanks, parts["Dump Symbol Type : 0 Code : 2"]);
    EXPECT_EQ((lines{ tag_line }), parts["Dump Symbol Type : 1 Code : 1"]);
    EXPECT_EQ(lines{}, parts["Dump Symbol Type : 1 Code : 2"]);   // row 63 is left out
    EXPECT_EQ((lines{ file_line }), parts["Dump dir symbol type : 16"]);
    EXPECT_EQ((lines{ far_line }), parts["Dump dir symbol type : 3"]);
    EXPECT_EQ((lines{ row63_line }), parts["Dump dir code : 2"]);
    EXPECT_EQ((lines{ far_line }), parts["Dump dir code : 15"]);
    EXPECT_EQ((lines{ tag_line }), parts["Dump dir code : 1"]);
    for (const auto& [heading, body] : parts) {
        if (heading == "table" || heading == "sequence") continue;
        for (const std::string& l : body) EXPECT_EQ(std::string::npos, l.find("odd")) << heading;
    }
}

// Every number width and sign, and names longer than the dump's own buffer, written many
// times over so that its blocks end at every kind of place: each line as fprintf makes it.
TEST(dump, lines_are_the_printf_format_whatever_their_widths)
{
    db_ptr db(dbase_create());
    entry_table* t = db->table;
    const uint16_t widths[] = { 0, 9, 10, 99, 100, 999, 1000, 9999, 10000, 65535 };
    const int32_t kinds[] = { 0, -1, 7, INT32_MIN, INT32_MAX, 123456789, -100000, 42, 99999, 1 };
    const std::string long_names[] = { std::string(40000, 'n'), std::string(70000, 'm') };
    std::vector<const dbase_entry*> entries;
    for (size_t k = 0; k < std::size(widths); k++) {
        uint16_t v = widths[k];
        std::string name = k < 2 ? long_names[k] : "v" + std::to_string(v);
        dbase_entry* e = table_insert(t, uint16_t(63 + k), v, name, int32_t(k), int32_t(17 - k));
        e->kind = kinds[k];
        e->link = { v, uint16_t(65535 - v), v };
        e->symb = { uint16_t(v / 3), v, 0 };
        entries.push_back(e);
    }
    std::string expected;
    for (int round = 0; round < 300; round++)
        for (const dbase_entry* e : entries) {
            dbase_append(db.get(), e->key);
            char line[200];
            std::snprintf(line, sizeof line, " (%d,%d,%d) %d %d %d link (%d,%d,%d) symb (%d,%d,%d)\n",
                          e->key.row, e->key.index, e->key.column, e->sym_type, e->sym_code,
                          e->kind, e->link.row, e->link.index, e->link.column, e->symb.row,
                          e->symb.index, e->symb.column);
            expected += std::string(table_name(t, e)) + line;
        }
    // Rows from 63 on stay out of the table-order passes: the sequence comes first.
    EXPECT_EQ("\n\n\n\n\n" + expected, dump_text(db.get()).substr(0, expected.size() + 5));
}

// End-to-end: the dump objxlat writes for small inputs, byte for byte against the
// files in golden/. UPDATE_GOLDEN=1 rewrites them instead.
namespace {

struct dump_run {
    int status;
    std::string out;    // standard output and error, as they came
    std::string dump;
};

// Runs objxlat on input with the dump named "db.dump" in the destination "out".
dump_run run_with_dump(const scratch_dir& dir, const std::string& input)
{
    run_result r = run_objxlat(dir, {input, "out", "out.coff", "db.dump"},
                               {.err = stderr_to::stdout_too});
    return { r.status, r.out, read_text(dir.at("out/db.dump")) };
}

std::string fixture(const char* name) { return std::string(OBJXLAT_TEST_DIR) + "/fixtures/" + name; }

}  // namespace

// A compiled object walked to its end.
TEST(dump_e2e, compiled_object)
{
    scratch_dir dir("dump");
    dump_run r = run_with_dump(dir, fixture("basic.o"));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Ended\n")) << r.out;
    expect_golden("basic.dump", r.dump);
}

// A compiled object whose walk stops at a cross-reference: the dump holds what was
// recorded up to there.
TEST(dump_e2e, compiled_object_stopped_by_a_cross_reference)
{
    scratch_dir dir("dump");
    dump_run r = run_with_dump(dir, fixture("xref.o"));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Error on parsing symbol       15 -> Type : 804x"))
        << r.out;
    expect_golden("xref.dump", r.dump);
}

// Source directories, included files, markers, a type chain with members, and ELF
// symbols both matched and unmatched.
TEST(dump_e2e, built_image)
{
    scratch_dir dir("dump");
    std::vector<uint8_t> img = elf_fixture(R"ELF(
        section .text PROGBITS AX bytes=90,90,90,90
        section .data PROGBITS WA bytes=1,0,0,0
        stab "/home/src/" SO
        stab "prog.c" SO
        stab "int:t1=r1;-2147483648;2147483647;" LSYM
        stab "pair:T2=s8lo:1,0,32;hi:1,32,32;;" LSYM
        stab "color:T3=eRED:0,BLUE:2,;" LSYM
        stab "p:G4=*2" GSYM
        stab "main:F1" FUN desc=7 value=0
        stab "/usr/include/x.h" SOL value=1
        stab "" SLINE desc=8 value=0
        stab "" LBRAC value=1
        stab "n:r1" RSYM value=3
        stab "" RBRAC value=3
        stab "" FUN desc=0 value=4
        stab "util.h" BINCL
        stab "" EINCL
        stab "" SO value=4
        symbol main value=0 size=4 info=0x12 shndx=1
        symbol p value=0 size=4 info=0x11 shndx=2
        symbol p.1 value=9 size=4 info=0x01 shndx=2
        symbol puts info=0x10
    )ELF");
    std::string input = dir.path + "/in.o";
    ASSERT_TRUE(eb_write_file(input, img));
    dump_run r = run_with_dump(dir, input);
    EXPECT_EQ(0, r.status) << r.out;
    expect_golden("built.dump", r.dump);
}

// Line markers kept compactly (a database without a name index) dump, list and number as
// the whole entries a database with one keeps: across 64-number words, past 65535
// anonymous numbers (a second column) and among keyed and anonymous entries.
TEST(dump, compact_line_markers_are_the_entries_they_stand_for)
{
    db_ptr compact(dbase_create());
    db_ptr whole(dbase_create());
    ASSERT_TRUE(compact && whole);
    dbase_drop_name_index(compact.get());
    for (elf_dbase* db : { compact.get(), whole.get() }) {
        for (uint32_t i = 0; i < 70000; i++) {
            if (i % 97 == 0 || i % 11 == 3) {
                std::string name = "t" + std::to_string(i);
                dbase_entry* e = i % 3 == 0
                                     ? table_insert(db->table, 0, 0, name, SYM_LOCAL, CODE_TYPE_NAME)
                                     : table_insert(db->table, uint16_t(i % 5 + 1), uint16_t(i % 300),
                                                    name, SYM_GLOBAL, CODE_GLOBAL);
                ASSERT_NE(nullptr, e);
                e->value = int32_t(i);
                ASSERT_NE(0u, dbase_append(db, e->key));
            } else {
                ASSERT_TRUE(dbase_append_line(db, int32_t(i % 65536), int32_t(4 * i), i % 7 == 0));
            }
        }
    }
    EXPECT_FALSE(compact->table->lines.empty());
    EXPECT_TRUE(whole->table->lines.empty());
    ASSERT_EQ(whole->seq_count, compact->seq_count);
    for (uint32_t n = 0; n < whole->seq_count; n++) {
        ASSERT_EQ(dbase_item_ref(whole.get(), n), dbase_item_ref(compact.get(), n)) << n;
        const dbase_entry* e = dbase_item(compact.get(), n);
        if (e->sym_type != SYM_LINE) {
            ASSERT_EQ(e, table_lookup_ref(compact->table, e->key)) << n;
        }
    }
    EXPECT_EQ(dump_text(whole.get()), dump_text(compact.get()));
}
