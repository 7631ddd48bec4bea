// elf_builder.h: writes small ELF32 little-endian images for tests, from a struct
// description or from a few lines of text, with knobs for deliberate damage.
//
// Struct use:
//     eb_image d;
//     eb_add_section(d, ".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x100, {0x90, 0x90});
//     eb_add_stabs(d, {{"main:F1", 0x24, 0, 2, 0x100}}, "a.c");   // .stab + .stabstr
//     eb_add_symtab(d, {{"main", 0x100, 2, 0x12, 0, 1}});           // .symtab + .strtab
//     std::vector<uint8_t> img = eb_build(d);
//
// Section index = position in d.sections + 1 (index 0 is the null section); the
// section-name table comes last, after every section of d.sections.
//
// Text use (one item per line; '#' starts a comment; numbers decimal or 0x hex). Stab
// texts hold ")\"", so write the text as R"ELF( ... )ELF":
//     section .text PROGBITS AX addr=0x12345 bytes=90,90
//     section .bss  NOBITS   WA size=16 offset=0xFFFFFFF0
//     stabheader "a.c"                  (optional; prepends the usual header entry)
//     stab "main:F(0,1)" FUN desc=0 value=0x100 [other=N] [strx=N]
//     symbol main value=0x100 size=2 info=0x12 other=0 shndx=1
//     shstrtab name=.stabstr extra=78 empty
//     header shnum=0 shoff=N shentsize=N shstrndx=N
// Section types: NULL PROGBITS SYMTAB STRTAB NOBITS or a number; flags: W A X letters,
// "-" or a number. Section keys: addr size offset name_offset link info entsize align
// bytes (comma-separated hex bytes) text (quoted string, its bytes without a NUL).
// Stab types: the usual N_ names without the prefix (FUN SO SOL SLINE LSYM GSYM ...)
// or a number. The stab section pair goes where the first "stab" line is, the
// symbol table pair where the first "symbol" line is.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct eb_section {
    std::string name;
    uint32_t type = 1;                      // SHT_PROGBITS
    uint32_t flags = 0;
    uint32_t addr = 0;
    std::vector<uint8_t> bytes;             // file contents; unused for NOBITS (type 8)
    uint32_t nobits_size = 0;               // sh_size of a NOBITS section
    uint32_t link = 0, info = 0, entsize = 0, addralign = 4;
    // Damage: written instead of the computed field when set.
    std::optional<uint32_t> name_offset, offset, size;
};

struct eb_stab {
    std::string text;
    uint8_t type = 0;
    uint8_t other = 0;
    uint16_t desc = 0;
    uint32_t value = 0;
    std::optional<uint32_t> strx;           // string offset written instead of the text's
};

inline eb_stab eb_stab_of(const char* text, uint8_t type, uint16_t desc = 0, uint32_t value = 0)
{
    eb_stab e;
    e.text = text;
    e.type = type;
    e.desc = desc;
    e.value = value;
    return e;
}

struct eb_symbol {
    std::string name;
    uint32_t value = 0, size = 0;
    uint8_t info = 0, other = 0;
    uint16_t shndx = 0;
};

struct eb_image {
    std::vector<eb_section> sections;       // after the null section, in index order
    std::string shstrtab_name = ".shstrtab";
    std::vector<uint8_t> shstrtab_extra;    // appended after the names (e.g. a non-NUL byte)
    bool shstrtab_empty = false;            // the section-name table gets size 0
    uint16_t shentsize = 40;                // header stride; above 40 pads with zeros
    // Damage to the ELF header, written instead of the computed field when set.
    std::optional<uint32_t> e_shoff;
    std::optional<uint16_t> e_shentsize, e_shnum, e_shstrndx;
};

// Appends a section; gives its section index.
uint32_t eb_add_section(eb_image& d, const std::string& name, uint32_t type, uint32_t flags,
                        uint32_t addr, const std::vector<uint8_t>& bytes = {});
// Appends ".stab" (entsize 12) and ".stabstr" linked to it; gives the ".stab" index.
// With header_name set, the usual first entry is prepended: its text is the name,
// type 0, desc the count of the entries that follow, value the string section size.
uint32_t eb_add_stabs(eb_image& d, const std::vector<eb_stab>& entries,
                      const char* header_name = nullptr);
// Appends ".symtab" (entsize 16, a null symbol first) and ".strtab"; gives the ".symtab" index.
uint32_t eb_add_symtab(eb_image& d, const std::vector<eb_symbol>& symbols,
                       bool null_symbol = true);

std::vector<uint8_t> eb_build(const eb_image& d);
// Parses the text form (see above) and builds it; a malformed line throws
// std::invalid_argument naming the line.
eb_image eb_parse(const std::string& text);
std::vector<uint8_t> elf_fixture(const std::string& text);

// Raw field patches after building: offsets are those of the ELF32 records.
void eb_patch16(std::vector<uint8_t>& img, uint32_t at, uint16_t v);
void eb_patch32(std::vector<uint8_t>& img, uint32_t at, uint32_t v);
// File offset of section header `index` in a built image (from its e_shoff, e_shentsize).
uint32_t eb_shdr_offset(const std::vector<uint8_t>& img, uint32_t index);
void eb_patch_shdr(std::vector<uint8_t>& img, uint32_t index, uint32_t field_offset,
                   uint32_t v);

// Writes the image to path; false on failure.
bool eb_write_file(const std::string& path, const std::vector<uint8_t>& img);
