// Tests of parse_stab_entry: what each kind of stab records (table and sequence),
// the stabs it ignores or reports, ELF symbols completing earlier entries, and the
// result number and trace of failing texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stab_fixture.h"
#include "stab_parser.h"

using namespace stab_fixture;

namespace {

// Input of one parse call. desc and value default to 0, so a case spells out only what it
// exercises. ELF symbols use the same shape, with desc as the section: "count.3" with 2 and 0x99
// comes out as val153 sec2.
struct stab_in {
    uint8_t type;
    std::string text;
    // What it becomes depends on the type: 3 on a function's N_FUN shows as size3, while 12 on
    // N_SLINE shows as k12.
    uint16_t desc = 0;
    uint32_t value = 0;
};

struct record_case {
    const char* what;
    std::vector<stab_in> stabs;          // parsed in order into one database
    // A line starts with the name and the entry's three-part key. An entry whose text defines no
    // type number gets (0,n,0), with n counting up from 1; one that defines (0,7) is keyed
    // (2,7,0). A bare number, as in p:P1, is referred to as (1,1,0).
    std::vector<std::string> table;      // every entry afterwards, table order
    // Keys in sequence order, which can differ from table order. Directories, members and
    // enumerators have table lines but no place here, so the two are checked separately.
    const char* sequence;
};

// Feeds the stabs to a fresh database and compares its state only after the last one, since a
// later stab may link to an earlier entry or redefine its number. Each stab must give result 0 and
// print nothing.
void check_records(const record_case& c)
{
    SCOPED_TRACE(c.what);
    db_ptr db = new_db();
    for (const stab_in& s : c.stabs) {
        parse_run r = parse(db.get(), s.text, s.type, s.desc, s.value);
        EXPECT_EQ(0, r.result) << s.text;
        EXPECT_EQ("", r.out) << s.text;
    }
    EXPECT_EQ(c.table, table_lines(db.get()));
    EXPECT_EQ(c.sequence, sequence_text(db.get()));
}

}  // namespace

// The letter after the colon shows up in c: none gives c0, G c15, S c16, V c17, r c13, P c14, F
// c11, f c12 and t c2. A function's end is an N_FUN with empty text and makes an entry of its own,
// t9, so desc 9 and value 0x20 read as size9 val32.
TEST(parse_stab_entry, class_symbols_and_functions)
{
    // In the functions with definitions, fn is a pointer and keeps size4 from its desc, while g's
    // range 0 to 255 gives size1 in place of its 7.
    const record_case cases[] = {
        { "local", { { N_LSYM, "i:(0,1)", 0, 12 } }, { "i (0,1,0) t1 c0 k0 symb(2,1,0) val12" },
          "(0,1,0)" },
        { "global", { { N_GSYM, "x:G(0,3)", 0, 0x100 } },
          { "x (0,1,0) t3 c15 k0 symb(2,3,0) val256" }, "(0,1,0)" },
        { "statics and registers",
          { { N_STSYM, "s:S(0,1)" }, { N_LCSYM, "v:V(0,2)" }, { N_RSYM, "r:r(0,3)" },
            { N_RSYM, "p:P1" } },
          { "s (0,1,0) t5 c16 k0 symb(2,1,0) val0", "v (0,2,0) t4 c17 k0 symb(2,2,0) val0",
            "r (0,3,0) t2 c13 k0 symb(2,3,0) val0", "p (0,4,0) t2 c14 k0 symb(1,1,0) val0" },
          "(0,1,0) (0,2,0) (0,3,0) (0,4,0)" },
        // The definition and the symbol are one entry, keyed by the type number.
        { "local with a definition", { { N_LSYM, "pi:(0,7)=*(0,1)", 0, 4 } },
          { "pi (2,7,0) t1 c0 k9 symb(2,1,0) val4" }, "(2,7,0)" },
        { "functions and their ends",
          { { N_FUN, "main:F(0,1)", 3, 0x10 }, { N_FUN, "", 9, 0x20 }, { N_FUN, "h:f(0,1)", 5, 0 } },
          { "main (0,1,0) t8 c11 k0 symb(2,1,0) size3 val16", " (0,2,0) t9 c0 k0 size9 val32",
            "h (0,3,0) t8 c12 k0 symb(2,1,0) size5 val0" },
          "(0,1,0) (0,2,0) (0,3,0)" },
        // A function's line number gives way to a size its definition sets.
        { "functions with definitions",
          { { N_FUN, "fn:F(0,9)=*(0,1)", 4, 1 }, { N_FUN, "g:F(0,10)=r(0,10);0;255;", 7, 2 } },
          { "fn (2,9,0) t8 c11 k9 symb(2,1,0) size4 val1", "g (2,10,0) t8 c11 k0 size1 val2" },
          "(2,9,0) (2,10,0)" },
        // A second definition of a number goes into the next column.
        { "redefinition", { { N_LSYM, "a:t(0,1)=(0,2)" }, { N_LSYM, "b:t(0,1)=(0,3)" } },
          { "a (2,1,0) t1 c2 k0 symb(2,2,0) val0", "b (2,1,1) t1 c2 k0 symb(2,3,0) val0" },
          "(2,1,0) (2,1,1)" },
    };
    for (const record_case& c : cases) check_records(c);
}

// An N_SO text ending in '/' is a directory: its last '/' is stored as '\\' and it stays out of
// the sequence. Files after it link to the latest directory, except included files whose name
// starts with '/', '\\' or a drive letter, which get no link.
TEST(parse_stab_entry, source_files_and_markers)
{
    // The text of N_EINCL and of the brace markers is dropped, so "ignored" and "x" leave entries
    // with empty names. A value of 0xFFFFFFFF leaves no val in the line, as the N_RBRAC entry
    // shows.
    const record_case cases[] = {
        // A directory is held as the current one, not appended; files link to it.
        { "directory then files",
          { { N_SO, "/home/src/" }, { N_SO, "main.c" }, { N_SO, "" } },
          { "/home/src\\ (0,1,0) t16 c0 k0", "main.c (0,2,0) t16 c0 k0 link(0,1,0)",
            " (0,3,0) t17 c0 k0 link(0,1,0)" },
          "(0,2,0) (0,3,0)" },
        { "a second directory links to the first",
          { { N_SO, "/a/" }, { N_SO, "b/" }, { N_SO, "c.c" } },
          { "/a\\ (0,1,0) t16 c0 k0", "b\\ (0,2,0) t16 c0 k0 link(0,1,0)",
            "c.c (0,3,0) t16 c0 k0 link(0,2,0)" },
          "(0,3,0)" },
        { "included files",
          { { N_SO, "/src/" }, { N_SOL, "/usr/include/x.h" }, { N_SOL, "c:\\inc\\y.h" },
            { N_SOL, "\\z.h" }, { N_SOL, "rel.h" }, { N_SOL, "" }, { N_BINCL, "b.h" },
            { N_EINCL, "ignored" } },
          { "/src\\ (0,1,0) t16 c0 k0", "/usr/include/x.h (0,2,0) t18 c0 k0",
            "c:\\inc\\y.h (0,3,0) t18 c0 k0", "\\z.h (0,4,0) t18 c0 k0",
            "rel.h (0,5,0) t18 c0 k0 link(0,1,0)", " (0,6,0) t18 c0 k0 link(0,1,0)",
            "b.h (0,7,0) t20 c0 k0 link(0,1,0)", " (0,8,0) t21 c0 k0 link(0,1,0)" },
          "(0,2,0) (0,3,0) (0,4,0) (0,5,0) (0,6,0) (0,7,0) (0,8,0)" },
        { "markers keep the description in kind",
          { { N_SLINE, "", 12, 0x40 }, { N_LBRAC, "x", 0, 8 }, { N_RBRAC, "", 65535, 0xFFFFFFFF } },
          { " (0,1,0) t24 c0 k12 val64", " (0,2,0) t22 c0 k0 val8", " (0,3,0) t23 c0 k65535" },
          "(0,1,0) (0,2,0) (0,3,0)" },
        { "ignored types",
          { { 0x00, "x:G1" }, { 0x3C, "g2_compiled." }, { N_PSYM, "a:p(0,1)" }, { 0xC2, "h.h" } },
          {}, "" },
    };
    for (const record_case& c : cases) check_records(c);
}

TEST(parse_stab_entry, source_file_name_fits_its_buffer)
{
    db_ptr db = new_db();
    // One less than the buffer, which leaves room for the terminating null; this is the longest
    // name accepted.
    std::string longest(STAB_NAME_BUFFER - 1, 'f');
    EXPECT_EQ(0, parse(db.get(), longest, N_SO).result);
    EXPECT_EQ(1u, db->seq_count);
    // One character more is refused with error 2, and the sequence count stays at 1.
    parse_run r = parse(db.get(), longest + "f", N_SO);
    EXPECT_EQ(16 * LOC_PARSE_SOURCE_FILE + 2, r.result);
    EXPECT_EQ(trace_text({ 826, 744 }), r.out);
    EXPECT_EQ(1u, db->seq_count);
    // Included-file names are kept as given, whatever their length.
    EXPECT_EQ(0, parse(db.get(), longest + "ff", N_SOL).result);
}

// The message and the unchanged database are the only signs of an unknown type, as the result is
// still 0. The type is printed in decimal, so 0x2E appears as 46.
TEST(parse_stab_entry, unknown_type_is_reported_not_failed)
{
    db_ptr db = new_db();
    parse_run r = parse(db.get(), "foo:G1", 0x2E);
    EXPECT_EQ(0, r.result);
    EXPECT_EQ("Stabs entry type unknown : 46,name : foo:G1\n", r.out);
    EXPECT_EQ(0u, db->seq_count);
    // No automatic number was used up, so the next such entry would still be (0,1,0).
    EXPECT_EQ(1, db->table->next_auto_index);
}

// A symbol is matched by its name up to the first '.', cut to 1024 characters. A match fills in
// the existing entry; a symbol without one gets a new t25 entry under its full name.
TEST(parse_stab_entry, elf_symbols_complete_entries_by_short_name)
{
    db_ptr db = new_db();
    const stab_in stabs[] = {
        { N_LSYM, "count:(0,1)", 0, 0 },
        { N_FUN, "main:F(0,1)", 1, 16 },
        { N_LSYM, "cnt:T(0,2)=eA:0,;" },         // an aggregate's value stays -1
        { N_SO, "a.c" },
        { N_LSYM, std::string(1024, 'n') + ":(0,1)" },
    };
    // Asserted, because the symbols below can only be judged against entries that were all made.
    for (const stab_in& s : stabs) ASSERT_EQ(0, parse(db.get(), s.text, s.type, s.desc, s.value).result);
    const stab_in symbols[] = {
        { STAB_ELF_SYMBOL, "count.3", 2, 0x99 },
        { STAB_ELF_SYMBOL, "main", 1, 5 },
        { STAB_ELF_SYMBOL, "cnt", 3, 7 },
        { STAB_ELF_SYMBOL, "a.b.c", 4, 8 },      // short name "a" matches nothing
        { STAB_ELF_SYMBOL, ".text", 1, 0 },
        { STAB_ELF_SYMBOL, std::string(1500, 'n'), 5, 9 },   // short name: 1024 characters
    };
    for (const stab_in& s : symbols) {
        parse_run r = parse(db.get(), s.text, s.type, s.desc, s.value);
        EXPECT_EQ(0, r.result) << s.text;
        EXPECT_EQ("", r.out) << s.text;
    }
    std::string n1024(1024, 'n');
    // Every symbol sets sec, but the value is not always taken: count and the long name, both at
    // 0, take 153 and 9, while main keeps 16 rather than 5 and cnt shows no val. The entry a.c is
    // not matched by a.b.c, whose short name is only "a".
    EXPECT_EQ((std::vector<std::string>{
                  "count (0,1,0) t1 c0 k0 symb(2,1,0) val153 sec2",
                  "main (0,2,0) t8 c11 k0 symb(2,1,0) size1 val16 sec1",
                  "A (0,3,0) t0 c0 k11",
                  "a.c (0,4,0) t16 c0 k0",
                  n1024 + " (0,5,0) t1 c0 k0 symb(2,1,0) val9 sec5",
                  "a.b.c (0,6,0) t25 c0 k0 val8 sec4",
                  ".text (0,7,0) t25 c0 k0 val0 sec1",
                  "cnt (2,2,0) t1 c1 k8 symb(0,3,0) size2 sec3",
              }),
              table_lines(db.get()));
    // Completing an entry does not add it again, so only a.b.c and .text are new at the end. cnt
    // keeps its place between main and a.c, although the table lists it last, and its enumerator A
    // is absent.
    EXPECT_EQ("(0,1,0) (0,2,0) (2,2,0) (0,4,0) (0,5,0) (0,6,0) (0,7,0)", sequence_text(db.get()));
}

// The result packs the innermost trace number and the error as 16 * number + error, so 374 with
// error 1 gives 5985.
TEST(parse_stab_entry, failing_texts_give_the_trace_and_number)
{
    struct fail_case {
        uint8_t type;
        const char* text;
        std::vector<int> trace;          // printed, outermost first
        // In these cases 1 means the text ended too soon, 2 that a character was not accepted at
        // that point, and 4 that text was left over. Whether a letter is accepted depends on the
        // stab type: G serves N_GSYM but fails for N_STSYM.
        int error;
    };
    const fail_case cases[] = {
        { N_LSYM, "i", { 826, 678, 403, 374 }, 1 },                  // 5985
        { N_GSYM, "x:(0,3)", { 826, 678, 403, 387 }, 2 },            // 6194
        { N_LSYM, "i:", { 826, 678, 403, 387 }, 1 },
        { N_LSYM, "i:(0,1)x", { 826, 678 }, 4 },                     // text after the number
        { N_STSYM, "s:G(0,1)", { 826, 678, 403, 387 }, 2 },
        { N_FUN, "main:X(0,1)", { 826, 707, 403, 387 }, 2 },
        { N_FUN, "main", { 826, 707, 403, 374 }, 1 },
        { N_FUN, "main:F(0,1)x", { 826, 707 }, 4 },
        { N_FUN, "main:F(0,1)=x", { 826, 707, 563, 387 }, 2 },
    };
    for (const fail_case& c : cases) {
        SCOPED_TRACE(c.text);
        db_ptr db = new_db();
        parse_run r = parse(db.get(), c.text, c.type);
        EXPECT_EQ(16 * c.trace.back() + c.error, r.result);
        EXPECT_EQ(trace_text(c.trace), r.out);
        // A failed text must not put an entry into the sequence.
        EXPECT_EQ(0u, db->seq_count);
    }
    // Literal numbers check the packing without using the formula again. The temporary database
    // lives until the end of the full expression, so it outlasts the parse call.
    EXPECT_EQ(5985, parse(new_db().get(), "i", N_LSYM).result);
    EXPECT_EQ(6194, parse(new_db().get(), "x:(0,3)", N_GSYM).result);
}

// Without a database every insertion fails as if memory ran out.
TEST(parse_stab_entry, no_database_is_a_failed_insertion)
{
    // Each path reports the failure under its own location and with its own error, 3 for a class
    // symbol and 1 for the other two.
    EXPECT_EQ(16 * LOC_PARSE_CLASS_SYMBOL + 3, parse(nullptr, "i:(0,1)", N_LSYM).result);
    EXPECT_EQ(16 * LOC_PARSE_SOURCE_FILE + 1, parse(nullptr, "/d/", N_SO).result);
    EXPECT_EQ(16 * LOC_PARSE_ELF_SYMBOL + 1, parse(nullptr, "x", STAB_ELF_SYMBOL).result);
    // An ignored type inserts nothing, so it succeeds even here.
    EXPECT_EQ(0, parse(nullptr, "", 0x00).result);
}

// The texts gcc -m32 -gstabs writes for a small file (bodies left out):
//     struct node { struct node *next; int v; unsigned flag:3; char name[10]; };
//     union u { int i; char c; double d; };  enum color { RED, GREEN = 5, BLUE };
//     typedef struct { long long a; float f[2][3]; } pair_t;
//     static int counter; int table[4]; int (*fp)(int, char); struct node *head;
//     static int helper(int x) { register int r; { int inner; } }
//     int main(void) { pair_t p; union u uu; enum color c; static char buf[3]; }
// Each is parsed on its own, as if the walk went on past the cross-references.
TEST(parse_stab_entry, compiler_output)
{
    // The order matters, as all the texts go into one database and later ones refer to type
    // numbers defined earlier. The second buf stab, for example, only names (0,20) and so becomes
    // a separate entry pointing at (2,20,0).
    const stab_in stabs[] = {
        { N_SO, "t.c" },
        { 0x3C, "gcc2_compiled." },
        { N_LCSYM, "counter:S(0,1)=r(0,1);-2147483648;2147483647;" },
        { N_LSYM, "int:t(0,1)" },
        { N_GSYM, "table:G(0,2)=ar(0,3)=r(0,3);0;4294967295;;0;3;(0,1)" },
        { N_GSYM, "fp:G(0,4)=*(0,5)=f(0,1)" },
        { N_GSYM, "head:G(0,6)=*(0,7)=xsnode:" },
        { N_LSYM, "node:T(0,7)=s20next:(0,6),0,32;v:(0,1),32,32;flag:(0,8)=r(0,8);0;4294967295;,64,3;name:(0,9)=ar(0,3);0;9;(0,10)=r(0,10);0;127;,72,80;;" },
        { N_LSYM, "unsigned int:t(0,8)" },
        { N_LSYM, "char:t(0,10)" },
        { N_FUN, "helper:f(0,1)" },
        { N_PSYM, "x:p(0,1)" },
        { N_RSYM, "r:r(0,1)" },
        { N_LSYM, "inner:(0,1)" },
        { N_FUN, "main:F(0,1)" },
        { N_LSYM, "color:T(0,11)=eRED:0,GREEN:5,BLUE:6,;" },
        { N_LSYM, "p:(0,12)=(0,13)=s32a:(0,14)=r(0,14);-9223372036854775808;9223372036854775807;,0,64;f:(0,15)=ar(0,3);0;1;(0,16)=ar(0,3);0;2;(0,17)=r(0,1);4;0;,64,192;;" },
        { N_LSYM, "pair_t:t(0,12)" },
        { N_LSYM, "long long int:t(0,14)" },
        { N_LSYM, "float:t(0,17)" },
        { N_LSYM, "uu:(0,18)=xuu:" },
        { N_LSYM, "u:T(0,18)=u8i:(0,1),0,32;c:(0,10),0,8;d:(0,19)=r(0,1);8;0;,0,64;;" },
        { N_LSYM, "double:t(0,19)" },
        { N_LSYM, "c:(0,11)" },
        { N_LCSYM, "buf:V(0,20)=ar(0,3);0;2;(0,10)" },
        { N_LCSYM, "buf:V(0,20)" },
        { N_SO, "" },
    };
    db_ptr db = new_db();
    for (const stab_in& s : stabs) {
        SCOPED_TRACE(s.text);
        // Only head and uu contain "=x", a descriptor the reader refuses. They must fail with this
        // exact trace while the texts after them still parse into the same database.
        bool cross_reference = s.text.find("=x") != std::string::npos;
        parse_run r = parse(db.get(), s.text, s.type);
        EXPECT_EQ(cross_reference ? 16 * LOC_READ_DESCRIPTOR + 2 : 0, r.result);
        EXPECT_EQ(cross_reference ? trace_text({ 826, 678, 563, 387 }) : "", r.out);
    }
    // Offsets and sizes come in bits and are stored in bytes: in node, v at 32 has off4, the 3-bit
    // flag at 64 has size1 off8, and name at 72 with 80 bits has size10 off9. An aggregate's symb
    // names its last member and each link leads to the one before, so node reaches name, flag, v
    // and next. Failed texts leave their rows behind, which is why node lands in (2,7,1) and u in
    // (2,18,1).
    EXPECT_EQ((std::vector<std::string>{
                  "t.c (0,1,0) t16 c0 k0",
                  "int (0,2,0) t1 c2 k0 symb(2,1,0) val0",
                  "next (0,3,0) t0 c0 k0 symb(2,6,0) size4",
                  "v (0,4,0) t0 c0 k0 link(0,3,0) symb(2,1,0) size4 off4",
                  "unsigned int (0,5,0) t1 c2 k0 symb(2,8,0) val0",
                  "char (0,6,0) t1 c2 k0 symb(2,10,0) val0",
                  "helper (0,7,0) t8 c12 k0 symb(2,1,0) val0",
                  "r (0,8,0) t2 c13 k0 symb(2,1,0) val0",
                  "inner (0,9,0) t1 c0 k0 symb(2,1,0) val0",
                  "main (0,10,0) t8 c11 k0 symb(2,1,0) val0",
                  "RED (0,11,0) t0 c0 k11",
                  "GREEN (0,12,0) t0 c0 k11 link(0,11,0) off5",
                  "BLUE (0,13,0) t0 c0 k11 link(0,12,0) off6",
                  "pair_t (0,14,0) t1 c2 k0 symb(2,12,0) val0",
                  "long long int (0,15,0) t1 c2 k0 symb(2,14,0) val0",
                  "float (0,16,0) t1 c2 k0 symb(2,17,0) val0",
                  "i (0,17,0) t0 c0 k0 symb(2,1,0) size4",
                  "c (0,18,0) t0 c0 k0 link(0,17,0) symb(2,10,0) size1",
                  "double (0,19,0) t1 c2 k0 symb(2,19,0) val0",
                  "c (0,20,0) t1 c0 k0 symb(2,11,0) val0",
                  "buf (0,21,0) t4 c17 k0 symb(2,20,0) val0",
                  " (0,22,0) t17 c0 k0",
                  "counter (2,1,0) t4 c16 k0 size4 val0",
                  "table (2,2,0) t3 c15 k10 symb(2,1,0) hi3 val0",
                  "fp (2,4,0) t3 c15 k9 symb(2,5,0) val0",
                  " (2,5,0) t0 c1 k18 symb(2,1,0)",
                  "head (2,6,0) t3 c15 k9 symb(2,7,0) val0",
                  " (2,7,0) t0 c1 k5",
                  "node (2,7,1) t1 c1 k6 symb(2,9,0) size20",
                  "flag (2,8,0) t0 c0 k0 link(0,4,0) size1 off8",
                  "name (2,9,0) t0 c0 k10 link(2,8,0) symb(2,10,0) size10 off9 hi9",
                  " (2,10,0) t0 c1 k0 size1",
                  "color (2,11,0) t1 c1 k8 symb(0,13,0) size2",
                  "p (2,12,0) t1 c0 k0 symb(2,13,0) val0",
                  " (2,13,0) t1 c1 k6 symb(2,15,0) size32",
                  "a (2,14,0) t0 c0 k0 size8",
                  "f (2,15,0) t0 c0 k10 link(2,14,0) symb(2,16,0) size24 off8 hi1",
                  " (2,16,0) t0 c1 k10 symb(2,17,0) hi2",
                  " (2,17,0) t0 c1 k0 size4",
                  "uu (2,18,0) t1 c0 k0 val0",
                  "u (2,18,1) t1 c1 k7 symb(2,19,0) size8",
                  "d (2,19,0) t0 c0 k0 link(0,18,0) size8",
                  "buf (2,20,0) t4 c17 k10 symb(2,10,0) hi2 val0",
              }),
              table_lines(db.get()));
    // The entries left by the failed texts, (2,6,0), (2,7,0) and (2,18,0), are in the table but
    // not here. The unnamed struct (2,13,0) comes before p, (2,12,0), because the definition
    // inside a symbol's text is linked before the symbol itself.
    EXPECT_EQ("(0,1,0) (2,1,0) (0,2,0) (2,2,0) (2,4,0) (2,7,1) (0,5,0) (0,6,0) (0,7,0) (0,8,0) "
              "(0,9,0) (0,10,0) (2,11,0) (2,13,0) (2,12,0) (0,14,0) (0,15,0) (0,16,0) (2,18,1) "
              "(0,19,0) (0,20,0) (2,20,0) (0,21,0) (0,22,0)",
              sequence_text(db.get()));
}
