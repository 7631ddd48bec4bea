// elf_builder.cpp: test-side writer of ELF32 little-endian images. Layout: the 52-byte
// header, each section's bytes in index order (aligned to its addralign), the
// section-name table's bytes, then the section-header table.
#include "elf_builder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <stdexcept>

// Builds ELF32 test images in memory from a list of sections, filled in directly or parsed from a
// small line-based text. Stab entries and symbols are each encoded as a table section followed at
// once by its string section. Layout then places the section bytes, notes where they landed and
// writes the section headers last, with optional overrides that let header fields disagree with
// the real layout. Links are computed from the number of sections already added, so sections must
// be added in their final order. A finished image can still be patched in place.
static void put16(std::vector<uint8_t>& b, uint32_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// Overwrites in place and never grows the buffer, so the four bytes from at must already exist.
// The low byte goes first: 0x11223344 is stored as 44 33 22 11.
static void put32(std::vector<uint8_t>& b, uint32_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = uint8_t(v >> (8 * i));
}

// Appends instead of overwriting, so records are built by pushing their fields in file order.
static void push32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        b.push_back(uint8_t(v >> (8 * i)));
}

static void push16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// Returns the index the section will have in the header table. Header 0 is the null one, so the
// count after the push is the right number: the first section gets 1. Callers set further fields
// through d.sections.back() before they add another section.
uint32_t eb_add_section(eb_image& d, const std::string& name, uint32_t type, uint32_t flags,
                        uint32_t addr, const std::vector<uint8_t>& bytes)
{
    eb_section s;
    s.name = name;
    s.type = type;
    s.flags = flags;
    s.addr = addr;
    s.bytes = bytes;
    d.sections.push_back(s);
    return uint32_t(d.sections.size());
}

uint32_t eb_add_stabs(eb_image& d, const std::vector<eb_stab>& entries, const char* header_name)
{
    // The lone zero byte at offset 0 serves as the empty string, so real texts start at offset 1.
    std::vector<uint8_t> strs{0};
    std::vector<uint8_t> stab;
    auto add_text = [&](const std::string& t) -> uint32_t {
        if (t.empty())
            return 0;
        uint32_t at = uint32_t(strs.size());
        strs.insert(strs.end(), t.begin(), t.end());
        strs.push_back(0);
        return at;
    };
    uint32_t header_strx = header_name ? add_text(header_name) : 0;
    std::vector<uint32_t> offsets;
    // All texts are stored before any entry is encoded, because the header entry needs the final
    // size of the strings.
    for (const eb_stab& e : entries)
        offsets.push_back(add_text(e.text));
    auto push_entry = [&](uint32_t strx, uint8_t type, uint8_t other, uint16_t desc,
                          uint32_t value) {
        push32(stab, strx);
        stab.push_back(type);
        stab.push_back(other);
        push16(stab, desc);
        push32(stab, value);
    };
    // The header entry holds the number of entries, itself not counted, in desc and the size of
    // the string section in value. Two entries give desc 2.
    if (header_name)
        push_entry(header_strx, 0, 0, uint16_t(entries.size()), uint32_t(strs.size()));
    for (size_t i = 0; i < entries.size(); i++) {
        const eb_stab& e = entries[i];
        // An explicit strx replaces only the offset in the record; the text itself is still in the
        // string section.
        push_entry(e.strx ? *e.strx : offsets[i], e.type, e.other, e.desc, e.value);
    }
    uint32_t stab_index = eb_add_section(d, ".stab", 1, 0, 0, stab);
    d.sections.back().entsize = 12;
    // Must be set before the next add, while back() is still the stab section. The strings are
    // added right after it, so a table at index 3 links to 4.
    d.sections.back().link = stab_index + 1;
    eb_add_section(d, ".stabstr", 3, 0, 0, strs);
    d.sections.back().addralign = 1;
    return stab_index;
}

// Encodes the symbols and their names in the same paired way and returns the index of .symtab.
// With null_symbol, 16 zero bytes come first, so the first given symbol has symbol index 1 instead
// of 0.
uint32_t eb_add_symtab(eb_image& d, const std::vector<eb_symbol>& symbols, bool null_symbol)
{
    std::vector<uint8_t> strs{0};
    std::vector<uint8_t> tab;
    if (null_symbol)
        tab.resize(16, 0);
    for (const eb_symbol& s : symbols) {
        uint32_t at = 0;
        if (!s.name.empty()) {
            at = uint32_t(strs.size());
            strs.insert(strs.end(), s.name.begin(), s.name.end());
            strs.push_back(0);
        }
        // The field order is fixed by the format: 4 + 4 + 4 + 1 + 1 + 2 bytes make up the 16 given
        // as entsize below.
        push32(tab, at);
        push32(tab, s.value);
        push32(tab, s.size);
        tab.push_back(s.info);
        tab.push_back(s.other);
        push16(tab, s.shndx);
    }
    uint32_t sym_index = eb_add_section(d, ".symtab", 2, 0, 0, tab);
    d.sections.back().entsize = 16;
    d.sections.back().link = sym_index + 1;
    eb_add_section(d, ".strtab", 3, 0, 0, strs);
    d.sections.back().addralign = 1;
    return sym_index;
}

// Goes over the sections twice: first to place their bytes, then to write their headers, which
// need the offsets found in the first pass. The description is left unchanged, so it can be built
// again.
std::vector<uint8_t> eb_build(const eb_image& d)
{
    // Section-name table: offset 0 is the empty name, then every name in index order.
    std::vector<uint8_t> names{0};
    std::vector<uint32_t> name_at;
    for (const eb_section& s : d.sections) {
        // Taken before the name is appended, so it is where the name starts. With ".text" first,
        // its offset is 1 and the next name's is 7.
        name_at.push_back(uint32_t(names.size()));
        names.insert(names.end(), s.name.begin(), s.name.end());
        names.push_back(0);
    }
    uint32_t shstr_name_at = uint32_t(names.size());
    names.insert(names.end(), d.shstrtab_name.begin(), d.shstrtab_name.end());
    names.push_back(0);
    // Extra bytes follow the last name's terminator, so they lengthen the table without moving any
    // name.
    names.insert(names.end(), d.shstrtab_extra.begin(), d.shstrtab_extra.end());

    // Header fields not set below, such as the entry point and the program header fields, stay
    // zero.
    std::vector<uint8_t> img(52, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    memcpy(img.data(), ident, sizeof ident);
    put16(img, 16, 1);                      // ET_REL
    put16(img, 18, 3);                      // EM_386
    put32(img, 20, 1);
    put16(img, 40, 52);

    auto align = [&](uint32_t a) {
        // An alignment of 0 or 1 adds nothing, and the test also keeps the modulus from dividing
        // by zero. At 53 bytes, an alignment of 4 pads to 56.
        while (a > 1 && img.size() % a != 0)
            img.push_back(0);
    };
    std::vector<uint32_t> offsets, sizes;
    for (const eb_section& s : d.sections) {
        align(s.addralign);
        offsets.push_back(uint32_t(img.size()));
        // A NOBITS section has an offset and a size but adds no bytes, so the section after it may
        // start at the same offset.
        if (s.type == 8) {
            sizes.push_back(s.nobits_size);
        } else {
            img.insert(img.end(), s.bytes.begin(), s.bytes.end());
            sizes.push_back(uint32_t(s.bytes.size()));
        }
    }
    uint32_t shstr_off = uint32_t(img.size());
    // An empty name table still gets its header, with size 0, and the name offsets in the other
    // headers are kept.
    uint32_t shstr_size = d.shstrtab_empty ? 0 : uint32_t(names.size());
    if (!d.shstrtab_empty)
        img.insert(img.end(), names.begin(), names.end());
    align(4);

    // The two extra headers are the null one at the front and the name table's at the end. Three
    // sections give 5 headers, with the name table at index 4.
    uint32_t shnum = uint32_t(d.sections.size()) + 2;
    uint32_t shoff = uint32_t(img.size());
    // Ten 4-byte fields need 40 bytes, so a smaller distance is raised to that. A larger one, say
    // 64, leaves 24 zero bytes after each header.
    uint32_t step = d.shentsize < 40 ? 40 : d.shentsize;
    // The zero fill is what makes header 0 the null header, as nothing writes it later; it also
    // gives put32 existing bytes to overwrite.
    img.resize(shoff + shnum * step, 0);
    auto write_shdr = [&](uint32_t index, uint32_t name, uint32_t type, uint32_t flags,
                          uint32_t addr, uint32_t off, uint32_t size, uint32_t link,
                          uint32_t info, uint32_t addralign, uint32_t entsize) {
        uint32_t at = shoff + index * step;
        const uint32_t f[] = {name, type, flags, addr, off, size, link, info, addralign, entsize};
        for (int i = 0; i < 10; i++)
            put32(img, at + 4 * i, f[i]);
    };
    for (uint32_t i = 0; i < d.sections.size(); i++) {
        const eb_section& s = d.sections[i];
        // Overrides change only what the header says. The bytes stay where they were placed, and
        // later sections do not move.
        write_shdr(i + 1, s.name_offset ? *s.name_offset : name_at[i], s.type, s.flags, s.addr,
                   s.offset ? *s.offset : offsets[i], s.size ? *s.size : sizes[i], s.link, s.info,
                   s.addralign, s.entsize);
    }
    write_shdr(shnum - 1, shstr_name_at, 3, 0, 0, shstr_off, shstr_size, 0, 0, 1, 0);

    // The overrides come last and touch only these four ELF header fields, while the table itself
    // keeps its real position, spacing and count.
    put32(img, 32, d.e_shoff ? *d.e_shoff : shoff);
    put16(img, 46, d.e_shentsize ? *d.e_shentsize : uint16_t(step));
    put16(img, 48, d.e_shnum ? *d.e_shnum : uint16_t(shnum));
    put16(img, 50, d.e_shstrndx ? *d.e_shstrndx : uint16_t(shnum - 1));
    return img;
}

void eb_patch16(std::vector<uint8_t>& img, uint32_t at, uint16_t v) { put16(img, at, v); }
void eb_patch32(std::vector<uint8_t>& img, uint32_t at, uint32_t v) { put32(img, at, v); }

// Works from the image's own header fields, so it follows any override or patch of the table
// offset or entry size. Index 0 is the null header.
uint32_t eb_shdr_offset(const std::vector<uint8_t>& img, uint32_t index)
{
    uint32_t shoff = uint32_t(img[32]) | uint32_t(img[33]) << 8 | uint32_t(img[34]) << 16 |
                     uint32_t(img[35]) << 24;
    uint32_t step = uint32_t(img[46]) | uint32_t(img[47]) << 8;
    return shoff + index * step;
}

// field_offset counts bytes from the start of the header: 16 is the section's file offset and 20
// its size.
void eb_patch_shdr(std::vector<uint8_t>& img, uint32_t index, uint32_t field_offset, uint32_t v)
{
    put32(img, eb_shdr_offset(img, index) + field_offset, v);
}

bool eb_write_file(const std::string& path, const std::vector<uint8_t>& img)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(img.data(), 1, img.size(), f) == img.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, as buffered bytes may fail to be written only then.
    return fclose(f) == 0 && ok;
}

// ---- text form

struct named_value {
    const char* name;
    uint32_t value;
};

// These values go into the headers as they are; 8 is also what the layout and the size key test
// for.
static const named_value section_types[] = {
    {"NULL", 0}, {"PROGBITS", 1}, {"SYMTAB", 2}, {"STRTAB", 3}, {"NOBITS", 8},
};

static const named_value stab_types[] = {
    {"UNDF", 0x00}, {"GSYM", 0x20}, {"FNAME", 0x22}, {"FUN", 0x24}, {"STSYM", 0x26},
    {"LCSYM", 0x28}, {"MAIN", 0x2A}, {"OPT", 0x3C}, {"RSYM", 0x40}, {"SLINE", 0x44},
    {"SO", 0x64}, {"LSYM", 0x80}, {"BINCL", 0x82}, {"SOL", 0x84}, {"PSYM", 0xA0},
    {"EINCL", 0xA2}, {"LBRAC", 0xC0}, {"EXCL", 0xC2}, {"RBRAC", 0xE0},
};

// Never returns, so callers can go on as if the value they checked were good.
[[noreturn]] static void bad_line(const std::string& line, const std::string& why)
{
    throw std::invalid_argument("elf_fixture: " + why + " in line: " + line);
}

// Base 0 lets the prefix choose the radix: 16 and 0x10 are equal, while 010 is 8. Trailing
// characters and values above 32 bits are refused.
static uint32_t parse_number(const std::string& s, const std::string& line)
{
    if (s.empty())
        bad_line(line, "missing number");
    char* end = nullptr;
    unsigned long long v = strtoull(s.c_str(), &end, 0);
    if (*end != '\0' || v > 0xFFFFFFFFull)
        bad_line(line, "bad number \"" + s + "\"");
    return uint32_t(v);
}

// Names are tried first and anything else must be a number, so a type without a name here can
// still be given, for example as 0x06.
static uint32_t parse_named(const std::string& s, const named_value* table, size_t n,
                            const std::string& line)
{
    for (size_t i = 0; i < n; i++)
        if (s == table[i].name)
            return table[i].value;
    return parse_number(s, line);
}

// Accepts "-" for no flags, a number, or letters in any order: "WA" gives 1 | 2 = 3.
static uint32_t parse_flags(const std::string& s, const std::string& line)
{
    if (s == "-")
        return 0;
    if (!s.empty() && (s[0] >= '0' && s[0] <= '9'))
        return parse_number(s, line);
    uint32_t f = 0;
    for (char c : s) {
        if (c == 'W')
            f |= 1;
        else if (c == 'A')
            f |= 2;
        else if (c == 'X')
            f |= 4;
        else
            bad_line(line, "bad flag letter");
    }
    return f;
}

static std::vector<uint8_t> parse_bytes(const std::string& s, const std::string& line)
{
    std::vector<uint8_t> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ',')) {
        // Items are hexadecimal without a prefix, so "90" is 144. An empty item between two commas
        // leaves just "0x", which is refused as a number.
        uint32_t v = parse_number("0x" + item, line);
        if (v > 0xFF)
            bad_line(line, "byte out of range");
        out.push_back(uint8_t(v));
    }
    return out;
}

// Splits a line into words; a double-quoted word may hold blanks and the escapes \" \\ \n.
static std::vector<std::string> split_words(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            i++;
            continue;
        }
        std::string w;
        // Quotes may open in the middle of a word, so text="a b" stays one word. A bare "" gives
        // an empty word, which is how a stab without text is written.
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            if (line[i] == '"') {
                i++;
                while (i < line.size() && line[i] != '"') {
                    // An escape needs a character after it; a backslash at the very end is kept,
                    // and the line then fails as unterminated.
                    if (line[i] == '\\' && i + 1 < line.size()) {
                        i++;
                        w += line[i] == 'n' ? '\n' : line[i];
                    } else {
                        w += line[i];
                    }
                    i++;
                }
                if (i == line.size())
                    bad_line(line, "unterminated quote");
                i++;
            } else {
                w += line[i++];
            }
        }
        words.push_back(w);
    }
    return words;
}

// Cuts at the first equals sign, so the value may contain more of them. Without one, key and value
// are left as they were.
static bool split_key(const std::string& w, std::string* key, std::string* value)
{
    size_t eq = w.find('=');
    if (eq == std::string::npos)
        return false;
    *key = w.substr(0, eq);
    *value = w.substr(eq + 1);
    return true;
}

// Reads the text line by line into a list of items, then adds them to the image in order. Any line
// it cannot understand throws, so no partial image is returned.
eb_image eb_parse(const std::string& text)
{
    // Items are collected first so that the stab and symbol pairs can be placed where
    // their first line appeared.
    struct item {
        int kind;           // 0 section, 1 stab group, 2 symbol group
        eb_section section;
    };
    std::vector<item> items;
    std::vector<eb_stab> stabs;
    std::vector<eb_symbol> symbols;
    std::string stab_header;
    bool have_stab_header = false, have_stabs = false, have_symbols = false;
    eb_image d;

    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t hash = line.find('#');
        // A # starts a comment only if no quote comes before it; npos is larger than any position,
        // so lines without quotes are cut too. After a quote it is ordinary text.
        if (hash != std::string::npos && line.find('"') > hash)
            line = line.substr(0, hash);
        std::vector<std::string> w = split_words(line);
        if (w.empty())
            continue;
        std::string key, value;
        if (w[0] == "section") {
            if (w.size() < 4)
                bad_line(line, "section needs a name, a type and flags");
            eb_section s;
            s.name = w[1];
            s.type = parse_named(w[2], section_types, std::size(section_types), line);
            s.flags = parse_flags(w[3], line);
            for (size_t i = 4; i < w.size(); i++) {
                if (!split_key(w[i], &key, &value))
                    bad_line(line, "expected key=value");
                if (key == "bytes")
                    s.bytes = parse_bytes(value, line);
                else if (key == "text")
                    s.bytes.assign(value.begin(), value.end());
                else if (key == "addr")
                    s.addr = parse_number(value, line);
                else if (key == "size") {
                    // For NOBITS the size is the real one, as there are no bytes to count.
                    // Otherwise it overrides the header field only. The type is already known here
                    // because it comes before the keys.
                    if (s.type == 8)
                        s.nobits_size = parse_number(value, line);
                    else
                        s.size = parse_number(value, line);
                } else if (key == "offset")
                    s.offset = parse_number(value, line);
                else if (key == "name_offset")
                    s.name_offset = parse_number(value, line);
                else if (key == "link")
                    s.link = parse_number(value, line);
                else if (key == "info")
                    s.info = parse_number(value, line);
                else if (key == "entsize")
                    s.entsize = parse_number(value, line);
                else if (key == "align")
                    s.addralign = parse_number(value, line);
                else
                    bad_line(line, "unknown key " + key);
            }
            items.push_back({0, s});
        } else if (w[0] == "stabheader") {
            if (w.size() != 2)
                bad_line(line, "stabheader needs one text");
            stab_header = w[1];
            // Kept apart from the text because an empty header text still asks for a header entry.
            // The line may stand before or after the stabs, since they are encoded at the end.
            have_stab_header = true;
        } else if (w[0] == "stab") {
            if (w.size() < 3)
                bad_line(line, "stab needs a text and a type");
            eb_stab e;
            e.text = w[1];
            e.type = uint8_t(parse_named(w[2], stab_types, std::size(stab_types), line));
            for (size_t i = 3; i < w.size(); i++) {
                if (!split_key(w[i], &key, &value))
                    bad_line(line, "expected key=value");
                uint32_t v = parse_number(value, line);
                // Values are parsed as 32 bits and cut to the field's width, so a desc of 65537
                // becomes 1.
                if (key == "desc")
                    e.desc = uint16_t(v);
                else if (key == "value")
                    e.value = v;
                else if (key == "other")
                    e.other = uint8_t(v);
                else if (key == "strx")
                    e.strx = v;
                else
                    bad_line(line, "unknown key " + key);
            }
            // Only the first stab line leaves a place in the list; later ones join the same group,
            // even with sections in between.
            if (!have_stabs)
                items.push_back({1, {}});
            have_stabs = true;
            stabs.push_back(e);
        } else if (w[0] == "symbol") {
            if (w.size() < 2)
                bad_line(line, "symbol needs a name");
            eb_symbol s;
            s.name = w[1];
            for (size_t i = 2; i < w.size(); i++) {
                if (!split_key(w[i], &key, &value))
                    bad_line(line, "expected key=value");
                uint32_t v = parse_number(value, line);
                if (key == "value")
                    s.value = v;
                else if (key == "size")
                    s.size = v;
                else if (key == "info")
                    s.info = uint8_t(v);
                else if (key == "other")
                    s.other = uint8_t(v);
                else if (key == "shndx")
                    s.shndx = uint16_t(v);
                else
                    bad_line(line, "unknown key " + key);
            }
            // Symbols share one group in the same way, placed at the first symbol line.
            if (!have_symbols)
                items.push_back({2, {}});
            have_symbols = true;
            symbols.push_back(s);
        } else if (w[0] == "shstrtab") {
            for (size_t i = 1; i < w.size(); i++) {
                // The bare word is tested before the split, which would refuse it for having no
                // equals sign.
                if (w[i] == "empty")
                    d.shstrtab_empty = true;
                else if (!split_key(w[i], &key, &value))
                    bad_line(line, "unknown shstrtab item");
                else if (key == "name")
                    d.shstrtab_name = value;
                else if (key == "extra")
                    d.shstrtab_extra = parse_bytes(value, line);
                else
                    bad_line(line, "unknown key " + key);
            }
        } else if (w[0] == "header") {
            for (size_t i = 1; i < w.size(); i++) {
                if (!split_key(w[i], &key, &value))
                    bad_line(line, "expected key=value");
                uint32_t v = parse_number(value, line);
                if (key == "shoff")
                    d.e_shoff = v;
                else if (key == "shentsize")
                    d.e_shentsize = uint16_t(v);
                else if (key == "shnum")
                    d.e_shnum = uint16_t(v);
                else if (key == "shstrndx")
                    d.e_shstrndx = uint16_t(v);
                else
                    bad_line(line, "unknown key " + key);
            }
        } else {
            bad_line(line, "unknown item " + w[0]);
        }
    }
    // Section indices are settled here. A section, a stab and another section give indices 1, 2
    // with 3 for its strings, and 4, so numbers written in the text, such as link or shndx, must
    // count both sections of a pair.
    for (const item& it : items) {
        if (it.kind == 0)
            d.sections.push_back(it.section);
        else if (it.kind == 1)
            eb_add_stabs(d, stabs, have_stab_header ? stab_header.c_str() : nullptr);
        else
            eb_add_symtab(d, symbols);
    }
    return d;
}

std::vector<uint8_t> elf_fixture(const std::string& text) { return eb_build(eb_parse(text)); }
