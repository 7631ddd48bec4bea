// End-to-end runs on crafted objects from someone else's build: the sources their stabs
// name (anywhere, under any spelling, of any kind), sections that share bytes or have
// none in the file, and destinations and outputs of every kind. Each case gives the
// status, the exact messages and what is left in the destination.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "elf_builder.h"
#include "harness.h"
#include "written_coff.h"

namespace fs = std::filesystem;

namespace {

// An object whose one source is named by the N_SO texts given, with a symbol table, so
// that the conversion (and with it the source copies) runs.
std::string naming(const std::vector<std::string>& sources)
{
    std::string text = "section .text PROGBITS AX bytes=90\n";
    for (const std::string& s : sources)
        text += "stab \"" + s + "\" SO\n";
    return text + "symbol main value=0 size=1 info=0x12 shndx=1\n";
}

uint32_t file_symbols(const coff_file& f)
{
    uint32_t n = 0;
    for (const coff_raw_entry& e : f.entries)
        n += std::memcmp(e.data(), ".file\0\0", 8) == 0;
    return n;
}

mode_t mode_of(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct crafted_case {
    const char* what;
    std::function<std::string(const scratch_dir&)> fixture;     // text for elf_fixture
    std::function<void(const scratch_dir&)> setup;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::function<std::string(const scratch_dir&)> err;
    std::function<void(const scratch_dir&)> check;
};

const std::vector<std::string> plain_args = {"in.o", "out", "x.coff"};
auto no_setup = [](const scratch_dir&) {};
auto no_err = [](const scratch_dir&) { return std::string(); };
auto fixed(std::string text)
{
    return [text](const scratch_dir&) { return text; };
}

// The COFF file's .file symbols and the names left in the destination.
auto expect_files(uint32_t files, std::vector<std::string> left)
{
    return [files, left](const scratch_dir& s) {
        EXPECT_EQ(files, file_symbols(parsed_coff(read_bytes(s.at("out/x.coff")))));
        EXPECT_EQ(left, dir_names(s.at("out")));
    };
}

}  // namespace

TEST(untrusted, crafted_objects)
{
    const mode_t mask = umask(022);
    const bool root = geteuid() == 0;
    const crafted_case cases[] = {
        // Sources are read wherever the stabs say, and each file is copied once at most,
        // with no wider permissions than it has.
        {"an absolute source name", [](const scratch_dir& s) { return naming({s.at("src/a.c")}); },
         [](const scratch_dir& s) { write_text(s.at("src/a.c"), "int a;\n"); }, plain_args, 0,
         "Ended\n", no_err,
         [](const scratch_dir& s) {
             expect_files(1, {"a.c", "x.coff"})(s);
             EXPECT_EQ("int a;\n", read_text(s.at("out/a.c")));
             EXPECT_EQ(0644u, mode_of(s.at("out/a.c")));
         }},
        {"a source name through ..", fixed(naming({"src/../top.c"})),
         [](const scratch_dir& s) {
             write_text(s.at("top.c"), "top\n");
             fs::create_directory(s.at("src"));
         },
         plain_args, 0, "Ended\n", no_err, expect_files(1, {"top.c", "x.coff"})},
        {"a 0600 source", fixed(naming({"secret.c"})),
         [](const scratch_dir& s) {
             write_text(s.at("secret.c"), "secret\n");
             chmod(s.at("secret.c").c_str(), 0600);
         },
         plain_args, 0, "Ended\n", no_err,
         [](const scratch_dir& s) {
             expect_files(1, {"secret.c", "x.coff"})(s);
             EXPECT_EQ(0600u, mode_of(s.at("out/secret.c")));
         }},
        {"a 0640 source of a group not the run's", fixed(naming({"shared.c"})),
         [](const scratch_dir& s) {
             write_text(s.at("shared.c"), "shared\n");
             chmod(s.at("shared.c").c_str(), 0640);
             // Only root may give it any group; others keep theirs and the bits.
             if (chown(s.at("shared.c").c_str(), uid_t(-1), getegid() == 0 ? 65534 : 0) != 0)
                 chmod(s.at("shared.c").c_str(), 0600);
         },
         plain_args, 0, "Ended\n", no_err,
         [](const scratch_dir& s) {
             expect_files(1, {"shared.c", "x.coff"})(s);
             EXPECT_EQ(0600u, mode_of(s.at("out/shared.c")));
         }},
        {"a 0640 source into a directory that gives its own group", fixed(naming({"g.c"})),
         [](const scratch_dir& s) {
             write_text(s.at("g.c"), "g\n");
             chmod(s.at("g.c").c_str(), 0640);
             fs::create_directory(s.at("out"));
             if (chown(s.at("out").c_str(), uid_t(-1), getegid() == 0 ? 65534 : 0) == 0)
                 chmod(s.at("out").c_str(), 02775);
         },
         plain_args, 0, "Ended\n", no_err,
         [](const scratch_dir& s) {
             struct stat dir;
             ASSERT_EQ(0, stat(s.at("out").c_str(), &dir));
             EXPECT_EQ(dir.st_gid == getegid() ? 0640u : 0600u, mode_of(s.at("out/g.c")));
         }},
        {"one file under four spellings", fixed(naming({"a.c", "./a.c", "src/../a.c", "b.c"})),
         [](const scratch_dir& s) {
             write_text(s.at("a.c"), "a\n");
             fs::create_directory(s.at("src"));
             fs::create_hard_link(s.at("a.c"), s.at("b.c"));
         },
         plain_args, 0, "Ended\n", no_err, expect_files(4, {"a.c", "x.coff"})},
        {"sources of a kernel pseudo-file system",
         fixed(naming({"/proc/self/environ", "/proc/self/pagemap", "/sys/kernel/notes"})),
         no_setup, plain_args, 0, "Ended\n",
         [](const scratch_dir&) {
             // Each is noted where it can be opened at all.
             std::string err;
             for (const char* name :
                  {"/proc/self/environ", "/proc/self/pagemap", "/sys/kernel/notes"})
                 if (access(name, R_OK) == 0)
                     err += std::string("objxlat: ") + name +
                            ": not copied: a file of a kernel pseudo-file system\n";
             return err;
         },
         expect_files(0, {"x.coff"})},
        {"sources that aren't files: a directory, an empty base name, ..",
         fixed(naming({"src", "src\\\\", "src/.."})),
         [](const scratch_dir& s) { fs::create_directory(s.at("src")); }, plain_args, 0, "Ended\n",
         [](const scratch_dir&) {
             std::string why = ": not copied: not a regular file\n";
             return "objxlat: src" + why + "objxlat: src\\" + why + "objxlat: src/.." + why;
         },
         expect_files(0, {"x.coff"})},
        // Sections: shared bytes refuse the input, none in the file is normal for bss.
        {"allocated sections sharing their bytes", fixed(R"ELF(
            section .text PROGBITS AX bytes=01,02,03,04,05,06,07,08
            section .data PROGBITS WA bytes=09 offset=0x34
            stab "a.c" SO
         )ELF"),
         no_setup, plain_args, 1, "Open input file failed\n", no_err,
         [](const scratch_dir& s) { EXPECT_FALSE(fs::exists(s.at("out"))); }},
        {"bss sections past the end of the file", fixed(R"ELF(
            section .text   PROGBITS AX bytes=01,02,03
            section .bss    NOBITS   WA size=100000
            section .init_x NOBITS   AX size=0x10000000
            stab "a.c" SO
         )ELF"),
         no_setup, plain_args, 0, "Ended\n", no_err,
         [](const scratch_dir& s) {
             std::vector<uint8_t> bytes = read_bytes(s.at("out/x.coff"));
             EXPECT_EQ(20u + 3 * 40 + 4 + 8, bytes.size());      // ".init_x" in the string table
             coff_file f = parsed_coff(bytes);
             ASSERT_EQ(3u, f.sections.size());
             EXPECT_EQ(0x20u, f.sections[0].flags);
             EXPECT_EQ(3u, f.sections[0].size);
             EXPECT_EQ(0x80u, f.sections[1].flags);
             EXPECT_EQ(0x80u, f.sections[2].flags);
         }},
        // Destinations and outputs.
        {"a destination path that is a file", fixed(naming({"a.c"})),
         [](const scratch_dir& s) { write_text(s.at("out"), "file\n"); }, plain_args, 4,
         "Failed to create coff image\n", no_err,
         [](const scratch_dir& s) { EXPECT_EQ("file\n", read_text(s.at("out"))); }},
        {"a destination under a read-only directory", fixed(naming({"a.c"})),
         [](const scratch_dir& s) {
             fs::create_directory(s.at("ro"));
             chmod(s.at("ro").c_str(), 0555);
         },
         {"in.o", "ro\\out", "x.coff"}, root ? 0 : 4,
         root ? "Ended\n" : "Failed to create coff image\n", no_err, [](const scratch_dir& s) { chmod(s.at("ro").c_str(), 0755); }},
        {"/dev/null as the COFF file", fixed(naming({"a.c"})), no_setup,
         {"in.o", "/dev", "null"}, 0, "Ended\n", no_err, [](const scratch_dir&) {}},
    };
    for (const crafted_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir s("untrusted");
        ASSERT_TRUE(eb_write_file(s.at("in.o"), elf_fixture(c.fixture(s))));
        c.setup(s);
        run_result r = run_objxlat(s, c.args);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.out, r.out);
        EXPECT_EQ(c.err(s), r.err);
        c.check(s);
    }
    umask(mask);
}

TEST(untrusted, a_compiled_object_with_a_large_static_buffer)
{
    // gcc gives its .bss (100,000 bytes) the offset where the file would hold it: far
    // past the end of a 1.5 KB object. It converts in both modes, .bss a bss section.
    const std::string input = std::string(OBJXLAT_TEST_DIR) + "/fixtures/buffer.o";
    ASSERT_LT(read_bytes(input).size(), 100000u);
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended);
        scratch_dir s("untrusted");
        std::vector<std::string> args = {input, "out", "b.coff"};
        if (extended)
            args.insert(args.begin(), "-x");
        run_result r = run_objxlat(s, args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("Ended\n", r.out);
        std::vector<uint8_t> bytes = read_bytes(s.at("out/b.coff"));
        EXPECT_EQ(no_violations, coff_check(bytes));
        coff_file f = parsed_coff(bytes);
        bool bss = false;
        for (const coff_read_section& sec : f.sections)
            bss = bss || (sec.name == ".bss" && sec.flags == 0x80);
        EXPECT_TRUE(bss);
    }
}

TEST(untrusted, a_compiled_object_with_a_thread_local_variable)
{
    // gcc gives `counter` an ELF symbol of a type COFF has none for: the rest of the
    // symbol table still completes the stabs, and the function converts in both modes.
    const std::string fixtures = std::string(OBJXLAT_TEST_DIR) + "/fixtures/";
    const std::string input = fixtures + "tls.o";
    for (bool extended : {false, true}) {
        SCOPED_TRACE(extended);
        scratch_dir s("untrusted");
        write_text(s.at("tls.c"), read_text(fixtures + "tls.c"));
        std::vector<std::string> args = {input, "out", "t.coff"};
        if (extended)
            args.insert(args.begin(), "-x");
        run_result r = run_objxlat(s, args);
        EXPECT_EQ(0, r.status);
        EXPECT_EQ("Ended\n", r.out);
        std::vector<uint8_t> bytes = read_bytes(s.at("out/t.coff"));
        EXPECT_EQ(no_violations, coff_check(bytes));
        bool bump = false, total = false;
        for (const coff_raw_entry& e : parsed_coff(bytes).entries) {
            bump = bump || std::memcmp(e.data(), "bump\0", 5) == 0;
            total = total || std::memcmp(e.data(), "total\0", 6) == 0;
        }
        EXPECT_TRUE(bump);
        EXPECT_TRUE(total);
    }
}
