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
#include <string>
#include <unistd.h>
#include <vector>

#include "coffinfo/check.h"
#include "coffinfo/driver.h"
#include "coffinfo/listing.h"
#include "coffinfo/reader.h"

namespace {

// What coff_check returns for a file without violations: an empty list.
const std::vector<std::string> sound;

// Stores the low 16 bits of v, low byte first, the order coff_get16 reads. Nothing is
// range-checked, so b must already reach past at + 1.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    // Shifts by 0, 8, 16 and 24 bits, so 0x0A0B0C0D is stored as 0d 0c 0b 0a, matching coff_get32.
    for (int k = 0; k < 4; ++k)
        b[at + k] = uint8_t(v >> 8 * k);
}

// Layout: header 0, section header 20, raw data 60 (5 bytes and 3 of padding), lines 68,
// symbols 80 (17 entries of 18 bytes), strings 386.
constexpr size_t RAW = 60, LINES = 68, SYMS = 80, STRINGS = SYMS + 17 * 18;
// File offset of byte `at` within symbol-table entry i, auxiliary entries counted: sym(3, 4) is 80
// + 54 + 4 = 138. It holds as long as nothing has been inserted ahead of the symbol table.
constexpr size_t sym(uint32_t i, size_t at = 0) { return SYMS + 18 * i + at; }

// Builds the smallest file the other tests start from. Callers get their own copy to damage, so
// the offsets and indices used here are also the ones their expected messages quote.
std::vector<uint8_t> sound_file()
{
    const char strings[] = "x_coordinate";
    // All bytes start as zero, so a field that isn't set below reads as 0. The array's size counts
    // its closing NUL: 386 + 13 gives the 399 bytes that the expected messages mention.
    std::vector<uint8_t> b(STRINGS + sizeof strings);
    put16(b, 0, 0x0A12);
    put16(b, 2, 1);
    put32(b, 8, SYMS);
    put32(b, 12, 17);
    put16(b, 18, 0x00F3);
    std::memcpy(&b[20], ".text", 5);
    // The size without padding. The reader rounds 5 up to 8 and so expects the line entries at 60
    // + 8 = 68; changing it means moving everything behind the raw data.
    put32(b, 20 + 16, 5);                   // s_size
    put32(b, 20 + 20, RAW);                 // s_scnptr
    put32(b, 20 + 28, LINES);               // s_lnnoptr
    put16(b, 20 + 34, 2);                   // s_nlnno
    // coff_parse recognises the text section by this bit, and takes the raw size and the line
    // count from that section's header.
    put32(b, 20 + 36, 0x20);
    // Five bytes of code, then the 0xFF padding up to a multiple of four. Another value in the
    // padding is reported by coff_check.
    const uint8_t code[] = {0x55, 0x89, 0xe5, 0xc3, 0x90, 0xFF, 0xFF, 0xFF};
    std::memcpy(&b[RAW], code, sizeof code);
    put32(b, LINES, 2);                     // the function's own entry: symbol 2, line 0
    put32(b, LINES + 6, 0x3);
    put16(b, LINES + 10, 4);
    // Fills a primary entry; the caller writes its auxiliary entry. The name is copied without a
    // NUL, so it must fit the 8-byte field. An entry with one auxiliary takes two indices, which
    // is why the calls below mostly step by two. The type at offset 14 stays 0.
    auto symbol = [&](uint32_t i, const char* name, uint32_t value, uint8_t sclass,
                      uint8_t numaux) {
        std::memcpy(&b[sym(i)], name, std::strlen(name));
        put32(b, sym(i, 8), value);
        put16(b, sym(i, 12), 1);
        b[sym(i, 16)] = sclass;
        b[sym(i, 17)] = numaux;
    };
    symbol(0, ".file", 0, 103, 1);
    std::memcpy(&b[sym(1)], "geometry.c", 10);
    symbol(2, "main", 0, 2, 1);
    put32(b, sym(3, 4), 5);                 // x_fsize
    put32(b, sym(3, 8), LINES);             // x_lnnoptr
    put32(b, sym(3, 12), 12);               // x_endndx: after .ef and its aux
    symbol(4, ".bf", 0, 101, 1);
    symbol(6, ".bb", 0, 100, 1);
    symbol(8, ".eb", 5, 100, 1);
    symbol(10, ".ef", 5, 101, 1);
    symbol(12, "point", 0, 10, 1);
    put16(b, sym(13, 6), 4);                // x_size
    put32(b, sym(13), 17);                  // the index after its .eos
    // Four zero bytes at the front of the field select the string table. With offset 0 as well,
    // the field looks like an empty inline name, and coff_name takes it as an offset only because
    // the string table isn't empty.
    put32(b, sym(14, 4), 0);                // "x_coordinate", at string offset 0
    // Section number -1, as the listing shows it.
    put16(b, sym(14, 12), 0xFFFF);
    b[sym(14, 16)] = 8;
    symbol(15, ".eos", 4, 102, 1);
    put32(b, sym(16), 12);                  // back to the tag
    put16(b, sym(16, 6), 4);
    std::memcpy(&b[STRINGS], strings, sizeof strings);
    return b;
}

}  // namespace

TEST(coffinfo_reader, sound_file_is_read_and_listed)
{
    std::vector<uint8_t> b = sound_file();
    coff_file f;
    // An assertion, not an expectation: the lines below index into sections, lines and entries,
    // which stay empty when parsing fails.
    ASSERT_EQ("", coff_parse(b, &f));
    EXPECT_EQ(0x0A12, f.magic);
    ASSERT_EQ(1u, f.sections.size());
    EXPECT_EQ(".text", f.sections[0].name);
    EXPECT_EQ(5u, f.raw_size);
    ASSERT_EQ(2u, f.lines.size());
    EXPECT_EQ(4u, f.lines[1].lnno);
    EXPECT_EQ("x_coordinate", coff_field_name(f, f.entries[14].data(), 8));
    EXPECT_EQ(sound, coff_check(b));

    // The fragments are searched for anywhere in the listing, so neither their order nor the text
    // after a closing bar is tested.
    std::string listing = coff_listing(b);
    for (const char* line : {
             "  [1]   aux fname \"geometry.c\" | ",
             "  [3]   aux tagndx 0 fsize 5 lnnoptr 68 endndx 12 | ",
             "  [5]   aux lnno 0 endndx 0 | ",
             "  [13]   aux next 17 size 4 | ",
             "  [14] \"x_coordinate\" value 0x0 scnum -1 type 0x0000 sclass 8 numaux 0 | ",
             "padding ff ff ff\n",
             "  1: addr 0x3 lnno 4\n",
             "  0: \"x_coordinate\"\n"}) {
        EXPECT_NE(std::string::npos, listing.find(line)) << line;
    }
    // The 17 entries are 9 symbols and 8 auxiliary entries. The summary names four of the symbols:
    // .file, main, point and x_coordinate. The .bf, .bb, .eb, .ef and .eos markers appear in no
    // count.
    EXPECT_EQ("a.coff: 399 bytes, 1 sections, 17 symbol-table entries, 2 line numbers\n"
              "  section 1 .text      text  size 5\n"
              "  symbols: 1 files, 1 functions, 1 structure/union/enum tags, "
              "1 variables, members and types\n",
              coff_summary(b, "a.coff"));
}

TEST(coffinfo_reader, array_aux_shows_its_dimensions)
{
    std::vector<uint8_t> b = sound_file();
    put16(b, sym(14, 14), 0x0034);          // int[]: the derivation bits say array
    b[sym(14, 17)] = 1;                     // and the .eos becomes its auxiliary entry
    // Clears all 18 bytes of the old .eos entry. Otherwise the letters of its name would be read
    // as the tag index, and the section number as the third dimension.
    std::fill(&b[sym(15)], &b[sym(16)], 0);
    // The size lies at offset 6 and four 16-bit dimensions start at offset 8. Two are set and two
    // stay 0, hence "3,2,0,0".
    put16(b, sym(15, 6), 12);
    put16(b, sym(15, 8), 3);
    put16(b, sym(15, 10), 2);
    std::string listing = coff_listing(b);
    EXPECT_NE(std::string::npos, listing.find("  [15]   aux tagndx 0 size 12 dimen 3,2,0,0 | "))
        << listing;
}

// Damages one copy of the sound file per case and compares the whole list of messages, so a
// missing, additional or reordered message fails the test too.
TEST(coffinfo_check, each_broken_invariant_is_named)
{
    struct damage_case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> apply;
        std::vector<std::string> expected;
    };
    using bytes = std::vector<uint8_t>;
    // One changed field can break several rules. With section flags 0x40 there is no text section:
    // the reader takes the 80 - 60 = 20 bytes before the symbol table as raw data and reads no
    // line entries, so the function's line pointer matches nothing. When the layout can't be
    // placed, its reason is the only message. For text size 0xFFFFFFFF the sum is 60 + 4294967296
    // + 12 + 306 = 4294967674, which shows that the rounding is done in 64 bits.
    const damage_case cases[] = {
        {"foreign magic", [](bytes& b) { put16(b, 0, 0x014c); },
         {"f_magic is 0x014c, not 0x0a12"}},
        {"header flags", [](bytes& b) { put16(b, 18, 0x00F7); },
         {"f_flags 0x00f7, expected 0x00f3"}},
        {"relocations", [](bytes& b) { put16(b, 20 + 32, 1); }, {"section 1 has relocations"}},
        {"section kind", [](bytes& b) { put32(b, 20 + 36, 0x40); },
         {"f_flags 0x00f3, expected 0x00f7", "section 1 has flags 0x40",
          "function 2: line pointer 68 names no line entry of its own"}},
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
        SCOPED_TRACE(c.what);
        // A fresh file for each case, so that damage doesn't add up.
        std::vector<uint8_t> b = sound_file();
        c.apply(b);
        EXPECT_EQ(c.expected, coff_check(b));
    }
}

// The sound file with `extra` more line entries after its two, the counts and the symbol
// table moved to match: from 65535 entries on, s_nlnno stays 65535.
std::vector<uint8_t> with_lines(uint32_t extra)
{
    // The new entries go in at offset 80, behind the two existing ones, so the function's line
    // pointer of 68 stays right. Symbols and strings move up by 6 * extra bytes, after which sym()
    // and STRINGS no longer fit this file.
    std::vector<uint8_t> b = sound_file();
    b.insert(b.begin() + SYMS, 6 * size_t(extra), 0);
    // Only the address is written, and the line number stays 0. The rising addresses let the test
    // tell which entry was read last.
    for (uint32_t i = 0; i < extra; ++i)
        put32(b, SYMS + 6 * i, 0x10 + i);
    put32(b, 8, uint32_t(SYMS + 6 * extra));
    put16(b, 20 + 34, std::min<uint32_t>(2 + extra, 0xFFFF));
    return b;
}

// A count of 65535 stands for the entries up to the symbol table; when they can't lie
// there, the file is reported as damaged and never read past its end.
TEST(coffinfo_check, a_saturated_line_count_is_read_from_the_layout)
{
    using bytes = std::vector<uint8_t>;
    // 80 + 6 * 65534 = 393284, where with_lines(65534) puts the symbol table.
    const uint32_t past = SYMS + 6 * 65534;     // f_symptr with 65536 entries
    struct saturated_case {
        const char* what;
        uint32_t extra;
        std::function<void(bytes&)> apply;
        size_t lines;                           // 0: not placed
        std::vector<std::string> expected;
    };
    // The reader replaces 65535 only if the gap up to f_symptr holds at least that many entries
    // and divides by 6. At past - 2 the gap is 393214 bytes, which leaves a remainder of 4, so the
    // count stays 65535 and the table is expected at 68 + 393210 = 393278. At past + 6000 the gap
    // does divide, into 66536 entries, and the check against the file size rejects them.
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
        EXPECT_EQ(c.lines != 0, coff_parse(b, &f).empty());
        // Holds for the rejected files as well: coff_parse fills its output only on success, so f
        // keeps its empty list.
        EXPECT_EQ(c.lines, f.lines.size());
        if (c.lines > 2) {
            // The last added entry has i = 65533 and address 0x10 + 65533. That is the total of
            // 65536 less the two original entries and less one for counting from 0.
            EXPECT_EQ(0x10 + uint32_t(c.lines) - 3, f.lines.back().addr);
        }
    }
}

// Every cut of the file and every byte set to 0x00, 0x7F or 0xFF is parsed, checked and
// listed without reading outside the buffer (the sanitizer builds catch a stray read).
TEST(coffinfo_check, damaged_bytes_never_read_outside_the_file)
{
    const std::vector<uint8_t> good = sound_file();
    for (size_t n = 0; n < good.size(); ++n) {
        std::vector<uint8_t> cut(good.begin(), good.begin() + long(n));
        // Without its string table the long name reads as an empty inline one.
        if (n != STRINGS) {
            // Below 386 bytes the layout doesn't fit the file; from 387 to 398 the string table
            // has lost its closing NUL. Either way there must be a message.
            EXPECT_FALSE(coff_check(cut).empty()) << n;
        }
        // The results are dropped, since these calls are made for the reads they do.
        coff_listing(cut);
        coff_summary(cut, "cut");
    }
    // 399 positions with three values each. Nothing is expected of the results, because a byte may
    // already hold the value or lie in a field that isn't checked.
    for (size_t at = 0; at < good.size(); ++at) {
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

struct run_result {
    int status;
    std::string out, err;
};

// Calls coffinfo_main in this process, with the program name put in front, and returns its status
// with what it wrote to both streams.
run_result run(std::vector<std::string> args)
{
    args.insert(args.begin(), "coffinfo");
    // The pointers lead into the strings of args, so args must not change or go away before the
    // call returns.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    // Ends the array the way main receives it; args.size() leaves this null pointer out of the
    // count.
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = coffinfo_main(int(args.size()), argv.data());
    std::fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // Both captures have to be ended here, as googletest allows one per stream at a time and the
    // next run starts new ones.
    return {status, out, testing::internal::GetCapturedStderr()};
}

// A directory of its own for one test, removed with everything in it when the object goes out of
// scope, also after a failed assertion.
struct scratch {
    std::string dir;
    scratch()
    {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/coffinfo-test-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~scratch() { std::filesystem::remove_all(dir); }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        std::string path = dir + "/" + name;
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before its path is handed out.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
};

}  // namespace

TEST(coffinfo_command, status_and_messages)
{
    scratch s;
    std::vector<uint8_t> faulty = sound_file();
    // A relocation count breaks a rule but not the layout: the file still parses, which gives
    // status 1 and not 2.
    put16(faulty, 20 + 32, 1);
    std::vector<uint8_t> foreign = sound_file();
    put16(foreign, 0, 0x014c);
    std::vector<uint8_t> cut = sound_file();
    cut.resize(100);
    const std::string good = s.write("good.coff", sound_file());
    const std::string bad = s.write("bad.coff", faulty);
    const std::string other = s.write("other.o", foreign);
    // At 8 bytes this is also shorter than a COFF header. The message expected below therefore
    // needs the ELF test to come before the length test.
    const std::string elf = s.write("x.o", {0x7f, 'E', 'L', 'F', 1, 1, 1, 0});
    // The right magic, low byte first, so that the length is the only thing wrong.
    const std::string tiny = s.write("tiny", {0x12, 0x0A});
    const std::string shortened = s.write("cut.coff", cut);
    const std::string usage = "usage: coffinfo [-s] file.coff ...\n       coffinfo --version\n";

    struct command_case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Status 0 means sound, 1 a violated rule, 2 wrong usage or a file that can't be read as COFF.
    // With several files the highest one counts: good, bad and tiny together give 2. Violations
    // are part of the report on standard output, so the error text for bad is empty.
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
        // back() may not be called on the empty argument list of the first case.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
        run_result r = run(c.args);
        EXPECT_EQ(c.status, r.status);
        EXPECT_EQ(c.err, r.err);
    }

    run_result listed = run({good});
    EXPECT_EQ(coff_listing(sound_file()) + "structure: sound\n", listed.out);
    run_result summarised = run({"-s", bad});
    EXPECT_EQ(coff_summary(faulty, bad) + "structure: 1 violated invariant\n"
                                         "  section 1 has relocations\n", summarised.out);
    run_result both = run({"-s", good, bad});
    EXPECT_EQ(1, both.status);
    // Reports follow each other in argument order with nothing between them.
    EXPECT_EQ(coff_summary(sound_file(), good) + "structure: sound\n" + summarised.out, both.out);
    run_result version = run({"--version"});
    EXPECT_EQ(0, version.status);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // version itself open.
    EXPECT_EQ(0u, version.out.rfind("coffinfo ", 0));
}
