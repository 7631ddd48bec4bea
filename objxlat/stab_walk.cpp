// stab_walk.cpp: the walk that fills the stab database from the ".stab" section of the
// loaded ELF file, every entry with its text from the linked string section, passed to
// parse_stab_entry. The ELF symbol table's walk, which completes it, is elf_symbols.cpp.
#include "stab_walk.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "dbase.h"
#include "elf.h"
#include "elf_symbols.h"
#include "hostfs.h"
#include "run_settings.h"
#include "stab_entry.h"

constexpr uint8_t N_FUN = 0x24;
constexpr uint8_t N_SOL = 0x84;
constexpr uint8_t N_SLINE = 0x44;
constexpr uint8_t N_SO = 0x64;
constexpr uint8_t N_LBRAC = 0xC0;
constexpr uint8_t N_RBRAC = 0xE0;
constexpr uint8_t N_LSYM = 0x80;
constexpr uint32_t STAB_ENTRY_SIZE = 12;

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
static stab_table stab_table_of(const elf_view& elf, const elf_shdr* stab, const elf_shdr* strings,
                                uint32_t count)
{
    return { elf_entry(elf, stab, 0), le32_get(stab->sh_entsize), count,
             elf_string(elf, strings, 0), le32_get(strings->sh_size) };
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

static int parse_fields(elf_dbase* db, const stab_fields& s, const run_settings& run)
{
    return parse_stab_entry(db, s.text, s.type, s.desc, s.value, run);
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
                                        const run_settings& run)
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
    if (at != 0 && parse_fields(db, found, run) != 0) report_failed_entry(at, found, run.out);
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

// Extended mode: a constant, "name:c=i3" (also "c=r", "c=e"), which gcc writes for a
// const the optimiser folded away. It has no address, so COFF has no symbol for it: it is
// left out and the dump says so, as the DWARF input does for the same variable.
// source, function: the unit's file and the open function's name (empty when none).
static bool note_constant(elf_dbase* db, const stab_fields& s, std::string_view source,
                          std::string_view function)
{
    if (s.type != N_LSYM) return false;
    const char* colon = std::strchr(s.text, ':');
    if (!colon || colon[1] != 'c' || colon[2] != '=') return false;
    std::string text(source);
    text.append(": variable ").append(s.text, size_t(colon - s.text));
    if (!function.empty()) text.append(" in ").append(function);
    text.append(": a constant, kept nowhere");
    db->notes.push_back(std::move(text));
    return true;
}

const elf_shdr* stab_section(const elf_view& elf)
{
    return elf_find_section(elf, ".stab");
}

// The short names the symbol walk will look up, handed to the database before the stab
// walk fills it, so that each lookup finds its answer kept. Only a shortcut: a symbol
// table this can't read leaves its lookups to the index.
static void watch_symbol_names(const elf_view& elf, elf_dbase* db)
{
    elf_symbol_table syms;
    if (!elf_locate_symbols(elf, &syms)) return;
    std::vector<std::string_view> wanted;
    try {
        host_optional_memory optional;      // the watch is only a shortcut
        for (uint32_t i = 0; i < syms.count; i++)
            if (const char* name = elf_walked_symbol_name(elf, syms, i))
                wanted.push_back(elf_short_name(name));
    } catch (const std::bad_alloc&) {
        return;
    }
    dbase_watch_names(db, wanted);
}

elf_dbase* walk_stab_section(const elf_view& elf, const run_settings& run)
{
    FILE* out = run.out;
    bool extended = run.extended;
    if (!elf.file || !elf.header) return nullptr;
    const elf_shdr* stab = stab_section(elf);
    if (!stab) return nullptr;
    const elf_shdr* strings;
    uint32_t count;
    if (!elf_entry_table(elf, stab, STAB_ENTRY_SIZE, &strings, &count) || count == 0)
        return nullptr;
    elf_dbase* db = dbase_create();
    if (!db) return nullptr;
    // Names taken unchanged from the string sections stay views into the file.
    table_set_text(db->table, reinterpret_cast<const char*>(elf.file), elf.size);

    // The extended mode looks no name up: take no pairs for an index as the sequence fills.
    if (extended)
        dbase_drop_name_index(db);
    else
        watch_symbol_names(elf, db);
    // Nearly every stab gives one item of the sequence.
    dbase_expect(db, count);
    // Both are there: entsize is at least 12, and count entries make up the section.
    const stab_table stabs = stab_table_of(elf, stab, strings, count);
    function_files files;
    std::string_view function_name;      // the open function's, for the dump's notes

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
        if (extended && note_constant(db, s, files.source, function_name)) continue;
        if (s.type == N_FUN && extended) {
            const char* colon = std::strchr(s.text, ':');
            function_name = colon ? std::string_view(s.text, size_t(colon - s.text)) : std::string_view();
            if (*s.text) {
                const char* header = take_function_source(db, stabs, i, run);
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
                if (parse_fields(db, next, run) != 0) {
                    report_failed_entry(i + 1, next, out);
                    db->walk_stopped_at = i + 1;
                    break;
                }
                i++;
            }
        }
        if (parse_fields(db, s, run) != 0) {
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
