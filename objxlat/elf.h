// elf.h: the input ELF32 little-endian file, loaded whole, and bounds-checked access
// to its section headers, fixed-size entries, strings and section bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct elf_ehdr {                       // 52 bytes
    uint8_t e_ident[16], e_type[2], e_machine[2], e_version[4], e_entry[4], e_phoff[4],
        e_shoff[4], e_flags[4], e_ehsize[2], e_phentsize[2], e_phnum[2], e_shentsize[2],
        e_shnum[2], e_shstrndx[2];
};
static_assert(sizeof(elf_ehdr) == 52, "ELF32 header is 52 bytes");
static_assert(offsetof(elf_ehdr, e_shoff) == 32, "ELF32 header layout");

struct elf_shdr {                       // 40 bytes
    uint8_t sh_name[4], sh_type[4], sh_flags[4], sh_addr[4], sh_offset[4], sh_size[4],
        sh_link[4], sh_info[4], sh_addralign[4], sh_entsize[4];
};
static_assert(sizeof(elf_shdr) == 40, "ELF32 section header is 40 bytes");

struct elf_stab {                       // 12 bytes, one ".stab" entry
    uint8_t n_strx[4], n_type, n_other, n_desc[2], n_value[4];
};
static_assert(sizeof(elf_stab) == 12, "stab entry is 12 bytes");

struct elf_sym {                        // 16 bytes
    uint8_t st_name[4], st_value[4], st_size[4], st_info, st_other, st_shndx[2];
};
static_assert(sizeof(elf_sym) == 16, "ELF32 symbol is 16 bytes");

constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHF_WRITE = 1;
constexpr uint32_t SHF_ALLOC = 2;
constexpr uint32_t SHF_EXECINSTR = 4;
// elf_section_info's kind flags: the section's own SHF_WRITE, SHF_ALLOC and
// SHF_EXECINSTR bits, and this one for a section with contents (SHT_PROGBITS).
constexpr uint8_t ELF_KIND_CONTENTS = 8;
constexpr int ELF_NAME_BUFFER = 8192;   // section names are copied into this much

// The loaded bytes are a mapping of their own (except under AddressSanitizer, which
// then watches their bounds), so that pages nothing reads again can be given back.
struct elf_bytes_deleter {
    size_t length = 0;
    void operator()(uint8_t* p) const noexcept;
};

// The parts of a loaded file every reader after acceptance goes to, found once: the
// header, the section headers, the section-name table and the symbol table. Its
// accessors give what the (file, size) operations below give for the same bytes, from
// what was found instead of finding it again for every call; built over bytes that
// weren't accepted, they are as careful as those.
struct elf_view {
    const uint8_t* file = nullptr;
    uint32_t size = 0;
    const elf_ehdr* header = nullptr;      // nullptr: shorter than an ELF header
    uint16_t count = 0;                    // e_shnum
    const elf_shdr* names = nullptr;       // the section-name table, when a valid one
    const elf_shdr* symtab = nullptr;      // the last section of type SHT_SYMTAB
    // By index below count, as elf_section_header and elf_section_header_any give them.
    std::vector<const elf_shdr*> sections, described;
};

struct elf_file {
    std::unique_ptr<uint8_t[], elf_bytes_deleter> bytes;   // the whole file
    uint32_t length = 0;
    elf_view view;                         // built by elf_load once the file is accepted
    const uint8_t* data() const { return bytes.get(); }
    uint32_t size() const { return length; }
};

std::unique_ptr<elf_file> elf_load(const char* path);
elf_view elf_view_of(const uint8_t* file, uint32_t size);
// Gives the memory of section sh's bytes back, for a section nothing reads again: only
// where they are neither headers nor bytes of another section with contents. Reads of
// them find zeros afterwards. False when nothing was given back.
bool elf_release_section(elf_file* elf, const elf_shdr* sh);
// Acceptance rules of elf_load, applied to bytes already in memory.
bool elf_accept(const uint8_t* file, uint32_t size);
const elf_ehdr* elf_header_of(const uint8_t* file, uint32_t size);
uint16_t elf_section_count(const uint8_t* file, uint32_t size);
// The index-th section header, for the readers of the section's bytes: none when the
// header or the section's recorded range lies outside the file, whatever its type.
const elf_shdr* elf_section_header(const uint8_t* file, uint32_t size, uint32_t index);
// The same for what the header says of the section (name, type, flags, address, size):
// a SHT_NOBITS section has no bytes in the file, so its range isn't checked.
const elf_shdr* elf_section_header_any(const uint8_t* file, uint32_t size, uint32_t index);
// True when section sh's recorded range lies within size bytes.
bool elf_has_file_bytes(uint32_t size, const elf_shdr* sh);
const elf_shdr* elf_string_section(const uint8_t* file, uint32_t size, uint32_t index);
const char* elf_string(const uint8_t* file, const elf_shdr* strtab, uint32_t offset);
const uint8_t* elf_entry(const uint8_t* file, const elf_shdr* section, uint32_t index);
const uint8_t* elf_section_data(const uint8_t* file, uint32_t size, const elf_shdr* section,
                                uint32_t* count);
// The first section, in section-header order, whose name is name; nullptr when none is.
const elf_shdr* elf_find_section(const uint8_t* file, uint32_t size, const char* name);
// A section of fixed-size entries, at least min_entry bytes each and its size a whole
// number of them, whose sh_link names a valid string section: that section and the
// number of entries. False when it is not.
bool elf_entry_table(const uint8_t* file, uint32_t size, const elf_shdr* section,
                     uint32_t min_entry, const elf_shdr** strings, uint32_t* count);
// name_buffer holds ELF_NAME_BUFFER bytes.
const elf_shdr* elf_section_info(const uint8_t* file, uint32_t size, uint32_t index,
                                 char* name_buffer, uint16_t* address, uint8_t* kind_flags);

// The operations above on a view.
uint16_t elf_section_count(const elf_view& v);
const elf_shdr* elf_section_header(const elf_view& v, uint32_t index);
const elf_shdr* elf_section_header_any(const elf_view& v, uint32_t index);
bool elf_has_file_bytes(const elf_view& v, const elf_shdr* sh);
const elf_shdr* elf_string_section(const elf_view& v, uint32_t index);
const char* elf_string(const elf_view& v, const elf_shdr* strtab, uint32_t offset);
const uint8_t* elf_entry(const elf_view& v, const elf_shdr* section, uint32_t index);
const uint8_t* elf_section_data(const elf_view& v, const elf_shdr* section, uint32_t* count);
const elf_shdr* elf_find_section(const elf_view& v, const char* name);
bool elf_entry_table(const elf_view& v, const elf_shdr* section, uint32_t min_entry,
                     const elf_shdr** strings, uint32_t* count);
const elf_shdr* elf_section_info(const elf_view& v, uint32_t index, char* name_buffer,
                                 uint16_t* address, uint8_t* kind_flags);
