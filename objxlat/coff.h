// coff.h: the COFF image under construction and its writer. Every table holds its
// entries in their on-disk byte form, so writing is a few block writes.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bytes.h"
#include "dyn.h"

struct coff_file_header {               // 20 bytes
    uint8_t f_magic[2], f_nscns[2], f_timdat[4], f_symptr[4], f_nsyms[4], f_opthdr[2], f_flags[2];
};
static_assert(sizeof(coff_file_header) == 20, "COFF file header is 20 bytes");

struct coff_section_header {            // 40 bytes
    uint8_t s_name[8], s_paddr[4], s_vaddr[4], s_size[4], s_scnptr[4], s_relptr[4],
        s_lnnoptr[4], s_nreloc[2], s_nlnno[2], s_flags[4];
};
static_assert(sizeof(coff_section_header) == 40, "COFF section header is 40 bytes");

struct coff_line {                      // 6 bytes
    uint8_t l_addr[4];                  // function symbol index when l_lnno is 0, else address
    uint8_t l_lnno[2];
};
static_assert(sizeof(coff_line) == 6, "COFF line-number entry is 6 bytes");

struct coff_symbol {                    // 18 bytes; auxiliary entries share the size
    uint8_t n_name[8];                  // inline name, or 4 zero bytes + string-table offset
    uint8_t n_value[4], n_scnum[2], n_type[2];   // n_scnum is signed
    uint8_t n_sclass, n_numaux;
};
static_assert(sizeof(coff_symbol) == 18, "COFF symbol entry is 18 bytes");

constexpr int COFF_AUX_SIZE = 18;

// Auxiliary entries, one record per layout the converter writes; all share the
// symbol entry's 18 bytes. Bytes not named stay zero.
struct coff_aux_function {              // after a function symbol
    uint8_t x_tagndx[4], x_fsize[4];
    uint8_t x_lnnoptr[4];               // a line-number index until the writer makes it an offset
    uint8_t x_endndx[4], x_unused[2];
};
struct coff_aux_block {                 // after ".bf", ".bb", ".eb" and ".ef"
    uint8_t x_unused0[4], x_lnno[2], x_unused1[6];
    uint8_t x_endndx[4];                // ".bf" only: the next function's ".bf"
    uint8_t x_unused2[2];
};
struct coff_aux_tag {                   // a tag reference, an aggregate's tag and its ".eos"
    uint8_t x_tagndx[4];                // for the tag itself: the index after its ".eos" entry
    uint8_t x_unused0[2], x_size[2], x_unused1[10];
};
struct coff_aux_array {                 // after a symbol of array type
    uint8_t x_tagndx[4], x_unused0[2], x_size[2], x_dimen[4][2], x_unused1[2];
};
struct coff_aux_file {                  // after ".file"
    uint8_t x_fname[14], x_unused[4];
};
static_assert(sizeof(coff_aux_function) == 18 && offsetof(coff_aux_function, x_lnnoptr) == 8 &&
              offsetof(coff_aux_function, x_endndx) == 12, "function auxiliary entry layout");
static_assert(sizeof(coff_aux_block) == 18 && offsetof(coff_aux_block, x_lnno) == 4 &&
              offsetof(coff_aux_block, x_endndx) == 12, "block auxiliary entry layout");
static_assert(sizeof(coff_aux_tag) == 18 && offsetof(coff_aux_tag, x_size) == 6,
              "tag auxiliary entry layout");
static_assert(sizeof(coff_aux_array) == 18 && offsetof(coff_aux_array, x_size) == 6 &&
              offsetof(coff_aux_array, x_dimen) == 8, "array auxiliary entry layout");
static_assert(sizeof(coff_aux_file) == 18, "file auxiliary entry layout");

struct section_entry {
    const uint8_t* data;                // the copy of the section's bytes, in section_copies;
                                        // null for a bss section
    coff_section_header header;
};

constexpr uint32_t SECTION_TEXT = 0x20;
constexpr uint32_t SECTION_DATA = 0x40;
constexpr uint32_t SECTION_BSS = 0x80;

constexpr int COFF_DEST_DIR_MAX = 4096;     // dest_dir, trailing backslash included
constexpr int COFF_OUTPUT_PATH_MAX = 8191;  // dest_dir and output name together
constexpr int COFF_NAME_MAX = 65534;        // longest name coff_set_name stores

struct coff_image {
    std::string dest_dir;               // ends in a backslash
    uint16_t header_size = 0;           // 20 + optional header rounded up to 4
    std::vector<uint8_t> header;        // file header + optional header
    std::vector<std::string> copied_files;   // sources already copied, by name
    std::vector<std::pair<uint64_t, uint64_t>> copied_ids;   // and by device and inode
    dyn_array line_numbers;             // coff_line
    dyn_array symbols;                  // coff_symbol and auxiliary entries
    dyn_array line_fixups;              // uint32_t symbol indices of function aux entries
    dyn_array sections;                 // section_entry
    dyn_array string_table;             // bytes
    std::vector<std::vector<uint8_t>> section_copies;   // the bytes of each section
    uint64_t section_bytes = 0;         // held by all section copies together
    bool copy_failed = false;           // a source copy couldn't be written whole
    // -x: the COFF number each copied ELF section got, by ELF index (0 for none), which the
    // conversion gives the symbols; the database keeps the ELF indexes it read.
    std::vector<uint16_t> elf_section_numbers;
};

// Outcomes of coff_add_copied_file.
constexpr int COPIED_NO_MEMORY = 0;
constexpr int COPIED_ADDED = 1;
constexpr int COPIED_PRESENT = 2;

coff_image* coff_create(uint16_t opt_header_size, const char* dest_path);
void coff_free(coff_image* img);
int coff_add_copied_file(coff_image* img, const char* name);
// The same for a source file known by device and inode, whatever its name.
int coff_add_copied_identity(coff_image* img, uint64_t device, uint64_t inode);
// The symbol-table routines are inline: the conversion calls them for every entry.
inline uint32_t coff_symbol_count(const coff_image* img) { return img ? img->symbols.count : 0; }
inline coff_symbol* coff_symbol_at(coff_image* img, uint32_t index)
{
    return img ? reinterpret_cast<coff_symbol*>(dyn_at(&img->symbols, index)) : nullptr;
}
// Symbol-table entry index read as the auxiliary record Aux; nullptr when there is none.
template <typename Aux> Aux* coff_aux_at(coff_image* img, uint32_t index)
{
    static_assert(sizeof(Aux) == sizeof(coff_symbol));
    return reinterpret_cast<Aux*>(coff_symbol_at(img, index));
}
uint32_t coff_line_count(const coff_image* img);
uint16_t coff_last_line(const coff_image* img);
bool coff_add_line(coff_image* img, uint16_t lnno, uint32_t value);
uint32_t coff_add_line_fixup(coff_image* img, uint32_t sym_index);
coff_symbol* coff_fixup_symbol(coff_image* img, uint32_t j);
// Stores name in a field of width bytes: 2 inline, 1 in the string table, 0 when it can't.
int coff_store_name(coff_image* img, uint8_t* field, int width, std::string_view name);
// The same; inline for the short symbol names that nearly every symbol has, stored here
// in one piece.
inline int coff_set_name(coff_image* img, uint8_t* field, int width, std::string_view name)
{
    if (!img || !field || width != 8 || name.size() >= 7)
        return coff_store_name(img, field, width, name);
    // Gathered in a register, byte i at bits 8i, rather than in memory a byte at a time.
    uint64_t bytes = 0;
    for (size_t i = 0; i < name.size(); i++)
        bytes |= uint64_t(uint8_t(name[i])) << (8 * i);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(field, &bytes, 8);
    } else {
        le32_put(field, uint32_t(bytes));
        le32_put(field + 4, uint32_t(bytes >> 32));
    }
    return 2;
}
// coff_new_symbol keeps this many entries of room, so a symbol stays in place while
// its auxiliary entries are appended.
constexpr uint32_t COFF_SYMBOL_ROOM = 10;
inline coff_symbol* coff_new_symbol(coff_image* img)
{
    if (!img || !dyn_reserve(&img->symbols, COFF_SYMBOL_ROOM)) return nullptr;
    return reinterpret_cast<coff_symbol*>(dyn_take_reserved(&img->symbols, 1));
}
inline uint8_t* coff_new_aux(coff_image* img)
{
    return img ? dyn_append(&img->symbols, 1) : nullptr;
}
uint32_t coff_section_count(const coff_image* img);
section_entry* coff_section_at(coff_image* img, uint32_t index);
coff_section_header* coff_add_section(coff_image* img, const char* name, const uint8_t* bytes,
                                      uint32_t size);
// A bss section (flags 0x80), whose bytes are never written: its size is kept, nothing
// is copied.
coff_section_header* coff_add_bss_section(coff_image* img, const char* name, uint32_t size);
uint32_t write_chunked(int fd, const uint8_t* buffer, uint32_t size);
// Writes the file whole under dest_dir followed by dest_name, or leaves nothing new there;
// gives its size, 0 on failure.
uint32_t coff_write(coff_image* img, const char* dest_name);
