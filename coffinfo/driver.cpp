// driver.cpp: coffinfo's command line. Each file named is read whole, refused with a
// message when it is no COFF file of this flavour or too damaged to place, and otherwise
// listed (or summarised) with the structural verdict. The status is the worst seen.
#include "driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "format.h"
#include "listing.h"
#include "reader.h"

#ifndef COFFINFO_VERSION
#define COFFINFO_VERSION "unknown"
#endif

constexpr int STATUS_SOUND = 0, STATUS_VIOLATIONS = 1, STATUS_TROUBLE = 2;

static int usage()
{
    std::fprintf(stderr, "usage: coffinfo [-s] file.coff ...\n       coffinfo --version\n");
    return STATUS_TROUBLE;
}

// Why the bytes can't be shown at all, or "" when they can and *f holds them parsed.
static std::string refusal(const std::vector<uint8_t>& bytes, coff_file* f)
{
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "\x7f" "ELF", 4) == 0)
        return "an ELF file, not COFF (objxlat converts it)";
    if (bytes.size() < 20)
        return "too short for a COFF file header (" + std::to_string(bytes.size()) + " bytes)";
    uint16_t magic = coff_get16(bytes.data());
    if (magic != COFF_MAGIC)
        return format("not a COFF file of this kind (magic 0x%04x, not 0x%04x)", magic,
                      COFF_MAGIC);
    std::string err = coff_parse(bytes, f);
    return err.empty() ? "" : "damaged: " + err;
}

static int show(const char* path, bool summary, bool named)
{
    std::vector<uint8_t> bytes;
    if (!coff_read_file(path, &bytes)) {
        std::fprintf(stderr, "coffinfo: %s: %s\n", path, std::strerror(errno));
        return STATUS_TROUBLE;
    }
    coff_file f;
    std::string why = refusal(bytes, &f);
    if (!why.empty()) {
        std::fprintf(stderr, "coffinfo: %s: %s\n", path, why.c_str());
        return STATUS_TROUBLE;
    }
    std::vector<std::string> violations = coff_check(f, bytes);
    std::string text;
    if (summary) {
        text = coff_summary(f, bytes, path);
    } else {
        if (named)
            text = std::string(path) + ":\n";
        text += coff_listing(f, bytes);
    }
    text += coff_verdict(violations);
    std::fputs(text.c_str(), stdout);
    return violations.empty() ? STATUS_SOUND : STATUS_VIOLATIONS;
}

int coffinfo_main(int argc, char** argv)
{
    bool summary = false;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        }
        if (std::strcmp(argv[first], "-s") == 0) {
            summary = true;
        } else if (std::strcmp(argv[first], "--version") == 0) {
            std::printf("coffinfo %s\n", COFFINFO_VERSION);
            return STATUS_SOUND;
        } else {
            std::fprintf(stderr, "coffinfo: unknown option %s\n", argv[first]);
            return usage();
        }
    }
    if (first == argc)
        return usage();
    int status = STATUS_SOUND;
    for (int i = first; i < argc; ++i) {
        int s = show(argv[i], summary, argc - first > 1);
        if (s > status)
            status = s;
        if (std::fflush(stdout) != 0) {
            std::fprintf(stderr, "coffinfo: cannot write the standard output\n");
            return STATUS_TROUBLE;
        }
    }
    return status;
}
