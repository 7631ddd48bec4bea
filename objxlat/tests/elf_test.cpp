// The ELF reader: every acceptance rule on a small damaged fixture, and the accessors'
// bounds on the edges of their ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "bytes.h"
#include "elf.h"
#include "elf_builder.h"
#include "harness.h"

namespace {

// Builds small ELF images in memory, from a text description or by adding sections in code, and
// checks which ones elf_accept takes and what the accessors return for them. Damage the builder
// isn't asked for is patched into the finished bytes, since field positions are known only after
// the build. The accessors are mostly tried on images already accepted, at the last valid index or
// offset, just past it, and at values that would wrap in 32 bits. Loading and releasing sections
// go through real files in scratch directories, and the result is compared byte for byte with the
// image written. The sections are numbered from 1 in the order described, because header 0 is the
// null section.
const char* const plain = R"ELF(
    section .text PROGBITS AX addr=0x12345 bytes=90,90,c3
    section .data PROGBITS WA addr=0x2000 bytes=01,02
    section .bss  NOBITS   WA addr=0x3000 size=16
)ELF";

// The size handed over is exactly the vector's, so a check that is off by one byte has no slack to
// hide in.
bool accepted(const std::vector<uint8_t>& img) { return elf_accept(img.data(), uint32_t(img.size())); }

}  // namespace

TEST(elf_accept, acceptance_rules)
{
    struct accept_case {
        const char* what;
        const char* text;
        bool ok;
    };
    // The ELF header takes 52 bytes, so the first section's bytes start at 0x34. Four bytes of
    // .text fill 0x34 to 0x37: a section placed at 0x36 shares two of them and is refused, while
    // one at 0x38 only touches and is accepted. The overlap rule concerns allocated sections; a
    // .bss is exempt from it, but an executable NOBITS section isn't, although either may lie past
    // the end of the file. A .bss at 0xFFFFFFF0 with size 16 ends at exactly 2^32, which would
    // wrap to 0.
    const accept_case cases[] = {
        {"plain sections", plain, true},
        {"stabs and symbols", R"ELF(
            section .text PROGBITS AX bytes=90
            stab "a.c" SO
            symbol main shndx=1
        )ELF", true},
        {"no sections", "header shnum=0", false},
        {"two .stab sections", R"ELF(
            stab "a.c" SO
            section .stab PROGBITS - entsize=12
        )ELF", false},
        {"two symbol tables", R"ELF(
            symbol a
            section .other SYMTAB - entsize=16
        )ELF", false},
        {"a symbol table named .stab beside one .stab", R"ELF(
            stab "a.c" SO
            section .stab SYMTAB - entsize=16
        )ELF", true},
        {"section-name table named .stabstr", "shstrtab name=.stabstr", false},
        {"section-name table without final NUL", "shstrtab extra=78", false},
        {"empty section-name table", "shstrtab empty", false},
        {"name offset past the section-name table", R"ELF(
            section .text PROGBITS AX bytes=90 name_offset=0x1000
        )ELF", false},
        {"name offset at the table's last byte", R"ELF(
            section .text PROGBITS AX bytes=90 name_offset=6
        )ELF", true},
        {".bss range past the end of the file", R"ELF(
            section .bss NOBITS WA size=16 offset=0xFFFFFFF0
        )ELF", true},
        {"executable NOBITS past the end of the file", R"ELF(
            section .init_x NOBITS AX size=0x100000
        )ELF", true},
        {".bss over the bytes of .data", R"ELF(
            section .data PROGBITS WA bytes=01,02,03,04
            section .bss  NOBITS   WA size=4 offset=0x34
        )ELF", true},
        {"two allocated sections sharing bytes", R"ELF(
            section .text PROGBITS AX bytes=01,02,03,04
            section .data PROGBITS WA bytes=05,06,07,08 offset=0x36
        )ELF", false},
        {"an executable NOBITS over the bytes of .text", R"ELF(
            section .text   PROGBITS AX bytes=01,02,03,04
            section .init_x NOBITS   AX size=2 offset=0x34
        )ELF", false},
        {"a non-allocated section over .text", R"ELF(
            section .text    PROGBITS AX bytes=01,02,03,04
            section .comment PROGBITS -  bytes=01 offset=0x34
        )ELF", true},
        {"sections that touch", R"ELF(
            section .text PROGBITS AX bytes=01,02,03,04
            section .data PROGBITS WA bytes=05 offset=0x38 align=1
            section .rodata PROGBITS A bytes=06 align=1
        )ELF", true},
        {".bss range within the file", R"ELF(
            section .bss NOBITS WA size=16 offset=0
        )ELF", true},
        {"data range past the end", "section .data PROGBITS WA bytes=1 size=0x100000", false},
        {"headers shorter than 40 bytes", "header shentsize=39", false},
        {"header table past the end", "header shoff=0xFFFFFFF8", false},
        {"name table index past the headers", "header shstrndx=9", false},
        {"name table index is a non-string section", "section .text PROGBITS AX bytes=90\nheader shstrndx=1", false},
    };
    // The trace carries the description into a failure message, as the EXPECT line is the same for
    // the whole table.
    for (const accept_case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.ok, accepted(elf_fixture(c.text)));
    }
}

TEST(elf_accept, texts_named_by_many_entries)
{
    // One text of 100,000 bytes named by the first stab or symbol and then by `more`
    // entries besides: a linker shares a text among a few entries, but dozens naming one
    // long text stand for more than the file holds many times over.
    auto sharing = [](bool symbols, uint32_t more) {
        eb_image d;
        eb_add_section(d, ".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, {0x90});
        const std::string text(100000, 'x');
        if (!symbols) {
            // Only the first stab brings a text. The others are given string offset 1, where that
            // text starts after the string table's leading NUL, so the file grows by 12 bytes an
            // entry and not by another 100,000.
            std::vector<eb_stab> stabs = {eb_stab_of(text.c_str(), 0x20)};
            for (uint32_t i = 0; i < more; i++) {
                stabs.push_back(eb_stab_of("", 0x20));
                stabs.back().strx = 1;
            }
            eb_add_stabs(d, stabs);
            return eb_build(d);
        }
        // The symbols after the first are built without a name and redirected once the image
        // exists.
        std::vector<eb_symbol> named(more + 1);
        named[0].name = text;
        uint32_t table = eb_add_symtab(d, named);
        std::vector<uint8_t> img = eb_build(d);
        // Byte 16 of a section header is sh_offset, so this is where the symbol table's entries
        // begin in the file.
        uint32_t at = le32_get(img.data() + eb_shdr_offset(img, table) + 16);
        // Entries are 16 bytes with st_name first. Entry 0 is the null symbol and entry 1 holds
        // the long name, so copying starts at 2; with 10 more, entries 2 to 11 are patched, from
        // at + 32 to at + 176.
        for (uint32_t i = 2; i < more + 2; i++)
            eb_patch32(img, at + 16 * i, le32_get(img.data() + at + 16));
        return img;
    };
    for (bool symbols : {false, true}) {
        SCOPED_TRACE(symbols ? "symbols" : "stabs");
        // With 10 more, 11 entries stand for 1,100,000 bytes of text in a file of little over
        // 100,000, which is still accepted. With 30 more it is 3,100,000, which is refused. The
        // limit lies somewhere between, so a change to it within that span doesn't show here.
        EXPECT_TRUE(accepted(sharing(symbols, 10)));
        EXPECT_FALSE(accepted(sharing(symbols, 30)));
    }
}

TEST(elf_accept, header_size_and_stride)
{
    std::vector<uint8_t> img = elf_fixture(plain);
    // One byte less than the 52-byte ELF header. The accessors must notice this themselves,
    // without relying on an earlier elf_accept.
    EXPECT_FALSE(elf_accept(img.data(), 51));
    EXPECT_EQ(nullptr, elf_header_of(img.data(), 51));
    EXPECT_EQ(0, elf_section_count(img.data(), 51));
    EXPECT_EQ(0, elf_section_count(nullptr, 100));

    // A wider stride than 40 bytes is followed.
    eb_image wide = eb_parse(plain);
    // With this stride header 2 starts 96 bytes into the table; a reader that assumed 40 would
    // look at byte 80, inside header 1.
    wide.shentsize = 48;
    img = eb_build(wide);
    ASSERT_TRUE(accepted(img));
    char name[ELF_NAME_BUFFER];
    ASSERT_NE(nullptr, elf_section_info(img.data(), uint32_t(img.size()), 2, name, nullptr, nullptr));
    EXPECT_STREQ(".data", name);

    // The last header must fit whole, stride included.
    img = elf_fixture(plain);
    // One byte is missing from the end of the file and the image must be refused, though its ELF
    // header is intact.
    EXPECT_FALSE(elf_accept(img.data(), uint32_t(img.size() - 1)));
}

TEST(elf_section_info, allocated_sections_with_address_and_kind)
{
    std::vector<uint8_t> img = elf_fixture(R"ELF(
        section .text PROGBITS AX addr=0x12345 bytes=90,90,c3
        section .data PROGBITS WA addr=0x2000 bytes=01,02
        section .bss  NOBITS   WA addr=0x3000 size=16
        stab "a.c" SO
        section .ro PROGBITS A addr=0xFFFF bytes=05
    )ELF");
    const uint8_t* f = img.data();
    uint32_t size = uint32_t(img.size());
    ASSERT_TRUE(elf_accept(f, size));
    struct info_case {
        uint32_t index;
        const char* name;       // nullptr: no info
        uint16_t address;
        uint8_t kind;
    };
    // Addresses keep their low 16 bits, so 0x12345 becomes 0x2345. The kinds equal the ELF flag
    // bits (write 1, allocate 2, execute 4) plus 8 for PROGBITS: .text is 8 + 4 + 2 = 14, .data 8
    // + 2 + 1 = 11, .bss 2 + 1 = 3 and .ro 8 + 2 = 10.
    const info_case cases[] = {
        {0, nullptr, 0, 0},     // the null section isn't allocated
        {1, ".text", 0x2345, 14},
        {2, ".data", 0x2000, 11},
        {3, ".bss", 0x3000, 3},
        {4, nullptr, 0, 0},     // .stab
        {5, nullptr, 0, 0},     // .stabstr
        {6, ".ro", 0xFFFF, 10},
        {7, nullptr, 0, 0},     // section-name table
        {8, nullptr, 0, 0},     // past e_shnum
    };
    for (const info_case& c : cases) {
        SCOPED_TRACE(c.index);
        // The starting values differ from every expected result, so an output that was never
        // written fails the comparison.
        char name[ELF_NAME_BUFFER] = "unset";
        uint16_t address = 1;
        uint8_t kind = 1;
        const elf_shdr* sh = elf_section_info(f, size, c.index, name, &address, &kind);
        if (!c.name) {
            EXPECT_EQ(nullptr, sh);
            continue;
        }
        ASSERT_NE(nullptr, sh);
        // The result points at the header inside the image, not at a copy, so it lives only as
        // long as the image does.
        EXPECT_EQ(elf_section_header(f, size, c.index), sh);
        EXPECT_STREQ(c.name, name);
        EXPECT_EQ(c.address, address);
        EXPECT_EQ(c.kind, kind);
    }
    EXPECT_EQ(nullptr, elf_section_info(f, 51, 1, nullptr, nullptr, nullptr));
}

TEST(elf_section_info, name_must_fit_the_buffer)
{
    // The buffer must also hold the final NUL, so ELF_NAME_BUFFER - 1 characters is the longest
    // name that fits.
    for (size_t len : {size_t(ELF_NAME_BUFFER - 1), size_t(ELF_NAME_BUFFER)}) {
        SCOPED_TRACE(len);
        eb_image d;
        eb_add_section(d, std::string(len, 'n'), SHT_PROGBITS, SHF_ALLOC, 0, {1});
        std::vector<uint8_t> img = eb_build(d);
        // A name too long for the buffer doesn't make the file unacceptable; only elf_section_info
        // turns that section down.
        ASSERT_TRUE(accepted(img));
        std::vector<char> name(ELF_NAME_BUFFER + 16, 'x');
        const elf_shdr* sh =
            elf_section_info(img.data(), uint32_t(img.size()), 1, name.data(), nullptr, nullptr);
        if (len < size_t(ELF_NAME_BUFFER)) {
            ASSERT_NE(nullptr, sh);
            EXPECT_EQ(len, strlen(name.data()));
        } else {
            EXPECT_EQ(nullptr, sh);
            // On refusal the caller's buffer is left alone, with no truncated name in it.
            EXPECT_EQ('x', name[0]);
        }
    }
}

TEST(elf_access, strings_entries_and_data_stay_inside)
{
    eb_image d = eb_parse(R"ELF(
        section .text PROGBITS AX bytes=90,90,c3
        section .empty PROGBITS WA
        stab "main:F1" FUN desc=2 value=0x10
        stab "x:1" LSYM value=4
    )ELF");
    // The builder's list has no null section, so its element 2 is section 3 of the file. The extra
    // byte makes 2 * 12 + 1 = 25 bytes, and the incomplete third entry must not be served.
    d.sections[2].bytes.push_back(0xEE);        // .stab no longer a multiple of 12
    std::vector<uint8_t> img = eb_build(d);
    const uint8_t* f = img.data();
    uint32_t size = uint32_t(img.size());
    ASSERT_TRUE(elf_accept(f, size));

    const elf_shdr* stab = elf_section_header(f, size, 3);
    ASSERT_NE(nullptr, stab);
    // The sh_link field of .stab holds the index of the section with its strings.
    const elf_shdr* strs = elf_string_section(f, size, le32_get(stab->sh_link));
    ASSERT_NE(nullptr, strs);
    EXPECT_EQ(nullptr, elf_string_section(f, size, 1));      // .text doesn't end in NUL
    EXPECT_EQ(nullptr, elf_string_section(f, size, 2));      // empty

    // A stab is 12 bytes: the string offset at 0, the type at 4, the 16-bit desc at 6 and the
    // value at 8. FUN is type 0x24.
    const uint8_t* e0 = elf_entry(f, stab, 0);
    ASSERT_NE(nullptr, e0);
    EXPECT_EQ(0x24, e0[4]);
    EXPECT_EQ(2, le16_get(e0 + 6));
    EXPECT_STREQ("main:F1", elf_string(f, strs, le32_get(e0)));
    const uint8_t* e1 = elf_entry(f, stab, 1);
    ASSERT_EQ(e0 + 12, e1);
    EXPECT_STREQ("x:1", elf_string(f, strs, le32_get(e1)));
    EXPECT_EQ(nullptr, elf_entry(f, stab, 2));               // only 25 bytes: two entries
    // In 32 bits this index times 12 is 0xFFFFFFF4, which added to the section's offset would
    // point 12 bytes before the table.
    EXPECT_EQ(nullptr, elf_entry(f, stab, 0xFFFFFFFF));
    EXPECT_EQ(nullptr, elf_entry(f, nullptr, 0));

    // A string section ends in NUL, so its last byte is a valid empty string and the offset one
    // further is the first refused.
    uint32_t strsize = le32_get(strs->sh_size);
    EXPECT_STREQ("", elf_string(f, strs, strsize - 1));
    EXPECT_EQ(nullptr, elf_string(f, strs, strsize));
    EXPECT_EQ(nullptr, elf_string(f, strs, 0xFFFFFFFF));

    uint32_t count = 99;
    const uint8_t* text = elf_section_data(f, size, elf_section_header(f, size, 1), &count);
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(3u, count);
    EXPECT_EQ(0xC3, text[2]);
    // An empty section gives a pointer and a count of 0, so callers can tell it from a failure,
    // which gives nullptr.
    ASSERT_NE(nullptr, elf_section_data(f, size, elf_section_header(f, size, 2), &count));
    EXPECT_EQ(0u, count);

    // An entry size of 0 has no entries.
    std::vector<uint8_t> zero = img;
    // Byte 36 of a section header is sh_entsize. The patched copy goes straight to the accessor,
    // which must not divide by this 0.
    eb_patch_shdr(zero, 3, 36, 0);
    EXPECT_EQ(nullptr, elf_entry(zero.data(), elf_section_header(zero.data(), size, 3), 0));

    // Header index past the table, and an offset that would wrap.
    EXPECT_EQ(nullptr, elf_section_header(f, size, 0x10000000));
    std::vector<uint8_t> wrap = img;
    // Adding the 3 bytes of .text to this sh_offset gives 2 in 32 bits, which would pass for a
    // range inside the file.
    eb_patch_shdr(wrap, 1, 16, 0xFFFFFFFF);
    EXPECT_EQ(nullptr, elf_section_header(wrap.data(), size, 1));
}

TEST(elf_load, reads_and_accepts_whole_files)
{
    scratch_dir tmp("elf");
    const std::string& dir = tmp.path;
    std::vector<uint8_t> img = elf_fixture(plain);
    ASSERT_TRUE(eb_write_file(dir + "/good.o", img));
    ASSERT_TRUE(eb_write_file(dir + "/short.o", std::vector<uint8_t>(img.begin(), img.begin() + 51)));
    ASSERT_TRUE(eb_write_file(dir + "/bad.o", elf_fixture("shstrtab name=.stabstr")));

    std::unique_ptr<elf_file> elf = elf_load((dir + "/good.o").c_str());
    ASSERT_TRUE(elf);
    EXPECT_EQ(img, std::vector<uint8_t>(elf->data(), elf->data() + elf->size()));
    EXPECT_EQ(nullptr, elf_load((dir + "/short.o").c_str()));
    // The content is the one acceptance_rules refuses for its section-name table, so loading must
    // apply the same rules as elf_accept.
    EXPECT_EQ(nullptr, elf_load((dir + "/bad.o").c_str()));
    EXPECT_EQ(nullptr, elf_load((dir + "/missing.o").c_str()));
    // A directory can be opened on POSIX systems but not read as a file, so it has to end in
    // nullptr as well.
    EXPECT_EQ(nullptr, elf_load(dir.c_str()));
    EXPECT_EQ(nullptr, elf_load(nullptr));
}

TEST(elf_accept, damaged_files_never_read_outside)
{
    // Every prefix of a file with stabs and a symbol table, and every byte of it set to
    // 0xFF in turn: each is accepted or refused, and the accessors of an accepted one
    // stay inside its bytes (an exactly sized copy, so a stray read is caught).
    std::vector<uint8_t> good = elf_fixture(R"ELF(
        section .text PROGBITS AX addr=0x10 bytes=55,89,e5,c3
        section .bss  NOBITS   WA size=8
        stab "main:F1" FUN desc=2 value=0x10
        symbol main value=0x10 size=4 info=0x12 shndx=1
    )ELF");
    ASSERT_TRUE(accepted(good));
    // An ASSERT that fails in here returns from the lambda only, and the loop below goes on with
    // the next damaged image.
    auto probe = [](const std::vector<uint8_t>& img) {
        std::vector<uint8_t> copy(img);
        const uint8_t* f = copy.data();
        uint32_t size = uint32_t(copy.size());
        if (!elf_accept(f, size))
            return;
        char name[ELF_NAME_BUFFER];
        for (uint32_t i = 0; i < elf_section_count(f, size); i++) {
            elf_section_info(f, size, i, name, nullptr, nullptr);
            const elf_shdr* sh = elf_section_header(f, size, i);
            // Only a NOBITS section may lie past the end; nothing reads its bytes then.
            ASSERT_NE(nullptr, elf_section_header_any(f, size, i));
            if (!sh) {
                sh = elf_section_header_any(f, size, i);
                EXPECT_EQ(SHT_NOBITS, le32_get(sh->sh_type));
                EXPECT_EQ(nullptr, elf_section_data(f, size, sh, nullptr));
                continue;
            }
            uint32_t count = 0;
            const uint8_t* bytes = elf_section_data(f, size, sh, &count);
            ASSERT_NE(nullptr, bytes);
            // The volatile read keeps the compiler from dropping a load whose value is unused, so
            // each byte is really touched.
            for (uint32_t k = 0; k < count; k++)
                (void)*static_cast<const volatile uint8_t*>(bytes + k);
            // Any section is tried as a table here, whatever its type, because damage may turn one
            // kind into another. Stabs and ELF symbols both begin with a 32-bit string offset, so
            // one loop serves both; it ends when elf_entry returns nullptr, and strlen must meet a
            // NUL inside the string section.
            if (const elf_shdr* strs = elf_string_section(f, size, le32_get(sh->sh_link)))
                for (uint32_t j = 0; const uint8_t* e = elf_entry(f, sh, j); j++)
                    if (const char* text = elf_string(f, strs, le32_get(e)))
                        (void)strlen(text);
        }
    };
    // The prefixes run from the empty file to one byte short of the whole.
    for (size_t n = 0; n < good.size(); n++) {
        SCOPED_TRACE(n);
        probe(std::vector<uint8_t>(good.begin(), good.begin() + long(n)));
        std::vector<uint8_t> damaged = good;
        damaged[n] = 0xFF;
        probe(damaged);
    }
}

TEST(elf_release_section, gives_back_only_bytes_nothing_else_holds)
{
    // A .stab of several pages; after the release every other section (its names in
    // .stabstr too) reads as before, and the whole pages of .stab read as zeros.
    struct release_case {
        const char* what;
        bool released;
        void (*damage)(std::vector<uint8_t>& img, uint32_t stab_offset);
    };
    // Moving .bss there takes no bytes of the file, so it doesn't block the release. The table is
    // 2000 * 12 = 24,000 bytes long, so .text moved 8192 bytes into it really shares bytes, and
    // these must survive.
    const release_case cases[] = {
        {"nothing shares its bytes", true, [](std::vector<uint8_t>&, uint32_t) {}},
        {"a .bss placed on it", true,
         [](std::vector<uint8_t>& img, uint32_t at) { eb_patch_shdr(img, 2, 16, at); }},
        {".text placed on it", false,
         [](std::vector<uint8_t>& img, uint32_t at) { eb_patch_shdr(img, 1, 16, at + 8192); }},
    };
    const uint32_t page = uint32_t(sysconf(_SC_PAGESIZE));
    for (const release_case& c : cases) {
        SCOPED_TRACE(c.what);
        eb_image d;
        // Type 1 with flags 6 is PROGBITS, allocated and executable; type 8 with flags 3 below is
        // NOBITS, allocated and writable.
        eb_add_section(d, ".text", 1, 6, 0, { 0x90, 0xC3 });
        uint32_t bss = eb_add_section(d, ".bss", 8, 3, 0);
        // eb_add_section returns the header index, which is one more than the position in the
        // builder's list.
        d.sections[bss - 1].nobits_size = 64;
        uint32_t stab = eb_add_stabs(d, std::vector<eb_stab>(2000, eb_stab_of("count:G1", 0x20)));
        std::vector<uint8_t> img = eb_build(d);
        uint32_t stab_offset = le32_get(img.data() + eb_shdr_offset(img, stab) + 16);
        // This has to precede the write, as elf_load reads the headers from the file.
        c.damage(img, stab_offset);

        scratch_dir tmp("release");
        ASSERT_TRUE(eb_write_file(tmp.path + "/in.o", img));
        std::unique_ptr<elf_file> elf = elf_load((tmp.path + "/in.o").c_str());
        ASSERT_TRUE(elf);
        const elf_shdr* sh = elf_section_header(elf->data(), elf->size(), stab);
        ASSERT_TRUE(sh);
        bool released = elf_release_section(elf.get(), sh);
        // Under AddressSanitizer the bytes are heap memory and always kept.
        if (!c.released) {
            EXPECT_FALSE(released);
        }
        // The start is rounded up and the end down, because a partly covered page also holds bytes
        // of neighbours. With 4096-byte pages and a table at offset 56, first is 4096 and end is
        // 24,056 rounded down to 20,480; the bytes of .stab outside that range keep their values.
        uint32_t first = (stab_offset + page - 1) / page * page;
        uint32_t end = (stab_offset + 2000 * 12) / page * page;
        std::vector<uint8_t> expected = img;
        if (released) std::fill(expected.begin() + first, expected.begin() + end, 0);
        // The whole file is compared, so a release that reached into the headers or .stabstr would
        // show too.
        EXPECT_TRUE(expected == std::vector<uint8_t>(elf->data(), elf->data() + elf->size()));
    }
}
