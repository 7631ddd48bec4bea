// listing.h: a COFF file objxlat wrote, as text. The view the program prints names
// classes and types and ties line entries to their functions, part by part; the listing
// shows every field and byte, one item per line, for golden files; the summary gives the
// counts a reader wants first.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct coff_file;

// The time field is left out, so that listings of two runs compare equal. Every field and
// byte, for golden files: the program itself prints coff_view.
std::string coff_listing(const std::vector<uint8_t>& file);
// The file's size, sections by kind and symbols by class; "" when it can't be parsed.
std::string coff_summary(const std::vector<uint8_t>& file, const std::string& path);
// The same two for a file already parsed from these bytes.
std::string coff_listing(const coff_file& f, const std::vector<uint8_t>& file);
std::string coff_summary(const coff_file& f, const std::vector<uint8_t>& file,
                         const std::string& path);
// The parts of the listing the program prints: headers, raw data (blocks over 1 KiB only
// with all_data), line numbers with their functions and absolute lines, symbols with
// their classes and types by name, strings.
struct coff_view_parts {
    bool headers = true, data = true, lines = true, symbols = true, strings = true;
    bool all_data = false;
};
std::string coff_view(const coff_file& f, const std::vector<uint8_t>& file,
                      const coff_view_parts& parts);
// "structure: sound", or the count of violations and one indented line for each.
std::string coff_verdict(const std::vector<std::string>& violations);
