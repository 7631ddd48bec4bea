// End-to-end runs on what the converter leaves behind when its outputs can't be written:
// a file-size limit and a full device for the COFF file, the source copy and the dump,
// two runs writing one destination at once, and more line numbers than a 16-bit count
// holds. Each output appears whole or not at all, and any failed write gives status 6.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bytes.h"
#include "elf_builder.h"
#include "harness.h"
#include "program_fixture.h"
#include "written_coff.h"

namespace fs = std::filesystem;

namespace {

// The COFF file with its time stamp zeroed, so two writes of one image compare equal.
std::vector<uint8_t> coff_without_time(const std::string& path)
{
    std::vector<uint8_t> f = read_bytes(path);
    if (f.size() >= 8)
        le32_put(&f[4], 0);
    return f;
}

bool is_char_device(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace

TEST(outputs, a_file_size_limit_fails_the_output_it_cuts_and_leaves_nothing_of_it)
{
    const rlim_t limit = 16 * 1024;
    struct limit_case {
        const char* what;
        std::vector<uint8_t> elf;
        size_t source_size;
        std::string out;
        std::vector<std::string> left;  // in the destination directory afterwards
    };
    const limit_case cases[] = {
        {"COFF file", program({{"main", 3}}, 40000), 64, "Write coff file failed\n",
         {"d.txt", "prog.c"}},
        {"source copy", program({{"main", 3}}), 40000,
         "Error in conversion coff symbol (0,1,0) with error 2013\n", {"d.txt", "x.coff"}},
        {"dump", program({{"main", 400}}), 64, "Write dump file failed\n",
         {"d.txt", "prog.c", "x.coff"}},
    };
    for (const limit_case& c : cases) {
        for (bool ignored : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (ignored ? ", SIGXFSZ ignored" : ""));
            scratch_dir s("out");
            write_program(s, c.elf, c.source_size);
            // An earlier output of each name stays as it was when its new one fails.
            write_text(s.at("out/d.txt"), "earlier dump");
            run_result r = run_objxlat(s, {"in.o", "out", "x.coff", "d.txt"},
                                       {.file_size_limit = limit, .ignore_sigxfsz = ignored});
            EXPECT_EQ(6, r.status);
            EXPECT_EQ(c.out, r.out);
            EXPECT_EQ("", r.err);
            EXPECT_EQ(c.left, dir_names(s.at("out")));
            if (c.out != "Write coff file failed\n") {
                EXPECT_LT(0u, read_bytes(s.at("out/x.coff")).size());
            }
            if (c.out != "Error in conversion coff symbol (0,1,0) with error 2013\n") {
                EXPECT_EQ("earlier dump", read_text(s.at("out/d.txt")));
            }
        }
    }
}

TEST(outputs, a_full_device_fails_each_output)
{
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    scratch_dir s("out");
    write_program(s, program({{"main", 3}}));

    // Written in place, as a device can't be replaced, and left where it is. (Without its
    // source, whose copy /dev refuses to anyone but root.)
    fs::rename(s.at("prog.c"), s.at("prog.c.away"));
    run_result r = run_objxlat(s, {"in.o", "/dev", "full"});
    EXPECT_EQ(6, r.status);
    EXPECT_EQ("Write coff file failed\n", r.out);
    EXPECT_TRUE(is_char_device("/dev/full"));
    fs::rename(s.at("prog.c.away"), s.at("prog.c"));

    // The dump's name is taken from the destination directory: climb back to the root.
    std::string up;
    for (char ch : s.at("out"))
        if (ch == '/')
            up += "..\\";
    r = run_objxlat(s, {"in.o", "out", "x.coff", up + "dev\\full"});
    EXPECT_EQ(6, r.status);
    EXPECT_EQ("Write dump file failed\n", r.out);
    EXPECT_TRUE(is_char_device("/dev/full"));
    EXPECT_EQ((std::vector<std::string>{"prog.c", "x.coff"}), dir_names(s.at("out")));

    // A source named "full" is copied onto the device, and so is the COFF file after it.
    ASSERT_TRUE(eb_write_file(s.at("in.o"), program({{"main", 3}}, 16, "full")));
    write_text(s.at("full"), "int main;\n");
    r = run_objxlat(s, {"in.o", "/dev", "full"});
    EXPECT_EQ(6, r.status);
    EXPECT_EQ("Error in conversion coff symbol (0,1,0) with error 2013\nWrite coff file failed\n",
              r.out);
    EXPECT_TRUE(is_char_device("/dev/full"));
}

TEST(outputs, two_runs_to_one_destination_never_mix)
{
    // Each input alone gives the reference outputs; run together, every file left is
    // one run's whole output.
    const std::vector<uint8_t> inputs[] = {program({{"alpha", 900}}), program({{"beta", 1300}})};
    std::vector<uint8_t> coffs[2];
    std::string dumps[2];
    for (int k = 0; k < 2; k++) {
        scratch_dir s("out");
        write_program(s, inputs[k]);
        ASSERT_EQ(0, run_objxlat(s, {"in.o", "out", "x.coff", "d.txt"}).status);
        coffs[k] = coff_without_time(s.at("out/x.coff"));
        dumps[k] = read_text(s.at("out/d.txt"));
    }
    ASSERT_NE(dumps[0], dumps[1]);
    ASSERT_NE(coffs[0], coffs[1]);

    scratch_dir s("out");
    write_program(s, inputs[0]);
    ASSERT_TRUE(eb_write_file(s.at("b.o"), inputs[1]));
    for (int trial = 0; trial < 10; trial++) {
        SCOPED_TRACE(trial);
        started_run a = start_objxlat(s, {"in.o", "out", "x.coff", "d.txt"});
        started_run b = start_objxlat(s, {"b.o", "out", "x.coff", "d.txt"});
        EXPECT_EQ(0, finish_objxlat(a).status);
        EXPECT_EQ(0, finish_objxlat(b).status);
        std::vector<uint8_t> coff = coff_without_time(s.at("out/x.coff"));
        std::string dump = read_text(s.at("out/d.txt"));
        EXPECT_TRUE(coff == coffs[0] || coff == coffs[1]);
        EXPECT_TRUE(dump == dumps[0] || dump == dumps[1]);
        EXPECT_EQ((std::vector<std::string>{"d.txt", "prog.c", "x.coff"}), dir_names(s.at("out")));
    }
}

TEST(outputs, an_output_name_that_is_a_link_is_replaced_not_written_through)
{
    scratch_dir s("out");
    write_program(s, program({{"main", 3}}));
    write_text(s.at("target"), "keep");
    fs::create_directory(s.at("out"));
    fs::create_symlink(s.at("target"), s.at("out/x.coff"));
    fs::create_symlink(s.at("target"), s.at("out/d.txt"));
    run_result r = run_objxlat(s, {"in.o", "out", "x.coff", "d.txt"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("Ended\n", r.out);
    EXPECT_EQ("keep", read_text(s.at("target")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s.at("out/x.coff"))));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s.at("out/d.txt"))));
}

TEST(outputs, more_line_numbers_than_a_16_bit_count_holds)
{
    // Every entry is written; the text section's count stops at 65535 and its pointer
    // stays, and each function's own pointer still finds its entries.
    const uint32_t main_lines = 66000, g_lines = 3;
    const uint32_t text = 4 * main_lines + 4 + 4 * g_lines + 4;    // both functions whole
    scratch_dir s("out");
    write_program(s, program({{"main", main_lines}, {"g", g_lines}}, text));
    run_result r = run_objxlat(s, {"in.o", "out", "x.coff"});
    ASSERT_EQ(0, r.status);
    EXPECT_EQ("Ended\n", r.out);

    std::vector<uint8_t> bytes = read_bytes(s.at("out/x.coff"));
    coff_file f = parsed_coff(bytes);
    ASSERT_EQ(1u, f.sections.size());
    const uint32_t l0 = 20 + 40 + text;             // one section
    // Line 65536 reads as 0 in the stab's 16 bits, and would get l_lnno 0: left out.
    const uint32_t nlines = 1 + main_lines - 1 + 1 + g_lines;
    EXPECT_EQ(65535, f.sections[0].nlnno);
    EXPECT_EQ(l0, f.sections[0].lnnoptr);
    EXPECT_EQ(l0 + 6 * nlines, f.symptr);
    ASSERT_EQ(f.symptr + 18ull * f.nsyms, bytes.size());     // no long names: no string table

    // The structural reader counts the entries from the layout, past the saturated count,
    // so g's pointer beyond entry 65535 names its own entry too.
    EXPECT_EQ(no_violations, coff_check(bytes));
    ASSERT_EQ(nlines, f.lines.size());

    // The function symbols, each followed by its auxiliary entry with x_lnnoptr.
    std::vector<std::pair<std::string, uint32_t>> functions;   // name, x_lnnoptr
    for (uint32_t i = 0; i + 1 < f.nsyms; i++) {
        const uint8_t* sym = f.entries[i].data();
        if (sym[16] == 2 && sym[17] == 1) {                      // C_EXT with one aux
            uint32_t lnnoptr = coff_get32(f.entries[i + 1].data() + 8);
            functions.emplace_back(coff_field_name(f, sym, 8), lnnoptr);
            ASSERT_LT((lnnoptr - l0) / 6, nlines);
            const coff_read_line& first = f.lines[(lnnoptr - l0) / 6];
            EXPECT_EQ(i, first.addr);                            // the symbol index
            EXPECT_EQ(0, first.lnno);                            // l_lnno 0 opens a function
        }
    }
    ASSERT_EQ(2u, functions.size());
    EXPECT_EQ("main", functions[0].first);
    EXPECT_EQ(l0, functions[0].second);
    EXPECT_EQ("g", functions[1].first);
    EXPECT_EQ(l0 + 6 * (1 + main_lines - 1), functions[1].second);
}
