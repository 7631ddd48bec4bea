// check.h: the structural verdict on a COFF file objxlat wrote: every invariant of its
// layout and of the links between its symbols that the file breaks, one line each.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct coff_file;

// Empty when the file is sound: its layout, the links between its symbols, and what the
// values claim (every line entry with l_lnno 0 names a function symbol, each function's
// x_fsize and ".eb" lie inside its section). A file whose layout can't be placed gives one
// line, the reason from coff_parse.
std::vector<std::string> coff_check(const std::vector<uint8_t>& file);
// The same for a file already parsed from these bytes.
std::vector<std::string> coff_check(const coff_file& f, const std::vector<uint8_t>& file);
