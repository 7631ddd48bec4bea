// reader.h: reads a COFF file of the flavour objxlat writes into plain records. The
// layout is placed from the headers alone, every range checked against the file size, so
// a damaged or foreign file gives a reason instead of a read outside the buffer.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint16_t COFF_MAGIC = 0x0A12;
constexpr uint16_t COFF_COUNT_MAX = 0xFFFF;   // a 16-bit count that saturated, or is exact

struct coff_read_section {
    std::string name;                   // resolved through the string table when long
    uint32_t paddr = 0, vaddr = 0, size = 0, scnptr = 0, relptr = 0, lnnoptr = 0;
    uint16_t nreloc = 0, nlnno = 0;
    uint32_t flags = 0;
};

struct coff_read_line {
    uint32_t addr = 0;                  // a symbol index when lnno is 0
    uint16_t lnno = 0;
};

using coff_raw_entry = std::array<uint8_t, 18>;

struct coff_file {
    uint16_t magic = 0, nscns = 0, opthdr = 0, flags = 0;
    uint32_t timdat = 0, symptr = 0, nsyms = 0;
    std::vector<coff_read_section> sections;
    bool has_text = false;
    bool layout_known = false;          // false without a text section and symbols
    uint32_t raw_offset = 0;            // where the raw data starts, after the headers
    uint32_t raw_size = 0;              // raw data, without its padding
    uint32_t line_offset = 0;           // where the line numbers start
    std::vector<uint8_t> raw;
    std::vector<coff_read_line> lines;
    std::vector<coff_raw_entry> entries;  // symbols and auxiliary entries, by index
    std::vector<uint8_t> strings;       // the string table; it has no length word
};

uint16_t coff_get16(const uint8_t* p);
uint32_t coff_get32(const uint8_t* p);

// Parses the layout; "" on success, else what doesn't fit.
std::string coff_parse(const std::vector<uint8_t>& file, coff_file* out);
// A name field of the given width (8, or 14 for a file auxiliary entry): inline, or an
// offset into strings ("<bad offset N>" when no NUL-ended name lies there).
std::string coff_name(const uint8_t* field, int width, const uint8_t* strings, size_t size);
std::string coff_field_name(const coff_file& f, const uint8_t* field, int width);
// The most a file or the standard input may hold: the format's offsets are 32-bit.
constexpr uint64_t COFF_FILE_MAX = uint64_t(1) << 32;
// Reads the regular file at path, or the standard input when path is "-", into *bytes:
// "" on success, else the reason ("a FIFO, not a regular file", a system error). A file
// whose first 20 bytes can't start a COFF file of this kind is read no further; more than
// `limit` bytes are refused.
std::string coff_load(const std::string& path, std::vector<uint8_t>* bytes,
                      uint64_t limit = COFF_FILE_MAX);
// The same, true on success.
bool coff_read_file(const std::string& path, std::vector<uint8_t>* bytes);
