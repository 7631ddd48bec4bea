// The COFF image: directory creation, name storage, line numbers, copied files, and the
// written file's layout checked field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "bytes.h"
#include "coff.h"
#include "harness.h"
#include "hostfs.h"
#include "written_coff.h"

namespace {

// unique_ptr calls this only for a non-null pointer, so a failed coff_create gives an empty
// image_ptr and coff_free isn't reached. A fatal ASSERT leaves a test early, and the image is
// still released.
struct image_deleter {
    void operator()(coff_image* img) const { coff_free(img); }
};
using image_ptr = std::unique_ptr<coff_image, image_deleter>;

// Takes a path with forward slashes, as it goes straight to the host's stat. A path that can't be
// looked up counts as no directory.
bool is_dir(const std::string& p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// coff_add_section takes neither kind nor address, so both are put into the header it returns;
// paddr and vaddr get the same value. A refused section gives nullptr and nothing is patched. The
// vector may be a temporary, because the image keeps a copy of the bytes.
coff_section_header* add(coff_image* img, const char* name, const std::vector<uint8_t>& bytes,
                         uint32_t kind, uint16_t addr = 0)
{
    coff_section_header* h = coff_add_section(img, name, bytes.data(), uint32_t(bytes.size()));
    if (h) {
        le32_put(h->s_flags, kind);
        le32_put(h->s_paddr, addr);
        le32_put(h->s_vaddr, addr);
    }
    return h;
}

}  // namespace

TEST(coff_create, builds_dest_dir_and_every_level)
{
    scratch_dir tmp("coff");
    // Neither "out" nor "deep" exists yet, so one call has to make both levels. The backslashes
    // separate levels here, while the result is looked up with forward slashes.
    image_ptr img(coff_create(0, (tmp.path + "\\out\\deep").c_str()));
    ASSERT_TRUE(img);
    EXPECT_EQ(tmp.path + "\\out\\deep\\", img->dest_dir);
    EXPECT_TRUE(is_dir(tmp.path + "/out/deep"));
    EXPECT_EQ(20, img->header_size);

    // An existing tree and a trailing backslash: the same dest_dir, one backslash.
    image_ptr again(coff_create(5, (tmp.path + "\\out\\deep\\").c_str()));
    ASSERT_TRUE(again);
    EXPECT_EQ(img->dest_dir, again->dest_dir);
    // The 5 optional-header bytes asked for take up 8, so the header is 20 + 8 = 28 bytes.
    EXPECT_EQ(28, again->header_size);
    EXPECT_EQ(8, le16_get(again->header.data() + 16));   // f_opthdr, rounded up
    // Byte 16 is the low byte of the little-endian f_opthdr. All the others, the 8 optional bytes
    // included, have to start as zero.
    for (int i = 0; i < 28; i++)
        EXPECT_EQ(i == 16 ? 8 : 0, again->header[i]) << i;

    // A forward slash ends in one too: the backslash is still appended.
    image_ptr slash(coff_create(0, (tmp.path + "/fwd/").c_str()));
    ASSERT_TRUE(slash);
    EXPECT_EQ(tmp.path + "/fwd/\\", slash->dest_dir);
    EXPECT_TRUE(is_dir(tmp.path + "/fwd"));
}

TEST(coff_create, fails_only_on_a_missing_level)
{
    scratch_dir tmp("coff");
    // A drive prefix is plain text here: "Q:" isn't a directory, so "Q:\out" can't be made.
    std::string cwd = std::filesystem::current_path();
    // The relative paths below resolve against the working directory, which belongs to the whole
    // process. Use only EXPECT until it is put back: a failing ASSERT would return from the test
    // and leave the process in the scratch directory.
    std::filesystem::current_path(tmp.path);
    EXPECT_EQ(nullptr, coff_create(0, "Q:\\out"));
    EXPECT_FALSE(std::filesystem::exists("Q:"));
    EXPECT_EQ(nullptr, coff_create(0, ""));
    image_ptr rel(coff_create(0, "rel\\sub"));
    EXPECT_TRUE(rel);
    EXPECT_TRUE(is_dir("rel/sub"));
    std::filesystem::current_path(cwd);

    // A level the walk lets pass but that isn't a directory in the end (a file in the
    // way, a parent that refuses) fails too: there is no destination to write into.
    std::ofstream(tmp.path + "/file") << "x";
    EXPECT_EQ(nullptr, coff_create(0, (tmp.path + "\\file").c_str()));
    // Root may write whatever the mode bits say, so a refusing parent can only be shown as another
    // user.
    if (geteuid() != 0) {
        std::filesystem::create_directory(tmp.path + "/ro");
        chmod((tmp.path + "/ro").c_str(), 0555);
        EXPECT_EQ(nullptr, coff_create(0, (tmp.path + "\\ro\\sub").c_str()));
        // The directory is already there, so nothing has to be made and its missing write
        // permission doesn't matter at this point.
        EXPECT_TRUE(image_ptr(coff_create(0, (tmp.path + "\\ro").c_str())));
        chmod((tmp.path + "/ro").c_str(), 0755);
    }

    // Two ways past the limit: 4096 characters without a separator, and 4095 followed by two
    // backslashes, 4097 in all.
    std::string longest(4095, 'a');
    std::string too_long(4096, 'a');
    EXPECT_EQ(nullptr, coff_create(0, too_long.c_str()));
    EXPECT_EQ(nullptr, coff_create(0, (longest + "\\\\").c_str()));
}

TEST(coff_names, inline_below_width_else_string_table)
{
    scratch_dir tmp("coff");
    image_ptr img(coff_create(0, tmp.path.c_str()));
    ASSERT_TRUE(img);
    struct name_case {
        const char* name;
        int width;
        // What coff_set_name returns: 2 for a name stored in the field, 1 for one put into the
        // string table, 0 for one it refuses.
        int result;
        uint32_t offset;            // for the string table
    };
    // A name stays inline up to width - 2 characters: 6 of 8, or 12 of 14. One character more
    // sends it to the string table. The order of the cases matters, since they share one image and
    // the offsets add up with each terminator: 7 + 1 = 8, then 8 + 9 = 17, then 17 + 14 = 31.
    const name_case cases[] = {
        {"abcdef", 8, 2, 0},
        {"abcdefg", 8, 1, 0},       // first long name: offset 0, no length word
        {"", 8, 2, 0},
        {"abcdefgh", 8, 1, 8},
        {"file_name_12", 14, 2, 0},
        {"file_name_13c", 14, 1, 17},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t field[14];
        // The filler makes the zero padding after a short name visible; a field cleared beforehand
        // would hide bytes that were never written.
        memset(field, 0xAA, sizeof field);
        ASSERT_EQ(c.result, coff_set_name(img.get(), field, c.width, c.name));
        if (c.result == 2) {
            EXPECT_EQ(0, memcmp(field, c.name, strlen(c.name)));
            for (int i = int(strlen(c.name)); i < c.width; i++)
                EXPECT_EQ(0, field[i]);
        } else {
            // Four zero bytes mark a name kept in the string table, and the next four hold its
            // offset.
            EXPECT_EQ(0u, le32_get(field));
            EXPECT_EQ(c.offset, le32_get(field + 4));
            EXPECT_STREQ(c.name,
                         reinterpret_cast<const char*>(dyn_at(&img->string_table, c.offset)));
        }
    }
    EXPECT_EQ(31u, dyn_count(&img->string_table));
    // A refused name must add nothing to the string table, so the count stays at 31.
    std::string huge(65535, 'n');
    uint8_t field[8];
    EXPECT_EQ(0, coff_set_name(img.get(), field, 8, huge.c_str()));
    EXPECT_EQ(31u, dyn_count(&img->string_table));
}

TEST(coff_tables, lines_fixups_symbols_and_copied_files)
{
    scratch_dir tmp("coff");
    image_ptr img(coff_create(0, tmp.path.c_str()));
    ASSERT_TRUE(img);

    EXPECT_EQ(0, coff_last_line(img.get()));
    EXPECT_TRUE(coff_add_line(img.get(), 0, 7));
    EXPECT_TRUE(coff_add_line(img.get(), 3, 0x10));
    EXPECT_TRUE(coff_add_line(img.get(), 3, 0x10));     // same line, same value: one entry
    EXPECT_TRUE(coff_add_line(img.get(), 3, 0x12));     // same line, other value: two
    EXPECT_EQ(3u, coff_line_count(img.get()));
    EXPECT_EQ(3, coff_last_line(img.get()));

    // A symbol stays in place while nine auxiliary entries follow it.
    coff_symbol* sym = coff_new_symbol(img.get());
    ASSERT_NE(nullptr, sym);
    for (int i = 0; i < 9; i++)
        ASSERT_NE(nullptr, coff_new_aux(img.get()));
    EXPECT_EQ(sym, coff_symbol_at(img.get(), 0));
    // Auxiliary entries take up indices in the same table: 1 + 9 = 10 entries, so 9 is the last
    // valid index and 10 gives nullptr.
    EXPECT_EQ(10u, coff_symbol_count(img.get()));
    EXPECT_EQ(nullptr, coff_symbol_at(img.get(), 10));

    // Adding a fixup returns the new number of fixups, but coff_fixup_symbol counts from 0: the
    // second one, for entry 9, is found at index 1.
    EXPECT_EQ(1u, coff_add_line_fixup(img.get(), 4));
    EXPECT_EQ(2u, coff_add_line_fixup(img.get(), 9));
    EXPECT_EQ(coff_symbol_at(img.get(), 9), coff_fixup_symbol(img.get(), 1));
    EXPECT_EQ(nullptr, coff_fixup_symbol(img.get(), 2));

    EXPECT_EQ(COPIED_ADDED, coff_add_copied_file(img.get(), "a.c"));
    // Names are compared with their case, so "A.c" is a different file from "a.c".
    EXPECT_EQ(COPIED_ADDED, coff_add_copied_file(img.get(), "A.c"));
    EXPECT_EQ(COPIED_PRESENT, coff_add_copied_file(img.get(), "a.c"));

    EXPECT_EQ(0u, coff_symbol_count(nullptr));
    EXPECT_EQ(nullptr, coff_new_symbol(nullptr));
    EXPECT_FALSE(coff_add_line(nullptr, 1, 1));
}

TEST(coff_write, layout_field_by_field)
{
    scratch_dir tmp("coff");
    image_ptr img(coff_create(0, tmp.path.c_str()));
    ASSERT_TRUE(img);
    add(img.get(), ".text", {1, 2, 3, 4, 5}, SECTION_TEXT, 0x2345);
    add(img.get(), ".rodata", {6, 7, 8}, SECTION_DATA, 0x100);   // long name
    add(img.get(), ".empty", {}, SECTION_DATA);
    // The section gets real bytes so that the raw data below can show they are not written.
    add(img.get(), ".bss", {9, 9, 9, 9}, SECTION_BSS, 0x200);
    add(img.get(), ".data", {10, 11}, SECTION_DATA, 0x300);

    coff_add_line(img.get(), 0, 2);
    coff_add_line(img.get(), 5, 0x1000);
    coff_symbol* fn = coff_new_symbol(img.get());
    coff_set_name(img.get(), fn->n_name, 8, "function");
    le32_put(fn->n_value, 0x1000);
    // Has to match the number of auxiliary entries added after the symbol, because a reader steps
    // over them by this count.
    fn->n_numaux = 1;
    uint8_t* aux = coff_new_aux(img.get());
    le32_put(aux + 8, 1);                                   // line-number index
    // The 1 here is the auxiliary entry's index in the symbol table, not the line index stored in
    // it just above, which happens to be 1 too.
    coff_add_line_fixup(img.get(), 1);

    uint32_t written = coff_write(img.get(), "out.o");
    std::vector<uint8_t> bytes = read_bytes(tmp.path + "/out.o");
    ASSERT_EQ(bytes.size(), written);

    // 20 + 5 * 40 = 220 = R0; T = 5 + 3 + 0 + 2 = 10, W = 12; L0 = 232; symbols at 244.
    ASSERT_EQ(220u + 12 + 12 + 36 + 17, bytes.size());
    coff_file f = parsed_coff(bytes);
    // The symbols follow two 6-byte line entries: 232 + 2 * 6 = 244. The count of 2 includes the
    // auxiliary entry.
    expect_coff_header(f, 5, 244, 2, 0x00F3);

    struct header_case {
        const char* name;
        uint32_t paddr, size, scnptr, lnnoptr;
        uint16_t nlnno;
        uint32_t flags;
    };
    // The text header carries the total T = 10 instead of its own 5 bytes. The other sections come
    // out as SECTION_BSS with no size or pointer, even those added as SECTION_DATA whose bytes are
    // in the raw block.
    const header_case headers[] = {
        {".text", 0x2345, 10, 220, 232, 2, SECTION_TEXT},
        {".rodata", 0x100, 0, 0, 0, 0, SECTION_BSS},        // the first long name
        {".empty", 0, 0, 0, 0, 0, SECTION_BSS},
        {".bss", 0x200, 0, 0, 0, 0, SECTION_BSS},
        {".data", 0x300, 0, 0, 0, 0, SECTION_BSS},
    };
    ASSERT_EQ(5u, f.sections.size());
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        const header_case& c = headers[i];
        const coff_read_section& h = f.sections[i];
        EXPECT_EQ(c.name, h.name);
        EXPECT_EQ(c.paddr, h.paddr);
        EXPECT_EQ(c.paddr, h.vaddr);
        EXPECT_EQ(c.size, h.size);
        EXPECT_EQ(c.scnptr, h.scnptr);
        EXPECT_EQ(0u, h.relptr);
        EXPECT_EQ(c.lnnoptr, h.lnnoptr);
        EXPECT_EQ(0, h.nreloc);
        EXPECT_EQ(c.nlnno, h.nlnno);
        EXPECT_EQ(c.flags, h.flags);
    }

    // The contents follow one another without gaps in the order they were added; the four 9s of
    // ".bss" are absent.
    const std::vector<uint8_t> raw = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11};
    EXPECT_EQ(raw, f.raw);
    // The raw data ends at 220 + 10 = 230, and two filler bytes bring the line entries to 232.
    EXPECT_EQ(0xFF, bytes[230]);                            // padding
    EXPECT_EQ(0xFF, bytes[231]);
    ASSERT_EQ(2u, f.lines.size());
    EXPECT_EQ(2u, f.lines[0].addr);
    EXPECT_EQ(0, f.lines[0].lnno);
    EXPECT_EQ(0x1000u, f.lines[1].addr);
    EXPECT_EQ(5, f.lines[1].lnno);
    const uint8_t* sym = f.entries[0].data();
    EXPECT_EQ(0u, coff_get32(sym));                          // "function" is long
    EXPECT_EQ("function", coff_field_name(f, sym, 8));
    EXPECT_EQ(0x1000u, coff_get32(sym + 8));
    EXPECT_EQ(1, sym[17]);
    // Line index 1 has become a file offset, one 6-byte entry past L0: 238.
    EXPECT_EQ(232u + 6, coff_get32(f.entries[1].data() + 8));   // fixed-up x_lnnoptr
    // The explicit length keeps the inner terminator and the literal's own: 8 + 9 = 17 bytes. No
    // length word stands before them.
    const std::string strings(".rodata\0function", 17);
    EXPECT_EQ(strings, std::string(f.strings.begin(), f.strings.end()));
}

TEST(coff_write, flags_and_padding_follow_the_contents)
{
    struct layout_case {
        const char* what;
        std::vector<uint32_t> sizes;     // text sections
        uint32_t lines;
        bool symbols;
        uint16_t flags;
        uint32_t pad;
    };
    // Starting from 0xFF, having lines clears 0x04 and having symbols clears 0x08, so both
    // together give 0xF3. The padding fills the raw data up to a multiple of 4: 5 bytes need 3, 7
    // need 1, and 32771 need 1.
    const layout_case cases[] = {
        {"5 bytes, no lines, no symbols", {5}, 0, false, 0x00FF, 3},
        {"8 bytes, lines only", {3, 5}, 1, false, 0x00FB, 0},
        {"7 bytes, symbols only", {7}, 0, true, 0x00F7, 1},
        {"empty text", {0}, 1, true, 0x00F3, 0},
        {"larger than one piece", {0x4000 * 2 + 3}, 0, false, 0x00FF, 1},
        // The section's 16-bit count stops at 65535; every line is written and pointed to.
        {"65535 lines", {4}, 0xFFFF, true, 0x00F3, 0},
        {"65536 lines", {4}, 0x10000, true, 0x00F3, 0},
        {"65537 lines", {4}, 0x10001, false, 0x00FB, 0},
    };
    for (const layout_case& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir tmp("coff");
        image_ptr img(coff_create(0, tmp.path.c_str()));
        std::vector<uint8_t> expected_raw;
        for (uint32_t size : c.sizes) {
            std::vector<uint8_t> bytes(size);
            // The pattern is shifted by the bytes already added, so a second section starts with a
            // different value and swapped sections would be noticed.
            for (uint32_t i = 0; i < size; i++)
                bytes[i] = uint8_t(i * 7 + expected_raw.size());
            add(img.get(), "t", bytes, SECTION_TEXT);
            expected_raw.insert(expected_raw.end(), bytes.begin(), bytes.end());
        }
        // Every entry has line number 1 but its own value. With equal values coff_add_line would
        // drop the repeats and the count would be wrong.
        for (uint32_t i = 0; i < c.lines; i++)
            coff_add_line(img.get(), 1, i);
        if (c.symbols)
            coff_new_symbol(img.get());
        uint32_t written = coff_write(img.get(), "o");
        std::vector<uint8_t> f = read_bytes(tmp.path + "/o");
        ASSERT_EQ(f.size(), written);
        uint32_t r0 = 20 + 40 * uint32_t(c.sizes.size());
        uint32_t l0 = r0 + uint32_t(expected_raw.size()) + c.pad;
        ASSERT_EQ(l0 + 6 * c.lines + (c.symbols ? 18 : 0), f.size());
        coff_file got = parsed_coff(f);
        EXPECT_EQ(c.flags, got.flags);
        EXPECT_EQ(c.symbols ? l0 + 6 * c.lines : 0u, got.symptr);
        EXPECT_EQ(c.symbols ? 1u : 0u, got.nsyms);
        // Each header points to its own bytes although all of them give the total size. For {3,
        // 5}, R0 is 20 + 2 * 40 = 100, so the pointers are 100 and 103 and both sizes are 8.
        uint32_t scnptr = r0;
        ASSERT_EQ(c.sizes.size(), got.sections.size());
        for (size_t i = 0; i < c.sizes.size(); i++) {
            const coff_read_section& h = got.sections[i];
            EXPECT_EQ(uint32_t(expected_raw.size()), h.size);   // T, every text
            EXPECT_EQ(scnptr, h.scnptr);
            EXPECT_EQ(c.lines ? l0 : 0u, h.lnnoptr);
            EXPECT_EQ(std::min(c.lines, 0xFFFFu), h.nlnno);
            scnptr += c.sizes[i];
        }
        EXPECT_EQ(expected_raw, got.raw);
        EXPECT_EQ(no_violations, coff_check(f));        // the padding bytes among others
        ASSERT_EQ(c.lines, got.lines.size());
        if (c.lines > 1) {              // the last of them, {value, number}
            EXPECT_EQ(c.lines - 1, got.lines.back().addr);
        }
    }
}

TEST(coff_write, failures_give_zero)
{
    scratch_dir tmp("coff");
    image_ptr img(coff_create(0, tmp.path.c_str()));
    EXPECT_EQ(0u, coff_write(img.get(), "none.o"));     // no sections: nothing is left
    EXPECT_FALSE(std::filesystem::exists(tmp.path + "/none.o"));

    add(img.get(), ".text", {1}, SECTION_TEXT);
    // Only coff_create makes directories; a missing one in the output name makes the write fail.
    EXPECT_EQ(0u, coff_write(img.get(), "missing\\out.o"));   // directory isn't there
    EXPECT_EQ(0u, coff_write(img.get(), std::string(8192, 'n').c_str()));
    EXPECT_EQ(0u, coff_write(nullptr, "x"));

    // Three full pieces of 0x4000 bytes and a last one of a single byte.
    std::vector<uint8_t> big(0x4000 * 3 + 1, 0x5A);
    EXPECT_EQ(0u, write_chunked(-1, big.data(), 0));         // nothing to write
    EXPECT_EQ(0u, write_chunked(-1, big.data(), 1));         // every piece short
    int fd = host_open_write(tmp.path + "/chunks");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(uint32_t(big.size()), write_chunked(fd, big.data(), uint32_t(big.size())));
    close(fd);
    EXPECT_EQ(big, read_bytes(tmp.path + "/chunks"));

    // An existing output is replaced.
    std::ofstream(tmp.path + "/again.o") << std::string(100, 'x');
    // 20 + 40 + 1 byte of text + 3 of padding = 64. The old file was longer, so leftovers from it
    // would show in the size.
    EXPECT_EQ(64u, coff_write(img.get(), "again.o"));
    EXPECT_EQ(64u, read_bytes(tmp.path + "/again.o").size());
    // The failed writes above must not leave files behind either.
    EXPECT_EQ((std::vector<std::string>{"again.o", "chunks"}), dir_names(tmp.path));
}

TEST(coff_add_section, copies_bytes_and_refuses_without_change)
{
    scratch_dir tmp("coff");
    image_ptr img(coff_create(0, tmp.path.c_str()));
    const uint8_t bytes[] = {1, 2, 3};
    coff_section_header* h = coff_add_section(img.get(), ".text", bytes, 3);
    ASSERT_NE(nullptr, h);
    EXPECT_EQ(3u, le32_get(h->s_size));
    EXPECT_EQ(0, memcmp(coff_section_at(img.get(), 0)->data, bytes, 3));
    // Compares the pointers, not the contents: the image holds its own copy, so the caller's
    // buffer needn't outlive the call.
    EXPECT_NE(bytes, coff_section_at(img.get(), 0)->data);
    ASSERT_NE(nullptr, coff_add_section(img.get(), ".bss", nullptr, 0));   // empty is normal

    std::string huge(65535, 'n');
    EXPECT_EQ(nullptr, coff_add_section(img.get(), huge.c_str(), bytes, 3));
    // Sets the running total so that 3 more bytes pass the 32-bit limit by one, without needing
    // gigabytes of data.
    img->section_bytes = UINT32_MAX - 2;
    // This name is too long for its field, so the empty string table checked below shows that a
    // section refused for its size leaves no name behind.
    EXPECT_EQ(nullptr, coff_add_section(img.get(), ".long_name", bytes, 3));
    EXPECT_EQ(2u, coff_section_count(img.get()));
    EXPECT_EQ(0u, dyn_count(&img->string_table));
}
