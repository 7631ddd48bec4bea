// End-to-end runs of the built converter in a fresh directory: exit status, exact
// standard output, the files left behind, and the COFF layout field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bytes.h"
#include "elf.h"
#include "elf_builder.h"
#include "harness.h"
#include "written_coff.h"

namespace fs = std::filesystem;

namespace {

// Pins down the order in which the converter works by making it fail at successive stages:
// arguments, input file, destination directory, database, COFF file and last the dump. A failed
// stage must leave no output from the later ones, while a destination directory already made
// stays, so the checks on files show how far a run came. A typical test builds an ELF image from a
// text fixture, writes it as in.o, calls run_objxlat and parses the result with parsed_coff. The
// tests share only the constants here, because a new scratch_dir serves each run or short chain of
// runs.
const char* const usage =
    "use objxlat [input elf file] [destination path] [destination name] {Dump file}\n";

// Stabs but no symbol table: the sections are copied, nothing is converted.
const char* const sections_only = R"ELF(
    section .text PROGBITS AX addr=0x12345 bytes=55,89,e5,c3,90
    section .data PROGBITS WA addr=0x2000 bytes=01,02
    section .bss  NOBITS   WA addr=0x3000 size=16
    section .comment PROGBITS - text="not allocated"
    stab "a.c" SO value=0
)ELF";

}  // namespace

// Running with 0, 1 or 2 arguments counts as a request for help: the usage text goes to standard
// output and the status is 0, so a script can't detect the mistake from the status.
TEST(driver, too_few_arguments_give_usage)
{
    scratch_dir s("run");
    for (size_t n = 0; n < 3; n++) {
        SCOPED_TRACE(n);
        std::vector<std::string> args{"in.o", "out", "x.coff"};
        // Shrinking keeps the leading arguments, so n = 2 passes "in.o" and "out" and lacks just
        // the destination name.
        args.resize(n);
        run_result r = run_objxlat(s, args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ(usage, r.out);
        EXPECT_EQ("", r.err);
    }
    EXPECT_TRUE(fs::is_empty(s.path));
}

// Status 1 is shared by input and database failures, so only the message tells them apart.
// dest_made does too: the destination is created after the input is accepted but before the
// database is built, hence false for the first three cases and true for the last two.
TEST(driver, early_failures_give_message_and_status)
{
    struct failure_case {
        const char* what;
        const char* fixture;        // nullptr: no input file
        const char* dest;
        const char* out;
        int status;
        bool dest_made;
    };
    const failure_case cases[] = {
        {"missing input", nullptr, "out", "Open input file failed\n", 1, false},
        {"refused input", "shstrtab name=.stabstr", "out", "Open input file failed\n", 1, false},
        {"destination on a missing drive", sections_only, "Q:\\out", "Failed to create coff image\n",
         4, false},
        {"no .stab section", "section .text PROGBITS AX bytes=90", "out\\deep",
         "Unable to create Elf dbase\n", 1, true},
        {"stab entry size below 12", R"ELF(
            stab "a.c" SO
            section .text PROGBITS AX bytes=90
         )ELF", "out", "Unable to create Elf dbase\n", 1, true},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir s("run");
        if (c.fixture) {
            eb_image d = eb_parse(c.fixture);
            // The label selects the case to patch, so rewording "entry size" there would silently
            // drop the patch. The stab line must also stay first in that fixture, as sections[0]
            // has to be the .stab section.
            if (strstr(c.what, "entry size"))
                d.sections[0].entsize = 8;
            ASSERT_TRUE(eb_write_file(s.at("in.o"), eb_build(d)));
        }
        run_result r = run_objxlat(s, {"in.o", c.dest, "x.coff", "dump.txt"});
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ("", r.err);
        std::string dest = c.dest;
        // The converter takes backslash paths but creates nested directories on the host, so
        // "out\deep" has to be looked up as "out/deep".
        for (char& ch : dest)
            if (ch == '\\')
                ch = '/';
        EXPECT_EQ(c.dest_made, fs::is_directory(s.at(dest)));
        EXPECT_FALSE(fs::exists(s.at(dest + "/x.coff")));
        EXPECT_FALSE(fs::exists(s.at(dest + "/dump.txt")));
    }
}

TEST(driver, sections_are_copied_in_elf_order_with_their_kinds)
{
    scratch_dir s("run");
    ASSERT_TRUE(eb_write_file(s.at("in.o"), elf_fixture(sections_only)));
    // Arguments after the fourth have no effect, which the last two show. The two-level
    // destination also proves that missing parent directories are created.
    run_result r = run_objxlat(s, {"in.o", "out\\sub", "x.coff", "dump.txt", "ignored", "args"});
    ASSERT_EQ(0, r.status);
    EXPECT_EQ("Ended\n", r.out);
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(fs::exists(s.at("out/sub/dump.txt")));

    std::vector<uint8_t> bytes = read_bytes(s.at("out/sub/x.coff"));
    // 20 + 3 * 40 = 140 = R0; T = 5 + 2 = 7, one 0xFF of padding; no lines, no symbols.
    ASSERT_EQ(148u, bytes.size());
    coff_file f = parsed_coff(bytes);
    // Three sections, not four: .comment lacks the A flag and is dropped.
    expect_coff_header(f, 3, 0, 0, 0x00FF);
    EXPECT_EQ(no_violations, coff_check(bytes));

    // Addresses keep their low 16 bits, so 0x12345 becomes 0x2345. The text section carries the
    // size and file position of all the raw data, 5 + 2 = 7 bytes at 140, while .data and .bss
    // have zero for both even though the bytes of .data are in the file.
    const coff_read_section expected[] = {
        {".text", 0x2345, 0x2345, 7, 140, 0, 0, 0, 0, 0x20},
        {".data", 0x2000, 0x2000, 0, 0, 0, 0, 0, 0, 0x80},
        {".bss", 0x3000, 0x3000, 0, 0, 0, 0, 0, 0, 0x80},
    };
    ASSERT_EQ(3u, f.sections.size());
    for (uint32_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        const coff_read_section& got = f.sections[i];
        EXPECT_EQ(expected[i].name, got.name);
        EXPECT_EQ(expected[i].paddr, got.paddr);
        EXPECT_EQ(expected[i].vaddr, got.vaddr);
        EXPECT_EQ(expected[i].size, got.size);
        EXPECT_EQ(expected[i].scnptr, got.scnptr);
        EXPECT_EQ(0u, got.relptr);
        EXPECT_EQ(0u, got.lnnoptr);
        EXPECT_EQ(0, got.nreloc);
        EXPECT_EQ(0, got.nlnno);
        EXPECT_EQ(expected[i].flags, got.flags);
    }
    const std::vector<uint8_t> raw = {0x55, 0x89, 0xE5, 0xC3, 0x90, 0x01, 0x02, 0xFF};
    // Compares up to the end of the file, so the padding byte is covered and nothing may follow
    // it.
    EXPECT_EQ(raw, std::vector<uint8_t>(bytes.begin() + 140, bytes.end()));
}

TEST(driver, refused_symbol_table_leaves_the_sections_only)
{
    // The same global in a usable symbol table and in one refused for a name past its
    // string table: the refusal skips the conversion, so the file has no symbol table
    // and flags saying so.
    struct symtab_case {
        bool refused;
        uint16_t flags;
        uint32_t nsyms;
    };
    // The two flag values differ in bit 0x08 alone, which is set when the file has no symbols.
    const symtab_case cases[] = {{false, 0x00F7, 1}, {true, 0x00FF, 0}};
    for (const symtab_case& c : cases) {
        SCOPED_TRACE(c.refused);
        scratch_dir s("run");
        std::vector<uint8_t> img = elf_fixture(R"ELF(
            section .text PROGBITS AX bytes=c3
            section .data PROGBITS WA bytes=01,02,03,04
            stab "a.c" SO
            stab "int:t1=r1;-2147483648;2147483647;" LSYM
            stab "counter:G1" GSYM
            symbol counter value=0 size=4 shndx=2 info=0x11
        )ELF");
        if (c.refused) {
            const uint32_t symtab = 5;      // after .text, .data and the stab pair
            // Offset 16 of an ELF32 section header is sh_offset, so this is where the symbol table
            // starts in the image.
            uint32_t at = le32_get(img.data() + eb_shdr_offset(img, symtab) + 16);
            // ELF32 symbols take 16 bytes and entry 0 is the null symbol, so this overwrites the
            // name offset of "counter", the first real one.
            eb_patch32(img, at + 16, 0x7FFF);
        }
        ASSERT_TRUE(eb_write_file(s.at("in.o"), img));
        run_result r = run_objxlat(s, {"in.o", "out", "x.coff"});
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("Ended\n", r.out);
        std::vector<uint8_t> bytes = read_bytes(s.at("out/x.coff"));
        // Two sections give 20 + 2 * 40 = 100, and 1 + 4 raw bytes padded to 8 end at 108. Both
        // cases reach that far, with or without symbols after it.
        ASSERT_GE(bytes.size(), 108u);
        coff_file f = parsed_coff(bytes);
        EXPECT_EQ(c.flags, f.flags);
        EXPECT_EQ(c.nsyms, f.nsyms);
        EXPECT_EQ(c.nsyms ? 108u : 0u, f.symptr);     // R0 100 + T 5 padded to 8
        if (c.nsyms == 0) {
            EXPECT_EQ(108u, bytes.size());
        }
    }
}

TEST(driver, kinds_follow_flags_and_type_not_names)
{
    // Data first, an executable NOBITS section, an empty section and a long name.
    scratch_dir s("run");
    eb_image d = eb_parse(R"ELF(
        section .data    PROGBITS WA  bytes=0a,0b,0c
        stab "a.c" SO
        section .init_x  NOBITS   AX  size=4 offset=0
        section .empty   PROGBITS A
        section .rodata1 PROGBITS A   bytes=0d
    )ELF");
    ASSERT_TRUE(eb_write_file(s.at("in.o"), eb_build(d)));
    run_result r = run_objxlat(s, {"in.o", "out", "x.coff"});
    ASSERT_EQ(0, r.status);
    EXPECT_EQ("Ended\n", r.out);
    std::vector<uint8_t> bytes = read_bytes(s.at("out/x.coff"));
    coff_file f = parsed_coff(bytes);
    ASSERT_EQ(4u, f.sections.size());
    // .init_x is executable: a text section whose file bytes (the first 4 of the file)
    // are copied. Both 7- and 8-character names go to the string table.
    uint32_t r0 = 20 + 4 * 40, t = 3 + 4 + 0 + 1;
    EXPECT_EQ(0x80u, f.sections[0].flags);
    EXPECT_EQ(0x20u, f.sections[1].flags);
    EXPECT_EQ(t, f.sections[1].size);
    // The text section isn't first here, so its data starts after the 3 bytes of .data, at 180 + 3
    // = 183, yet its size is still the total of 8.
    EXPECT_EQ(r0 + 3, f.sections[1].scnptr);
    EXPECT_EQ(0x80u, f.sections[2].flags);
    EXPECT_EQ(0x80u, f.sections[3].flags);
    EXPECT_EQ(".init_x", f.sections[1].name);
    EXPECT_EQ(".rodata1", f.sections[3].name);
    // The explicit length is needed because of the inner NUL: 7 + 1 + 8 characters plus the
    // literal's own terminator make 17, so both names are compared with their ending NUL.
    const std::string strings(".init_x\0.rodata1", 17);
    EXPECT_EQ(strings, std::string(f.strings.begin(), f.strings.end()));
    const std::vector<uint8_t> raw = {0x0A, 0x0B, 0x0C, 0x7F, 'E', 'L', 'F', 0x0D};
    EXPECT_EQ(raw, f.raw);
}

TEST(driver, dump_path_and_dump_failure)
{
    scratch_dir s("run");
    ASSERT_TRUE(eb_write_file(s.at("in.o"), elf_fixture(sections_only)));
    // A trailing backslash gives two in a row in the dump path: the same file.
    run_result r = run_objxlat(s, {"in.o", "out\\", "x.coff", "d.txt"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("Ended\n", r.out);
    EXPECT_TRUE(fs::exists(s.at("out/x.coff")));
    EXPECT_TRUE(fs::exists(s.at("out/d.txt")));

    // A dump that can't be opened: reported, no dump, the run still ends normally.
    fs::create_directory(s.at("out/taken"));
    // Without this the file from the first run would satisfy the check below even if the second
    // run wrote nothing.
    fs::remove(s.at("out/x.coff"));
    r = run_objxlat(s, {"in.o", "out", "x.coff", "taken"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("Open dump file failed\nEnded\n", r.out);
    EXPECT_TRUE(fs::exists(s.at("out/x.coff")));
    EXPECT_TRUE(fs::is_directory(s.at("out/taken")));
}

TEST(driver, failed_write_removes_output_and_gives_status_6)
{
    struct write_case {
        const char* what;
        const char* fixture;
        const char* name;
        rlim_t limit;
    };
    // The second fixture has no allocated section, so there is nothing to put in a COFF file. The
    // third needs 20 + 40 + 16 = 76 bytes, and the limit of 40 cuts it off inside the section
    // header.
    const write_case cases[] = {
        {"output directory missing", sections_only, "no\\x.coff", 0},
        {"no sections to write", "stab \"a.c\" SO", "x.coff", 0},
        {"short write", R"ELF(
            section .text PROGBITS AX bytes=01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10
            stab "a.c" SO
         )ELF", "x.coff", 40},
    };
    for (const write_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir s("run");
        ASSERT_TRUE(eb_write_file(s.at("in.o"), elf_fixture(c.fixture)));
        run_result r =
            run_objxlat(s, {"in.o", "out", c.name, "d.txt"}, {.file_size_limit = c.limit});
        EXPECT_EQ(6, r.status);
        EXPECT_EQ("Write coff file failed\n", r.out);
        EXPECT_EQ("", r.err);
        EXPECT_TRUE(fs::is_directory(s.at("out")));
        EXPECT_FALSE(fs::exists(s.at("out/x.coff")));
        // The dump comes after the COFF file, so a failed write means that no dump is started.
        EXPECT_FALSE(fs::exists(s.at("out/d.txt")));
    }

    // An existing file that can't be opened for writing is left alone.
    if (geteuid() != 0) {
        scratch_dir s("run");
        ASSERT_TRUE(eb_write_file(s.at("in.o"), elf_fixture(sections_only)));
        fs::create_directory(s.at("out"));
        // The temporary stream closes at the end of this statement, so "keep" is on disk before
        // the mode changes and the converter runs.
        std::ofstream(s.at("out/x.coff")) << "keep";
        // Root can write despite mode 0444, which is why this part is skipped for it.
        chmod(s.at("out/x.coff").c_str(), 0444);
        run_result r = run_objxlat(s, {"in.o", "out", "x.coff"});
        EXPECT_EQ(6, r.status);
        EXPECT_EQ("keep", read_text(s.at("out/x.coff")));
    }
}

TEST(driver, compiled_object_keeps_its_allocated_sections)
{
    const std::string input = std::string(OBJXLAT_TEST_DIR) + "/fixtures/basic.o";
    std::vector<uint8_t> elf = read_bytes(input);
    ASSERT_FALSE(elf.empty());
    scratch_dir s("run");
    run_result r = run_objxlat(s, {input, "out", "basic.coff"});
    ASSERT_EQ(0, r.status);
    // Only the end of the output is fixed, so messages printed during the conversion may come
    // before it.
    ASSERT_TRUE(r.out.ends_with("Ended\n")) << r.out;
    std::vector<uint8_t> bytes = read_bytes(s.at("out/basic.coff"));
    coff_file f = parsed_coff(bytes);
    EXPECT_EQ(no_violations, coff_check(bytes));

    // The expected sections, from the ELF headers directly.
    const uint8_t* e = elf.data();
    // These are ELF32 header fields: section table offset at 32, entry size at 46 and count at 48.
    // The index at 50 names the section that holds the section names.
    uint32_t shoff = le32_get(e + 32), step = le16_get(e + 46), shnum = le16_get(e + 48);
    const uint8_t* names = e + le32_get(e + shoff + le16_get(e + 50) * step + 16);
    std::vector<uint8_t> raw;
    uint32_t n = 0;
    for (uint32_t i = 0; i < shnum; i++) {
        const uint8_t* sh = e + shoff + i * step;
        uint32_t flags = le32_get(sh + 8);
        if (!(flags & SHF_ALLOC))
            continue;
        SCOPED_TRACE(reinterpret_cast<const char*>(names + le32_get(sh)));
        // The executable flag is tested before the type, so an executable NOBITS section counts as
        // text and its bytes are expected in the output.
        uint32_t kind = flags & SHF_EXECINSTR ? 0x20 : le32_get(sh + 4) == SHT_PROGBITS ? 0x40 : 0x80;
        ASSERT_LT(n, f.sections.size());
        const coff_read_section& got = f.sections[n++];
        // 0x40 exists only in this test, to mark data whose bytes are copied; in the file both it
        // and 0x80 appear as 0x80.
        EXPECT_EQ(kind == 0x20 ? 0x20u : 0x80u, got.flags);
        EXPECT_EQ(le32_get(sh + 12) & 0xFFFF, got.paddr);
        if (kind != 0x80)
            raw.insert(raw.end(), e + le32_get(sh + 16), e + le32_get(sh + 16) + le32_get(sh + 20));
    }
    EXPECT_EQ(n, f.nscns);
    EXPECT_EQ(raw, f.raw);
}

// Opening a FIFO normally waits for the other end, and nobody opens it here, so a plain open of
// the input, output or dump would hang the test.
TEST(driver, fifos_never_block_the_run)
{
    scratch_dir s("run");
    ASSERT_EQ(0, mkfifo(s.at("pipe.o").c_str(), 0644));
    run_result r = run_objxlat(s, {"pipe.o", "out", "x.coff"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("Open input file failed\n", r.out);

    ASSERT_TRUE(eb_write_file(s.at("in.o"), elf_fixture(sections_only)));
    fs::create_directory(s.at("out"));
    ASSERT_EQ(0, mkfifo(s.at("out/x.coff").c_str(), 0644));
    ASSERT_EQ(0, mkfifo(s.at("out/d.txt").c_str(), 0644));
    r = run_objxlat(s, {"in.o", "out", "x.coff"});
    EXPECT_EQ(6, r.status);
    EXPECT_EQ("Write coff file failed\n", r.out);
    // The FIFO was there before the run, so the failed write must not delete it, unlike a partial
    // file the run wrote itself.
    EXPECT_TRUE(fs::is_fifo(s.at("out/x.coff")));

    // A fresh output name lets the COFF write succeed, so the run gets as far as the dump FIFO,
    // whose refusal leaves the status at 0.
    r = run_objxlat(s, {"in.o", "out", "y.coff", "d.txt"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("Open dump file failed\nEnded\n", r.out);
    EXPECT_TRUE(fs::is_fifo(s.at("out/d.txt")));
}
