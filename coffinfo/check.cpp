// check.cpp: checks a parsed COFF file against the invariants of the writer: offsets and
// sizes add up to the file size, announced auxiliary entries exist, long names lie in
// the string table, function line pointers, ".bf"/".ef" and ".eos" links point where
// they should, type words are C types and tag references name tags. Every check that
// fails adds its line; later checks still run.
#include "check.h"

#include <algorithm>

#include "classes.h"
#include "format.h"
#include "reader.h"
#include "symbols.h"

// Collects messages about broken rules in one list that passes through the header, section,
// padding and symbol checks in turn. One coff_check overload parses the bytes and hands over to
// the other, which takes a file already parsed from those same bytes. Padding and symbols are
// looked at only when the layout is known, because those checks index the file and the symbol
// table by the positions found in parsing. Links between symbols are table indices in which
// auxiliary entries count too.
static bool is_bad_name(const std::string& name) { return name.rfind("<bad", 0) == 0; }

static void check_header(const coff_file& f, std::vector<std::string>& out)
{
    if (f.magic != COFF_MAGIC)
        out.push_back(format("f_magic is 0x%04x, not 0x%04x", f.magic, COFF_MAGIC));
    if (f.opthdr % 4 != 0)
        out.push_back(format("f_opthdr %u is not a multiple of 4", f.opthdr));
    if (f.nscns == 0)
        out.push_back("no sections");
    // The base value is 0x00F3; no line entries adds 4 and no symbols adds 8. A file with symbols
    // but no lines must therefore carry 0x00F7, and one with neither 0x00FF.
    uint16_t flags = uint16_t(0x00F3 | (f.lines.empty() ? 4 : 0) | (f.nsyms == 0 ? 8 : 0));
    if (f.layout_known && f.flags != flags)
        out.push_back(format("f_flags 0x%04x, expected 0x%04x", f.flags, flags));
    if (f.nsyms == 0 && f.symptr != 0)
        out.push_back(format("empty symbol table at f_symptr %u", f.symptr));
}

static void check_sections(const coff_file& f, std::vector<std::string>& out)
{
    const uint32_t n = uint32_t(f.lines.size());
    // Lowest offset the next text section may start at. It moves up only when a section passes, so
    // one bad pointer doesn't make the sections after it fail as well.
    uint32_t running = f.raw_offset;
    for (size_t i = 0; i < f.sections.size(); ++i) {
        const coff_read_section& s = f.sections[i];
        if (is_bad_name(s.name))
            out.push_back(format("section %zu: name %s", i + 1, s.name.c_str()));
        if (s.relptr || s.nreloc)
            out.push_back(format("section %zu has relocations", i + 1));
        if (s.flags == STYP_BSS) {
            if (s.scnptr || s.size || s.nlnno || s.lnnoptr)
                out.push_back(format("bss section %zu has data or lines", i + 1));
            continue;
        }
        if (s.flags != STYP_TEXT) {
            out.push_back(format("section %zu has flags 0x%x", i + 1, s.flags));
            continue;
        }
        // Data-section sizes are hidden, so a text section can only start in the raw data.
        if (s.scnptr < running || s.scnptr > f.raw_offset + f.raw_size)
            out.push_back(format("text section %zu starts at %u, outside the raw data", i + 1,
                                 s.scnptr));
        else
            running = s.scnptr;
        // Each text section's s_size holds the size of the whole raw data, not its own share, and
        // its line count is that of the whole file, capped at COFF_COUNT_MAX.
        if (s.size != f.raw_size || s.nlnno != std::min<uint32_t>(n, COFF_COUNT_MAX))
            out.push_back(format("text section %zu disagrees on raw size or line count", i + 1));
        if (s.lnnoptr != (n ? f.line_offset : 0))
            out.push_back(format("text section %zu: s_lnnoptr %u, lines at %u", i + 1,
                                 s.lnnoptr, n ? f.line_offset : 0));
    }
}

static void check_padding(const coff_file& f, const std::vector<uint8_t>& file,
                          std::vector<std::string>& out)
{
    // Without a text section no header tells where the raw data ends, so raw_size covers the
    // padding too and the sum must be a multiple of 4.
    if (!f.has_text && f.raw_size % 4 != 0)
        out.push_back("raw data and padding before the symbol table are not a multiple of 4");
    // Only the first wrong padding byte is reported. The loop doesn't run when the lines follow
    // the raw data directly.
    for (uint32_t p = f.raw_offset + f.raw_size; p < f.line_offset; ++p)
        if (file[p] != 0xFF) {
            out.push_back(format("padding byte at %u is 0x%02x", p, file[p]));
            break;
        }
    if (!f.strings.empty() && f.strings.back() != 0)
        out.push_back("string table does not end in a NUL");
}

// Where the bytes of text section s (0-based) can lie: from its own offset to the next
// text section's, or to the end of the raw data, since data sections hide their sizes.
static uint64_t text_extent(const coff_file& f, size_t s)
{
    uint64_t start = f.sections[s].scnptr, end = uint64_t(f.raw_offset) + f.raw_size;
    for (size_t j = s + 1; j < f.sections.size(); ++j)
        if (f.sections[j].flags == STYP_TEXT && f.sections[j].scnptr >= start &&
            f.sections[j].scnptr < end) {
            end = f.sections[j].scnptr;
            break;
        }
    return end > start ? end - start : 0;
}

// A function's size and its ".eb" lie inside its section, a text section. Values are offsets in the
// section only when every section sits at address 0, as in an object file; otherwise
// only the size can be held against the section's.
static void check_function_extent(const coff_file& f, uint32_t i, uint32_t end,
                                  std::vector<std::string>& out)
{
    const uint8_t* e = f.entries[i].data();
    int scnum = int16_t(coff_get16(e + 12));
    // A function whose ELF symbol was never found has no section (-1) to be held against.
    if (scnum < 0)
        return;
    if (scnum == 0 || size_t(scnum) > f.sections.size() ||
        f.sections[size_t(scnum) - 1].flags != STYP_TEXT) {
        out.push_back(format("function %u: section %d holds no code", i, scnum));
        return;
    }
    bool offsets = std::all_of(f.sections.begin(), f.sections.end(),
                               [](const coff_read_section& s) { return s.vaddr == 0; });
    uint64_t extent = text_extent(f, size_t(scnum) - 1);
    uint64_t start = offsets ? coff_get32(e + 8) : 0;
    uint32_t fsize = coff_get32(f.entries[i + 1].data() + 4);
    if (start + fsize > extent)
        out.push_back(format("function %u: x_fsize %u runs past the end of section %d", i,
                             fsize, scnum));
    if (offsets && end != 0 && coff_get32(f.entries[end - 4].data() + 8) > extent)
        out.push_back(format("function %u: .eb at 0x%x lies past the end of section %d", i,
                             coff_get32(f.entries[end - 4].data() + 8), scnum));
}

// A structure, union or enumeration type names its tag in its auxiliary entry; index 0
// stands for a tag that was never written.
static void check_tag_reference(const coff_file& f, const std::vector<bool>& starts,
                                uint32_t i, std::vector<std::string>& out)
{
    const uint8_t* e = f.entries[i].data();
    uint8_t want = coff_tag_class_for(coff_get16(e + 14));
    if (want == 0 || e[17] == 0 || is_tag_class(e[16]) || e[16] == C_EOS)
        return;
    uint32_t tag = coff_get32(f.entries[i + 1].data());
    if (tag != 0 && (tag >= f.nsyms || !starts[tag] || f.entries[tag][16] != want))
        out.push_back(format("symbol %u: tag index %u names no %s tag", i, tag,
                             want == C_STRTAG ? "structure" : want == C_UNTAG ? "union"
                                                                                : "enumeration"));
}

static void check_symbols(const coff_file& f, std::vector<std::string>& out)
{
    const uint32_t count = f.nsyms;
    const uint32_t n = uint32_t(f.lines.size());
    const std::vector<bool> starts = coff_symbol_starts(f);
    auto name_at = [&](uint32_t i) { return coff_field_name(f, f.entries[i].data(), 8); };
    auto is_symbol = [&](uint32_t i, const char* name, uint8_t sclass) {
        return i < count && f.entries[i][16] == sclass && name_at(i) == name;
    };
    for (uint32_t i = 0; i < count; i += 1 + f.entries[i][17]) {
        const uint8_t* e = f.entries[i].data();
        uint8_t numaux = e[17], sclass = e[16];
        if (uint64_t(i) + numaux >= count) {
            out.push_back(format("symbol %u announces %u auxiliary entries past the end", i,
                                 numaux));
            break;
        }
        std::string name = name_at(i);
        if (is_bad_name(name))
            out.push_back(format("symbol %u: name %s", i, name.c_str()));
        uint16_t type = coff_get16(e + 14);
        std::string fault = coff_type_fault(type);
        if (!fault.empty())
            out.push_back(format("symbol %u: type word 0x%04x is no C type (%s)", i, type,
                                 fault.c_str()));
        if (numaux == 0)
            continue;
        check_tag_reference(f, starts, i, out);
        const uint8_t* a = f.entries[i + 1].data();
        if (sclass == C_FILE) {
            std::string fname = coff_field_name(f, a, 14);
            if (is_bad_name(fname))
                out.push_back(format("file symbol %u: name %s", i, fname.c_str()));
        } else if (coff_is_function(f, i)) {
            // A type the writer could not resolve is 0x000C alone, its derivations dropped.
            if (coff_derivation(type, 0) != DT_FCN && type != 0x000C)
                out.push_back(format("function %u: type 0x%04x is not a function", i, type));
            uint32_t lnnoptr = coff_get32(a + 8);
            uint32_t k = (lnnoptr - f.line_offset) / 6;
            if (lnnoptr < f.line_offset || (lnnoptr - f.line_offset) % 6 || k >= n ||
                f.lines[k].lnno != 0 || f.lines[k].addr != i)
                out.push_back(format("function %u: line pointer %u names no line entry of "
                                     "its own", i, lnnoptr));
            if (!is_symbol(i + 2, ".bf", C_FCN) || !is_symbol(i + 4, ".bb", C_BLOCK))
                out.push_back(format("function %u is not followed by .bf and .bb", i));
            uint32_t end = coff_get32(a + 12);
            bool ends = end != 0 && end >= uint64_t(i) + 6 && is_symbol(end - 2, ".ef", C_FCN) &&
                        is_symbol(end - 4, ".eb", C_BLOCK);
            if (end != 0 && !ends)
                out.push_back(format("function %u: x_endndx %u does not follow its .ef", i,
                                     end));
        } else if (sclass == C_FCN && name == ".bf") {
            uint32_t next = coff_get32(a + 12);
            if (next != 0 && (next <= i || !is_symbol(next, ".bf", C_FCN)))
                out.push_back(format(".bf %u: x_endndx %u names no later .bf", i, next));
        } else if (sclass == C_EOS) {
            uint32_t tag = coff_get32(a);
            if (tag >= i || !is_tag_class(f.entries[tag][16]) || f.entries[tag][17] != 1 ||
                coff_get32(f.entries[tag + 1].data()) != i + 2)
                out.push_back(format(".eos %u: tag %u does not lead back to it", i, tag));
        } else if (is_tag_class(sclass)) {
            uint32_t after = coff_get32(a);
            if (after != 0 && (after < uint64_t(i) + 4 || after - 1 >= count ||
                               !is_symbol(after - 2, ".eos", C_EOS) ||
                               coff_get32(f.entries[after - 1].data()) != i))
                out.push_back(format("tag %u: forward index %u does not follow its .eos", i,
                                     after));
        }
    }
}

// What the values claim beyond the links: every line entry with l_lnno 0 names a
// function symbol, and each function's x_fsize and ".eb" lie inside its section.
static std::vector<std::string> check_values(const coff_file& f)
{
    std::vector<std::string> out;
    if (!f.layout_known)
        return out;
    const uint32_t count = f.nsyms;
    const std::vector<bool> starts = coff_symbol_starts(f);
    for (uint32_t i = 0; i < count && uint64_t(i) + f.entries[i][17] < count;
         i += 1 + f.entries[i][17]) {
        if (!coff_is_function(f, i))
            continue;
        uint32_t end = coff_get32(f.entries[i + 1].data() + 12);
        bool ends = end >= uint64_t(i) + 6 && end <= count && f.entries[end - 4][16] == C_BLOCK &&
                    coff_field_name(f, f.entries[end - 4].data(), 8) == ".eb";
        check_function_extent(f, i, ends ? end : 0, out);
    }
    // Only a function's own entry has l_lnno 0, and it names the function's symbol.
    for (uint32_t k = 0; k < f.lines.size(); ++k) {
        uint32_t s = f.lines[k].addr;
        if (f.lines[k].lnno == 0 && (s >= count || !starts[s] || !coff_is_function(f, s)))
            out.push_back(format("line %u: l_lnno 0 with l_addr %u, which names no function "
                                 "symbol", k, s));
    }
    return out;
}

std::vector<std::string> coff_check(const std::vector<uint8_t>& file)
{
    coff_file f;
    std::string err = coff_parse(file, &f);
    if (!err.empty())
        return {err};
    return coff_check(f, file);
}

std::vector<std::string> coff_check(const coff_file& f, const std::vector<uint8_t>& file)
{
    std::vector<std::string> out;
    check_header(f, out);
    check_sections(f, out);
    if (!f.layout_known)
        return out;
    check_padding(f, file, out);
    check_symbols(f, out);
    std::vector<std::string> values = check_values(f);
    out.insert(out.end(), values.begin(), values.end());
    return out;
}
