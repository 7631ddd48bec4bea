// stab_walk.cpp: the two walks that fill the stab database from the loaded ELF file:
// every entry of ".stab" with its text from the linked string section, then the named
// symbols of the ELF symbol table, each passed to parse_stab_entry.
#include "stab_walk.h"

#include <cstdio>
#include <cstring>

#include "bytes.h"
#include "dbase.h"
#include "elf.h"
#include "stab_entry.h"

constexpr uint8_t N_FUN = 0x24;
constexpr uint8_t N_SOL = 0x84;
constexpr uint32_t STAB_ENTRY_SIZE = 12;
constexpr uint32_t ELF_SYMBOL_SIZE = 16;
constexpr uint8_t STT_SECTION = 3;
constexpr uint8_t STT_FILE = 4;

struct stab_fields {
    const char* text;       // nullptr when the string offset is outside the string section
    uint8_t type;
    uint16_t desc;
    uint32_t value;
};

// Reads ".stab" entry i; false when it lies outside the section.
static bool read_stab(const uint8_t* file, const elf_shdr* stab, const elf_shdr* strings,
                      uint32_t i, stab_fields* out)
{
    auto e = reinterpret_cast<const elf_stab*>(elf_entry(file, stab, i));
    if (!e) return false;
    out->text = elf_string(file, strings, le32_get(e->n_strx));
    out->type = e->n_type;
    out->desc = le16_get(e->n_desc);
    out->value = le32_get(e->n_value);
    return true;
}

static int parse_fields(elf_dbase* db, const stab_fields& s, FILE* out)
{
    return parse_stab_entry(db, s.text, s.type, s.desc, s.value, out);
}

static void report_failed_entry(uint32_t i, const stab_fields& s, FILE* out)
{
    // "%0x" is a zero-flagged hex conversion; the "4x" after it is literal text.
    fprintf(out, "Error on parsing symbol %8d -> Type : %0x4x Desc : %s\n", int(i),
            unsigned(s.type), s.text);
}

// The first section named ".stab", in section-header order.
static const elf_shdr* find_stab_section(const uint8_t* file, uint32_t size)
{
    const elf_ehdr* eh = elf_header_of(file, size);
    const elf_shdr* names = elf_string_section(file, size, le16_get(eh->e_shstrndx));
    if (!names) return nullptr;
    uint16_t count = elf_section_count(file, size);
    for (uint32_t i = 0; i < count; i++) {
        const elf_shdr* sh = elf_section_header(file, size, i);
        if (!sh) continue;
        const char* name = elf_string(file, names, le32_get(sh->sh_name));
        if (name && strcmp(name, ".stab") == 0) return sh;
    }
    return nullptr;
}

elf_dbase* walk_stab_section(const uint8_t* file, uint32_t size, FILE* out)
{
    if (!file || !elf_header_of(file, size)) return nullptr;
    const elf_shdr* stab = find_stab_section(file, size);
    if (!stab) return nullptr;
    uint32_t entsize = le32_get(stab->sh_entsize);
    uint32_t total = le32_get(stab->sh_size);
    if (entsize < STAB_ENTRY_SIZE || total % entsize != 0) return nullptr;
    const elf_shdr* strings = elf_string_section(file, size, le32_get(stab->sh_link));
    if (!strings) return nullptr;
    uint32_t count = total / entsize;
    if (count == 0) return nullptr;
    elf_dbase* db = dbase_create();
    if (!db) return nullptr;
    // Names taken unchanged from the string sections stay views into the file.
    table_set_text(db->table, reinterpret_cast<const char*>(file), size);

    for (uint32_t i = 0; i < count; i++) {
        stab_fields s;
        if (!read_stab(file, stab, strings, i, &s)) {
            fprintf(out, "Error on parsing symbol %8d\n", int(i));
            break;
        }
        if (!s.text) continue;
        if (s.type == N_SOL) continue;   // only taken right after an N_FUN
        if (s.type == N_FUN && i + 1 < count) {
            // An included file named right after a function is recorded before it.
            stab_fields next;
            if (!read_stab(file, stab, strings, i + 1, &next)) {
                fprintf(out, "Error on parsing symbol %8d\n", int(i));
                break;
            }
            if (next.text && next.type == N_SOL) {
                if (parse_fields(db, next, out) != 0) {
                    report_failed_entry(i + 1, next, out);
                    break;
                }
                i++;
            }
        }
        if (parse_fields(db, s, out) != 0) {
            report_failed_entry(i, s, out);
            break;
        }
    }
    return db;
}

// The last section of type SHT_SYMTAB, in section-header order.
static const elf_shdr* find_symbol_table(const uint8_t* file, uint32_t size)
{
    const elf_shdr* found = nullptr;
    uint16_t count = elf_section_count(file, size);
    for (uint32_t i = 0; i < count; i++) {
        const elf_shdr* sh = elf_section_header(file, size, i);
        if (sh && le32_get(sh->sh_type) == SHT_SYMTAB) found = sh;
    }
    return found;
}

static int walk_symbols(const uint8_t* file, uint32_t size, elf_dbase* db, FILE* out)
{
    const elf_shdr* symtab = find_symbol_table(file, size);
    if (!symtab) return -1;
    uint32_t entsize = le32_get(symtab->sh_entsize);
    uint32_t total = le32_get(symtab->sh_size);
    if (entsize < ELF_SYMBOL_SIZE || total % entsize != 0) return -1;
    const elf_shdr* names = elf_string_section(file, size, le32_get(symtab->sh_link));
    if (!names) return -1;
    uint32_t count = total / entsize;
    if (count == 0) return -1;

    int passed = 0;
    for (uint32_t i = 0; i < count; i++) {
        auto sym = reinterpret_cast<const elf_sym*>(elf_entry(file, symtab, i));
        if (!sym) return -1;
        const char* name = elf_string(file, names, le32_get(sym->st_name));
        if (!name) return -1;
        uint8_t type = sym->st_info & 0xF;
        if (type > STT_FILE) return -1;
        if (type == STT_SECTION || type == STT_FILE || name[0] == '\0') continue;
        int r = parse_stab_entry(db, name, STAB_ELF_SYMBOL, le16_get(sym->st_shndx),
                                 le32_get(sym->st_value), out);
        if (r != 0) return -1 - r;
        passed++;
    }
    return passed;
}

int walk_symbol_table(const uint8_t* file, uint32_t size, elf_dbase* db, FILE* out)
{
    if (!file || !db || !elf_header_of(file, size)) return -1;
    int result = walk_symbols(file, size, db, out);
    // Symbols are the only names looked up; the index would only hold memory now.
    dbase_drop_name_index(db);
    return result;
}
