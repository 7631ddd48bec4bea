// coff_compare: compares two COFF files objxlat wrote for one program (from its stabs
// with -x, and from its DWARF) by what their symbols and line numbers say, and prints per
// storage class the entries of the first, how many the second holds alike, and with -v
// the entries each holds alone.
//
//   coff_compare [-v] stabs.coff dwarf.coff
#include <cstdio>
#include <cstring>
#include <string>

#include "coff_compare.h"

int main(int argc, char** argv)
{
    bool verbose = argc > 1 && std::strcmp(argv[1], "-v") == 0;
    int first = verbose ? 2 : 1;
    if (argc - first != 2) {
        std::fprintf(stderr, "usage: coff_compare [-v] stabs.coff dwarf.coff\n");
        return 2;
    }
    std::vector<compare_line> sides[2];
    for (int k = 0; k < 2; k++) {
        std::vector<uint8_t> bytes;
        std::string err;
        if (!coff_read_file(argv[first + k], &bytes)) {
            std::fprintf(stderr, "coff_compare: can't read %s\n", argv[first + k]);
            return 2;
        }
        sides[k] = compare_lines(bytes, &err);
        if (!err.empty()) {
            std::fprintf(stderr, "coff_compare: %s: %s\n", argv[first + k], err.c_str());
            return 2;
        }
    }
    compare_result r = compare_files(sides[0], sides[1]);
    uint32_t total = 0, equal = 0;
    for (const auto& [category, c] : r.counts) {
        std::printf("%-10s %7u %7u  %6.2f %%\n", category.c_str(), c.first, c.second,
                    c.first ? 100.0 * c.second / c.first : 100.0);
        total += c.first;
        equal += c.second;
    }
    std::printf("%-10s %7u %7u  %6.2f %%   (only in the second: %zu)\n", "all", total, equal,
                total ? 100.0 * equal / total : 100.0, r.only_b.size());
    if (verbose) {
        for (const auto& s : r.only_a)
            std::printf("< %s\n", s.c_str());
        for (const auto& s : r.only_b)
            std::printf("> %s\n", s.c_str());
    }
    return 0;
}
