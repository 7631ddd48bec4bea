// check.h: the structural verdict on a COFF file objxlat wrote: every invariant of its
// layout and of the links between its symbols that the file breaks, one line each.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct coff_file;

// Empty when the file is sound. A file whose layout can't be placed gives one line, the
// reason from coff_parse.
std::vector<std::string> coff_check(const std::vector<uint8_t>& file);
// The same for a file already parsed from these bytes.
std::vector<std::string> coff_check(const coff_file& f, const std::vector<uint8_t>& file);
// What the values claim beyond the links: every line entry with l_lnno 0 names a
// function symbol, and each function's x_fsize and ".eb" lie inside its section. Kept
// apart from coff_check so that a caller can hold a writer to the layout and its links
// alone; the program's verdict has both.
std::vector<std::string> coff_check_values(const coff_file& f);
