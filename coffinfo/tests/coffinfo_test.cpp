// Tests of the COFF reader, the structural checks, the listing and the command line, on
// a small file built here: one text section, two line numbers, a file, a function with
// its markers, and a structure with a member whose long name lies in the string table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "coffinfo/check.h"
#include "coffinfo/driver.h"
#include "coffinfo/listing.h"
#include "coffinfo/reader.h"
#include "coffinfo/symbols.h"

namespace {

// The result expected of coff_check for a file without faults: an empty list. Comparing whole
// vectors makes a failing test print the messages it did not expect.
const std::vector<std::string> sound;

// Stores the low 16 bits of v, low byte first, so 0x0A12 becomes the bytes 12 0A. The vector isn't
// resized: at + 1 must already lie inside it.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
// Stores v low byte first over four existing bytes, under the same precondition as put16.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    // The product binds before the shift, so k = 3 takes v >> 24.
    for (int k = 0; k < 4; ++k)
        b[at + k] = uint8_t(v >> 8 * k);
}

// Layout: header 0, section header 20, raw data 60 (5 bytes and 3 of padding), lines 68,
// symbols 80 (17 entries of 18 bytes), strings 386.
constexpr size_t RAW = 60, LINES = 68, SYMS = 80, STRINGS = SYMS + 17 * 18;
// File offset of byte `at` in symbol-table entry i, auxiliary entries counted. For example sym(14,
// 4) is 80 + 252 + 4 = 336.
constexpr size_t sym(uint32_t i, size_t at = 0) { return SYMS + 18 * i + at; }

// Builds the file that most tests start from and then damage. The buffer starts zeroed, so each
// field not set here is 0. Offsets, counts and links depend on each other: adding an entry or a
// byte means changing the layout constants, the links between the entries and the sizes that the
// tests expect.
std::vector<uint8_t> sound_file()
{
    // The array's closing NUL is part of the string table, which must end in one. Its 13 bytes
    // make the file 386 + 13 = 399 bytes long.
    const char strings[] = "x_coordinate";
    std::vector<uint8_t> b(STRINGS + sizeof strings);
    put16(b, 0, 0x0A12);
    put16(b, 2, 1);
    put32(b, 8, SYMS);
    // The count includes auxiliary entries: nine symbols and the eight auxiliary entries behind
    // them.
    put32(b, 12, 17);
    // The check derives the flags it expects from the rest of the file: a section with flags 0x40
    // in place of 0x20 makes it expect 0x00f7.
    put16(b, 18, 0x00F3);
    std::memcpy(&b[20], ".text", 5);
    // The size counts the code alone. The three bytes of padding after it are found by rounding 5
    // up to 8.
    put32(b, 20 + 16, 5);                   // s_size
    put32(b, 20 + 20, RAW);                 // s_scnptr
    put32(b, 20 + 28, LINES);               // s_lnnoptr
    put16(b, 20 + 34, 2);                   // s_nlnno
    put32(b, 20 + 36, 0x20);
    // Five bytes of code, then 0xFF padding that brings the line entries to offset 68, a multiple
    // of four. The check wants the padding to be 0xFF.
    const uint8_t code[] = {0x55, 0x89, 0xe5, 0xc3, 0x90, 0xFF, 0xFF, 0xFF};
    std::memcpy(&b[RAW], code, sizeof code);
    // With line number 0 the address field holds a symbol index instead of an address. The line
    // number itself, at LINES + 4, is left zero.
    put32(b, LINES, 2);                     // the function's own entry: symbol 2, line 0
    put32(b, LINES + 6, 0x3);
    put16(b, LINES + 10, 4);
    // Fills entry i with type 0. The name goes in without a NUL and may take at most the 8 bytes
    // before the value. The numaux entries that follow are left for the caller to fill.
    auto symbol = [&](uint32_t i, const char* name, uint32_t value, uint8_t sclass,
                      uint8_t numaux) {
        std::memcpy(&b[sym(i)], name, std::strlen(name));
        put32(b, sym(i, 8), value);
        // Each symbol written here goes into section 1, even the file and the tag, and the listing
        // test expects that number for the tag.
        put16(b, sym(i, 12), 1);
        b[sym(i, 16)] = sclass;
        b[sym(i, 17)] = numaux;
    };
    symbol(0, ".file", 0, 103, 1);
    // The file name starts at the first byte of the auxiliary entry and runs past the 8 bytes that
    // a symbol's name has.
    std::memcpy(&b[sym(1)], "geometry.c", 10);
    symbol(2, "main", 0, 2, 1);
    // The low four bits hold 4, int, and bits 4-5 hold 2, DT_FCN.
    put16(b, sym(2, 14), 0x0024);           // function returning int
    put32(b, sym(3, 4), 5);                 // x_fsize
    // A file offset, not an index. It must name the line entry that has line number 0 and this
    // function's symbol index, here the one at 68.
    put32(b, sym(3, 8), LINES);             // x_lnnoptr
    put32(b, sym(3, 12), 12);               // x_endndx: after .ef and its aux
    // Must stand at the function's index plus 2, right after its auxiliary entry, because
    // coff_is_function and coff_line_owners look for it there.
    symbol(4, ".bf", 0, 101, 1);
    put16(b, sym(5, 4), 7);                 // the function's first line
    symbol(6, ".bb", 0, 100, 1);
    // The value 5 is the end of the code and the largest that passes: 6 lies past the end of
    // section 1.
    symbol(8, ".eb", 5, 100, 1);
    symbol(10, ".ef", 5, 101, 1);
    symbol(12, "point", 0, 10, 1);
    put16(b, sym(13, 6), 4);                // x_size
    // The .eos is entry 15 and its auxiliary entry 16, so the next index is 17, which is also the
    // number of entries. Pointing just past the table is therefore valid here.
    put32(b, sym(13), 17);                  // the index after its .eos
    // Written by hand instead of through symbol(), because the name isn't in the entry: its first
    // four bytes stay zero and the next four give the offset.
    put32(b, sym(14, 4), 0);                // "x_coordinate", at string offset 0
    // Section number -1 in 16 bits, which the listing shows as N_ABS.
    put16(b, sym(14, 12), 0xFFFF);
    b[sym(14, 16)] = 8;
    symbol(15, ".eos", 4, 102, 1);
    // The tag and its .eos point at each other, and the check reports both when either link is
    // wrong.
    put32(b, sym(16), 12);                  // back to the tag
    put16(b, sym(16, 6), 4);
    std::memcpy(&b[STRINGS], strings, sizeof strings);
    return b;
}

}  // namespace

// Follows the undamaged file through the parser, the check, the listing and the summary, so that a
// failure in a damage test can be told from a wrong starting file.
TEST(coffinfo_reader, sound_file_is_read_and_listed)
{
    std::vector<uint8_t> b = sound_file();
    coff_file f;
    // An empty string means success. The test stops here on failure, since the lines below index
    // into f.
    ASSERT_EQ("", coff_parse(b, &f));
    EXPECT_EQ(0x0A12, f.magic);
    ASSERT_EQ(1u, f.sections.size());
    EXPECT_EQ(".text", f.sections[0].name);
    EXPECT_EQ(5u, f.raw_size);
    ASSERT_EQ(2u, f.lines.size());
    EXPECT_EQ(4u, f.lines[1].lnno);
    EXPECT_EQ("x_coordinate", coff_field_name(f, f.entries[14].data(), 8));
    EXPECT_EQ(sound, coff_check(b));

    std::string listing = coff_listing(b);
    // Fragments of the listing, chosen for the fields that sound_file sets by hand. A line number
    // or tag index of 0 is printed too, not left out.
    for (const char* line : {
             "  [1]   aux fname \"geometry.c\" | ",
             "  [3]   aux tagndx 0 fsize 5 lnnoptr 68 endndx 12 | ",
             "  [5]   aux lnno 7 endndx 0 | ",
             "  [13]   aux next 17 size 4 | ",
             "  [14] \"x_coordinate\" value 0x0 scnum -1 type 0x0000 sclass 8 numaux 0 | ",
             "padding ff ff ff\n",
             "  1: addr 0x3 lnno 4\n",
             "  0: \"x_coordinate\"\n"}) {
        EXPECT_NE(std::string::npos, listing.find(line)) << line;
    }
    // The 17 entries hold nine symbols, but the counts add up to four: the markers .bf, .bb, .eb,
    // .ef and .eos are in none of them. The "other" is x_coordinate.
    EXPECT_EQ("a.coff: 399 bytes, 1 section, 17 symbol-table entries, 2 line numbers\n"
              "  section name  kind  size\n"
              "  1       .text text     5\n"
              "  symbols: 1 file, 1 function, 1 structure, union or enumeration tag, "
              "1 other (variable, member or type)\n",
              coff_summary(b, "a.coff"));
}

// Turns the structure's member into an array and reads its bounds back from the listing.
TEST(coffinfo_reader, array_aux_shows_its_dimensions)
{
    std::vector<uint8_t> b = sound_file();
    put16(b, sym(14, 14), 0x0034);          // int[]: the derivation bits say array
    b[sym(14, 17)] = 1;                     // and the .eos becomes its auxiliary entry
    // Clears all 18 bytes of the former .eos, whose name would otherwise be read as the tag index.
    std::fill(&b[sym(15)], &b[sym(16)], 0);
    put16(b, sym(15, 6), 12);
    // Bounds are 16-bit values from offset 8 on. Two are set and the other two stay 0, which gives
    // "3,2,0,0".
    put16(b, sym(15, 8), 3);
    put16(b, sym(15, 10), 2);
    std::string listing = coff_listing(b);
    EXPECT_NE(std::string::npos, listing.find("  [15]   aux tagndx 0 size 12 dimen 3,2,0,0 | "))
        << listing;
}

// Applies one kind of damage at a time to a fresh file and compares the complete list of messages,
// so a missing, additional or reordered message fails as well.
TEST(coffinfo_check, each_broken_invariant_is_named)
{
    struct damage_case {
        const char* what;
        // Changes the file in place. It may also shorten it, as "cut short" does.
        std::function<void(std::vector<uint8_t>&)> apply;
        // The messages in the order in which they are reported. An empty list means that the
        // changed file must still pass.
        std::vector<std::string> expected;
    };
    using bytes = std::vector<uint8_t>;
    // Type words read from bit 4 upwards, outermost derivation first: 0x00b4 holds 3 and then 2,
    // an array of functions, while 0x0044 holds 0 and then 1, a pointer after an empty place. The
    // size 0xFFFFFFFF rounds up to 4294967296, and 60 + 4294967296 + 12 + 306 gives the 4294967674
    // bytes of the message, a sum that needs 64 bits.
    const damage_case cases[] = {
        {"foreign magic", [](bytes& b) { put16(b, 0, 0x014c); },
         {"f_magic is 0x014c, not 0x0a12"}},
        {"header flags", [](bytes& b) { put16(b, 18, 0x00F7); },
         {"f_flags 0x00f7, expected 0x00f3"}},
        {"relocations", [](bytes& b) { put16(b, 20 + 32, 1); }, {"section 1 has relocations"}},
        {"section kind", [](bytes& b) { put32(b, 20 + 36, 0x40); },
         {"f_flags 0x00f3, expected 0x00f7", "section 1 has flags 0x40",
          "function 2: line pointer 68 names no line entry of its own",
          "function 2: section 1 holds no code"}},
        {"line pointer of the section", [](bytes& b) { put32(b, 20 + 28, 70); },
         {"text section 1: s_lnnoptr 70, lines at 68"}},
        {"padding", [](bytes& b) { b[RAW + 6] = 0; }, {"padding byte at 66 is 0x00"}},
        {"string table end", [](bytes& b) { b.back() = 'x'; },
         {"string table does not end in a NUL", "symbol 14: name <bad offset 0>"}},
        {"long name outside", [](bytes& b) { put32(b, sym(14, 4), 100); },
         {"symbol 14: name <bad offset 100>"}},
        {"function line pointer", [](bytes& b) { put32(b, sym(3, 8), LINES + 6); },
         {"function 2: line pointer 74 names no line entry of its own"}},
        {"function end", [](bytes& b) { put32(b, sym(3, 12), 10); },
         {"function 2: x_endndx 10 does not follow its .ef"}},
        {"function markers", [](bytes& b) { std::memcpy(&b[sym(6)], ".xx", 3); },
         {"function 2 is not followed by .bf and .bb"}},
        {".bf link", [](bytes& b) { put32(b, sym(5, 12), 2); },
         {".bf 4: x_endndx 2 names no later .bf"}},
        {"tag forward index", [](bytes& b) { put32(b, sym(13), 15); },
         {"tag 12: forward index 15 does not follow its .eos",
          ".eos 15: tag 12 does not lead back to it"}},
        {"tag forward index past the end", [](bytes& b) { put32(b, sym(13), 18); },
         {"tag 12: forward index 18 does not follow its .eos",
          ".eos 15: tag 12 does not lead back to it"}},
        {".eos tag", [](bytes& b) { put32(b, sym(16), 2); },
         {"tag 12: forward index 17 does not follow its .eos",
          ".eos 15: tag 2 does not lead back to it"}},
        {"aux past the end", [](bytes& b) { b[sym(15, 17)] = 2; },
         {"symbol 15 announces 2 auxiliary entries past the end"}},
        {"type word with a gap", [](bytes& b) { put16(b, sym(14, 14), 0x0044); },
         {"symbol 14: type word 0x0044 is no C type (a derivation after an empty one)"}},
        {"array of functions", [](bytes& b) { put16(b, sym(14, 14), 0x00b4); },
         {"symbol 14: type word 0x00b4 is no C type (an array of functions)"}},
        {"function returning an array", [](bytes& b) { put16(b, sym(2, 14), 0x00e4); },
         {"symbol 2: type word 0x00e4 is no C type (a function returning an array)"}},
        {"function of no function type", [](bytes& b) { put16(b, sym(2, 14), 0x0030); },
         {"function 2: type 0x0030 is not a function"}},
        {"function size past its section", [](bytes& b) { put32(b, sym(3, 4), 6); },
         {"function 2: x_fsize 6 runs past the end of section 1"}},
        {".eb past the function's section", [](bytes& b) { put32(b, sym(8, 8), 6); },
         {"function 2: .eb at 0x6 lies past the end of section 1"}},
        {"static function of a type the writer could not resolve",
         [](bytes& b) { b[sym(2, 16)] = 3; put16(b, sym(2, 14), 0x000C); }, {}},
        {"static pointer of a type the writer could not resolve, outside the code",
         [](bytes& b) { b[sym(2, 16)] = 3; put16(b, sym(2, 14), 0x000C); put16(b, sym(2, 12), 2); },
         {"line 0: l_lnno 0 with l_addr 2, which names no function symbol"}},
        {"function in no section", [](bytes& b) { put16(b, sym(2, 12), 0xFFFF); }, {}},
        {"function past the sections", [](bytes& b) { put16(b, sym(2, 12), 2); },
         {"function 2: section 2 holds no code"}},
        {"l_lnno 0 naming no function",
         [](bytes& b) { put32(b, LINES + 6, 12); put16(b, LINES + 10, 0); },
         {"line 1: l_lnno 0 with l_addr 12, which names no function symbol"}},
        {"l_lnno 0 naming an auxiliary entry", [](bytes& b) { put32(b, LINES, 3); },
         {"function 2: line pointer 68 names no line entry of its own",
          "line 0: l_lnno 0 with l_addr 3, which names no function symbol"}},
        {"tag reference to a tag",
         [](bytes& b) { put16(b, sym(2, 14), 0x0028); put32(b, sym(3), 12); }, {}},
        {"tag reference to no tag",
         [](bytes& b) { put16(b, sym(2, 14), 0x0028); put32(b, sym(3), 14); },
         {"symbol 2: tag index 14 names no structure tag"}},
        {"tag reference to a tag of another kind",
         [](bytes& b) { put16(b, sym(2, 14), 0x002a); put32(b, sym(3), 12); },
         {"symbol 2: tag index 12 names no enumeration tag"}},
        {"tag reference to an auxiliary entry",
         [](bytes& b) { put16(b, sym(2, 14), 0x0029); put32(b, sym(3), 13); b[sym(13, 16)] = 12; },
         {"symbol 2: tag index 13 names no union tag"}},
        {"two faults at once", [](bytes& b) { put16(b, 20 + 32, 1); b[RAW + 5] = 1; },
         {"section 1 has relocations", "padding byte at 65 is 0x01"}},
        {"cut short", [](bytes& b) { b.resize(STRINGS - 1); },
         {"raw data, 2 line numbers and 17 symbols need 386 bytes, the file has 385"}},
        {"text size that rounds past 4 GiB", [](bytes& b) { put32(b, 20 + 16, 0xFFFFFFFF); },
         {"raw data, 2 line numbers and 17 symbols need 4294967674 bytes, the file has 399"}},
        {"symbol table moved", [](bytes& b) { put32(b, 8, 84); },
         {"f_symptr is 84, the symbol table starts at 80"}},
    };
    for (const damage_case& c : cases) {
        // Adds the case's label to a failure, as the comparisons for all cases stand on the same
        // line.
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> b = sound_file();
        c.apply(b);
        EXPECT_EQ(c.expected, coff_check(b));
    }
}

// The sound file with `extra` more line entries after its two, the counts and the symbol
// table moved to match: from 65535 entries on, s_nlnno stays 65535.
std::vector<uint8_t> with_lines(uint32_t extra)
{
    std::vector<uint8_t> b = sound_file();
    // The new entries go in right before the symbols, so the first two keep their offsets and the
    // function's line pointer stays valid.
    b.insert(b.begin() + SYMS, 6 * size_t(extra), 0);
    for (uint32_t i = 0; i < extra; ++i) {
        // Each entry gets an address of its own, which lets a test tell from the last one whether
        // the whole table was read.
        put32(b, SYMS + 6 * i, 0x10 + i);
        // Any line number but 0 would do: 0 would make the address a symbol index.
        put16(b, SYMS + 6 * i + 4, 5);
    }
    put32(b, 8, uint32_t(SYMS + 6 * extra));
    // Without the limit, 65536 entries would be stored in 16 bits as 0.
    put16(b, 20 + 34, std::min<uint32_t>(2 + extra, 0xFFFF));
    return b;
}

// A count of 65535 stands for the entries up to the symbol table; when they can't lie
// there, the file is reported as damaged and never read past its end.
TEST(coffinfo_check, a_saturated_line_count_is_read_from_the_layout)
{
    using bytes = std::vector<uint8_t>;
    // Equals 68 + 6 * 65536 = 393284, where the symbols of the largest file start.
    const uint32_t past = SYMS + 6 * 65534;     // f_symptr with 65536 entries
    struct saturated_case {
        const char* what;
        uint32_t extra;
        std::function<void(bytes&)> apply;
        // The number of line entries that the parser must deliver, with 0 for a file that it must
        // refuse.
        size_t lines;                           // 0: not placed
        std::vector<std::string> expected;
    };
    // A saturated count is replaced by the distance to the symbol table when that is a whole
    // number of entries: 6000 bytes further means 1000 entries more, 66536, which then don't fit
    // into the file. Two bytes less divide into no whole number, so the count stays 65535 and the
    // symbols are expected at 68 + 6 * 65535 = 393278.
    const saturated_case cases[] = {
        {"65536 entries", 65534, [](bytes&) {}, 65536, {}},
        {"2 entries said to be 65535", 0, [](bytes& b) { put16(b, 20 + 34, 0xFFFF); }, 0,
         {"raw data, 65535 line numbers and 17 symbols need 393584 bytes, the file has 399"}},
        {"symbol table inside a line entry", 65534, [=](bytes& b) { put32(b, 8, past - 2); },
         0, {"f_symptr is 393282, the symbol table starts at 393278"}},
        {"symbol table before the lines", 65534, [](bytes& b) { put32(b, 8, 60); }, 0,
         {"f_symptr is 60, the symbol table starts at 393278"}},
        {"symbol table past the end", 65534, [=](bytes& b) { put32(b, 8, past + 6000); }, 0,
         {"raw data, 66536 line numbers and 17 symbols need 399590 bytes, the file has "
          "393603"}},
    };
    for (const saturated_case& c : cases) {
        SCOPED_TRACE(c.what);
        bytes b = with_lines(c.extra);
        c.apply(b);
        EXPECT_EQ(c.expected, coff_check(b));
        coff_file f;
        // Parsing must succeed exactly in the cases that name a number of lines.
        EXPECT_EQ(c.lines != 0, coff_parse(b, &f).empty());
        EXPECT_EQ(c.lines, f.lines.size());
        // Skips the refused files, for which back() would be called on an empty vector.
        if (c.lines > 2) {
            // The last added entry has i = lines - 3, as two entries came before it and i starts
            // at 0: for 65536 lines its address is 0x10 + 65533.
            EXPECT_EQ(0x10 + uint32_t(c.lines) - 3, f.lines.back().addr);
        }
    }
}

// Every cut of the file and every byte set to 0x00, 0x7F or 0xFF is parsed, checked and
// listed without reading outside the buffer (the sanitizer builds catch a stray read).
TEST(coffinfo_check, damaged_bytes_never_read_outside_the_file)
{
    const std::vector<uint8_t> good = sound_file();
    // Starts with the empty file and ends one byte short of the whole one.
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        // Without its string table the long name reads as an empty inline one.
        if (n != STRINGS) {
            // A cut inside the string table is noticed too, since the last byte left is then a
            // letter and not the NUL.
            EXPECT_FALSE(coff_check(cut).empty()) << n;
        }
        // The texts are ignored: the calls just have to return on a file that the check has
        // already rejected.
        coff_listing(cut);
        coff_summary(cut, "cut");
    }
    for (size_t at = 0; at < good.size(); ++at) {
        // No result is expected here, because some of these changes leave the file as it was, such
        // as 0xFF written over padding.
        for (uint8_t v : {0x00, 0x7F, 0xFF}) {
            std::vector<uint8_t> b = good;
            b[at] = v;
            coff_check(b);
            coff_listing(b);
            coff_summary(b, "garbled");
        }
    }
}

namespace {

// What one run of the command left behind: its status and its two output streams, kept apart.
struct run_result {
    int status;
    std::string out, err;
};

// Calls the command's main function inside the test process, with both streams captured. The
// arguments are taken by value because the call needs writable strings.
run_result run(std::vector<std::string> args)
{
    // Has to come before the pointers are collected, as inserting moves the strings.
    args.insert(args.begin(), "coffinfo");
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // The closing null pointer that argv has by convention. It isn't part of the count passed
    // below.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = coffinfo_main(int(args.size()), argv.data());
    // Text still held in the stdio buffer has to reach the captured stream before the capture
    // ends.
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Ends the second capture as well, which must happen before the next run starts one.
    return {status, out, testing::internal::GetCapturedStderr()};
}

// A temporary directory that lives as long as the object and takes all files in it along when it
// goes.
struct scratch {
    std::string dir;
    scratch()
    {
        // A writable array, because mkdtemp puts the final name in place of the X characters.
        char tmpl[] = "/tmp/coffinfo-test-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~scratch() { std::filesystem::remove_all(dir); }
    // Writes the bytes and returns the full path. The stream is a temporary, so the file is closed
    // before the path is handed back.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
};

}  // namespace

// Separates the three statuses: 0 for sound files, 1 for a file that can be read but breaks an
// invariant, 2 for wrong usage or a file that can't be read.
TEST(coffinfo_command, status_and_messages)
{
    scratch s;
    std::vector<uint8_t> faulty = sound_file();
    put16(faulty, 20 + 32, 1);
    // The check lists a foreign magic as a fault, but the command refuses such a file with status
    // 2 and doesn't describe it.
    std::vector<uint8_t> foreign = sound_file();
    put16(foreign, 0, 0x014c);
    std::vector<uint8_t> cut = sound_file();
    // Ends inside the symbol table, which spans 80 to 386.
    cut.resize(100);
    const std::string good = s.write("good.coff", sound_file());
    const std::string bad = s.write("bad.coff", faulty);
    const std::string other = s.write("other.o", foreign);
    const std::string elf = s.write("x.o", {0x7f, 'E', 'L', 'F', 1, 1, 1, 0});
    // The right magic and nothing more, so that its length is the reason for refusing it.
    const std::string tiny = s.write("tiny", {0x12, 0x0A});
    const std::string shortened = s.write("cut.coff", cut);
    const std::string usage = "usage: coffinfo [-s] [-hdltS] file.coff ...\n"
                              "       coffinfo --help | --version\n";

    struct command_case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // The last case mixes a sound, a faulty and a refused file: the highest status, 2, wins, and
    // the broken invariant of the second file leaves no trace on the error stream.
    const command_case cases[] = {
        {{}, 2, usage},
        {{"-s"}, 2, usage},
        {{"-q", good}, 2, "coffinfo: unknown option -q\n" + usage},
        {{good}, 0, ""},
        {{"-s", good}, 0, ""},
        {{bad}, 1, ""},
        {{s.dir + "/none"}, 2, "coffinfo: " + s.dir + "/none: No such file or directory\n"},
        {{s.dir}, 2, "coffinfo: " + s.dir + ": Is a directory\n"},
        {{elf}, 2, "coffinfo: " + elf + ": an ELF file, not COFF (objxlat converts it)\n"},
        {{tiny}, 2, "coffinfo: " + tiny + ": too short for a COFF file header (2 bytes)\n"},
        {{other}, 2, "coffinfo: " + other +
                         ": not a COFF file of this kind (magic 0x014c, not 0x0a12)\n"},
        {{shortened}, 2, "coffinfo: " + shortened + ": damaged: raw data, 2 line numbers and "
                                                    "17 symbols need 386 bytes, the file has 100\n"},
        {{good, bad, tiny}, 2, "coffinfo: " + tiny + ": too short for a COFF file header (2 bytes)\n"},
    };
    for (const command_case& c : cases) {
        // back() may not be called on an empty vector, and the first case has no arguments.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        run_result r = run(c.args);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.err, r.err);
    }

    coff_file parsed;
    const std::vector<uint8_t> sound_bytes = sound_file();
    ASSERT_EQ("", coff_parse(sound_bytes, &parsed));
    run_result listed = run({good});
    // Without options the command prints what coff_view gives for default parts, followed by the
    // verdict.
    EXPECT_EQ(coff_view(parsed, sound_bytes, {}) + "structure: sound\n", listed.out);
    run_result summarised = run({"-s", bad});
    // The summary carries the path as it was given, and a single fault is announced in the
    // singular.
    EXPECT_EQ(coff_summary(faulty, bad) + "structure: 1 violated invariant\n"
                                         "  section 1 has relocations\n", summarised.out);
    run_result both = run({"-s", good, bad});
    EXPECT_EQ(1, both.status);
    // Several files are reported one after the other in the order of the arguments, with nothing
    // in between.
    EXPECT_EQ(coff_summary(sound_file(), good) + "structure: sound\n" + summarised.out, both.out);
    run_result version = run({"--version"});
    EXPECT_EQ(0, version.status);
    // Finding the text at position 0 tests the beginning alone, so the version number is left
    // open.
    EXPECT_EQ(0u, version.out.rfind("coffinfo ", 0));
}

// Type words as C-like text, on symbol 14 of the sound file: its auxiliary entry (the
// former .eos) names the structure tag at 12 and holds the array bounds.
TEST(coffinfo_symbols, type_words_read_as_c_types)
{
    struct type_case {
        uint16_t type;
        // Whether symbol 14 gets an auxiliary entry with a tag index and bounds.
        bool aux;
        const char* text;
    };
    // The text grows around the name's place from the outermost derivation inwards. 0x0078 holds
    // an array and then a pointer: "[3]" becomes "*[3]". 0x00d4 holds them the other way round:
    // "*" is put in parentheses before the bound is added, which gives "(*)[3]".
    const type_case cases[] = {
        {0x0004, false, "int"},
        {0x000e, false, "unsigned int"},
        {0x0010, false, "<none> *"},
        {0x0018, true, "struct point *"},
        {0x0078, true, "struct point *[3]"},          // array of pointers
        {0x00d4, true, "int (*)[3]"},                 // pointer to an array
        {0x00f4, true, "int [3][2]"},
        {0x0094, false, "int (*)()"},                 // pointer to a function
        {0x0062, false, "function returning char *"},
        {0x0019, true, "union <no tag> *"},           // the tag at 12 is a structure's
        {0x0034, false, "int []"},                    // no array entry, no bounds
    };
    for (const type_case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> b = sound_file();
        put16(b, sym(14, 14), c.type);
        if (c.aux) {
            b[sym(14, 17)] = 1;
            std::fill(&b[sym(15)], &b[sym(16)], 0);
            // The tag index is the first field of the auxiliary entry. For types other than a
            // structure, union or enumeration it is not looked at.
            put32(b, sym(15), 12);
            put16(b, sym(15, 8), 3);
            // The second bound is read just for a second array derivation, so "[3]" stands alone
            // in the cases with one.
            put16(b, sym(15, 10), 2);
        }
        coff_file f;
        // Parsing still succeeds although the structure has lost its .eos: broken links between
        // entries are left to coff_check.
        ASSERT_EQ("", coff_parse(b, &f));
        EXPECT_EQ(c.text, coff_type_text(f, 14));
    }
    coff_file f;
    std::vector<uint8_t> b = sound_file();
    put16(b, sym(12, 14), 0x0008);          // the tag names itself
    ASSERT_EQ("", coff_parse(b, &f));
    EXPECT_EQ("function returning int", coff_type_text(f, 2));
    EXPECT_EQ("struct point", coff_type_text(f, 12));
    // A structure named like a base type stands for it.
    std::memcpy(&b[sym(12)], "long q\0", 7);
    ASSERT_EQ("", coff_parse(b, &f));
    // The space in the name is what drops the word "struct": coff_type_text then returns the name
    // as it is.
    EXPECT_EQ("long q", coff_type_text(f, 12));
    // 18 is the last index of the name table, and 50 lies between the table and the classes named
    // one by one.
    EXPECT_STREQ("C_FIELD", coff_class_name(18));
    EXPECT_STREQ("", coff_class_name(50));
    // The derivation bits are masked away, and 15 remains.
    EXPECT_STREQ("T_ULONG", coff_basic_name(0x00ff));
}

TEST(coffinfo_listing, view_names_classes_types_and_lines)
{
    const std::vector<uint8_t> b = sound_file();
    coff_file f;
    ASSERT_EQ("", coff_parse(b, &f));
    // The third flag selects the line entries. The fourth, used further down, selects the symbols.
    coff_view_parts lines_only{false, false, true, false, false, false};
    // The function's own entry gets the line from its .bf, 7, and the second one 7 + 4 - 1 = 10.
    EXPECT_EQ("lines 2\n"
              "  0: symbol 2 lnno 0: main, line 7\n"
              "  1: addr 0x3 lnno 4: main, line 10\n",
              coff_view(f, b, lines_only));
    std::string all = coff_view(f, b, {});
    for (const char* line : {
             "header magic 0x0a12 nscns 1 symptr 80 nsyms 17 opthdr 0 flags 0x00f3\n",
             "raw data 5 bytes\n  section 1 \".text\" at 60, 5 bytes\n  0000: 55 89 e5 c3 90\n",
             "padding ff ff ff\n",
             "  [2] \"main\" value 0x0 scnum 1 (.text) type 0x0024 T_INT (function returning int) "
             "sclass 2 C_EXT numaux 1\n",
             "  [3]   aux tagndx 0 fsize 5 lnnoptr 68 endndx 12\n",
             "  [12] \"point\" value 0x0 scnum 1 (.text) type 0x0000 T_NULL sclass 10 C_STRTAG "
             "numaux 1\n",
             "  [14] \"x_coordinate\" value 0x0 scnum -1 (N_ABS) type 0x0000 T_NULL sclass 8 "
             "C_MOS numaux 0\n",
             "strings 13 bytes\n  0: \"x_coordinate\"\n"}) {
        EXPECT_NE(std::string::npos, all.find(line)) << line << all;
    }
    // A bit field's width, and a class without a name by its number.
    std::vector<uint8_t> field = sound_file();
    field[sym(14, 16)] = 18;
    field[sym(14, 17)] = 1;
    std::fill(&field[sym(15)], &field[sym(16)], 0);
    // The same two bytes at offset 6 are a size for other members and a width for a bit field.
    put16(field, sym(15, 6), 3);
    // This entry was the structure's tag. Class 77 has no name, so the listing leaves the name out
    // and gives the number alone.
    field[sym(12, 16)] = 77;
    coff_file ff;
    ASSERT_EQ("", coff_parse(field, &ff));
    std::string listed = coff_view(ff, field, {false, false, false, true, false, false});
    EXPECT_NE(std::string::npos, listed.find("sclass 18 C_FIELD numaux 1\n  [15]   aux tagndx 0 "
                                             "width 3\n")) << listed;
    EXPECT_NE(std::string::npos, listed.find("sclass 77 numaux 1\n")) << listed;
}

namespace {

// A file of one text section of `size` bytes and nothing else.
std::vector<uint8_t> raw_only(uint32_t size)
{
    // Fills the whole file with 0x90 and then clears the 60 bytes of headers. The size must be a
    // multiple of four, as no padding is added.
    std::vector<uint8_t> b(60 + size, 0x90);
    std::fill(b.begin(), b.begin() + 60, 0);
    put16(b, 0, 0x0A12);
    put16(b, 2, 1);
    // Differs from the flags of sound_file, as this file has neither line entries nor symbols.
    put16(b, 18, 0x00FF);
    std::memcpy(&b[20], ".text", 5);
    put32(b, 20 + 16, size);
    put32(b, 20 + 20, 60);
    put32(b, 20 + 36, 0x20);
    return b;
}

}  // namespace

// Checks both sides of the limit: 1024 bytes are shown by default, and 1028, the next multiple of
// four, are not.
TEST(coffinfo_listing, a_large_raw_block_only_when_asked_for)
{
    for (uint32_t size : {1024u, 1028u}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> b = raw_only(size);
        EXPECT_EQ(sound, coff_check(b));
        coff_file f;
        ASSERT_EQ("", coff_parse(b, &f));
        std::string shown = coff_view(f, b, {});
        bool large = size > 1024;
        EXPECT_EQ(large, shown.find("(not shown: -d shows them)") != std::string::npos) << shown;
        // 0x03f0 is 1008, the start of the last full row of 16 bytes in a block of 1024, so
        // finding it shows that the block was printed to its end.
        EXPECT_EQ(!large, shown.find("  03f0: 90") != std::string::npos);
        // The second flag selects the raw data and the last one lifts the size limit.
        coff_view_parts data{false, true, false, false, false, true};
        EXPECT_NE(std::string::npos, coff_view(f, b, data).find("  03f0: 90"));
    }
}

namespace {

// Runs with the standard input read from fd, which is closed.
run_result run_with_stdin(int fd, std::vector<std::string> args)
{
    // Keeps a second descriptor for the real standard input, so that it can be put back after the
    // run.
    int saved = dup(STDIN_FILENO);
    dup2(fd, STDIN_FILENO);
    // dup2 has made a copy, so the original is no longer needed and the caller must not use or
    // close it again.
    close(fd);
    run_result r = run(std::move(args));
    dup2(saved, STDIN_FILENO);
    close(saved);
    return r;
}

}  // namespace

// Only regular files are read, and the standard input when named "-", never without end.
TEST(coffinfo_command, what_is_not_a_regular_file)
{
    scratch s;
    const std::string good = s.write("good.coff", sound_file());
    const std::string fifo = s.dir + "/fifo";
    // Opening a FIFO for reading normally waits for a writer. There is none here, so a command
    // that opened it that way would hang the test.
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    struct refused_case {
        std::string path, err;
    };
    const refused_case cases[] = {
        {"/dev/zero", "coffinfo: /dev/zero: a character device, not a regular file\n"},
        {"/dev/null", "coffinfo: /dev/null: a character device, not a regular file\n"},
        {fifo, "coffinfo: " + fifo + ": a FIFO, not a regular file\n"},   // no writer: no wait
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.path);
        // The sound file comes second to show that a refused file doesn't end the run, and that
        // its status 2 outlasts the success after it.
        run_result r = run({c.path, good});
        EXPECT_EQ(2, r.status);
        EXPECT_EQ(c.err, r.err);
        EXPECT_NE(std::string::npos, r.out.find("structure: sound"));      // the next file
    }

    run_result listed = run({good});
    run_result from_file = run_with_stdin(open(good.c_str(), O_RDONLY), {"-"});
    EXPECT_EQ(0, from_file.status);
    // The output holds no file name, so both ways of reading must give the same text.
    EXPECT_EQ(listed.out, from_file.out);
    // /dev/zero as the standard input: refused after its first 20 bytes.
    run_result zeros = run_with_stdin(open("/dev/zero", O_RDONLY), {"-"});
    EXPECT_EQ(2, zeros.status);
    EXPECT_EQ("coffinfo: -: not a COFF file of this kind (magic 0x0000, not 0x0a12)\n", zeros.err);

    // A pipe holds more than the limit: refused once the limit is passed.
    const std::vector<uint8_t> bytes = sound_file();
    // A limit equal to the file's size must pass and one of 100 must not: the limit itself is
    // still allowed.
    for (uint64_t limit : {uint64_t(bytes.size()), uint64_t(100)}) {
        int p[2];
        ASSERT_EQ(0, pipe(p));
        // All 399 bytes fit into the pipe's buffer, so this doesn't block although nobody reads
        // yet.
        ASSERT_EQ(ssize_t(bytes.size()), write(p[1], bytes.data(), bytes.size()));
        // The reader sees the end of the data only when no writing end is left open.
        close(p[1]);
        int saved = dup(STDIN_FILENO);
        dup2(p[0], STDIN_FILENO);
        close(p[0]);
        std::vector<uint8_t> got;
        // Called directly instead of through the command, because the limit is a parameter here.
        std::string why = coff_load("-", &got, limit);
        dup2(saved, STDIN_FILENO);
        close(saved);
        if (limit == bytes.size()) {
            EXPECT_EQ("", why);
            EXPECT_EQ(bytes, got);
        } else {
            EXPECT_EQ("larger than 100 bytes, more than a COFF file of this kind holds", why);
        }
    }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines a macro of its own, while Clang is asked through __has_feature. That question stands
// in a nested condition, since a compiler without __has_feature could not parse it.
#define COFFINFO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COFFINFO_ASAN 1
#endif
#endif

// Under a memory limit too small for the file, the run ends with a message and status 2.
TEST(coffinfo_command, out_of_memory_is_reported)
{
#ifdef COFFINFO_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory leaves no room for an address-space limit";
#else
    scratch s;
    const std::string big = s.write("big.coff", sound_file());
    // Lengthens the file to 1 << 29 bytes. The new part reads as zeros and, on file systems with
    // sparse files, takes up hardly any space.
    ASSERT_EQ(0, truncate(big.c_str(), 1 << 29));       // a 512 MiB string table, sparse
    const std::string err = s.dir + "/err";
    // The memory limit can't simply be undone, so it is set in a child process and the tests that
    // follow keep their memory.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The limit: what the process maps now and 64 MiB more.
        long pages = 0;
        // The first number in statm is the size of the process's address space in pages.
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        struct rlimit lim;
        // The limit counts all mapped memory, so it starts from what the child inherited. The 64
        // MiB on top are enough to run, but not to hold a file of 512 MiB.
        lim.rlim_cur = lim.rlim_max = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (64 << 20);
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Status 99 marks a failed preparation, so that it isn't mistaken for the expected 2.
        if (pages == 0 || fd < 0 || setrlimit(RLIMIT_AS, &lim) != 0)
            _exit(99);
        dup2(fd, STDERR_FILENO);
        std::string arg0 = "coffinfo", arg1 = big;
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        // _exit leaves without running the exit handlers or flushing the buffers that the child
        // copied from the test process.
        _exit(coffinfo_main(2, argv));
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    // Tells an orderly exit from an end by a signal, for which the exit status would mean nothing.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(2, WEXITSTATUS(status));
    std::ifstream in(err);
    // The parentheses around the first iterator keep the line from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("coffinfo: " + big + ": out of memory\n", text);
#endif
}
