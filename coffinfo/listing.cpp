// listing.cpp: renders a parsed COFF file as text, for people and for golden files.
#include "listing.h"

#include <algorithm>
#include <cstring>

#include "classes.h"
#include "format.h"
#include "reader.h"
#include "symbols.h"

// Turns a coff_file and the bytes it was parsed from into text. Two walks share the helpers for
// headers, strings and auxiliary entries: coff_listing dumps fields and bytes in a fixed shape,
// while coff_view adds names, types and line owners and prints the parts asked for. Both print
// headers first and stop early when the layout could not be placed, since the raw data, lines,
// entries and strings are then empty. The file vector must be the one the coff_file came from,
// because the optional header and the padding are read from it by offset.
static std::string hex_bytes(const uint8_t* p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += format(i ? " %02x" : "%02x", p[i]);
    return s;
}

// Makes a name printable on one line without ambiguity. Control bytes, bytes from 0x7f up, the
// quote and the backslash become \x and two hex digits, so a"b comes out as "a\x22b" and a newline
// can't split an item.
static std::string quoted(const std::string& s)
{
    std::string q = "\"";
    // Taken as unsigned char, so that a byte such as 0xe9 compares as 233 and prints as \xe9; as a
    // signed char it would be negative and print sign-extended.
    for (unsigned char ch : s) {
        if (ch < 0x20 || ch >= 0x7f || ch == '"' || ch == '\\')
            q += format("\\x%02x", ch);
        else
            q += char(ch);
    }
    return q + "\"";
}

// A function's symbol is followed by its auxiliary entry and then ".bf".
static bool opens_function(const coff_file& f, uint32_t i)
{
    // The sum is made in 64 bits so that it can't wrap, and it is tested before entry i + 2 is
    // touched. The function's own auxiliary entry takes i + 1, which puts the marker at i + 2.
    return f.entries[i][17] != 0 && uint64_t(i) + 2 < f.entries.size() &&
           f.entries[i + 2][16] == C_FCN && coff_field_name(f, f.entries[i + 2].data(), 8) == ".bf";
}

// The auxiliary entry that follows symbol i, decoded by what the symbol is: a file, a
// block or function marker, a function, a tag, an array, or a tag reference.
static std::string aux_text(const coff_file& f, uint32_t i, bool function, bool fields)
{
    // Reads entry i + 1 unchecked: both callers come here only after finding that the symbol
    // announces an auxiliary entry and that it lies inside the table.
    const uint8_t* sym = f.entries[i].data();
    const uint8_t* a = f.entries[i + 1].data();
    uint8_t sclass = sym[16];
    std::string name = coff_field_name(f, sym, 8);
    // The order of these tests matters, since the same 18 bytes mean different things: the class
    // or name that settles the layout goes first, and the general tag reference is what remains.
    if (sclass == C_FILE)
        return "fname " + quoted(coff_field_name(f, a, 14));
    if (name == ".bf" || name == ".bb" || name == ".eb" || name == ".ef")
        return format("lnno %u endndx %u", coff_get16(a + 4), coff_get32(a + 12));
    if (function)
        return format("tagndx %u fsize %u lnnoptr %u endndx %u", coff_get32(a),
                      coff_get32(a + 4), coff_get32(a + 8), coff_get32(a + 12));
    if (is_tag_class(sclass))
        return format("next %u size %u", coff_get32(a), coff_get16(a + 6));
    // The width sits in the same two bytes as a size; only the label differs. With fields false,
    // as coff_listing passes it, a bit-field falls through to the forms below.
    if (fields && sclass == C_FIELD)
        return format("tagndx %u width %u", coff_get32(a), coff_get16(a + 6));
    // Bits 4 and 5 of the type hold the outermost derivation, and 3 there means an array. Type
    // 0x0034 gives 0x34 >> 4 = 3, so the four dimensions are shown; type 0x0024 gives 2 and they
    // are not.
    if (((coff_get16(sym + 14) >> 4) & 3) == 3)
        return format("tagndx %u size %u dimen %u,%u,%u,%u", coff_get32(a), coff_get16(a + 6),
                      coff_get16(a + 8), coff_get16(a + 10), coff_get16(a + 12),
                      coff_get16(a + 14));
    return format("tagndx %u size %u", coff_get32(a), coff_get16(a + 6));
}

// The file header and the section headers, as both listings show them.
static std::string headers_text(const coff_file& f, const std::vector<uint8_t>& file)
{
    std::string s = format("header magic 0x%04x nscns %u symptr %u nsyms %u opthdr %u "
                           "flags 0x%04x\n", f.magic, f.nscns, f.symptr, f.nsyms, f.opthdr,
                           f.flags);
    if (f.opthdr)
        s += "optional header " + hex_bytes(file.data() + 20, f.opthdr) + "\n";
    // Sections are numbered from 1, as the symbols' section numbers count them.
    for (size_t i = 0; i < f.sections.size(); ++i) {
        const coff_read_section& c = f.sections[i];
        s += format("section %zu ", i + 1) + quoted(c.name) +
             format(" paddr 0x%x vaddr 0x%x size %u scnptr %u relptr %u lnnoptr %u "
                    "nreloc %u nlnno %u flags 0x%x\n", c.paddr, c.vaddr, c.size, c.scnptr,
                    c.relptr, c.lnnoptr, c.nreloc, c.nlnno, c.flags);
    }
    return s;
}

static std::string strings_text(const coff_file& f)
{
    std::string s;
    s += format("strings %zu bytes\n", f.strings.size());
    // Each string is shown with its offset in the table, the number a long name's field holds. For
    // the bytes "ab", NUL, "c" the offsets are 0 and 3; the last string has no NUL, so off ends at
    // 5, past the size of 4, and the loop stops. Two NULs in a row give an empty string its own
    // line.
    for (size_t off = 0; off < f.strings.size();) {
        const void* end = std::memchr(f.strings.data() + off, 0, f.strings.size() - off);
        size_t len = end ? size_t(static_cast<const uint8_t*>(end) - f.strings.data()) - off
                         : f.strings.size() - off;
        s += format("  %zu: ", off) +
             quoted(std::string(reinterpret_cast<const char*>(f.strings.data() + off), len)) +
             (end ? "\n" : " (no NUL)\n");
        off += len + 1;
    }
    return s;
}

std::string coff_listing(const std::vector<uint8_t>& file)
{
    coff_file f;
    std::string err = coff_parse(file, &f);
    if (!err.empty())
        return "unreadable: " + err + "\n";
    return coff_listing(f, file);
}

std::string coff_listing(const coff_file& f, const std::vector<uint8_t>& file)
{
    std::string s = headers_text(f, file);
    if (!f.layout_known) {
        // The parser refuses a file whose headers run past its end, so raw_offset is at most the
        // file size and the difference can't go below zero.
        s += format("unplaced %zu bytes\n", file.size() - f.raw_offset);
        return s;
    }
    s += format("raw data %u bytes\n", f.raw_size);
    for (uint32_t off = 0; off < f.raw_size; off += 16)
        s += format("  %04x: ", off) +
             hex_bytes(f.raw.data() + off, std::min<uint32_t>(16, f.raw_size - off)) + "\n";
    // Text is padded to a multiple of 4 before the line numbers: 5 raw bytes leave a pad of 3.
    // Without a text section raw_size already takes in everything up to the symbol table, and the
    // pad is 0.
    uint32_t pad = f.line_offset - f.raw_offset - f.raw_size;
    if (pad)
        s += "padding " + hex_bytes(file.data() + f.raw_offset + f.raw_size, pad) + "\n";
    s += format("lines %zu\n", f.lines.size());
    for (size_t i = 0; i < f.lines.size(); ++i)
        s += format("  %zu: addr 0x%x lnno %u\n", i, f.lines[i].addr, f.lines[i].lnno);
    s += format("symbols %u\n", f.nsyms);
    for (uint32_t i = 0; i < f.nsyms;) {
        const uint8_t* e = f.entries[i].data();
        s += format("  [%u] ", i) + quoted(coff_field_name(f, e, 8)) +
             format(" value 0x%x scnum %d type 0x%04x sclass %u numaux %u | ",
                    coff_get32(e + 8), int(int16_t(coff_get16(e + 12))), coff_get16(e + 14),
                    e[16], e[17]) +
             hex_bytes(e, 18) + "\n";
        uint32_t k = 1;
        // A damaged numaux may announce more entries than the table has left, hence the second
        // test. k ends at one more than the auxiliary entries shown, so adding it to i lands on
        // the next symbol: with numaux 1, symbol 4 is followed by symbol 6.
        for (; k <= e[17] && i + k < f.nsyms; ++k) {
            const uint8_t* a = f.entries[i + k].data();
            s += format("  [%u]   aux ", i + k) +
                 (k == 1 ? aux_text(f, i, opens_function(f, i), false) : std::string("-")) +
                 " | " + hex_bytes(a, 18) + "\n";
        }
        i += k;
    }
    s += strings_text(f);
    return s;
}

// A raw-data block larger than this is left out unless asked for.
constexpr uint32_t RAW_SHOWN_MAX = 1024;

static std::string hex_block(const uint8_t* p, uint32_t size)
{
    std::string s;
    for (uint32_t off = 0; off < size; off += 16)
        s += format("  %04x: ", off) + hex_bytes(p + off, std::min<uint32_t>(16, size - off)) +
             "\n";
    return s;
}

// The raw data in blocks, one from each text section's offset to the next one's (a data
// section's bytes, whose size the file hides, stay in the block before them), offsets
// counted from the block's start.
static std::string raw_text(const coff_file& f, const std::vector<uint8_t>& file, bool all)
{
    std::string s = format("raw data %u bytes\n", f.raw_size);
    const uint64_t end = uint64_t(f.raw_offset) + f.raw_size;
    // Kept in rising order of offset, which lets each block end where the next begins.
    std::vector<std::pair<uint64_t, std::string>> blocks;     // offset in the file, title
    for (size_t i = 0; i < f.sections.size(); ++i) {
        const coff_read_section& c = f.sections[i];
        // A text section starts a block only if it lies inside the raw data and beyond the
        // previous block's start; the first may start exactly at raw_offset. One that repeats an
        // offset or goes backwards gets no block, which keeps the sizes computed below from going
        // negative.
        uint64_t last = blocks.empty() ? f.raw_offset : blocks.back().first;
        if (c.flags == STYP_TEXT && c.scnptr >= last && c.scnptr < end &&
            (blocks.empty() || c.scnptr > last))
            blocks.push_back({c.scnptr, format("section %zu ", i + 1) + quoted(c.name)});
    }
    // Makes the blocks cover the raw data from its first byte. With raw data at 100, 60 bytes
    // long, and one text section at 120, the blocks are 100 to 120 and 120 to 160. With no text
    // section a single block covers everything, even when it is empty.
    if (blocks.empty() || blocks.front().first > f.raw_offset)
        blocks.insert(blocks.begin(), {f.raw_offset, "before any text section"});
    for (size_t k = 0; k < blocks.size(); ++k) {
        uint64_t from = blocks[k].first, to = k + 1 < blocks.size() ? blocks[k + 1].first : end;
        uint32_t size = uint32_t(to - from);
        s += format("  %s at %llu, %u bytes", blocks[k].second.c_str(),
                    (unsigned long long)from, size);
        // The title with offset and size has been written by now, so a block left out still shows
        // up in the output.
        if (!all && size > RAW_SHOWN_MAX) {
            s += " (not shown: -d shows them)\n";
            continue;
        }
        s += '\n';
        // from is an offset in the file, while f.raw begins at raw_offset, hence the subtraction.
        s += hex_block(f.raw.data() + (from - f.raw_offset), size);
    }
    uint32_t pad = f.line_offset - f.raw_offset - f.raw_size;
    if (pad)
        s += "padding " + hex_bytes(file.data() + f.raw_offset + f.raw_size, pad) + "\n";
    return s;
}

static std::string lines_text(const coff_file& f)
{
    std::string s = format("lines %zu\n", f.lines.size());
    // Runs parallel to f.lines: owners[i] belongs to line i, and UINT32_MAX as its function means
    // that none was found.
    std::vector<coff_line_owner> owners = coff_line_owners(f);
    for (size_t i = 0; i < f.lines.size(); ++i) {
        const coff_read_line& l = f.lines[i];
        const coff_line_owner& o = owners[i];
        // With lnno 0 the addr field is a symbol index, not an address. The entry is shown as a
        // symbol only if that index is also the owner found for it; otherwise its fields are
        // printed as they stand.
        bool own = l.lnno == 0 && o.function == l.addr;
        // A function's own entry without a first line in its ".bf" has no line to show.
        std::string where = o.function == UINT32_MAX
                                ? "no function"
                                : coff_field_name(f, f.entries[o.function].data(), 8) +
                                      (own && o.line == 0 ? "" : format(", line %u", o.line));
        if (own)
            s += format("  %zu: symbol %u lnno 0: ", i, l.addr) + where + "\n";
        else
            s += format("  %zu: addr 0x%x lnno %u: ", i, l.addr, l.lnno) + where + "\n";
    }
    return s;
}

static std::string section_number_text(const coff_file& f, int scnum)
{
    // Section numbers count from 1, hence the subtraction. A positive number beyond the last
    // section, such as 3 in a file with two, drops to the default below, as do numbers under -2.
    if (scnum > 0 && size_t(scnum) <= f.sections.size())
        return f.sections[size_t(scnum) - 1].name;
    switch (scnum) {
    case 0: return "N_UNDEF";
    case -1: return "N_ABS";
    case -2: return "N_DEBUG";
    default: return "no section";
    }
}

static std::string symbols_text(const coff_file& f)
{
    std::string s = format("symbols %u\n", f.nsyms);
    for (uint32_t i = 0; i < f.nsyms;) {
        const uint8_t* e = f.entries[i].data();
        const char* sclass = coff_class_name(e[16]);
        uint16_t type = coff_get16(e + 14);
        // The 16 bits are read as signed, so 0xFFFE becomes -2 and is named N_DEBUG rather than
        // taken for section 65534.
        int scnum = int16_t(coff_get16(e + 12));
        std::string c_type = coff_type_text(f, i);
        // The fields in the entry's order, each number followed by what it means.
        s += format("  [%u] ", i) + quoted(coff_field_name(f, e, 8)) +
             format(" value 0x%x scnum %d (", coff_get32(e + 8), scnum) +
             section_number_text(f, scnum) +
             format(") type 0x%04x %s", type, coff_basic_name(type)) +
             (type == 0 ? std::string() : format(" (%s)", c_type.c_str())) +
             format(" sclass %u%s%s numaux %u\n", e[16], *sclass ? " " : "", sclass, e[17]);
        uint32_t k = 1;
        // Walks the auxiliary entries as coff_listing does, but the first is shown decoded without
        // its bytes, and the later ones, whose layout isn't decoded, as bytes alone.
        for (; k <= e[17] && i + k < f.nsyms; ++k) {
            const uint8_t* a = f.entries[i + k].data();
            s += format("  [%u]   aux ", i + k) +
                 (k == 1 ? aux_text(f, i, coff_is_function(f, i), true)
                         : std::string("- | ").append(hex_bytes(a, 18))) + "\n";
        }
        i += k;
    }
    return s;
}

std::string coff_view(const coff_file& f, const std::vector<uint8_t>& file,
                      const coff_view_parts& parts)
{
    std::string s;
    if (parts.headers)
        s += headers_text(f, file);
    // The remaining parts need a placed layout, so whatever parts asks for, only the headers and
    // the count of unplaced bytes can come out here.
    if (!f.layout_known) {
        if (parts.headers)
            s += format("unplaced %zu bytes\n", file.size() - f.raw_offset);
        return s;
    }
    if (parts.data)
        s += raw_text(f, file, parts.all_data);
    if (parts.lines)
        s += lines_text(f);
    if (parts.symbols)
        s += symbols_text(f);
    if (parts.strings)
        s += strings_text(f);
    return s;
}

std::string coff_summary(const std::vector<uint8_t>& file, const std::string& path)
{
    coff_file f;
    // The reason for a failure is dropped here; a caller that needs it must call coff_parse or
    // coff_listing.
    if (!coff_parse(file, &f).empty())
        return "";
    return coff_summary(f, file, path);
}

// "1 section", "2 sections".
static std::string counted(uint64_t n, const char* one, const char* many)
{
    // Only 1 takes the singular, so zero reads "0 sections".
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string coff_summary(const coff_file& f, const std::vector<uint8_t>& file,
                         const std::string& path)
{
    std::string s = path + ": " + counted(file.size(), "byte", "bytes") + ", " +
                    counted(f.nscns, "section", "sections") + ", " +
                    counted(f.nsyms, "symbol-table entry", "symbol-table entries") + ", " +
                    counted(f.lines.size(), "line number", "line numbers") + "\n";
    // Both widths start at 4, the length of the headings "name" and "size", and grow to the
    // longest value, so that headings and rows line up.
    size_t name_width = 4, size_width = 4;
    for (const coff_read_section& c : f.sections) {
        name_width = std::max(name_width, c.name.size());
        size_width = std::max(size_width, std::to_string(c.size).size());
    }
    if (!f.sections.empty())
        s += format("  %-7s %-*s %-5s %*s\n", "section", int(name_width), "name", "kind",
                    int(size_width), "size");
    for (size_t i = 0; i < f.sections.size(); ++i) {
        const coff_read_section& c = f.sections[i];
        // The flags are compared whole: a section with a further bit set beside the text or bss
        // one counts as "other".
        const char* kind = c.flags == STYP_TEXT ? "text" : c.flags == STYP_BSS ? "bss" : "other";
        s += format("  %-7zu %-*s %-5s %*u\n", i + 1, int(name_width), c.name.c_str(), kind,
                    int(size_width), c.size);
    }
    uint32_t files = 0, functions = 0, tags = 0, others = 0;
    // Steps over each symbol's auxiliary entries, whose bytes 16 and 17 are not a class and a
    // count. A symbol with numaux 1 moves i on by 2.
    for (uint32_t i = 0; i < uint32_t(f.entries.size()); i += 1 + f.entries[i][17]) {
        uint8_t c = f.entries[i][16];
        // Tested before the class, so that a function is not counted among the others. Block,
        // function and end-of-structure markers match no branch and are left out of the counts.
        if (coff_is_function(f, i))
            ++functions;
        else if (c == C_FILE)
            ++files;
        else if (is_tag_class(c))
            ++tags;
        else if (c != C_BLOCK && c != C_FCN && c != C_EOS)
            ++others;
    }
    s += "  symbols: " + counted(files, "file", "files") + ", " +
         counted(functions, "function", "functions") + ", " +
         counted(tags, "structure, union or enumeration tag",
                 "structure, union and enumeration tags") + ", " +
         counted(others, "other (variable, member or type)", "others (variables, members, types)") +
         "\n";
    return s;
}

std::string coff_verdict(const std::vector<std::string>& violations)
{
    if (violations.empty())
        return "structure: sound\n";
    std::string s = format("structure: %zu violated invariant%s\n", violations.size(),
                           violations.size() == 1 ? "" : "s");
    for (const std::string& v : violations)
        s += "  " + v + "\n";
    return s;
}
