// The conversion run over a database built in memory: source files and their copies,
// functions, line numbers, variables, tags, and the error exit with its numbers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "conv_fixture.h"
#include "convert.h"
#include "hostfs.h"
#include "run_settings.h"

namespace {

struct conv_run {
    int result;
    std::string out;
};

conv_run run(conv_fixture& f)
{
    int r = 0;
    std::string out =
        written_text([&](FILE* s) { r = stabs_to_coff(f.db, f.img, run_settings{false, s}); });
    return {r, out};
}

// A source file under dir/src, written now; gives its path.
std::string source(conv_fixture& f, const std::string& rel, const std::string& text)
{
    std::string path = f.dir + "/src/" + rel;
    write_text(path, text);
    return path;
}

dbase_entry* int_type(conv_fixture& f)
{
    dbase_entry* i = table_lookup(f.db->table, 2, 1, 0);
    if (!i) {
        i = f.add(2, 1, "int", 1, 2);
        i->size = 4;
    }
    return i;
}

dbase_entry* function(conv_fixture& f, const char* name, int32_t value, uint16_t line)
{
    dbase_entry* fn = f.item(name, 8, 11);
    fn->value = value;
    fn->size = line;
    fn->section = 1;
    fn->symb = int_type(f)->key;
    return fn;
}

dbase_entry* marker(conv_fixture& f, int32_t sym_type, int32_t kind, int32_t value)
{
    dbase_entry* m = f.item("", sym_type);
    m->kind = kind;
    m->value = value;
    return m;
}

TEST(stabs_to_coff, function_with_lines)
{
    conv_fixture f;
    std::string path = source(f, "main.c", "int main(void) { return 0; }\n");
    f.item(path.c_str(), 16);
    function(f, "main", 0x100, 10);
    marker(f, 24, 10, 0);
    marker(f, 24, 11, 4);
    marker(f, 24, 11, 4);           // repeated: no second entry
    marker(f, 22, 0, 0);
    marker(f, 23, 0, 0x10);
    marker(f, 9, 0, 0x20);
    f.item("", 17);

    conv_run r = run(f);
    EXPECT_EQ(0, r.result);
    EXPECT_EQ("", r.out);
    ASSERT_EQ(12u, f.count());

    EXPECT_EQ(".file", f.name(0));
    EXPECT_EQ(C_FILE, f.sclass(0));
    EXPECT_EQ(-2, f.scnum(0));
    EXPECT_EQ(1, f.numaux(0));
    EXPECT_EQ(12u, f.value(0));             // the index after the file's last symbol
    EXPECT_EQ("main.c", f.name(1, 14));

    EXPECT_EQ("main", f.name(2));
    EXPECT_EQ(C_EXT, f.sclass(2));
    EXPECT_EQ(1, f.scnum(2));
    EXPECT_EQ(0x24, f.type(2));
    EXPECT_EQ(0x100u, f.value(2));
    EXPECT_EQ(0x20u, f.aux32(3, 4));        // x_fsize: the function's size once it ends
    EXPECT_EQ(0u, f.aux32(3, 8));           // x_lnnoptr: line entry 0
    EXPECT_EQ(12u, f.aux32(3, 12));         // x_endndx: after the ".ef" auxiliary entry
    EXPECT_EQ(".bf", f.name(4));
    EXPECT_EQ(10, f.aux16(5, 4));
    EXPECT_EQ(".bb", f.name(6));

    const char* ends[] = {".eb", ".ef"};
    const uint8_t classes[] = {C_BLOCK, C_FCN};
    const uint32_t values[] = {0x20, 0};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(ends[k]);
        uint32_t at = 8 + 2 * k;
        EXPECT_EQ(ends[k], f.name(at));
        EXPECT_EQ(classes[k], f.sclass(at));
        EXPECT_EQ(1, f.scnum(at));
        EXPECT_EQ(values[k], f.value(at));
        EXPECT_EQ(1, f.numaux(at));
        EXPECT_EQ(12, f.aux16(at + 1, 4));  // last line 2 + function line 10
    }

    ASSERT_EQ(3u, f.line_count());
    EXPECT_EQ(std::make_pair(2u, uint16_t(0)), f.line(0));
    EXPECT_EQ(std::make_pair(0x100u, uint16_t(1)), f.line(1));
    EXPECT_EQ(std::make_pair(0x104u, uint16_t(2)), f.line(2));
    EXPECT_EQ(read_text(path), read_text(f.out_dir() + "main.c"));
}

TEST(stabs_to_coff, source_paths)
{
    conv_fixture f;
    std::string dir = f.dir + "/src\\";     // a directory entry's name ends in a backslash
    source(f, "main.c", "main\n");
    source(f, "a/x.c", "first x\n");
    source(f, "b/x.c", "second x\n");
    std::string long_base = "a_rather_long_name.c";
    source(f, long_base, "long\n");

    // main.c linked to its directory, which links on to a prefix that must not be used:
    // the absolute directory ends the path.
    dbase_entry* junk = f.add(0, 0, "junk\\", 16);
    dbase_entry* d = f.add(0, 0, dir.c_str(), 16);
    d->link = junk->key;
    f.item("main.c", 16)->link = d->key;
    f.item((f.dir + "/src/main.c").c_str(), 16);    // same base name, other path: copied again
    f.item((dir + "main.c").c_str(), 16);           // the same path again: no copy
    f.item((f.dir + "/src/a/x.c").c_str(), 16);
    f.item((f.dir + "/src/b/x.c").c_str(), 16);      // replaces the earlier x.c
    f.item((f.dir + "/src/" + long_base).c_str(), 16);
    f.item("", 16);                                  // no name: no file
    f.item("missing.c", 16)->link = d->key;          // can't be opened: no file

    EXPECT_EQ(0, run(f).result);
    ASSERT_EQ(12u, f.count());
    const char* bases[] = {"main.c", "main.c", "main.c", "x.c", "x.c", "a_rather_long_name.c"};
    for (uint32_t k = 0; k < 6; ++k) {
        EXPECT_EQ(".file", f.name(2 * k));
        EXPECT_EQ(bases[k], f.name(2 * k + 1, 14));
    }
    EXPECT_EQ(0u, le32_get(f.entry(11)));           // a 20-character name: in the string table
    EXPECT_EQ(5u, f.img->copied_files.size());
    EXPECT_EQ("main\n", read_text(f.out_dir() + "main.c"));
    EXPECT_EQ("second x\n", read_text(f.out_dir() + "x.c"));
    EXPECT_EQ("long\n", read_text(f.out_dir() + long_base));
}

TEST(stabs_to_coff, paths_too_long_are_refused)
{
    // A path past 8191 characters, and a base name past 1023, name no file.
    conv_fixture f;
    dbase_entry* deep = f.add(0, 0, (std::string(5000, 'd') + "\\").c_str(), 16);
    dbase_entry* deeper = f.add(0, 0, (std::string(5000, 'e') + "\\").c_str(), 16);
    deeper->link = deep->key;
    f.item("x.c", 16)->link = deeper->key;
    f.item((f.dir + "/" + std::string(1100, 'n') + ".c").c_str(), 16);
    EXPECT_EQ(0, run(f).result);
    EXPECT_EQ(0u, f.count());
}

TEST(stabs_to_coff, only_regular_files_are_sources)
{
    // A FIFO would block the run, a device may never end, a directory (a name ending in a
    // separator, "..") can't be copied and a file of procfs is the state of a process:
    // none is a source, even one already counted as copied. A FIFO where a copy goes is
    // refused rather than waited on.
    conv_fixture f;
    std::string fifo = f.dir + "/src/pipe.c";
    std::filesystem::create_directories(f.dir + "/src/dir.c");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    ASSERT_EQ(COPIED_ADDED, coff_add_copied_file(f.img, (f.dir + "/src/dir.c").c_str()));
    for (std::string name : {fifo, std::string("/dev/zero"), f.dir + "/src/dir.c",
                             f.dir + "/src/", f.dir + "/src/..", std::string("/proc/self/environ")})
        f.item(name.c_str(), 16);
    dbase_entry* v = f.item("v", 3, 15);
    v->symb = int_type(f)->key;
    EXPECT_EQ(0, run(f).result);
    ASSERT_EQ(1u, f.count());
    EXPECT_EQ("v", f.name(0));
    EXPECT_EQ((std::vector<std::string>{}), dir_names(f.out_dir()));
    EXPECT_FALSE(f.img->copy_failed);

    conv_fixture g;
    ASSERT_EQ(0, mkfifo((g.out_dir() + "s.c").c_str(), 0600));
    g.item(source(g, "s.c", "s\n").c_str(), 16);
    conv_run r = run(g);
    EXPECT_EQ(16 * 125 + 11, r.result);
    EXPECT_EQ(0u, g.count());
}

TEST(stabs_to_coff, cyclic_directory_links_end)
{
    conv_fixture f;
    dbase_entry* a = f.add(0, 0, "", 16);
    dbase_entry* b = f.add(0, 0, "", 16);
    a->link = b->key;
    b->link = a->key;
    f.item("x.c", 16)->link = a->key;
    dbase_entry* v = f.item("v", 3, 15);
    v->symb = int_type(f)->key;
    EXPECT_EQ(0, run(f).result);
    ASSERT_EQ(1u, f.count());
    EXPECT_EQ("v", f.name(0));
}

TEST(stabs_to_coff, scope_of_sources_and_functions)
{
    conv_fixture f;
    std::string path = source(f, "s.c", "s\n");
    // No source open: the function, its lines and its end are skipped; the variable isn't.
    function(f, "early", 0x10, 3);
    marker(f, 24, 4, 2);
    dbase_entry* v = f.item("v", 3, 15);
    v->symb = int_type(f)->key;
    marker(f, 9, 0, 8);
    f.item("unreadable.c", 16);
    function(f, "still_early", 0x20, 5);
    // An open source: a line marker without a function and an end without one do nothing.
    f.item(path.c_str(), 16);
    marker(f, 24, 4, 2);
    marker(f, 9, 0, 8);
    // Two functions, the first never ended.
    function(f, "one", 0x40, 20);
    function(f, "two", 0x50, 30);
    marker(f, 24, 31, 4);
    marker(f, 9, 0, 0x10);

    EXPECT_EQ(0, run(f).result);
    ASSERT_EQ(19u, f.count());
    EXPECT_EQ("v", f.name(0));
    EXPECT_EQ(".file", f.name(1));
    EXPECT_EQ("one", f.name(3));
    EXPECT_EQ(0u, f.aux32(4, 12));          // no end for the first function
    EXPECT_EQ(20u, f.aux32(4, 4));          // and x_fsize keeps its line
    EXPECT_EQ(11u, f.aux32(6, 12));         // its ".bf" leads to the second ".bf"
    EXPECT_EQ("two", f.name(9));
    EXPECT_EQ(0x10u, f.aux32(10, 4));
    EXPECT_EQ(".bf", f.name(11));
    EXPECT_EQ(19u, f.aux32(10, 12));
    EXPECT_EQ(1u, f.aux32(10, 8));          // its own line entry
    ASSERT_EQ(3u, f.line_count());
    EXPECT_EQ(std::make_pair(3u, uint16_t(0)), f.line(0));
    EXPECT_EQ(std::make_pair(9u, uint16_t(0)), f.line(1));
    EXPECT_EQ(std::make_pair(0x54u, uint16_t(2)), f.line(2));
    EXPECT_EQ(32, f.aux16(16, 4));          // ".eb": line 2 + 30
}

TEST(stabs_to_coff, included_source_keeps_its_own_index)
{
    conv_fixture f;
    std::string a = source(f, "a.c", "a\n");
    std::string h = source(f, "inc.h", "h\n");
    f.item(a.c_str(), 16);
    f.item(h.c_str(), 18);
    dbase_entry* v = f.item("v", 3, 15);
    v->symb = int_type(f)->key;
    f.item("", 17);                         // takes the included file's index off
    f.item("", 17);                         // and then the source's
    EXPECT_EQ(0, run(f).result);
    ASSERT_EQ(5u, f.count());
    EXPECT_EQ(5u, f.value(2));
    EXPECT_EQ("inc.h", f.name(3, 14));
    EXPECT_EQ(5u, f.value(0));
    EXPECT_EQ("a.c", f.name(1, 14));
}

TEST(stabs_to_coff, variables_and_types)
{
    struct var_case {
        const char* name;
        int32_t sym_type, sym_code;
        int32_t value;
        uint16_t section;
        int16_t scnum;
        uint8_t sclass;
        uint32_t n_value;
    };
    const var_case cases[] = {
        {"local", 1, 0, -4, 0xFFFF, -2, C_AUTO, 0xFFFC},
        {"reg", 2, 13, 3, 0xFFFF, -1, C_REGPARM, 0xFFFF0403},
        {"regparm", 2, 14, 0, 5, -1, C_REGPARM, 0xFFFF0100},
        {"global", 3, 15, 0x12345, 0xFFFF, -1, C_STAT, 0x2345},
        {"placed", 3, 15, 8, 2, 2, C_STAT, 8},
        {"lcsym", 4, 16, 4, 3, 3, C_STAT, 4},
        {"lcsym_v", 4, 17, 4, 3, 3, C_STAT, 4},
        {"stsym", 5, 16, -1, 2, 2, C_STAT, 0xFFFF},
        {"stsym_v", 5, 17, 0, 2, 2, C_STAT, 0},
        {"elfsym", 25, 0, 0x10010, 1, 1, C_STAT, 0x10},
        {"name_t", 1, 2, 77, 0xFFFF, -2, C_TPDEF, 0},
    };
    conv_fixture f;
    for (const var_case& vc : cases) {
        dbase_entry* e = f.item(vc.name, vc.sym_type, vc.sym_code);
        e->value = vc.value;
        e->section = vc.section;
        e->symb = int_type(f)->key;
    }
    f.item("bare_t", 1, 2);                 // a type name without a type: nothing
    for (int t = 20; t <= 23; ++t)
        f.item("", t);
    EXPECT_EQ(0, run(f).result);
    ASSERT_EQ(std::size(cases), f.count());
    for (uint32_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(cases[i].name, f.name(i));
        EXPECT_EQ(cases[i].scnum, f.scnum(i));
        EXPECT_EQ(cases[i].sclass, f.sclass(i));
        EXPECT_EQ(cases[i].n_value, f.value(i));
        EXPECT_EQ(4, f.type(i));
        EXPECT_EQ(0, f.numaux(i));
    }
}

TEST(stabs_to_coff, tags_and_their_users)
{
    struct tag_case {
        int32_t kind;
        uint8_t tag_class, member_class;
    };
    const tag_case cases[] = {{6, C_STRTAG, C_MOS}, {7, C_UNTAG, C_MOU}, {8, C_ENTAG, C_MOE}};
    for (const tag_case& tc : cases) {
        SCOPED_TRACE(tc.kind);
        conv_fixture f;
        dbase_entry* tag = f.add(2, 3, "point", 1, 1, tc.kind);
        tag->size = 8;
        dbase_entry* x = f.add(0, 0, "x", 0);
        x->symb = int_type(f)->key;
        dbase_entry* y = f.add(0, 0, "y", 0);
        y->symb = int_type(f)->key;
        y->offset = 4;
        y->link = x->key;
        tag->symb = y->key;
        dbase_append(f.db, tag->key);
        dbase_entry* v = f.item("origin", 3, 15);
        v->symb = tag->key;
        EXPECT_EQ(0, run(f).result);
        ASSERT_EQ(8u, f.count());
        EXPECT_EQ(-1, tag->value);          // as read: the tag's index is kept beside it
        EXPECT_EQ(tc.tag_class, f.sclass(0));
        EXPECT_EQ(tc.member_class, f.sclass(2));
        EXPECT_EQ("y", f.name(3));
        EXPECT_EQ(4u, f.value(3));
        EXPECT_EQ(".eos", f.name(4));
        EXPECT_EQ("origin", f.name(6));
        EXPECT_EQ(uint16_t(tc.kind + 2), f.type(6));
        EXPECT_EQ(0u, f.aux32(7, 0));
        EXPECT_EQ(8, f.aux16(7, 6));
    }
}

TEST(stabs_to_coff, errors)
{
    struct error_case {
        const char* what;
        std::function<void(conv_fixture&)> setup;
        int number;
        uint32_t symbols;   // appended before the fault
    };
    auto typed = [](conv_fixture& f, int32_t t, int32_t code) {
        dbase_entry* e = f.item("e", t, code);
        e->symb = int_type(f)->key;
    };
    auto open_source = [](conv_fixture& f) {
        f.item(source(f, "s.c", "s\n").c_str(), 16);
    };
    const error_case cases[] = {
        {"sym_type 0", [](conv_fixture& f) { f.item("m", 0); }, 11665, 0},
        {"sym_type 6", [](conv_fixture& f) { f.item("m", 6); }, 11665, 0},
        {"sym_type 19", [](conv_fixture& f) { f.item("m", 19); }, 11665, 0},
        {"sym_type 31", [](conv_fixture& f) { f.item("m", 31); }, 11665, 0},
        {"sym_type 32", [](conv_fixture& f) { f.item("m", 32); }, 16 * 782 + 1, 0},
        {"sym_type -1", [](conv_fixture& f) { f.item("m", -1); }, 16 * 782 + 1, 0},
        {"257 open sources",
         [](conv_fixture& f) {
             std::string p = source(f, "s.c", "s\n");
             for (int i = 0; i < 257; ++i)
                 f.item(p.c_str(), 16);
         },
         3073, 514},
        {"tag without members",
         [](conv_fixture& f) {
             dbase_entry* t = f.item("t", 1, 1);
             t->kind = 6;
             t->symb = {2, 99, 0};
         },
         16 * 508 + 3, 0},
        {"tag of kind 9",
         [&](conv_fixture& f) {
             dbase_entry* t = f.item("t", 1, 1);
             t->kind = 9;
             t->symb = int_type(f)->key;
         },
         16 * 508 + 2, 0},
        {"local code 5", [&](conv_fixture& f) { typed(f, 1, 5); }, 16 * 508 + 3, 0},
        {"register code 15", [&](conv_fixture& f) { typed(f, 2, 15); }, 16 * 646 + 1, 0},
        {"global code 16", [&](conv_fixture& f) { typed(f, 3, 16); }, 16 * 618 + 1, 0},
        {"lcsym code 15", [&](conv_fixture& f) { typed(f, 4, 15); }, 16 * 662 + 1, 0},
        {"stsym code 13", [&](conv_fixture& f) { typed(f, 5, 13); }, 16 * 631 + 1, 0},
        {"function code 15",
         [&](conv_fixture& f) {
             open_source(f);
             typed(f, 8, 15);
         },
         16 * 542 + 1, 2},
        {"type walk fault inside a function",
         [&](conv_fixture& f) {
             open_source(f);
             dbase_entry* fn = f.item("fn", 8, 12);
             fn->symb = f.add(1, 7, "", 0, 0, 4)->key;
         },
         16 * 335 + 3, 3},
        {"copy can't be created",
         [&](conv_fixture& f) {
             open_source(f);
             f.img->dest_dir = f.dir + "/no/such/dir\\";
         },
         16 * 125 + 10, 0},
    };
    for (const error_case& ec : cases) {
        SCOPED_TRACE(ec.what);
        conv_fixture f;
        ec.setup(f);
        dbase_entry* last = dbase_item(f.db, f.db->seq_count - 1);
        conv_run r = run(f);
        EXPECT_EQ(ec.number, r.result);
        char expected[128];
        std::snprintf(expected, sizeof expected,
                      "Error in conversion coff symbol (%d,%d,%d) with error %d\n",
                      last->key.row, last->key.index, last->key.column, ec.number);
        EXPECT_EQ(expected, r.out);
        EXPECT_EQ(ec.symbols, f.count());
    }
}

TEST(stabs_to_coff, a_large_aggregate_fills_the_trace_for_good)
{
    // The first member is emitted one level per member deep; when that path reaches the
    // trace's 1024 codes, the full trace stays full, so a later fault is reported with
    // the code that filled it. 1018 members leave room; 1019 fill it inside the type walk.
    struct fill_case {
        int members, number;
    };
    const fill_case cases[] = {{1018, 16 * 508 + 2}, {1019, 16 * 335 + 2}};
    for (const fill_case& fc : cases) {
        SCOPED_TRACE(fc.members);
        conv_fixture f;
        dbase_entry* tag = f.item("big", 1, 1);
        tag->kind = 6;
        entry_ref previous{};
        for (int k = 0; k < fc.members; ++k) {
            dbase_entry* m = f.add(0, 0, "m", 0);
            m->symb = int_type(f)->key;
            m->link = previous;
            previous = m->key;
        }
        tag->symb = previous;
        dbase_entry* bad = f.item("bad", 1, 1);    // a tag of kind 0
        bad->symb = int_type(f)->key;
        conv_run r = run(f);
        EXPECT_EQ(fc.number, r.result);
        EXPECT_EQ(uint32_t(fc.members + 4), f.count());
    }
}

TEST(stabs_to_coff, sequence_ends_at_an_unresolvable_reference)
{
    conv_fixture f;
    dbase_entry* a = f.item("a", 3, 15);
    a->symb = int_type(f)->key;
    dbase_append(f.db, entry_ref{0, 999, 0});
    f.item("m", 0);                         // never reached
    EXPECT_EQ(0, run(f).result);
    EXPECT_EQ(1u, f.count());
}

// A source opened as the conversion opens one, with what it was at that moment.
struct opened_source {
    FILE* in = nullptr;
    host_file_id id;
    explicit opened_source(const std::string& path)
    {
        const char* refusal = nullptr;
        int fd = host_open_source(path, &id, &refusal);
        if (fd >= 0)
            in = fdopen(fd, "r");
    }
    ~opened_source()
    {
        if (in)
            std::fclose(in);
    }
    opened_source(const opened_source&) = delete;
    opened_source& operator=(const opened_source&) = delete;
};

TEST(copy_source, onto_itself_keeps_the_file)
{
    conv_fixture f;
    std::string path = source(f, "same.c", "keep me\n");
    {
        opened_source s(path);
        ASSERT_TRUE(s.in);
        EXPECT_EQ(0, copy_source(s.in, (f.dir + "/src\\").c_str(), path.c_str(), s.id));
    }
    EXPECT_EQ("keep me\n", read_text(path));
    {
        opened_source s(path);
        ASSERT_TRUE(s.in);
        EXPECT_EQ(8, copy_source(s.in, f.out_dir().c_str(), path.c_str(), s.id));
    }
    EXPECT_EQ("keep me\n", read_text(f.out_dir() + "same.c"));
    opened_source s(path);
    EXPECT_EQ(-10, copy_source(s.in, std::string(5000, 'd').c_str(), path.c_str(), s.id));
}

TEST(copy_source, takes_the_source_as_it_was_when_opened)
{
    // Its permission bits (as far as the umask allows), never the earlier copy's, and
    // no byte it gained after it was opened. A read-only copy left by an earlier run is
    // replaced all the same.
    conv_fixture f;
    mode_t mask = umask(022);
    struct mode_case {
        mode_t source, copy;
    };
    for (mode_case c : {mode_case{0600, 0600}, mode_case{0444, 0444}, mode_case{0777, 0755}}) {
        SCOPED_TRACE(c.source);
        std::string path = source(f, "m.c", "first\n");
        chmod(path.c_str(), c.source);
        opened_source s(path);
        ASSERT_TRUE(s.in);
        std::FILE* grow = std::fopen(path.c_str(), "a");
        if (grow) {                     // a read-only source can't grow here
            std::fputs("grown meanwhile\n", grow);
            std::fclose(grow);
        }
        EXPECT_EQ(6, copy_source(s.in, f.out_dir().c_str(), path.c_str(), s.id));
        EXPECT_EQ("first\n", read_text(f.out_dir() + "m.c"));
        struct stat st;
        ASSERT_EQ(0, stat((f.out_dir() + "m.c").c_str(), &st));
        EXPECT_EQ(c.copy, st.st_mode & 07777);
        chmod(path.c_str(), 0644);
    }
    umask(mask);
}

TEST(copy_source, a_short_write_is_minus_13)
{
    // The copy takes the source's base name: "full" in "/dev" is a device that refuses
    // every byte written to it.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    conv_fixture f;
    std::string path = source(f, "full", "more than nothing\n");
    opened_source s(path);
    ASSERT_TRUE(s.in);
    EXPECT_EQ(-13, copy_source(s.in, "/dev\\", path.c_str(), s.id));
}

}   // namespace
