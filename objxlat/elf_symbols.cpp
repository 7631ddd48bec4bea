// elf_symbols.cpp: the ELF symbol table of the loaded input and its walk, which
// completes the database either reader filled: each named symbol either completes the
// entries it stands for (in the extended mode, by kind and address) or is passed to
// parse_stab_entry as an ELF-symbol entry.
#include "elf_symbols.h"

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

#include "bytes.h"
#include "dbase.h"
#include "elf.h"
#include "run_settings.h"
#include "stab_entry.h"

constexpr uint32_t ELF_SYMBOL_SIZE = 16;
constexpr uint8_t STT_OBJECT = 1;
constexpr uint8_t STT_FUNC = 2;
constexpr uint8_t STT_SECTION = 3;
constexpr uint8_t STT_FILE = 4;

const char* elf_walked_symbol_name(const elf_view& elf, const elf_symbol_table& syms, uint32_t i)
{
    const elf_shdr* symtab = syms.symtab;
    const elf_shdr* names = syms.names;
    auto sym = reinterpret_cast<const elf_sym*>(elf_entry(elf, symtab, i));
    if (!sym) return nullptr;
    const char* name = elf_string(elf, names, le32_get(sym->st_name));
    uint8_t type = sym->st_info & 0xF;
    if (!name || type == STT_SECTION || type == STT_FILE || name[0] == '\0') return nullptr;
    return name;
}

bool elf_locate_symbols(const elf_view& elf, elf_symbol_table* out)
{
    const elf_shdr* symtab = elf.symtab;
    const elf_shdr* names;
    uint32_t count;
    if (!symtab || !elf_entry_table(elf, symtab, ELF_SYMBOL_SIZE, &names, &count))
        return false;
    *out = { symtab, names, count };
    return true;
}

// Extended mode: the functions and variables of the sequence by name and address, each
// list in sequence order, for the ELF symbols to complete. Matching by name alone gives
// every symbol to the first entry of its name, so a static of the same name in a later
// source, or a local variable named like a function, would take what belongs to another
// entry. Keyed by address too, so that a name shared by thousands of statics doesn't make
// each of its symbols scan them all. One table for both, its lists chained through one
// vector: a large input has tens of thousands of names, mostly one entry each.
struct candidate_key {
    std::string name;
    uint32_t value;
};
struct candidate_probe {
    std::string_view name;
    uint32_t value;
};
struct candidate_hash {
    using is_transparent = void;
    size_t operator()(candidate_probe k) const
    {
        return std::hash<std::string_view>{}(k.name) ^ (size_t(k.value) * 0x9E3779B97F4A7C15u);
    }
    size_t operator()(const candidate_key& k) const { return (*this)(candidate_probe{k.name, k.value}); }
};
struct candidate_equal {
    using is_transparent = void;
    static candidate_probe probe(const candidate_key& k) { return {k.name, k.value}; }
    static candidate_probe probe(candidate_probe k) { return k; }
    template <typename A, typename B> bool operator()(const A& a, const B& b) const
    {
        return probe(a).value == probe(b).value && probe(a).name == probe(b).name;
    }
};
constexpr uint32_t NO_CANDIDATE = UINT32_MAX;
struct candidate_list {
    uint32_t first = NO_CANDIDATE, last = NO_CANDIDATE;
};
struct symbol_candidates {
    std::unordered_map<candidate_key, candidate_list, candidate_hash, candidate_equal> lists;
    std::vector<std::pair<dbase_entry*, uint32_t>> items;     // entry, next in its list

    void add(std::string_view name, uint32_t value, dbase_entry* e)
    {
        auto it = lists.find(candidate_probe{name, value});
        if (it == lists.end())
            it = lists.emplace(candidate_key{std::string(name), value}, candidate_list{}).first;
        uint32_t n = uint32_t(items.size());
        items.push_back({e, NO_CANDIDATE});
        if (it->second.last == NO_CANDIDATE)
            it->second.first = n;
        else
            items[it->second.last].second = n;
        it->second.last = n;
    }
    // The first item of the list under (name, value); NO_CANDIDATE when there is none.
    uint32_t first(std::string_view name, uint32_t value) const
    {
        auto it = lists.find(candidate_probe{name, value});
        return it == lists.end() ? NO_CANDIDATE : it->second.first;
    }
};

// A name as far as its first "." after the first character: the symbol's short name, and
// that of a stab naming a compiler's copy of a function ("die.constprop.0", "f.isra.0"),
// whose ELF symbol has the same name.
static std::string_view short_name(std::string_view name)
{
    size_t dot = name.size() > 1 ? name.find('.', 1) : std::string_view::npos;
    return name.substr(0, dot);
}

// gcc's "f.cold" (or "f.part.0.cold") is the code of f moved out of its way, not f: its
// symbol completes only an entry of its whole name (a stab gcc writes for it).
static bool is_cold_part(std::string_view name)
{
    for (size_t at = name.find(".cold", 1); at != std::string_view::npos; at = name.find(".cold", at + 1))
        if (at + 5 == name.size() || name[at + 5] == '.')
            return true;
    return false;
}

static std::string_view match_key(std::string_view name)
{
    return is_cold_part(name) ? name : short_name(name);
}

static void match_candidates(elf_dbase* db, symbol_candidates* out)
{
    for (uint32_t n = 0; n < db->seq_count; n++) {
        uint32_t place = db->sequence[n];
        if (place_is_line(place))
            continue;
        dbase_entry* e = dbase_placed_item(db, n, place);
        if (e && (e->sym_type == SYM_FUNCTION || e->sym_type == SYM_GLOBAL ||
                  e->sym_type == SYM_LOCAL_STATIC || e->sym_type == SYM_STATIC))
            out->add(match_key(table_name(db->table, e)), uint32_t(e->value), e);
    }
}

// Completes the entries an ELF symbol stands for: of a kind the symbol can be (a
// function for STT_FUNC, a variable for STT_OBJECT) and not completed yet, those at the
// symbol's address (gcc writes a function's static twice), else the first whose address
// only the symbol table gives (value 0). A function also takes the symbol's size, kept in
// its offset, which a function has no other use for. False when there is none.
// The sections an input reader gave its entries (by entry): a symbol in another section
// is not theirs (with -ffunction-sections every function is at offset 0 of its own).
using known_sections = std::unordered_map<const dbase_entry*, uint16_t>;

static bool complete_entries(symbol_candidates& candidates, const known_sections& known,
                             const char* name, uint8_t type, uint16_t section, uint32_t value,
                             uint32_t size)
{
    auto place = [&](dbase_entry* e) {
        e->section = section;
        if (e->sym_type == SYM_FUNCTION) e->offset = int32_t(size);
    };
    std::string_view key = match_key(name);
    // at: the address of the list the entry is in, which a completion may have moved it from.
    auto open = [&](const dbase_entry* e, uint32_t at) {
        bool function = e->sym_type == SYM_FUNCTION;
        auto k = known.find(e);
        return e->section == 0xFFFF && uint32_t(e->value) == at &&
               (k == known.end() || k->second == section) &&
               !(type == STT_FUNC && !function) && !(type == STT_OBJECT && function);
    };
    bool found = false;
    for (uint32_t i = candidates.first(key, value); i != NO_CANDIDATE; i = candidates.items[i].second)
        if (dbase_entry* e = candidates.items[i].first; open(e, value)) {
            place(e);
            found = true;
        }
    if (found || value == 0) return found;
    for (uint32_t i = candidates.first(key, 0); i != NO_CANDIDATE; i = candidates.items[i].second)
        if (dbase_entry* e = candidates.items[i].first; open(e, 0)) {
            place(e);
            e->value = int32_t(value);
            // Still open when the symbol gives no section: found at its address from now on.
            if (section == 0xFFFF) candidates.add(key, value, e);
            return true;
        }
    return false;
}

static int walk_symbols(const elf_view& elf, elf_dbase* db, const run_settings& run)
{
    elf_symbol_table syms;
    if (!elf_locate_symbols(elf, &syms) || syms.count == 0) return -1;
    const elf_shdr* symtab = syms.symtab;
    const elf_shdr* names = syms.names;
    uint32_t count = syms.count;

    symbol_candidates candidates;
    known_sections known;
    if (run.extended) {
        match_candidates(db, &candidates);
        for (const elf_dbase::placed_entry& p : db->placed)
            known.emplace(p.entry, p.section);
    }
    int passed = 0;
    // The lookups hop from a slot to an entry to its name, each far from the last: they
    // are fetched a step at a time, AHEAD, 2 * AHEAD / 3 and AHEAD / 3 symbols ahead.
    // ahead: the short names of the symbols to come, by index modulo its size.
    constexpr uint32_t AHEAD = 12;
    std::array<std::string_view, 16> ahead{};
    for (uint32_t i = 0; i < count; i++) {
        if (!run.extended) {
            const char* coming = elf_walked_symbol_name(elf, syms, i + AHEAD);
            ahead[(i + AHEAD) % ahead.size()] = coming ? elf_short_name(coming) : std::string_view();
            for (uint32_t step = 0; step < 3; step++)
                dbase_prefetch_name(db, ahead[(i + AHEAD - step * AHEAD / 3) % ahead.size()], int(step));
        }
        auto sym = reinterpret_cast<const elf_sym*>(elf_entry(elf, symtab, i));
        if (!sym) return -1;
        const char* name = elf_string(elf, names, le32_get(sym->st_name));
        if (!name) return -1;
        uint8_t type = sym->st_info & 0xF;
        // A thread-local, common or indirect symbol (or one of an OS's own types) has no
        // COFF form; a valid object holds them, and the others still convert.
        if (type >= STT_SECTION || name[0] == '\0') continue;
        uint16_t section = le16_get(sym->st_shndx);
        uint32_t value = le32_get(sym->st_value);
        if (run.extended &&
            complete_entries(candidates, known, name, type, section, value, le32_get(sym->st_size))) {
            passed++;
            continue;
        }
        int r = parse_stab_entry(db, name, STAB_ELF_SYMBOL, section, value, run);
        if (r != 0) return -1 - r;
        passed++;
    }
    return passed;
}

int walk_symbol_table(const elf_view& elf, elf_dbase* db, const run_settings& run)
{
    if (!elf.file || !db || !elf.header) return -1;
    int result = walk_symbols(elf, db, run);
    for (const elf_dbase::placed_entry& p : db->placed)
        if (p.entry->section == 0xFFFF) p.entry->section = p.section;
    // Symbols are the only names looked up; the index would only hold memory now.
    dbase_drop_name_index(db);
    return result;
}
