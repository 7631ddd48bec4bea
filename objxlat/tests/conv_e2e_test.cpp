// End-to-end runs of the converter on inputs with stabs: built ELF files and real
// compiler objects, in a fresh directory each. Status, standard output and the whole
// COFF file (as a listing, time field aside) are compared with golden files; every
// COFF file written must pass the structural reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "elf_builder.h"
#include "harness.h"
#include "written_coff.h"

namespace fs = std::filesystem;

namespace {

// Compares with golden/conv_<name>.txt.
void expect_conv_golden(const std::string& name, const std::string& actual)
{
    expect_golden("conv_" + name + ".txt", actual);
}

// Standard error is left to the test's own, where a sanitizer report shows.
run_result run(const scratch_dir& w, const std::vector<std::string>& args)
{
    return run_objxlat(w, args, {.err = stderr_to::inherited});
}

// Runs "objxlat in out name.coff", checks the structure of the COFF file and gives the
// text the golden file holds: status, standard output and the listing.
std::string convert(const scratch_dir& w, const std::string& input, const std::string& name)
{
    run_result r = run(w, {input, "out", name + ".coff"});
    std::string text = "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "coff:\n";
    std::vector<uint8_t> coff;
    if (!coff_read_file(w.at("out/" + name + ".coff"), &coff))
        return text + "<none>\n";
    EXPECT_EQ(no_violations, coff_check(coff)) << name;
    return text + coff_listing(coff);
}

void build(const scratch_dir& w, const std::string& rel, const std::string& description)
{
    ASSERT_TRUE(eb_write_file(w.at(rel), elf_fixture(description)));
}

TEST(conv_e2e, compiler_object)
{
    // Compiled from lists.c; its stabs name lists.c relative to where the converter runs.
    scratch_dir w("conv-e2e");
    const std::string fixtures = std::string(OBJXLAT_TEST_DIR) + "/conv_fixtures/";
    for (const char* f : {"lists.c", "list.h", "lists.o"})
        fs::copy_file(fixtures + f, w.at(f));
    run_result r = run(w, {"lists.o", "out", "lists.coff", "lists.dump"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("Ended\n", r.out);
    EXPECT_EQ(read_text(w.at("lists.c")), read_text(w.at("out/lists.c")));
    EXPECT_TRUE(fs::exists(w.at("out/lists.dump")));
    std::vector<uint8_t> coff;
    ASSERT_TRUE(coff_read_file(w.at("out/lists.coff"), &coff));
    EXPECT_EQ(no_violations, coff_check(coff));
    expect_conv_golden("lists", coff_listing(coff));

    // Without its source the object still converts, but with no files and functions.
    fs::remove(w.at("lists.c"));
    expect_conv_golden("lists_no_source", convert(w, "lists.o", "bare"));
}

// A source in a directory of its own, a header it includes, two functions with their
// end entries, blocks, locals, a register variable, a structure and globals placed by
// the symbol table.
const char* const dirs_fixture = R"ELF(
    section .text PROGBITS AX bytes=55,89,e5,5d,c3,90,90,90,55,89,e5,5d,c3
    section .data PROGBITS WA bytes=01,00,00,00
    section .bss  NOBITS   WA size=8
    stab "src/" SO
    stab "main.c" SO
    stab "int:t(0,1)=r(0,1);-2147483648;2147483647;" LSYM
    stab "point:T(0,2)=s8x:(0,1),0,32;y:(0,1),32,32;;" LSYM
    stab "count:G(0,1)" GSYM
    stab "origin:G(0,2)" GSYM
    stab "main:F(0,1)" FUN desc=3 value=0
    stab "inc.h" SOL
    stab "" SLINE desc=3 value=0
    stab "" SLINE desc=4 value=1
    stab "" SLINE desc=4 value=1
    stab "i:(0,1)" LSYM value=0xfffffffc
    stab "r:r(0,1)" RSYM value=3
    stab "" LBRAC value=0
    stab "" RBRAC value=4
    stab "" FUN value=5
    stab "helper:f(0,3)=*(0,2)" FUN desc=9 value=8
    stab "" SLINE desc=10 value=0
    stab "" SLINE desc=12 value=3
    stab "" FUN value=5
    stab "" SO value=13
    symbol count value=0 size=4 info=0x11 shndx=2
    symbol origin value=0 size=8 info=0x11 shndx=3
    symbol main value=0 size=5 info=0x12 shndx=1
    symbol helper value=8 size=5 info=0x02 shndx=1
    symbol extra.1 value=0x10004 size=0 info=0x01 shndx=2
)ELF";

TEST(conv_e2e, directories_functions_and_copies)
{
    scratch_dir w("conv-e2e");
    write_text(w.at("src/main.c"), "int main(void)\n{\n    return 0;\n}\n");
    write_text(w.at("src/inc.h"), "/* included */\n");
    build(w, "in.o", dirs_fixture);
    expect_conv_golden("dirs", convert(w, "in.o", "dirs"));
    EXPECT_EQ(read_text(w.at("src/main.c")), read_text(w.at("out/main.c")));
    EXPECT_EQ(read_text(w.at("src/inc.h")), read_text(w.at("out/inc.h")));
}

TEST(conv_e2e, line_before_the_function_line)
{
    // The line is counted from the function's: one line before it would give l_lnno 0,
    // which names a function's own entry, so that line gets no entry.
    scratch_dir w("conv-e2e");
    write_text(w.at("m.c"), "int main(void) { return 0; }\n");
    build(w, "in.o", R"ELF(
        section .text PROGBITS AX bytes=31,c0,c3
        stab "m.c" SO
        stab "main:F(0,1)=r(0,1);-2147483648;2147483647;" FUN value=0
        stab "" SLINE desc=3 value=0
        stab "" SLINE desc=4 value=2
        stab "" FUN value=3
        stab "" SO value=3
        symbol main value=0 size=3 info=0x12 shndx=1
    )ELF");
    expect_conv_golden("early_line", convert(w, "in.o", "early"));
    // The dump says which line was left out.
    ASSERT_EQ(0, run_objxlat(w, {"in.o", "dumped", "x.coff", "x.dump"}).status);
    std::string dump = read_text(w.at("dumped/x.dump"));
    std::string tail = "\n\nLine entries skipped : 1\n";
    size_t at = dump.rfind(tail);
    ASSERT_NE(std::string::npos, at);
    EXPECT_NE(std::string::npos, dump.find(") line 3\n", at));
}

TEST(conv_e2e, structural_reader_finds_damage)
{
    scratch_dir w("conv-e2e");
    write_text(w.at("src/main.c"), "m\n");
    write_text(w.at("src/inc.h"), "h\n");
    build(w, "in.o", dirs_fixture);
    ASSERT_EQ(0, run(w, {"in.o", "out", "d.coff"}).status);
    std::vector<uint8_t> good;
    ASSERT_TRUE(coff_read_file(w.at("out/d.coff"), &good));
    ASSERT_EQ(no_violations, coff_check(good));

    // Symbol i of the file above starts at 196 + 18 i; see golden/conv_dirs.txt.
    auto sym = [](uint32_t i, uint32_t at) { return 196 + 18 * i + at; };
    auto put32 = [](std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b[at + k] = uint8_t(v >> 8 * k);
    };
    struct damage_case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
    };
    const damage_case cases[] = {
        {"file cut short", [](std::vector<uint8_t>& b) { b.pop_back(); }},
        {"symbol table moved", [&](std::vector<uint8_t>& b) { put32(b, 8, 200); }},
        {"padding altered", [](std::vector<uint8_t>& b) { b[158] = 0; }},
        {"aux past the end", [&](std::vector<uint8_t>& b) { b[sym(35, 17)] = 1; }},
        {"long name outside", [&](std::vector<uint8_t>& b) { put32(b, sym(35, 4), 100); }},
        {"line pointer", [&](std::vector<uint8_t>& b) { put32(b, sym(14, 8), 166); }},
        {"function end", [&](std::vector<uint8_t>& b) { put32(b, sym(14, 12), 23); }},
        {".bf link", [&](std::vector<uint8_t>& b) { put32(b, sym(16, 12), 17); }},
        {".eos tag", [&](std::vector<uint8_t>& b) { put32(b, sym(7, 0), 3); }},
        {"tag forward index", [&](std::vector<uint8_t>& b) { put32(b, sym(3, 0), 9); }},
        {"function line entry", [&](std::vector<uint8_t>& b) { put32(b, 160, 14); }},
    };
    for (const damage_case& dc : cases) {
        std::vector<uint8_t> bad = good;
        dc.apply(bad);
        EXPECT_NE(no_violations, coff_check(bad)) << dc.what;
    }
}

TEST(conv_e2e, faults_end_the_conversion_with_their_number)
{
    struct fault_case {
        const char* name;
        std::string stabs;
    };
    std::string many_sources;
    for (int i = 0; i < 257; ++i)
        many_sources += "stab \"a.c\" SO\n";
    const fault_case cases[] = {
        // The 257th source open at once: error 1 at the source-file action (3073).
        {"too_many_sources", many_sources},
        // A tag whose type is a pointer, not an aggregate: error 2 where tags are made.
        {"tag_kind", "stab \"v:G(0,1)=r(0,1);0;255;\" GSYM\n"
                     "stab \"p:T(0,2)=*(0,1)\" LSYM\n"
                     "stab \"w:G(0,1)\" GSYM\n"},
        // A definition cut short leaves an entry whose descriptor was never read; a
        // variable typed by it meets it in the type walk: error 3 there.
        {"type_kind", "stab \"w:G(0,2)\" GSYM\n"
                      "stab \"v:G(0,1)=(0,2)=\" GSYM\n"},
    };
    for (const fault_case& fc : cases) {
        SCOPED_TRACE(fc.name);
        scratch_dir w("conv-e2e");
        write_text(w.at("a.c"), "a\n");
        build(w, "in.o", "section .text PROGBITS AX bytes=90\n" + fc.stabs +
                             "symbol any value=0 size=0 info=0x10 shndx=1\n");
        expect_conv_golden(fc.name, convert(w, "in.o", fc.name));
    }
}

TEST(conv_e2e, cyclic_type_chains_end)
{
    // Two type names defined by each other: every walk through them ends as unresolvable.
    scratch_dir w("conv-e2e");
    build(w, "in.o", R"ELF(
        section .text PROGBITS AX bytes=90
        stab "a:t(0,1)=(0,2)" LSYM
        stab "b:t(0,2)=(0,1)" LSYM
        stab "v:G(0,1)" GSYM
        stab "pp:G(0,3)=*(0,1)" GSYM
        symbol v value=4 size=4 info=0x11 shndx=1
    )ELF");
    expect_conv_golden("cycle", convert(w, "in.o", "cycle"));
}

}   // namespace
