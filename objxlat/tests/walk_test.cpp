// Tests of the ".stab" and symbol-table walks on images from the test-side ELF builder:
// which images give no database, the N_FUN/N_SOL look-ahead, where a failing stab stops
// the walk and what it prints, and the -1 rules of the symbol walk.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dbase.h"
#include "dump.h"
#include "elf.h"
#include "elf_builder.h"
#include "harness.h"
#include "elf_symbols.h"
#include "run_settings.h"
#include "stab_walk.h"

namespace {

constexpr uint8_t N_GSYM = 0x20, N_FUN = 0x24, N_SLINE = 0x44, N_SO = 0x64, N_LSYM = 0x80,
                  N_SOL = 0x84;

eb_stab st(const char* text, uint8_t type, uint16_t desc = 0, uint32_t value = 0)
{
    return eb_stab_of(text, type, desc, value);
}

// An entry whose string offset is given instead of its text's.
eb_stab st_at(uint32_t strx, uint8_t type)
{
    eb_stab e = st("", type);
    e.strx = strx;
    return e;
}

// A walk of the ".stab" section with what it printed. The database's names are views
// into the image, so the run keeps it.
struct stab_run {
    std::vector<uint8_t> image;
    db_ptr db;
    std::string out;
};

stab_run walk_stabs(std::vector<uint8_t> img)
{
    db_ptr db;
    std::string out = written_text(
        [&](FILE* f) {
            db.reset(walk_stab_section(elf_view_of(img.data(), uint32_t(img.size())),
                                       run_settings{false, f}));
        });
    return { std::move(img), std::move(db), out };
}

std::vector<uint8_t> image_of(const std::vector<eb_stab>& stabs,
                              const std::vector<eb_symbol>* symbols = nullptr)
{
    eb_image d;
    eb_add_section(d, ".text", 1, 6, 0, { 0x90 });
    eb_add_stabs(d, stabs);
    if (symbols) eb_add_symtab(d, *symbols);
    return eb_build(d);
}

std::string sequence_text(const elf_dbase* db)
{
    return written_text([db](FILE* f) { dump_sequence(db, f); });
}

}  // namespace

TEST(walk_stab_section, images_that_give_no_database)
{
    struct damage_case {
        const char* what;
        void (*damage)(eb_image&, uint32_t stab_index);
    };
    const damage_case cases[] = {
        { "entry size 11", [](eb_image& d, uint32_t s) { d.sections[s - 1].entsize = 11; } },
        { "entry size 0", [](eb_image& d, uint32_t s) { d.sections[s - 1].entsize = 0; } },
        { "size not a multiple",
          [](eb_image& d, uint32_t s) { d.sections[s - 1].bytes.push_back(0); } },
        { "size 0", [](eb_image& d, uint32_t s) { d.sections[s - 1].bytes.clear(); } },
        { "link to a section that isn't a string table",
          [](eb_image& d, uint32_t s) { d.sections[s - 1].link = 1; } },
        { "link past the section headers",
          [](eb_image& d, uint32_t s) { d.sections[s - 1].link = 99; } },
        { "no section named .stab", [](eb_image& d, uint32_t s) { d.sections[s - 1].name = ".stub"; } },
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.what);
        eb_image d;
        eb_add_section(d, ".text", 1, 6, 0, { 0x90 });
        uint32_t s = eb_add_stabs(d, { st("a.c", N_SO) });
        c.damage(d, s);
        stab_run r = walk_stabs(eb_build(d));
        EXPECT_EQ(nullptr, r.db);
        EXPECT_EQ("", r.out);
    }
    std::vector<uint8_t> tiny(51, 0);
    EXPECT_EQ(nullptr,
              walk_stab_section(elf_view_of(tiny.data(), uint32_t(tiny.size())), run_settings{}));
    EXPECT_EQ(nullptr, walk_stab_section(elf_view_of(nullptr, 0), run_settings{}));

    // A wider entry size that divides the section is accepted.
    eb_image d;
    uint32_t s = eb_add_stabs(d, { st("a.c", N_SO) });
    d.sections[s - 1].entsize = 16;
    d.sections[s - 1].bytes.resize(32, 0);
    d.sections[s - 1].bytes[16 + 4] = N_SLINE;
    stab_run r = walk_stabs(eb_build(d));
    ASSERT_NE(nullptr, r.db);
    EXPECT_EQ("a.c (0,1,0) 16 0 0 link (0,0,0) symb (0,0,0)\n"
              " (0,2,0) 24 0 0 link (0,0,0) symb (0,0,0)\n",
              sequence_text(r.db.get()));
}

// Only the first ".stab" section is walked.
TEST(walk_stab_section, first_stab_section_is_taken)
{
    eb_image d;
    eb_add_stabs(d, { st("one.c", N_SO) });
    eb_add_stabs(d, { st("two.c", N_SO) });
    stab_run r = walk_stabs(eb_build(d));
    ASSERT_NE(nullptr, r.db);
    EXPECT_EQ("one.c (0,1,0) 16 0 0 link (0,0,0) symb (0,0,0)\n", sequence_text(r.db.get()));
}

TEST(walk_stab_section, sol_is_taken_only_after_a_function)
{
    stab_run r = walk_stabs(image_of({
        st("/src/", N_SO),
        st_at(0xFFFF, N_LSYM),               // text outside the strings: skipped
        st("main.c", N_SO),
        st("early.h", N_SOL),                // not after an N_FUN: ignored
        st("main:F(0,1)", N_FUN, 3, 0x10),
        st("inc.h", N_SOL, 0, 0x12),         // recorded before main
        st("", N_SLINE, 4, 0x14),
        st("f:f(0,1)", N_FUN, 9, 0x20),
        st("/abs/x.h", N_SOL),
        st("", N_FUN, 7, 0x30),
        st_at(0xFFFF, N_SOL),                // text outside the strings: not taken
        st("C:x.h", N_SOL),                  // reached by itself
        st_at(0xFFFF, N_FUN),                // skipped before any look-ahead,
        st("lost.h", N_SOL),                 // so this one is reached by itself
        st("g:F(0,1)", N_FUN),               // last entry: no look-ahead
    }));
    ASSERT_NE(nullptr, r.db);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("main.c (0,2,0) 16 0 0 link (0,1,0) symb (0,0,0)\n"
              "inc.h (0,3,0) 18 0 0 link (0,1,0) symb (0,0,0)\n"
              "main (0,4,0) 8 11 0 link (0,0,0) symb (2,1,0)\n"
              " (0,5,0) 24 0 4 link (0,0,0) symb (0,0,0)\n"
              "/abs/x.h (0,6,0) 18 0 0 link (0,0,0) symb (0,0,0)\n"
              "f (0,7,0) 8 12 0 link (0,0,0) symb (2,1,0)\n"
              " (0,8,0) 9 0 0 link (0,0,0) symb (0,0,0)\n"
              "g (0,9,0) 8 11 0 link (0,0,0) symb (2,1,0)\n",
              sequence_text(r.db.get()));
    const dbase_entry* end = table_lookup(r.db->table, 0, 8, 0);
    ASSERT_NE(nullptr, end);
    EXPECT_EQ(7, end->size);
    EXPECT_EQ(0x30, end->value);
}

// A failing stab prints its trace and the walk's message, and stops the walk; what was
// recorded before it stays.
TEST(walk_stab_section, failing_stab_stops_the_walk)
{
    struct stop_case {
        const char* what;
        std::vector<eb_stab> stabs;
        std::string out;
        std::string sequence;
    };
    auto traced = [](const std::string& codes) {
        std::string t;
        size_t at = 0, depth = 0;
        while (at < codes.size()) {
            size_t end = codes.find('\n', at);
            t += std::string(depth++, ' ') + " : " + codes.substr(at, end - at) + "\n";
            at = end + 1;
        }
        return t;
    };
    const stop_case cases[] = {
        { "local symbol without a colon",
          { st("a.c", N_SO), st("i", N_LSYM), st("j:(0,1)", N_LSYM) },
          traced("826\n678\n403\n374\n") +
              "Error on parsing symbol        1 -> Type : 804x Desc : i\n",
          "a.c (0,1,0) 16 0 0 link (0,0,0) symb (0,0,0)\n" },
        { "global without its letter",
          { st("x:(0,3)", N_GSYM), st("y:G(0,3)", N_GSYM) },
          traced("826\n678\n403\n387\n") +
              "Error on parsing symbol        0 -> Type : 204x Desc : x:(0,3)\n",
          "" },
        // The failing function's message gives the position of the N_SOL taken first.
        { "function after its N_SOL",
          { st("a.c", N_SO), st("main", N_FUN), st("inc.h", N_SOL), st("b.c", N_SO) },
          traced("826\n707\n403\n374\n") +
              "Error on parsing symbol        2 -> Type : 244x Desc : main\n",
          "a.c (0,1,0) 16 0 0 link (0,0,0) symb (0,0,0)\n"
          "inc.h (0,2,0) 18 0 0 link (0,0,0) symb (0,0,0)\n" },
    };
    for (const stop_case& c : cases) {
        SCOPED_TRACE(c.what);
        stab_run r = walk_stabs(image_of(c.stabs));
        ASSERT_NE(nullptr, r.db);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(c.sequence, sequence_text(r.db.get()));
    }
}

TEST(walk_stab_section, unknown_type_is_reported_and_the_walk_goes_on)
{
    stab_run r = walk_stabs(image_of({ st("odd", 0x2E), st("a.c", N_SO) }));
    ASSERT_NE(nullptr, r.db);
    EXPECT_EQ("Stabs entry type unknown : 46,name : odd\n", r.out);
    EXPECT_EQ("a.c (0,1,0) 16 0 0 link (0,0,0) symb (0,0,0)\n", sequence_text(r.db.get()));
}

namespace {

// The database's names are views into the image, so the run keeps it.
struct symbol_run {
    std::vector<uint8_t> image;
    db_ptr db;
    int result;
};

symbol_run walk_both(std::vector<uint8_t> img)
{
    db_ptr db;
    int r = -100;
    written_text([&](FILE* f) {
        elf_view view = elf_view_of(img.data(), uint32_t(img.size()));
        db.reset(walk_stab_section(view, run_settings{false, f}));
        if (db) r = walk_symbol_table(view, db.get(), run_settings{false, f});
    });
    return { std::move(img), std::move(db), r };
}

// Section index of the image's ".symtab" (the builder puts it after .text and the stab pair).
constexpr uint32_t SYMTAB_INDEX = 4;

}  // namespace

TEST(walk_symbol_table, symbols_update_or_extend_the_database)
{
    const std::vector<eb_symbol> symbols = {
        { "a.c", 0, 0, 0x04, 0, 0xFFF1 },          // STT_FILE: skipped
        { "", 0, 0, 0x03, 0, 1 },                  // STT_SECTION: skipped
        { "count.3", 0x40, 4, 0x01, 0, 2 },        // short name count
        { "main", 0x99, 0, 0x12, 0, 1 },           // value already nonzero: 0x10 stays
        { "zero", 0x44, 0, 0x11, 0, 3 },
        { "", 0x50, 0, 0x11, 0, 3 },               // empty name: skipped
        { "printf", 0, 0, 0x10, 0, 0 },            // no stab: appended
    };
    symbol_run r = walk_both(image_of(
        {
            st("count:S(0,1)", 0x26, 0, 0),
            st("main:F(0,1)", N_FUN, 3, 0x10),
            st("zero:G(0,1)", N_GSYM, 0, 0),
        },
        &symbols));
    ASSERT_NE(nullptr, r.db);
    EXPECT_EQ(4, r.result);
    EXPECT_EQ("count (0,1,0) 5 16 0 link (0,0,0) symb (2,1,0)\n"
              "main (0,2,0) 8 11 0 link (0,0,0) symb (2,1,0)\n"
              "zero (0,3,0) 3 15 0 link (0,0,0) symb (2,1,0)\n"
              "printf (0,4,0) 25 0 0 link (0,0,0) symb (0,0,0)\n",
              sequence_text(r.db.get()));
    const entry_table* t = r.db->table;
    struct fields { uint16_t index; int32_t value; uint16_t section; };
    const fields expected[] = { { 1, 0x40, 2 }, { 2, 0x10, 1 }, { 3, 0x44, 3 }, { 4, 0, 0 } };
    for (const fields& f : expected) {
        SCOPED_TRACE(f.index);
        const dbase_entry* e = table_lookup(t, 0, f.index, 0);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(f.value, e->value);
        EXPECT_EQ(f.section, e->section);
    }
}

TEST(walk_symbol_table, failures_give_minus_one)
{
    struct damage_case {
        const char* what;
        void (*damage)(std::vector<uint8_t>& img);
    };
    const damage_case cases[] = {
        { "entry size 15", [](std::vector<uint8_t>& img) { eb_patch_shdr(img, SYMTAB_INDEX, 36, 15); } },
        { "size not a multiple",
          [](std::vector<uint8_t>& img) { eb_patch_shdr(img, SYMTAB_INDEX, 20, 33); } },
        { "size 0", [](std::vector<uint8_t>& img) { eb_patch_shdr(img, SYMTAB_INDEX, 20, 0); } },
        { "link to a non-string section",
          [](std::vector<uint8_t>& img) { eb_patch_shdr(img, SYMTAB_INDEX, 24, 1); } },
        { "no symbol table",
          [](std::vector<uint8_t>& img) { eb_patch_shdr(img, SYMTAB_INDEX, 4, 1); } },
        { "name past the string table",
          [](std::vector<uint8_t>& img) {
              uint32_t sh = eb_shdr_offset(img, SYMTAB_INDEX);
              uint32_t at = img[sh + 16] | img[sh + 17] << 8;
              eb_patch32(img, at + 16, 0x7FFF);
          } },
        // The name is read before the type decides what is skipped.
        { "section symbol's name past the string table",
          [](std::vector<uint8_t>& img) {
              uint32_t sh = eb_shdr_offset(img, SYMTAB_INDEX);
              uint32_t at = img[sh + 16] | img[sh + 17] << 8;
              eb_patch32(img, at + 16, 0x7FFF);
              img[at + 16 + 12] = 0x03;
          } },
    };
    const std::vector<eb_symbol> symbols = { { "main", 0x10, 0, 0x12, 0, 1 } };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> img = image_of({ st("a.c", N_SO) }, &symbols);
        c.damage(img);
        EXPECT_EQ(-1, walk_both(img).result);
    }
    std::vector<uint8_t> img = image_of({ st("a.c", N_SO) }, &symbols);
    EXPECT_EQ(-1, walk_symbol_table(elf_view_of(img.data(), uint32_t(img.size())), nullptr,
                                    run_settings{}));
    EXPECT_EQ(1, walk_both(img).result);
}

// Types COFF has no form for (common, thread-local, OS and processor types) are skipped
// as section and file symbols are; the rest of the table still converts.
TEST(walk_symbol_table, symbols_of_other_types_are_skipped)
{
    for (uint8_t type : {5, 6, 10, 15}) {
        SCOPED_TRACE(int(type));
        const std::vector<eb_symbol> symbols = {
            { "odd", 0, 4, uint8_t(0x10 | type), 0, 1 }, { "main", 0x10, 0, 0x12, 0, 1 } };
        symbol_run r = walk_both(image_of({ st("a.c", N_SO) }, &symbols));
        EXPECT_EQ(1, r.result);
        EXPECT_EQ(nullptr, dbase_find_name(r.db.get(), "odd"));
        EXPECT_NE(nullptr, dbase_find_name(r.db.get(), "main"));
    }
}

// With two symbol tables the last one is walked.
TEST(walk_symbol_table, last_symbol_table_is_taken)
{
    eb_image d;
    eb_add_stabs(d, { st("a.c", N_SO) });
    eb_add_symtab(d, { { "first", 0, 0, 0x11, 0, 1 } });
    eb_add_symtab(d, { { "second", 0, 0, 0x11, 0, 1 }, { "third", 0, 0, 0x11, 0, 1 } });
    symbol_run r = walk_both(eb_build(d));
    EXPECT_EQ(2, r.result);
    EXPECT_EQ(nullptr, dbase_find_name(r.db.get(), "first"));
    EXPECT_NE(nullptr, dbase_find_name(r.db.get(), "third"));
}

namespace {

std::vector<uint8_t> read_fixture(const char* name)
{
    std::string path = std::string(OBJXLAT_TEST_DIR) + "/fixtures/" + name;
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
}

}  // namespace

// The compiler writes "list:T(0,3)=s8head:(0,4)=*(0,5)=xsnode:,..." for a struct whose
// member points to a struct not yet defined: the walk stops at that stab (error 2 in
// read_descriptor, 6194) and keeps the partly built structure.
TEST(walk_stab_section, compiled_cross_reference_stops_the_walk)
{
    std::vector<uint8_t> img = read_fixture("xref.o");
    ASSERT_FALSE(img.empty());
    stab_run r = walk_stabs(img);
    ASSERT_NE(nullptr, r.db);
    EXPECT_EQ(" : 826\n  : 678\n   : 563\n    : 462\n     : 563\n      : 387\n"
              "Error on parsing symbol       15 -> Type : 804x Desc : "
              "list:T(0,3)=s8head:(0,4)=*(0,5)=xsnode:,0,32;count:(0,1),32,32;;\n",
              r.out);
    const entry_table* t = r.db->table;
    const dbase_entry* list = table_lookup(t, 2, 3, 0);
    const dbase_entry* head = table_lookup(t, 2, 4, 0);
    const dbase_entry* target = table_lookup(t, 2, 5, 0);
    ASSERT_TRUE(list && head && target);
    EXPECT_EQ(6, list->kind);
    EXPECT_EQ(8, list->size);
    EXPECT_EQ((entry_ref{}), list->symb);        // its member list never ended
    EXPECT_EQ(9, head->kind);
    EXPECT_EQ(target->key, head->symb);
    EXPECT_EQ(5, target->kind);                  // its descriptor was the x
    EXPECT_EQ(nullptr, table_lookup(t, 2, 4, 1));
    // The stabs after the stop ("count" member, node, after:G) recorded nothing.
    EXPECT_EQ(nullptr, dbase_find_name(r.db.get(), "list"));
    EXPECT_EQ(nullptr, dbase_find_name(r.db.get(), "after"));
    ASSERT_EQ(11u, r.db->seq_count);
    EXPECT_EQ("length", table_name(t, dbase_item(r.db.get(), 10)));

    // The symbol walk still runs: "after" has no stab entry, so it is added.
    int passed = 0;
    written_text([&](FILE* f) {
        passed = walk_symbol_table(elf_view_of(img.data(), uint32_t(img.size())), r.db.get(),
                                   run_settings{false, f});
    });
    EXPECT_EQ(5, passed);                        // counter, hidden, bump, length, after
    const dbase_entry* after = dbase_find_name(r.db.get(), "after");
    ASSERT_NE(nullptr, after);
    EXPECT_EQ(25, after->sym_type);
    EXPECT_EQ(12u, r.db->seq_count);
}
