// stab_walk.cpp: the two walks that fill the stab database from the loaded ELF file:
// every entry of ".stab" with its text from the linked string section, then the named
// symbols of the ELF symbol table, each passed to parse_stab_entry.
#include "stab_walk.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "bytes.h"
#include "dbase.h"
#include "elf.h"
#include "hostfs.h"
#include "stab_entry.h"

constexpr uint8_t N_FUN = 0x24;
constexpr uint8_t N_SOL = 0x84;
constexpr uint8_t N_SLINE = 0x44;
constexpr uint8_t N_SO = 0x64;
constexpr uint8_t N_LBRAC = 0xC0;
constexpr uint8_t N_RBRAC = 0xE0;
constexpr uint32_t STAB_ENTRY_SIZE = 12;
constexpr uint32_t ELF_SYMBOL_SIZE = 16;
constexpr uint8_t STT_OBJECT = 1;
constexpr uint8_t STT_FUNC = 2;
constexpr uint8_t STT_SECTION = 3;
constexpr uint8_t STT_FILE = 4;

struct stab_fields {
    const char* text;       // nullptr when the string offset is outside the string section
    uint8_t type;
    uint16_t desc;
    uint32_t value;
};

// The ".stab" entries and their string section, located once for the whole walk rather
// than for every entry.
struct stab_table {
    const uint8_t* entries;     // the first entry
    uint32_t entsize;
    uint32_t count;             // entries in the section
    const char* strings;
    uint32_t strings_size;
};

// Locates the entries of stab (entsize bytes each, count of them, checked by the caller)
// and of its string section strings.
static stab_table stab_table_of(const uint8_t* file, const elf_shdr* stab, const elf_shdr* strings,
                                uint32_t count)
{
    return { elf_entry(file, stab, 0), le32_get(stab->sh_entsize), count,
             elf_string(file, strings, 0), le32_get(strings->sh_size) };
}

// Reads ".stab" entry i; false when it lies outside the section.
static bool read_stab(const stab_table& t, uint32_t i, stab_fields* out)
{
    if (i >= t.count) return false;
    auto e = reinterpret_cast<const elf_stab*>(t.entries + uint64_t(i) * t.entsize);
    uint32_t strx = le32_get(e->n_strx);
    out->text = strx < t.strings_size ? t.strings + strx : nullptr;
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

// Extended mode: gcc names the included file a function is defined in after the
// function's parameters and types, before its first line. The last N_SOL among those
// first entries is recorded before the function, as the classic walk does with one right
// after it; the N_SOL itself is skipped when the walk reaches it.
// Gives the included file's name, nullptr when there is none.
static const char* take_function_source(elf_dbase* db, const stab_table& stabs, uint32_t function,
                                        FILE* out)
{
    stab_fields found{};
    uint32_t at = 0;
    for (uint32_t j = function + 1; j < stabs.count; j++) {
        stab_fields s;
        if (!read_stab(stabs, j, &s)) break;
        if (s.type == N_SLINE || s.type == N_FUN || s.type == N_SO || s.type == N_LBRAC ||
            s.type == N_RBRAC)
            break;
        if (s.type == N_SOL && s.text) {
            found = s;
            at = j;
        }
    }
    if (at != 0 && parse_fields(db, found, out) != 0) report_failed_entry(at, found, out);
    return at != 0 ? found.text : nullptr;
}

static std::string_view base_of(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

// Extended mode: which file the lines of the open function are in. gcc names another
// file inside a function (code from a header's macro or inline function, a #line) by an
// N_SOL, and names the function's own again when it comes back; a line entry belongs to
// its function's file, so the lines in between are marked (their offset, unused by a
// line marker, set to 1) and get no entry.
struct function_files {
    std::string_view source;        // the last N_SO's file
    std::string_view function;      // the open function's file, empty when none is open
    bool elsewhere = false;         // the lines now are in another file
};

const elf_shdr* stab_section(const uint8_t* file, uint32_t size)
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

// The name of symbol i when it is one the walk looks up; nullptr otherwise.
static const char* symbol_name(const uint8_t* file, const elf_shdr* symtab, const elf_shdr* names,
                               uint32_t i)
{
    auto sym = reinterpret_cast<const elf_sym*>(elf_entry(file, symtab, i));
    if (!sym) return nullptr;
    const char* name = elf_string(file, names, le32_get(sym->st_name));
    uint8_t type = sym->st_info & 0xF;
    if (!name || type == STT_SECTION || type == STT_FILE || name[0] == '\0') return nullptr;
    return name;
}

// The symbol table the walk reads: its section, the section of its names and its
// entries. False when it has none it can read.
struct symbol_section {
    const elf_shdr* symtab;
    const elf_shdr* names;
    uint32_t count;
};

static bool locate_symbols(const uint8_t* file, uint32_t size, symbol_section* out)
{
    const elf_shdr* symtab = find_symbol_table(file, size);
    if (!symtab) return false;
    uint32_t entsize = le32_get(symtab->sh_entsize);
    uint32_t total = le32_get(symtab->sh_size);
    if (entsize < ELF_SYMBOL_SIZE || total % entsize != 0) return false;
    const elf_shdr* names = elf_string_section(file, size, le32_get(symtab->sh_link));
    if (!names) return false;
    *out = { symtab, names, total / entsize };
    return true;
}

// The short names the symbol walk will look up, handed to the database before the stab
// walk fills it, so that each lookup finds its answer kept. Only a shortcut: a symbol
// table this can't read leaves its lookups to the index.
static void watch_symbol_names(const uint8_t* file, uint32_t size, elf_dbase* db)
{
    symbol_section syms;
    if (!locate_symbols(file, size, &syms)) return;
    std::vector<std::string_view> wanted;
    try {
        host_optional_memory optional;      // the watch is only a shortcut
        for (uint32_t i = 0; i < syms.count; i++)
            if (const char* name = symbol_name(file, syms.symtab, syms.names, i))
                wanted.push_back(elf_short_name(name));
    } catch (const std::bad_alloc&) {
        return;
    }
    dbase_watch_names(db, wanted);
}

elf_dbase* walk_stab_section(const uint8_t* file, uint32_t size, FILE* out, bool extended)
{
    if (!file || !elf_header_of(file, size)) return nullptr;
    const elf_shdr* stab = stab_section(file, size);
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

    db->extended = extended;
    // The extended mode looks no name up: take no pairs for an index as the sequence fills.
    if (extended)
        dbase_drop_name_index(db);
    else
        watch_symbol_names(file, size, db);
    // Nearly every stab gives one item of the sequence.
    dbase_expect(db, count);
    // Both are there: entsize is at least 12, and count entries make up the section.
    const stab_table stabs = stab_table_of(file, stab, strings, count);
    function_files files;

    db->walk_stab_count = count;
    for (uint32_t i = 0; i < count; i++) {
        stab_fields s;
        if (!read_stab(stabs, i, &s)) {
            fprintf(out, "Error on parsing symbol %8d\n", int(i));
            db->walk_stopped_at = i;
            break;
        }
        if (!s.text) continue;
        if (s.type == N_SOL) {           // only taken with a function
            if (extended && !files.function.empty())
                files.elsewhere = base_of(s.text) != files.function;
            continue;
        }
        if (extended && s.type == N_SO) {
            size_t n = strlen(s.text);
            if (n == 0 || s.text[n - 1] != '/') files = {base_of(s.text), {}, false};
        }
        if (s.type == N_FUN && extended) {
            if (*s.text) {
                const char* header = take_function_source(db, stabs, i, out);
                files.function = header ? base_of(header) : files.source;
                files.elsewhere = false;
            }
        } else if (s.type == N_FUN && i + 1 < count) {
            // An included file named right after a function is recorded before it.
            stab_fields next;
            if (!read_stab(stabs, i + 1, &next)) {
                fprintf(out, "Error on parsing symbol %8d\n", int(i));
                db->walk_stopped_at = i;
                break;
            }
            if (next.text && next.type == N_SOL) {
                if (parse_fields(db, next, out) != 0) {
                    report_failed_entry(i + 1, next, out);
                    db->walk_stopped_at = i + 1;
                    break;
                }
                i++;
            }
        }
        if (parse_fields(db, s, out) != 0) {
            report_failed_entry(i, s, out);
            if (!extended) {
                db->walk_stopped_at = i;
                break;
            }
        } else if (extended && s.type == N_SLINE && files.elsewhere && db->seq_count > 0) {
            if (dbase_entry* line = dbase_item(db, db->seq_count - 1)) line->offset = 1;
        }
    }
    return db;
}

// Extended mode: the functions and variables of the sequence by name and, under one
// name, by address, each list in sequence order, for the ELF symbols to complete.
// Matching by name alone gives every symbol to the first entry of its name, so a static
// of the same name in a later source, or a local variable named like a function, would
// take what belongs to another entry. Keyed by address too, so that a name shared by
// thousands of statics doesn't make each of its symbols scan them all.
using symbol_candidates =
    std::unordered_map<std::string, std::unordered_map<uint32_t, std::vector<dbase_entry*>>>;

// A name as far as its first "." after the first character: the symbol's short name, and
// that of a stab naming a compiler's copy of a function ("die.constprop.0", "f.isra.0"),
// whose ELF symbol has the same name.
static std::string short_name(std::string_view name)
{
    size_t dot = name.size() > 1 ? name.find('.', 1) : std::string_view::npos;
    return std::string(name.substr(0, dot));
}

static symbol_candidates match_candidates(elf_dbase* db)
{
    symbol_candidates by_name;
    for (uint32_t n = 0; n < db->seq_count; n++) {
        dbase_entry* e = dbase_item(db, n);
        if (e && (e->sym_type == SYM_FUNCTION || e->sym_type == SYM_GLOBAL ||
                  e->sym_type == SYM_LOCAL_STATIC || e->sym_type == SYM_STATIC))
            by_name[short_name(table_name(db->table, e))][uint32_t(e->value)].push_back(e);
    }
    return by_name;
}

// Completes the entries an ELF symbol stands for: of a kind the symbol can be (a
// function for STT_FUNC, a variable for STT_OBJECT) and not completed yet, those at the
// symbol's address (gcc writes a function's static twice), else the first whose address
// only the symbol table gives (value 0). A function also takes the symbol's size, kept in
// its offset, which a function has no other use for. False when there is none.
static bool complete_entries(symbol_candidates& by_name, const char* name, uint8_t type,
                             uint16_t section, uint32_t value, uint32_t size)
{
    auto place = [&](dbase_entry* e) {
        e->section = section;
        if (e->sym_type == SYM_FUNCTION) e->offset = int32_t(size);
    };
    auto it = by_name.find(short_name(name));
    if (it == by_name.end()) return false;
    auto& by_value = it->second;
    // at: the address of the list the entry is in, which a completion may have moved it from.
    auto open = [&](const dbase_entry* e, uint32_t at) {
        bool function = e->sym_type == SYM_FUNCTION;
        return e->section == 0xFFFF && uint32_t(e->value) == at &&
               !(type == STT_FUNC && !function) && !(type == STT_OBJECT && function);
    };
    bool found = false;
    if (auto at = by_value.find(value); at != by_value.end())
        for (dbase_entry* e : at->second)
            if (open(e, value)) {
                place(e);
                found = true;
            }
    if (found || value == 0) return found;
    auto unplaced = by_value.find(0);
    if (unplaced == by_value.end()) return false;
    for (dbase_entry* e : unplaced->second)
        if (open(e, 0)) {
            place(e);
            e->value = int32_t(value);
            // Still open when the symbol gives no section: found at its address from now on.
            if (section == 0xFFFF) by_value[value].push_back(e);
            return true;
        }
    return false;
}

static int walk_symbols(const uint8_t* file, uint32_t size, elf_dbase* db, FILE* out)
{
    symbol_section syms;
    if (!locate_symbols(file, size, &syms) || syms.count == 0) return -1;
    const elf_shdr* symtab = syms.symtab;
    const elf_shdr* names = syms.names;
    uint32_t count = syms.count;

    symbol_candidates candidates;
    if (db->extended) candidates = match_candidates(db);
    int passed = 0;
    // The lookups hop from a slot to an entry to its name, each far from the last: they
    // are fetched a step at a time, AHEAD, 2 * AHEAD / 3 and AHEAD / 3 symbols ahead.
    // ahead: the short names of the symbols to come, by index modulo its size.
    constexpr uint32_t AHEAD = 12;
    std::array<std::string_view, 16> ahead{};
    for (uint32_t i = 0; i < count; i++) {
        if (!db->extended) {
            const char* coming = symbol_name(file, symtab, names, i + AHEAD);
            ahead[(i + AHEAD) % ahead.size()] = coming ? elf_short_name(coming) : std::string_view();
            for (uint32_t step = 0; step < 3; step++)
                dbase_prefetch_name(db, ahead[(i + AHEAD - step * AHEAD / 3) % ahead.size()], int(step));
        }
        auto sym = reinterpret_cast<const elf_sym*>(elf_entry(file, symtab, i));
        if (!sym) return -1;
        const char* name = elf_string(file, names, le32_get(sym->st_name));
        if (!name) return -1;
        uint8_t type = sym->st_info & 0xF;
        if (type > STT_FILE) return -1;
        if (type == STT_SECTION || type == STT_FILE || name[0] == '\0') continue;
        uint16_t section = le16_get(sym->st_shndx);
        uint32_t value = le32_get(sym->st_value);
        if (db->extended &&
            complete_entries(candidates, name, type, section, value, le32_get(sym->st_size))) {
            passed++;
            continue;
        }
        int r = parse_stab_entry(db, name, STAB_ELF_SYMBOL, section, value, out);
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
