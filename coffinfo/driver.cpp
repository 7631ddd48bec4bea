// driver.cpp: coffinfo's command line. Each file named (or the standard input, "-") is
// read whole, refused with a message when it is no regular file, no COFF file of this
// flavour or too damaged to place, and otherwise listed (the parts asked for, or a
// summary) with the structural verdict. The status is the worst seen.
#include "driver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "check.h"
#include "format.h"
#include "listing.h"
#include "reader.h"

#ifndef COFFINFO_VERSION
#define COFFINFO_VERSION "unknown"
#endif

// Ordered by severity, since coffinfo_main keeps the largest value any file returned; a new status
// has to fit that order.
constexpr int STATUS_SOUND = 0, STATUS_VIOLATIONS = 1, STATUS_TROUBLE = 2;

static const char USAGE[] = "usage: coffinfo [-s] [-hdltS] file.coff ...\n"
                           "       coffinfo --help | --version\n";

// A wrong command line counts as trouble and its text goes to stderr, while help prints the same
// lines to stdout as a success.
static int usage()
{
    std::fputs(USAGE, stderr);
    return STATUS_TROUBLE;
}

static int help()
{
    std::fputs(USAGE, stdout);
    std::fputs("Lists a COFF file objxlat wrote (\"-\": the standard input) and checks its "
               "structure.\n"
               "  -s            a summary: sizes, sections, symbols by kind\n"
               "  -h, --headers the file header and the section headers\n"
               "  -d, --data    the raw data, every byte (by default a block over 1 KiB is "
               "left out)\n"
               "  -l, --lines   the line numbers, with their functions and source lines\n"
               "  -t, --symbols the symbol table\n"
               "  -S, --strings the string table\n"
               "  --help        this text\n"
               "  --version     the version\n"
               "With no option every part is listed. The structural verdict ends each file.\n"
               "Status 0: sound; 1: a violated invariant; 2: a file that can't be read or "
               "isn't COFF of this kind, or a wrong command line.\n", stdout);
    return STATUS_SOUND;
}

struct show_options {
    bool summary = false;
    // Set by take_option's first part option. With -s alone it stays false and show prints no
    // listing; "-s -h" prints the summary and then the headers.
    bool parts_named = false;           // a part option was given: only those parts
    coff_view_parts parts;
};

// Why the bytes can't be shown at all, or "" when they can and *f holds them parsed.
static std::string refusal(const std::vector<uint8_t>& bytes, coff_file* f)
{
    // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
    // the \x7f escape. This test precedes the length test, so even a 4-byte ELF stub is named as
    // ELF.
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), "\x7f" "ELF", 4) == 0)
        return "an ELF file, not COFF (objxlat converts it)";
    // Has to come before the magic is read, which needs the first two bytes to exist.
    if (bytes.size() < 20)
        return "too short for a COFF file header (" + std::to_string(bytes.size()) + " bytes)";
    uint16_t magic = coff_get16(bytes.data());
    if (magic != COFF_MAGIC)
        return format("not a COFF file of this kind (magic 0x%04x, not 0x%04x)", magic,
                      COFF_MAGIC);
    std::string err = coff_parse(bytes, f);
    return err.empty() ? "" : "damaged: " + err;
}

static int show(const char* path, const show_options& opt, bool named)
{
    std::vector<uint8_t> bytes;
    std::string why = coff_load(path, &bytes);
    coff_file f;
    if (why.empty())
        why = refusal(bytes, &f);
    if (!why.empty()) {
        std::fprintf(stderr, "coffinfo: %s: %s\n", path, why.c_str());
        return STATUS_TROUBLE;
    }
    // f was parsed from these same bytes by refusal, so the overload that takes both saves a
    // second parse.
    std::vector<std::string> violations = coff_check(f, bytes);
    std::string text;
    if (opt.summary)
        text = coff_summary(f, bytes, path);
    if (!opt.summary || opt.parts_named) {
        if (named)
            text += std::string(path) + ":\n";
        text += coff_view(f, bytes, opt.parts);
    }
    text += coff_verdict(violations);
    // The text is written in one go once complete, so an exception while it is being built leaves
    // no partial listing of this file on stdout.
    std::fputs(text.c_str(), stdout);
    return violations.empty() ? STATUS_SOUND : STATUS_VIOLATIONS;
}

// One option word; false when it is none of coffinfo's.
static bool take_option(const char* word, show_options* opt)
{
    struct long_part {
        const char* name;
        bool coff_view_parts::*part;
    };
    static const long_part longs[] = {{"--headers", &coff_view_parts::headers},
                                      {"--data", &coff_view_parts::data},
                                      {"--lines", &coff_view_parts::lines},
                                      {"--symbols", &coff_view_parts::symbols},
                                      {"--strings", &coff_view_parts::strings}};
    // Each letter's position is the index of its long form in longs, so both must keep the same
    // order: 't' is at 3, and longs[3] is --symbols.
    static const char shorts[] = "hdltS";
    auto pick = [&](bool coff_view_parts::*part) {
        // The first part named clears the defaults, and later ones add to it: "-h -l" lists
        // headers and lines only.
        if (!opt->parts_named)
            opt->parts = {false, false, false, false, false, false};
        opt->parts_named = true;
        opt->parts.*part = true;
        // Naming the data also lifts the default that leaves out large blocks.
        if (part == &coff_view_parts::data)
            opt->parts.all_data = true;
    };
    for (const long_part& l : longs)
        if (std::strcmp(word, l.name) == 0) {
            pick(l.part);
            return true;
        }
    // No long name matched, so a second dash means an unknown long option; it must not be read as
    // a cluster of letters.
    if (word[1] == '-' || word[1] == '\0')
        return false;
    for (const char* c = word + 1; *c; ++c) {
        if (*c == 's') {
            opt->summary = true;
            continue;
        }
        const char* at = std::strchr(shorts, *c);
        // Earlier letters of the cluster have already taken effect, which doesn't matter because
        // the caller then stops with the usage text.
        if (!at)
            return false;
        pick(longs[at - shorts].part);
    }
    return true;
}

int coffinfo_main(int argc, char** argv)
{
    show_options opt;
    int first = 1;
    // A lone "-" ends the options, being the standard input's name, and so does the first file: in
    // "a.coff -s" the "-s" is taken as a file.
    for (; first < argc && argv[first][0] == '-' && argv[first][1] != '\0'; ++first) {
        if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        }
        if (std::strcmp(argv[first], "--version") == 0) {
            std::printf("coffinfo %s\n", COFFINFO_VERSION);
            return STATUS_SOUND;
        }
        if (std::strcmp(argv[first], "--help") == 0)
            return help();
        if (!take_option(argv[first], &opt)) {
            std::fprintf(stderr, "coffinfo: unknown option %s\n", argv[first]);
            return usage();
        }
    }
    if (first == argc)
        return usage();
    int status = STATUS_SOUND;
    for (int i = first; i < argc; ++i) {
        int s;
        // Caught per file, so one that is too large to hold doesn't keep the rest from being
        // shown. Containers throw length_error when asked for more than their maximum size.
        try {
            s = show(argv[i], opt, argc - first > 1);
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "coffinfo: %s: out of memory\n", argv[i]);
            s = STATUS_TROUBLE;
        } catch (const std::length_error&) {
            std::fprintf(stderr, "coffinfo: %s: out of memory\n", argv[i]);
            s = STATUS_TROUBLE;
        }
        // Statuses 1, 0 give 1: a later sound file doesn't hide an earlier violation.
        if (s > status)
            status = s;
        // Output is buffered, so a failed write may show only at the flush; no further file is
        // tried after that.
        if (std::fflush(stdout) != 0) {
            std::fprintf(stderr, "coffinfo: cannot write the standard output\n");
            return STATUS_TROUBLE;
        }
    }
    return status;
}
