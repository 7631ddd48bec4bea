// coff_reader.h: a small reader for the COFF files objxlat writes, for the tests and the
// demo. It parses a whole file, checks that its structure holds together and renders
// every byte of it as text for golden comparisons.
//
//     std::string why = coff_check(bytes);        // "" when the file is sound
//     coff_file f; std::string err = coff_parse(bytes, &f);
//     std::string text = coff_listing(bytes);     // time field left out
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct coff_read_section {
    std::string name;
    uint32_t paddr = 0, vaddr = 0, size = 0, scnptr = 0, relptr = 0, lnnoptr = 0;
    uint16_t nreloc = 0, nlnno = 0;
    uint32_t flags = 0;
};

struct coff_read_line {
    uint32_t addr = 0;
    uint16_t lnno = 0;
};

using coff_raw_entry = std::array<uint8_t, 18>;

struct coff_file {
    uint16_t magic = 0, nscns = 0, opthdr = 0, flags = 0;
    uint32_t timdat = 0, symptr = 0, nsyms = 0;
    std::vector<coff_read_section> sections;
    bool has_text = false;
    bool layout_known = false;          // false without a text section and symbols
    uint32_t raw_offset = 0;            // R0
    uint32_t raw_size = 0;              // T, without padding
    uint32_t line_offset = 0;           // L0
    std::vector<uint8_t> raw;           // raw data, T bytes
    std::vector<coff_read_line> lines;
    std::vector<coff_raw_entry> entries;  // symbols and auxiliary entries, by index
    std::vector<uint8_t> strings;       // the string table (no length word)
};

// Parses the layout; "" on success, else what doesn't fit.
std::string coff_parse(const std::vector<uint8_t>& file, coff_file* out);
// Parses and checks the structure: offsets and sizes add up to the file size, announced
// auxiliary entries exist, long names lie in the string table, function line pointers,
// ".bf"/".ef" and ".eos" links point where they should. "" when sound.
std::string coff_check(const std::vector<uint8_t>& file);
// A name field of the given width (8, or 14 for a file auxiliary entry): inline, or
// looked up in the string table ("<bad offset N>" when it lies outside).
std::string coff_field_name(const coff_file& f, const uint8_t* field, int width);
// Every field and byte of the file as text, one item per line; the time field is left out.
std::string coff_listing(const std::vector<uint8_t>& file);
// Reads a whole file; false when it can't be read.
bool coff_read_file(const std::string& path, std::vector<uint8_t>* bytes);
