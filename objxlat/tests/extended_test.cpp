// The extended mode, objxlat -x: its options on the command line, a compiled program of
// two sources converted whole, and on built inputs the edges of what it adds: skipped
// entries, the included file of a header function, the descriptors gcc writes, and the
// types of definitions that were skipped.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "conv_fixture.h"
#include "convert.h"
#include "dbase.h"
#include "dump.h"
#include "elf.h"
#include "elf_builder.h"
#include "harness.h"
#include "run_settings.h"
#include "stab_entry.h"
#include "stab_walk.h"
#include "written_coff.h"

namespace fs = std::filesystem;

namespace {

constexpr uint8_t N_GSYM = 0x20, N_FUN = 0x24, N_SLINE = 0x44, N_SO = 0x64, N_LSYM = 0x80,
                  N_SOL = 0x84, N_PSYM = 0xA0;

const char* const usage =
    "use objxlat [input elf file] [destination path] [destination name] {Dump file}\n";

eb_stab st(const char* text, uint8_t type, uint16_t desc = 0, uint32_t value = 0)
{
    return eb_stab_of(text, type, desc, value);
}

struct walk_run {
    std::vector<uint8_t> img;           // the database's names point into it
    db_ptr db;
    std::string out;
};

walk_run walk(const std::vector<eb_stab>& stabs, bool extended)
{
    eb_image d;
    eb_add_section(d, ".text", 1, 6, 0, { 0x90 });
    eb_add_stabs(d, stabs);
    walk_run r;
    r.img = eb_build(d);
    r.out = written_text([&](FILE* f) {
        r.db.reset(walk_stab_section(elf_view_of(r.img.data(), uint32_t(r.img.size())),
                                     run_settings{extended, f}));
    });
    return r;
}

std::string sequence_text(const elf_dbase* db)
{
    return written_text([db](FILE* f) { dump_sequence(db, f); });
}

db_ptr extended_db()
{
    return db_ptr(dbase_create());
}

const run_settings extended_run{true, stdout};

dbase_entry* lookup(const elf_dbase* db, const entry_ref& ref)
{
    return table_lookup_ref(db->table, ref);
}

// The last entry appended to the sequence.
dbase_entry* last_item(const elf_dbase* db)
{
    return dbase_item(db, db->seq_count - 1);
}

// A COFF file read back, with its symbols found by name.
struct coff_symbols {
    coff_file f;
    std::multimap<std::string, uint32_t> by_name;     // symbols, not auxiliary entries

    explicit coff_symbols(const std::vector<uint8_t>& bytes)
    {
        EXPECT_EQ("", coff_parse(bytes, &f));
        for (uint32_t i = 0; i < f.nsyms; i += 1 + f.entries[i][17])
            by_name.emplace(coff_field_name(f, f.entries[i].data(), 8), i);
    }
    uint32_t at(const std::string& name, int nth = 0)
    {
        auto [from, to] = by_name.equal_range(name);
        for (; from != to; ++from)
            if (nth-- == 0) return from->second;
        ADD_FAILURE() << "no symbol " << name;
        return 0;
    }
    const uint8_t* e(uint32_t i) { return f.entries[i].data(); }
    std::string name(uint32_t i) { return coff_field_name(f, e(i), 8); }
    uint8_t sclass(uint32_t i) { return e(i)[16]; }
    uint16_t type(uint32_t i) { return le16_get(e(i) + 14); }
    int16_t scnum(uint32_t i) { return int16_t(le16_get(e(i) + 12)); }
    uint32_t value(uint32_t i) { return le32_get(e(i) + 8); }
    uint32_t aux32(uint32_t i, int at) { return le32_get(e(i + 1) + at); }
    uint16_t aux16(uint32_t i, int at) { return le16_get(e(i + 1) + at); }
    // The base name of the ".file" that precedes symbol i.
    std::string file_of(uint32_t i)
    {
        while (i-- > 0)
            if (sclass(i) == C_FILE) return coff_field_name(f, e(i + 1), 14);
        return "";
    }
};

}  // namespace

TEST(extended_driver, options_come_before_the_arguments)
{
    struct option_case {
        std::vector<std::string> args;
        int status;
        const char* out;
    };
    const option_case cases[] = {
        { { "-x" }, 0, usage },
        { { "-x", "in.o", "out" }, 0, usage },
        { { "-q", "in.o", "out", "n.coff" }, 0, usage },       // unknown option
        { { "-xx", "in.o", "out", "n.coff" }, 0, usage },
        { { "--", "-x", "out", "n.coff" }, 1, "Open input file failed\n" },   // input "-x"
        { { "-x", "--", "-q", "out", "n.coff" }, 1, "Open input file failed\n" },
        { { "-", "out", "n.coff" }, 1, "Open input file failed\n" },   // "-" is an argument
        { { "in.o", "-x", "n.coff" }, 1, "Open input file failed\n" },   // options first only
    };
    for (const option_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        scratch_dir s("opt");
        run_result r = run_objxlat(s, c.args);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.out, r.out);
        EXPECT_TRUE(fs::is_empty(s.path));
    }
}

// Two sources combined into one object (conv_fixtures/ext_a.c, ext_b.c and ext.h).
TEST(extended_conv, compiled_program_converts_whole)
{
    scratch_dir w("ext");
    const std::string fixtures = std::string(OBJXLAT_TEST_DIR) + "/conv_fixtures/";
    for (const char* f : { "ext_a.c", "ext_b.c", "ext.h", "ext.o" })
        fs::copy_file(fixtures + f, w.at(f));

    // The classic walk stops at the first cross reference.
    run_result plain = run_objxlat(w, { "ext.o", "plain", "ext.coff" });
    EXPECT_EQ(0, plain.status);
    EXPECT_NE(std::string::npos,
              plain.out.find("Error on parsing symbol       10 -> Type : 204x Desc : first_later"));
    // ... and says so on standard error, pointing to -x.
    EXPECT_EQ(0u, plain.err.find("objxlat: warning: stab 10 of "));
    EXPECT_NE(std::string::npos,
              plain.err.find(" could not be read; the rest were not converted (-x reads what "
                             "compilers write)\n"));

    run_result r = run_objxlat(w, { "-x", "ext.o", "out", "ext.coff" });
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("Ended\n", r.out);
    EXPECT_EQ("", r.err);
    for (const char* f : { "ext_a.c", "ext_b.c", "ext.h" })
        EXPECT_EQ(read_text(w.at(f)), read_text(w.at(std::string("out/") + f))) << f;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(coff_read_file(w.at("out/ext.coff"), &bytes));
    EXPECT_EQ(no_violations, coff_check(bytes));
    expect_golden("conv_ext.txt", coff_listing(bytes));

    coff_symbols s(bytes);
    // Every function has its end, its section and its file; twice() is in ext.h, once
    // in each source, and each copy gets its own address.
    // A static function ("f") is C_STAT, an external one ("F") C_EXT.
    for (auto [name, nth, file, sclass] :
         { std::tuple{ "twice", 0, "ext.h", C_STAT }, { "count_nodes", 0, "ext_a.c", C_EXT },
           { "bump", 0, "ext_a.c", C_STAT }, { "use_later", 0, "ext_a.c", C_EXT },
           { "twice", 1, "ext.h", C_STAT }, { "visit_root", 0, "ext_b.c", C_EXT } }) {
        SCOPED_TRACE(name);
        uint32_t fn = s.at(name, nth);
        EXPECT_EQ(sclass, s.sclass(fn));
        EXPECT_EQ(1, s.scnum(fn));
        EXPECT_EQ(file, s.file_of(fn));
        uint32_t end = s.aux32(fn, 12);
        ASSERT_GT(end, fn);
        EXPECT_EQ(".ef", s.name(end - 2));
    }
    EXPECT_NE(s.value(s.at("twice", 0)), s.value(s.at("twice", 1)));
    // The function's line is its first line entry's: twice() starts on line 12 of ext.h.
    EXPECT_EQ(12, s.aux16(s.at(".bf", 0), 4));
    // Each function's size is its ELF symbol's; its ".eb" and ".ef" hold where it ends.
    EXPECT_EQ(0x3Cu, s.aux32(s.at("count_nodes"), 4));
    EXPECT_EQ(s.value(s.at("count_nodes")) + 0x3Cu, s.value(s.at(".eb", 1)));
    EXPECT_EQ(s.value(s.at("use_later")) - s.value(s.at("bump")), s.aux32(s.at("bump"), 4));
    EXPECT_EQ(s.value(s.at("use_later")), s.value(s.at(".eb", 2)));
    EXPECT_EQ(s.value(s.at("use_later")), s.value(s.at(".ef", 2)));

    // Cross references resolve to the tag of their own source, defined before or after.
    struct tag_ref_case {
        const char* symbol;
        const char* tag;
        int nth_tag;
        uint16_t size;
    };
    for (const tag_ref_case& c : { tag_ref_case{ "first_later", "later", 0, 8 },
                                   { "root", "node", 1, 12 }, { "opaque", "hidden", 0, 0 },
                                   { "level", "level", 1, 4 } }) {
        SCOPED_TRACE(c.symbol);
        uint32_t sym = s.at(c.symbol);
        EXPECT_EQ(s.at(c.tag, c.nth_tag), s.aux32(sym, 0));
        EXPECT_EQ(c.size, s.aux16(sym, 6));
    }
    // A tag defined nowhere is a structure of size 0 without members.
    uint32_t hidden = s.at("hidden");
    EXPECT_EQ(C_STRTAG, s.sclass(hidden));
    EXPECT_EQ(".eos", s.name(hidden + 2));
    // A member pointing to its own structure finds the tag being written.
    EXPECT_EQ(s.at("node"), s.aux32(s.at("next"), 0));
    // A pointer to a function opens no function.
    EXPECT_NE(".bf", s.name(s.at("visit") + 2));
    EXPECT_EQ(0xFFFFFFFEu, s.value(s.at("LOW")));
    EXPECT_EQ(9, s.sclass(s.at("n")));                  // a parameter
    EXPECT_EQ(8u, s.value(s.at("n")));
    EXPECT_EQ(14, s.type(s.at("widest")));              // unsigned int, named after its use
    EXPECT_EQ(4, s.type(s.at("calls")));
    EXPECT_EQ(4, s.scnum(s.at("calls")));               // .bss, the fourth COFF section
}

// An entry that can't be parsed is reported as in the classic walk, which stops there;
// the extended walk goes on with the next entry.
TEST(extended_walk, unparsable_entries_are_reported_and_skipped)
{
    const std::vector<eb_stab> stabs = { st("a.c", N_SO), st("i", N_LSYM),
                                         st("x:G(0,1)", N_GSYM), st("y:(0,1)", N_GSYM),
                                         st("z:G(0,1)", N_GSYM) };
    walk_run plain = walk(stabs, false);
    walk_run ext = walk(stabs, true);
    const std::string first = " : 826\n  : 678\n   : 403\n    : 374\n"
                              "Error on parsing symbol        1 -> Type : 804x Desc : i\n";
    EXPECT_EQ(first, plain.out);
    EXPECT_EQ(first + " : 826\n  : 678\n   : 403\n    : 387\n"
                      "Error on parsing symbol        3 -> Type : 204x Desc : y:(0,1)\n",
              ext.out);
    EXPECT_EQ("a.c (0,1,0) 16 0 0 link (0,0,0) symb (0,0,0)\n", sequence_text(plain.db.get()));
    EXPECT_EQ("a.c (0,1,0) 16 0 0 link (0,0,0) symb (0,0,0)\n"
              "x (0,2,0) 3 15 0 link (0,0,0) symb (2,1,0)\n"
              "z (0,3,0) 3 15 0 link (0,0,0) symb (2,1,0)\n",
              sequence_text(ext.db.get()));
}

// gcc's constants ("name:c=i3", "c=r", "c=e"), of consts the optimiser folded away, have
// no address: the extended walk leaves them out quietly and notes them for the dump; the
// classic walk reports the first and stops, as for any entry it can't parse.
TEST(extended_walk, constants_are_noted_not_reported)
{
    const std::vector<eb_stab> stabs = {
        st("a.c", N_SO),           st("limit:c=i3", N_LSYM),  st("f:F(0,1)", N_FUN),
        st("ratio:c=r1.5", N_LSYM), st("hue:c=e(0,2),1", N_LSYM), st("", N_FUN),
        st("x:G(0,1)", N_GSYM),
    };
    walk_run ext = walk(stabs, true);
    EXPECT_EQ("", ext.out);
    EXPECT_EQ("a.c (0,1,0) 16 0 0 link (0,0,0) symb (0,0,0)\n"
              "f (0,2,0) 8 11 0 link (0,0,0) symb (2,1,0)\n"
              " (0,3,0) 9 0 0 link (0,0,0) symb (0,0,0)\n"
              "x (0,4,0) 3 15 0 link (0,0,0) symb (2,1,0)\n",
              sequence_text(ext.db.get()));
    EXPECT_EQ((std::vector<std::string>{"a.c: variable limit: a constant, kept nowhere",
                                        "a.c: variable ratio in f: a constant, kept nowhere",
                                        "a.c: variable hue in f: a constant, kept nowhere"}),
              ext.db->notes);
    walk_run plain = walk(stabs, false);
    EXPECT_EQ(" : 826\n  : 678\n   : 403\n    : 387\n"
              "Error on parsing symbol        1 -> Type : 804x Desc : limit:c=i3\n",
              plain.out);
    EXPECT_TRUE(plain.db->notes.empty());
}

// gcc names a header function's file after its parameters and types; the last N_SOL
// before the first line is taken, one after it is not.
TEST(extended_walk, included_file_found_among_the_first_entries)
{
    const std::vector<eb_stab> stabs = {
        st("a.c", N_SO),       st("f:F(0,1)", N_FUN), st("v:p(0,1)", N_PSYM),
        st("int:t(0,1)", N_LSYM), st("inc.h", N_SOL), st("", N_SLINE, 3),
        st("b.h", N_SOL),      st("", N_SLINE, 4),
    };
    EXPECT_EQ("a.c (0,1,0) 16 0 0 link (0,0,0) symb (0,0,0)\n"
              "inc.h (0,2,0) 18 0 0 link (0,0,0) symb (0,0,0)\n"
              "f (0,3,0) 8 11 0 link (0,0,0) symb (2,1,0)\n"
              "v (0,4,0) 6 10 0 link (0,0,0) symb (2,1,0)\n"
              "int (0,5,0) 1 2 0 link (0,0,0) symb (2,1,0)\n"
              " (0,6,0) 24 0 3 link (0,0,0) symb (0,0,0)\n"
              " (0,7,0) 24 0 4 link (0,0,0) symb (0,0,0)\n",
              sequence_text(walk(stabs, true).db.get()));
    // The classic walk takes an N_SOL only right after its function, and no parameters.
    EXPECT_EQ("a.c (0,1,0) 16 0 0 link (0,0,0) symb (0,0,0)\n"
              "f (0,2,0) 8 11 0 link (0,0,0) symb (2,1,0)\n"
              "int (0,3,0) 1 2 0 link (0,0,0) symb (2,1,0)\n"
              " (0,4,0) 24 0 3 link (0,0,0) symb (0,0,0)\n"
              " (0,5,0) 24 0 4 link (0,0,0) symb (0,0,0)\n",
              sequence_text(walk(stabs, false).db.get()));
}

TEST(extended_parse, descriptors_gcc_writes)
{
    db_ptr db = extended_db();
    struct xref_case {
        const char* text;
        const char* tag;
        int32_t kind;
    };
    for (const xref_case& c : { xref_case{ "p:G(0,2)=*(0,3)=xsnode:", "node", KIND_STRUCT },
                                { "u:G(0,4)=xuval:", "val", KIND_UNION },
                                { "e:G(0,5)=xecolor:", "color", KIND_ENUM } }) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(0, parse_stab_entry(db.get(), c.text, N_GSYM, 0, 0, extended_run));
        dbase_entry* e = last_item(db.get());
        while (e->kind != KIND_CROSS_REFERENCE) {
            e = lookup(db.get(), e->symb);
            ASSERT_NE(nullptr, e);
        }
        EXPECT_EQ(c.tag, table_name(db->table, e));
        EXPECT_EQ(c.kind, e->offset);
    }
    // Enumerators take any 32-bit value.
    ASSERT_EQ(0, parse_stab_entry(db.get(), "c:T(0,6)=eRED:-1,BIG:70000,;", N_LSYM, 0, 0,
                                  extended_run));
    dbase_entry* big = lookup(db.get(), last_item(db.get())->symb);
    EXPECT_EQ(70000, big->offset);
    EXPECT_EQ(-1, lookup(db.get(), big->link)->offset);
    // An array of no elements is bounded by -1.
    ASSERT_EQ(0, parse_stab_entry(db.get(), "z:G(0,7)=ar(0,1);0;-1;(0,1)", N_GSYM, 0, 0, extended_run));
    EXPECT_EQ(0xFFFF, lookup(db.get(), { 2, 7, 0 })->high);
    // Qualifiers are dropped: the entry refers to the type qualified.
    ASSERT_EQ(0, parse_stab_entry(db.get(), "q:G(0,9)=k(0,10)=B(0,1)", N_GSYM, 0, 0, extended_run));
    dbase_entry* qualified = lookup(db.get(), last_item(db.get())->symb);
    EXPECT_EQ(KIND_REFERENCE, qualified->kind);
    EXPECT_EQ((entry_ref{ 2, 1, 0 }), qualified->symb);
    // A parameter is recorded; the classic parser ignores it.
    ASSERT_EQ(0, parse_stab_entry(db.get(), "v:p(0,1)", N_PSYM, 0, 8, extended_run));
    EXPECT_EQ(SYM_PARAMETER, last_item(db.get())->sym_type);
    EXPECT_EQ(CODE_PARAMETER, last_item(db.get())->sym_code);
    db_ptr plain(dbase_create());
    ASSERT_EQ(0, parse_stab_entry(plain.get(), "v:p(0,1)", N_PSYM, 0, 8, run_settings{}));
    EXPECT_EQ(0u, plain->seq_count);
    // An unknown kind of cross reference still fails, inside its own routine.
    std::string trace = written_text([&](FILE* f) {
        EXPECT_EQ(16 * 598 + 2, parse_stab_entry(db.get(), "q:G(0,8)=xqfoo:", N_GSYM, 0, 0, run_settings{true, f}));
    });
    EXPECT_EQ(" : 826\n  : 678\n   : 563\n    : 598\n", trace);
}

// Each source of a combined object numbers its types anew: a number names the latest
// definition made under it.
TEST(extended_parse, type_numbers_name_the_latest_definition)
{
    db_ptr db = extended_db();
    ASSERT_EQ(0, parse_stab_entry(db.get(), "a:G(0,1)=r(0,1);0;255;", N_GSYM, 0, 0, extended_run));
    ASSERT_EQ(0,
              parse_stab_entry(db.get(), "b:G(0,1)=r(0,1);-32768;32767;", N_GSYM, 0, 0, extended_run));
    ASSERT_EQ(0, parse_stab_entry(db.get(), "c:G(0,1)", N_GSYM, 0, 0, extended_run));
    EXPECT_EQ((entry_ref{ 2, 1, 1 }), last_item(db.get())->symb);
    EXPECT_EQ(2, lookup(db.get(), last_item(db.get())->symb)->size);
}

// A definition that was skipped leaves entries that the conversion must still take:
// a placeholder never read converts as a type that can't be resolved, and an
// aggregate cut short as a tag of its size without members, written at the end.
TEST(extended_conv, types_of_skipped_definitions)
{
    conv_fixture f;
    dbase_entry* placeholder = f.add(2, 3, "", SYM_MEMBER, CODE_TAG, KIND_ATTRIBUTE);
    dbase_entry* a = f.item("a", SYM_GLOBAL, CODE_GLOBAL);
    a->symb = placeholder->key;
    dbase_entry* part = f.add(2, 4, "part", SYM_LOCAL, CODE_TAG, KIND_STRUCT);
    part->size = 8;
    dbase_entry* b = f.item("b", SYM_GLOBAL, CODE_GLOBAL);
    b->symb = part->key;
    std::string out = written_text([&](FILE* o) { EXPECT_EQ(0, stabs_to_coff(f.db, f.img, run_settings{true, o})); });
    EXPECT_EQ("", out);
    ASSERT_EQ(7u, f.count());          // a; b; the tag; ".eos"; the last three with their aux
    EXPECT_EQ("a", f.name(0));
    EXPECT_EQ(0x000C, f.type(0));
    EXPECT_EQ("b", f.name(1));
    EXPECT_EQ(8, f.type(1));
    EXPECT_EQ(3u, f.aux32(2, 0));      // x_tagndx: the tag written after
    EXPECT_EQ(8, f.aux16(2, 6));
    EXPECT_EQ("part", f.name(3));
    EXPECT_EQ(C_STRTAG, f.sclass(3));
    EXPECT_EQ(8, f.aux16(4, 6));
    EXPECT_EQ(".eos", f.name(5));
}
