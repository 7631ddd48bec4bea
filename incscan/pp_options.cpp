// pp_options.cpp: the compiler's options that take their value as the next word, and
// those that change its predefined macros or its include search; everything else
// (warnings, output files, dependency options, linking) is left out of its queries.
#include "pp_options.h"

#include <cstring>

#include "compiler_options.h"

namespace {

// Options written attached to their value ("-Idir", "-DX=1", "-ofile").
const char* const attached_value[] = {"-I", "-D", "-U", "-o", "-x", "-A", "-L", "-l", "-T", "-u", "-z", "-e", "-B"};

// Options (with their value) that the queries pass on: they change the compiler's
// macros or search list.
const char* const query_prefixes[] = {
    "-D", "-U", "-I", "-iquote", "-isystem", "-idirafter", "-iprefix", "-iwithprefix",
    "-isysroot", "-imultilib", "-imultiarch", "--sysroot", "-B", "-specs=", "-nostdinc",
    "-undef", "-std=", "--std=", "-ansi", "-m", "-f", "-O", "-pthread", "-trigraphs",
    "-traditional", "--target=", "-target",
};

bool starts(const std::string& w, const char* p) { return w.compare(0, strlen(p), p) == 0; }

} // namespace

void pp_read_words(const std::vector<std::string>& words, pp_config& c, std::vector<size_t>& values)
{
    std::string std_word;
    bool trigraphs = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.size() < 2 || w[0] != '-')
            continue;
        // The option's name and value: "-I dir" and "-Idir" are both ("-I", "dir").
        std::string opt = w, value;
        bool has_value = false;
        if (compiler_option_takes_next_word(w)) {
            if (i + 1 < words.size()) {
                values.push_back(i + 1);
                value = words[++i];
                has_value = true;
            }
        } else if (w != "-undef") {
            for (const char* s : attached_value)
                if (w.size() > 2 && w.compare(0, 2, s) == 0) {
                    opt.assign(s, 2);
                    value = w.substr(2);
                    has_value = true;
                    break;
                }
        }
        if (opt == "-I" && has_value) {
            c.user_dirs.push_back(value);
            c.facts.flags.push_back("-I" + value);
            continue;
        }
        if ((opt == "-include" || opt == "-imacros") && has_value) {
            c.preincludes.emplace_back(opt == "-imacros", value);
            continue;
        }
        if (w == "-nostdinc")
            c.no_std_inc = true;
        if (starts(w, "-std=") || starts(w, "--std="))
            std_word = w.substr(w.find('=') + 1);
        if (w == "-ansi")
            std_word = "c90";
        if (w == "-trigraphs")
            trigraphs = true;
        bool pass = false;
        for (const char* p : query_prefixes)
            if (starts(opt, p))
                pass = true;
        if (!pass)
            continue;
        if (!has_value) {
            c.facts.flags.push_back(w);
        } else if (opt.size() == 2) {
            c.facts.flags.push_back(opt + value);
        } else {
            c.facts.flags.push_back(opt);
            c.facts.flags.push_back(value);
        }
    }
    // GNU modes from gnu99 on read raw strings; C2x reads digit separators; strict C89
    // has no digraphs, nor line comments but where gcc accepts them.
    bool gnu = std_word.empty() || starts(std_word, "gnu");
    bool c89 = std_word == "c89" || std_word == "c90" || std_word == "iso9899:1990";
    c.lex.raw_strings = gnu && std_word != "gnu89" && std_word != "gnu90";
    c.lex.digraphs = !c89;
    bool c2x = std_word.find("2x") != std::string::npos || std_word.find("23") != std::string::npos;
    c.lex.digit_separators = c2x;
    c.lex.elifdef = gnu || c2x;
    c.lex.trigraphs = !gnu || trigraphs;
    c.lex.c90_comments = c89 || std_word == "iso9899:199409";
}
