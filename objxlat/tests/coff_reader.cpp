// coff_reader.cpp: parses, checks and lists the COFF files objxlat writes. The writer
// hides data-section sizes (their headers read as empty bss), so the layout is placed
// from a text section's total size, or from the symbol-table offset when there is none.
#include "coff_reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Takes a COFF file held in memory, works out where its parts lie, tests them against each other
// and renders them as text. coff_parse runs first for both coff_check and coff_listing: it places
// raw data, line numbers, symbols and strings one after another and fills the coff_file the other
// two read. Errors travel as text, and an empty string means success. The check stops at the first
// broken rule, while the listing also shows files that parse but fail the check. Numbers are
// assembled byte by byte in little-endian order, so neither alignment nor the host's byte order
// matters.
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The attribute has the compiler match arguments against the format string, counting the format as
// argument 1 and the values from argument 2.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    // Output is cut at 511 characters. The listing appends quoted names and byte dumps with +
    // instead, since their length has no such bound.
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

std::string hex_bytes(const uint8_t* p, size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += format(i ? " %02x" : "%02x", p[i]);
    return s;
}

std::string quoted(const std::string& s)
{
    std::string q = "\"";
    // The bytes are taken as unsigned so that those from 0x80 up compare as large values and print
    // as two hex digits. Quote and backslash are escaped too, which keeps the result unambiguous:
    // a"b becomes "a\x22b".
    for (unsigned char ch : s)
        q += (ch < 0x20 || ch >= 0x7f || ch == '"' || ch == '\\') ? format("\\x%02x", ch)
                                                                   : std::string(1, char(ch));
    return q + "\"";
}

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
uint32_t round4(uint32_t v) { return (v + 3) & ~3u; }

constexpr uint8_t C_EXT = 2, C_STRTAG = 10, C_UNTAG = 12, C_ENTAG = 15, C_BLOCK = 100,
                  C_FCN = 101, C_EOS = 102, C_FILE = 103;

bool is_tag_class(uint8_t c) { return c == C_STRTAG || c == C_UNTAG || c == C_ENTAG; }

}   // namespace

// A nonzero first word means the name is stored in the field itself, ending at a NUL or at width.
// A zero first word makes the second word an offset into the strings. An all-zero field is
// therefore the empty name only when there are no strings; otherwise it is offset 0. An offset
// with no NUL after it inside the table gives text starting with "<bad", the prefix coff_check
// looks for.
std::string coff_field_name(const coff_file& f, const uint8_t* field, int width)
{
    if (get32(field) != 0 || (get32(field + 4) == 0 && f.strings.empty())) {
        size_t n = 0;
        while (n < size_t(width) && field[n])
            ++n;
        return std::string(reinterpret_cast<const char*>(field), n);
    }
    uint32_t off = get32(field + 4);
    const void* end = off < f.strings.size()
                          ? std::memchr(f.strings.data() + off, 0, f.strings.size() - off)
                          : nullptr;
    if (!end)
        return format("<bad offset %u>", off);
    return std::string(reinterpret_cast<const char*>(f.strings.data() + off));
}

// Returns an empty string on success. On an error *out keeps its old contents, because the result
// is built in f and copied at the end; out may be null when only the verdict is wanted.
std::string coff_parse(const std::vector<uint8_t>& file, coff_file* out)
{
    coff_file f;
    const uint64_t size = file.size();
    const uint8_t* b = file.data();
    if (size < 20)
        return format("file of %llu bytes is shorter than its header", (unsigned long long)size);
    f.magic = get16(b);
    f.nscns = get16(b + 2);
    f.timdat = get32(b + 4);
    f.symptr = get32(b + 8);
    f.nsyms = get32(b + 12);
    f.opthdr = get16(b + 16);
    f.flags = get16(b + 18);
    uint64_t headers = 20 + uint64_t(f.opthdr);
    // The sums are 64-bit, so large counts can't wrap around and slip past the comparison with the
    // file size.
    uint64_t r0 = headers + 40ull * f.nscns;
    if (r0 > size)
        return format("%u section headers run past the end of the file", f.nscns);
    const coff_read_section* text = nullptr;
    for (uint32_t i = 0; i < f.nscns; ++i) {
        const uint8_t* h = b + headers + 40 * i;
        coff_read_section s;
        s.name.assign(reinterpret_cast<const char*>(h), 8);   // resolved below
        s.paddr = get32(h + 8);
        s.vaddr = get32(h + 12);
        s.size = get32(h + 16);
        s.scnptr = get32(h + 20);
        s.relptr = get32(h + 24);
        s.lnnoptr = get32(h + 28);
        s.nreloc = get16(h + 32);
        s.nlnno = get16(h + 34);
        s.flags = get32(h + 36);
        f.sections.push_back(s);
    }
    // The first section with bit 0x20 stands for all text sections, since its size and line count
    // are totals for the file. The pointer into f.sections holds because nothing is added to the
    // vector after this.
    for (const coff_read_section& s : f.sections)
        if (s.flags & 0x20) {
            text = &s;
            break;
        }
    f.raw_offset = uint32_t(r0);
    uint64_t nlines = 0, w = 0;
    if (text) {
        f.raw_size = text->size;
        // raw_size keeps the announced size and w the padded one: a size of 10 gives w = 12, which
        // leaves two padding bytes before the line numbers.
        w = round4(text->size);
        nlines = text->nlnno;
        f.layout_known = true;
        f.has_text = true;
    } else if (f.nsyms != 0) {
        // No text section: no line numbers are announced, and the raw data with its
        // padding fills everything up to the symbol table.
        if (f.symptr < r0)
            return format("symbol table at %u lies inside the headers", f.symptr);
        // Here raw_size includes the padding, because nothing tells the two apart. The line offset
        // then equals the end of the raw data, and the listing shows no separate padding.
        w = f.symptr - r0;
        f.raw_size = uint32_t(w);
        f.layout_known = true;
    }
    // Reached with neither a text section nor symbols. Section names then stay as their 8 raw
    // bytes, NULs included, since no string table was found to resolve them.
    if (!f.layout_known) {
        // Only headers can be placed; whatever follows stays unread.
        if (out)
            *out = f;
        return "";
    }
    uint64_t l0 = r0 + w;
    f.line_offset = uint32_t(l0);
    // Line entries take 6 bytes and symbols 18. With two sections and no optional header the raw
    // data starts at 100; 12 padded bytes put the lines at 112, three lines put the symbols at
    // 130, and two symbols put the strings at 166.
    uint64_t sym0 = l0 + 6 * nlines;
    uint64_t str0 = sym0 + 18ull * f.nsyms;
    if (str0 > size)
        return format("raw data, %llu line numbers and %u symbols need %llu bytes, the file "
                      "has %llu", (unsigned long long)nlines, f.nsyms,
                      (unsigned long long)str0, (unsigned long long)size);
    // This can only fail when a text section placed the layout; without one, w was derived from
    // f_symptr itself.
    if (f.nsyms != 0 && f.symptr != sym0)
        return format("f_symptr is %u, the symbol table starts at %llu", f.symptr,
                      (unsigned long long)sym0);
    f.raw.assign(b + r0, b + r0 + f.raw_size);
    for (uint64_t i = 0; i < nlines; ++i) {
        const uint8_t* p = b + l0 + 6 * i;
        f.lines.push_back({get32(p), get16(p + 4)});
    }
    for (uint32_t i = 0; i < f.nsyms; ++i) {
        coff_raw_entry e;
        std::memcpy(e.data(), b + sym0 + 18ull * i, 18);
        f.entries.push_back(e);
    }
    // The strings are whatever follows the symbols, up to the end of the file. No length field is
    // skipped, so name offsets count from the first of these bytes.
    f.strings.assign(b + str0, b + size);
    // Section names wait until now because a long one is an offset into the strings, whose place
    // depends on the section headers read above.
    for (uint32_t i = 0; i < f.nscns; ++i) {
        const uint8_t* h = b + headers + 40 * i;
        f.sections[i].name = coff_field_name(f, h, 8);
    }
    if (out)
        *out = f;
    return "";
}

// Returns the first broken rule as text, or an empty string. Later checks lean on earlier ones, so
// their order matters.
std::string coff_check(const std::vector<uint8_t>& file)
{
    coff_file f;
    std::string err = coff_parse(file, &f);
    if (!err.empty())
        return err;
    if (f.magic != 0x0A12)
        return format("f_magic is 0x%04x", f.magic);
    if (f.opthdr % 4 != 0)
        return format("f_opthdr %u is not a multiple of 4", f.opthdr);
    if (f.nscns == 0)
        return "no sections";
    const uint32_t n = uint32_t(f.lines.size());
    // Bit 4 is expected when there are no line numbers and bit 8 when there are no symbols: 0x00F3
    // with both present, 0x00FF with neither. Without a layout the line count is unknown, so the
    // comparison is skipped.
    uint16_t flags = uint16_t(0x00F3 | (n == 0 ? 4 : 0) | (f.nsyms == 0 ? 8 : 0));
    if (f.layout_known && f.flags != flags)
        return format("f_flags 0x%04x, expected 0x%04x", f.flags, flags);
    if (f.nsyms == 0 && f.symptr != 0)
        return format("empty symbol table at f_symptr %u", f.symptr);

    // Holds the start of the previous text section, so that text sections must come in file order.
    // Two may start at the same place, and one may start right at the end of the raw data.
    uint32_t running = f.raw_offset;
    for (size_t i = 0; i < f.sections.size(); ++i) {
        const coff_read_section& s = f.sections[i];
        if (s.name.rfind("<bad", 0) == 0)
            return format("section %zu: name %s", i + 1, s.name.c_str());
        if (s.relptr || s.nreloc)
            return format("section %zu has relocations", i + 1);
        if (s.flags == 0x80) {
            if (s.scnptr || s.size || s.nlnno || s.lnnoptr)
                return format("bss section %zu has data or lines", i + 1);
            continue;
        }
        // The match is exact, whereas coff_parse accepts any section with bit 0x20. A section with
        // further flags can thus place the layout and still be refused here.
        if (s.flags != 0x20)
            return format("section %zu has flags 0x%x", i + 1, s.flags);
        // Data-section sizes are hidden, so a text section can only start in the raw data.
        if (s.scnptr < running || s.scnptr > f.raw_offset + f.raw_size)
            return format("text section %zu starts at %u, outside the raw data", i + 1,
                          s.scnptr);
        // Every text section repeats the totals for the whole file, not its own share.
        if (s.size != f.raw_size || s.nlnno != n)
            return format("text section %zu disagrees on raw size or line count", i + 1);
        if (s.lnnoptr != (n ? f.line_offset : 0))
            return format("text section %zu: s_lnnoptr %u, lines at %u", i + 1, s.lnnoptr,
                          n ? f.line_offset : 0);
        running = s.scnptr;
    }
    if (f.layout_known && !f.has_text && f.raw_size % 4 != 0)
        return "raw data and padding before the symbol table are not a multiple of 4";
    // Runs only when a text section gave the unpadded size; otherwise both ends are equal and the
    // multiple-of-4 test above stands in for it.
    for (uint32_t p = f.raw_offset + f.raw_size; p < f.line_offset; ++p)
        if (file[p] != 0xFF)
            return format("padding byte at %u is 0x%02x", p, file[p]);
    if (!f.layout_known)
        return "";
    if (!f.strings.empty() && f.strings.back() != 0)
        return "string table does not end in a NUL";

    const uint32_t count = f.nsyms;
    auto name_at = [&](uint32_t i) { return coff_field_name(f, f.entries[i].data(), 8); };
    // Tests the index before reading the entry, so callers may pass one past the end of the table.
    auto is_symbol = [&](uint32_t i, const char* name, uint8_t sclass) {
        return i < count && f.entries[i][16] == sclass && name_at(i) == name;
    };
    // Marks the slots taken by auxiliary entries, whose bytes would otherwise be read as symbols
    // of their own.
    std::vector<bool> aux(count, false);
    for (uint32_t i = 0; i < count; ++i) {
        if (aux[i])
            continue;
        const uint8_t* e = f.entries[i].data();
        uint8_t numaux = e[17], sclass = e[16];
        // Must come before the auxiliary entries are touched. With 10 entries, symbol 9 may have
        // none and symbol 8 at most one.
        if (uint64_t(i) + numaux >= count)
            return format("symbol %u announces %u auxiliary entries past the end", i, numaux);
        for (uint32_t k = 1; k <= numaux; ++k)
            aux[i + k] = true;
        std::string name = name_at(i);
        if (name.rfind("<bad", 0) == 0)
            return format("symbol %u: name %s", i, name.c_str());
        if (numaux == 0)
            continue;
        const uint8_t* a = f.entries[i + 1].data();
        if (sclass == C_FILE) {
            std::string fname = coff_field_name(f, a, 14);
            if (fname.rfind("<bad", 0) == 0)
                return format("file symbol %u: name %s", i, fname.c_str());
        } else if (sclass == C_EXT) {
            uint32_t lnnoptr = get32(a + 8);
            // k may wrap when the pointer lies before the lines, but the condition tests that
            // before it indexes with k. With lines at 112, a pointer of 124 gives entry 2, which
            // must have line number 0 and this symbol's index as its address.
            uint32_t k = (lnnoptr - f.line_offset) / 6;
            if (lnnoptr < f.line_offset || (lnnoptr - f.line_offset) % 6 || k >= n ||
                f.lines[k].lnno != 0 || f.lines[k].addr != i)
                return format("function %u: line pointer %u names no line entry of its own",
                              i, lnnoptr);
            // Each of these symbols has one auxiliary entry, so they sit two slots apart: a
            // function at 10 has .bf at 12 and .bb at 14.
            if (!is_symbol(i + 2, ".bf", C_FCN) || !is_symbol(i + 4, ".bb", C_BLOCK))
                return format("function %u is not followed by .bf and .bb", i);
            // The index just past the function's .ef and its auxiliary entry, so .ef lies 2 before
            // it and .eb 4 before it. It may equal the symbol count when the function comes last;
            // 0 is accepted as no link.
            uint32_t end = get32(a + 12);
            if (end != 0 && (end < i + 6 || !is_symbol(end - 2, ".ef", C_FCN) ||
                             !is_symbol(end - 4, ".eb", C_BLOCK)))
                return format("function %u: x_endndx %u does not follow its .ef", i, end);
        } else if (sclass == C_FCN && name == ".bf") {
            // Links each .bf to a later one; 0 ends the chain. Requiring a larger index rules out
            // loops.
            uint32_t next = get32(a + 12);
            if (next != 0 && (next <= i || !is_symbol(next, ".bf", C_FCN)))
                return format(".bf %u: x_endndx %u names no later .bf", i, next);
        } else if (sclass == C_EOS) {
            // Tag and .eos must point at each other: for a tag at 5 and its .eos at 20, entry 21
            // starts with 5 and entry 6 with 22, the slot after the .eos pair. As tag is below i,
            // entry tag + 1 exists.
            uint32_t tag = get32(a);
            if (tag >= i || !is_tag_class(f.entries[tag][16]) || f.entries[tag][17] != 1 ||
                get32(f.entries[tag + 1].data()) != i + 2)
                return format(".eos %u: tag %u does not lead back to it", i, tag);
        } else if (is_tag_class(sclass)) {
            // The same pairing seen from the tag, which catches a tag whose .eos names another
            // one. The nearest valid value is i + 4: the tag and the .eos with one auxiliary entry
            // each.
            uint32_t after = get32(a);
            if (after != 0 && (after < i + 4 || !is_symbol(after - 2, ".eos", C_EOS) ||
                               get32(f.entries[after - 1].data()) != i))
                return format("tag %u: forward index %u does not follow its .eos", i, after);
        }
    }
    // An entry with l_lnno 0 needn't name a function: a line marker one line before its
    // function's line gets 0 too, with an address.
    return "";
}

// The auxiliary entry that follows symbol i, decoded by what the symbol is.
static std::string aux_text(const coff_file& f, uint32_t i)
{
    // The caller makes sure entry i + 1 exists. The order of the tests below decides the reading,
    // because the same bytes mean different things for different symbols.
    const uint8_t* sym = f.entries[i].data();
    const uint8_t* a = f.entries[i + 1].data();
    uint8_t sclass = sym[16];
    std::string name = coff_field_name(f, sym, 8);
    // A function is recognised by the .bf after it rather than by its own storage class, so one of
    // any class is decoded as a function.
    bool opens_function = i + 2 < f.entries.size() && f.entries[i + 2][16] == C_FCN &&
                          coff_field_name(f, f.entries[i + 2].data(), 8) == ".bf";
    if (sclass == C_FILE)
        return "fname " + quoted(coff_field_name(f, a, 14));
    if (name == ".bf" || name == ".bb" || name == ".eb" || name == ".ef")
        return format("lnno %u endndx %u", get16(a + 4), get32(a + 12));
    if (opens_function)
        return format("tagndx %u fsize %u lnnoptr %u endndx %u", get32(a), get32(a + 4),
                      get32(a + 8), get32(a + 12));
    if (is_tag_class(sclass))
        return format("next %u size %u", get32(a), get16(a + 6));
    // Bits 4 and 5 of the type hold the first derivation, where 3 is an array: type 0x34 prints
    // its dimensions, 0x24 doesn't.
    if (((get16(sym + 14) >> 4) & 3) == 3)
        return format("tagndx %u size %u dimen %u,%u,%u,%u", get32(a), get16(a + 6),
                      get16(a + 8), get16(a + 10), get16(a + 12), get16(a + 14));
    return format("tagndx %u size %u", get32(a), get16(a + 6));
}

std::string coff_listing(const std::vector<uint8_t>& file)
{
    coff_file f;
    std::string err = coff_parse(file, &f);
    if (!err.empty())
        return "unreadable: " + err + "\n";
    std::string s = format("header magic 0x%04x nscns %u symptr %u nsyms %u opthdr %u "
                           "flags 0x%04x\n", f.magic, f.nscns, f.symptr, f.nsyms, f.opthdr,
                           f.flags);
    if (f.opthdr)
        s += "optional header " + hex_bytes(file.data() + 20, f.opthdr) + "\n";
    for (size_t i = 0; i < f.sections.size(); ++i) {
        const coff_read_section& c = f.sections[i];
        s += format("section %zu ", i + 1) + quoted(c.name) +
             format(" paddr 0x%x vaddr 0x%x size %u scnptr %u relptr %u lnnoptr %u "
                    "nreloc %u nlnno %u flags 0x%x\n", c.paddr, c.vaddr, c.size, c.scnptr,
                    c.relptr, c.lnnoptr, c.nreloc, c.nlnno, c.flags);
    }
    if (!f.layout_known) {
        // The subtraction can't go below zero, as coff_parse has checked that the headers fit in
        // the file.
        s += format("unplaced %zu bytes\n", file.size() - f.raw_offset);
        return s;
    }
    s += format("raw data %u bytes\n", f.raw_size);
    for (uint32_t off = 0; off < f.raw_size; off += 16)
        s += format("  %04x: ", off) +
             hex_bytes(f.raw.data() + off, std::min<uint32_t>(16, f.raw_size - off)) + "\n";
    uint32_t pad = f.line_offset - f.raw_offset - f.raw_size;
    if (pad)
        s += "padding " + hex_bytes(file.data() + f.raw_offset + f.raw_size, pad) + "\n";
    s += format("lines %zu\n", f.lines.size());
    for (size_t i = 0; i < f.lines.size(); ++i)
        s += format("  %zu: addr 0x%x lnno %u\n", i, f.lines[i].addr, f.lines[i].lnno);
    s += format("symbols %u\n", f.nsyms);
    for (uint32_t i = 0; i < f.nsyms;) {
        const uint8_t* e = f.entries[i].data();
        // The raw 18 bytes follow the decoded fields, so a difference in a part not decoded still
        // shows. The section number is printed signed: 0xFFFF appears as -1.
        s += format("  [%u] ", i) + quoted(coff_field_name(f, e, 8)) +
             format(" value 0x%x scnum %d type 0x%04x sclass %u numaux %u | ", get32(e + 8),
                    int(int16_t(get16(e + 12))), get16(e + 14), e[16], e[17]) +
             hex_bytes(e, 18) + "\n";
        uint32_t k = 1;
        // Stops at the end of the table even when more auxiliary entries are announced, since the
        // listing doesn't depend on coff_check. Only the first is decoded; further ones show "-".
        for (; k <= e[17] && i + k < f.nsyms; ++k) {
            const uint8_t* a = f.entries[i + k].data();
            s += format("  [%u]   aux ", i + k) + (k == 1 ? aux_text(f, i) : std::string("-")) +
                 " | " + hex_bytes(a, 18) + "\n";
        }
        // k is now one more than the auxiliary entries printed, so this lands on the next symbol:
        // from 4 with one auxiliary entry to 6.
        i += k;
    }
    s += format("strings %zu bytes\n", f.strings.size());
    // The printed offsets are the ones long names refer to. Empty strings get a line too, and a
    // last string without a NUL runs to the end of the table, after which off passes the size and
    // ends the loop.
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

bool coff_read_file(const std::string& path, std::vector<uint8_t>* bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    // Stream-buffer iterators copy every byte, white space included. An empty file gives an empty
    // vector, which coff_parse then reports as too short.
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}
