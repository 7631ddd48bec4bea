// coff_summary.cpp: prints a short account of a COFF file written by objxlat (its
// sections, symbols and line numbers, and whether its structure holds together), or
// with --list every field of it.
#include <cstdio>
#include <cstring>
#include <string>

#include "coff_reader.h"

static int usage()
{
    std::fprintf(stderr, "usage: coff_summary [--list] file.coff\n");
    return 2;
}

int main(int argc, char** argv)
{
    // "--list" is an option only with a file after it; alone it makes argc 2 and is taken as the
    // path.
    bool list = argc == 3 && std::strcmp(argv[1], "--list") == 0;
    if (argc != 2 && !list)
        return usage();
    const char* path = argv[argc - 1];
    std::vector<uint8_t> bytes;
    if (!coff_read_file(path, &bytes)) {
        std::fprintf(stderr, "coff_summary: cannot read %s\n", path);
        return 1;
    }
    // The listing is made from the raw bytes, ahead of the parse, and this mode returns 0 whatever
    // the listing says.
    if (list) {
        std::fputs(coff_listing(bytes).c_str(), stdout);
        return 0;
    }
    coff_file f;
    std::string err = coff_parse(bytes, &f);
    if (!err.empty()) {
        std::printf("%s: unreadable: %s\n", path, err.c_str());
        return 1;
    }
    std::printf("%s: %zu bytes, %u sections, %u symbol-table entries, %zu line numbers\n",
                path, bytes.size(), f.nscns, f.nsyms, f.lines.size());
    for (size_t i = 0; i < f.sections.size(); ++i) {
        const coff_read_section& s = f.sections[i];
        // The whole flag word is compared, so 0x20 with another bit set prints as "other".
        const char* kind = s.flags == 0x20 ? "text" : s.flags == 0x80 ? "bss" : "other";
        std::printf("  section %zu %-10s %-5s size %u\n", i + 1, s.name.c_str(), kind, s.size);
    }
    uint32_t files = 0, functions = 0, tags = 0, others = 0;
    // Byte 17 counts the auxiliary entries behind a symbol: with one of them i moves by 2, so it
    // is not classified as a symbol itself.
    for (uint32_t i = 0; i < f.nsyms; i += 1 + f.entries[i][17]) {
        switch (f.entries[i][16]) {
        case 103: ++files; break;
        case 2: ++functions; break;
        case 10: case 12: case 15: ++tags; break;
        // Block, function and end-of-structure marks are left out, so the four totals can add up
        // to less than the number of symbols.
        case 100: case 101: case 102: break;
        default: ++others;
        }
    }
    std::printf("  symbols: %u files, %u functions, %u structure/union/enum tags, "
                "%u variables, members and types\n", files, functions, tags, others);
    std::string why = coff_check(bytes);
    std::printf("  structure: %s\n", why.empty() ? "sound" : why.c_str());
    // A file that parses but fails the check still gets its full summary, then status 1.
    return why.empty() ? 0 : 1;
}
