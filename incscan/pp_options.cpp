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
    std::string& std_word = c.std_word;
    std::string iprefix;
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
        if (w == "-I-") {
            // The -I directories before it serve quoted includes only, and those no
            // longer look beside their includer first.
            c.quote_ignores_source_dir = true;
            c.facts.flags.push_back(w);
            continue;
        }
        if (opt == "-I" && has_value) {
            c.user_dirs.push_back(value);
            c.facts.flags.push_back("-I" + value);
            continue;
        }
        // -iwithprefixbefore puts -iprefix's prefix before its directory, where -I would.
        if (opt == "-iprefix" && has_value)
            iprefix = value;
        if (opt == "-iwithprefixbefore" && has_value)
            c.user_dirs.push_back(iprefix + value);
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
            c.trigraphs = true;
        if (opt == "-x" && has_value)
            c.language_given = value == "c" ? 1 : value == "c++" ? 2 : 0;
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
    // The driver's name tells what it compiles, unless -x does.
    const std::string& cc = c.facts.compiler;
    bool cxx_driver = cc.size() >= 2 && cc.compare(cc.size() - 2, 2, "++") == 0;
    pp_set_language(c, c.language_given ? c.language_given == 2 : cxx_driver);
}

bool pp_cplusplus_source(const std::string& name)
{
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos)
        return false;
    std::string_view ext(name.c_str() + dot + 1);
    for (const char* e : {"cc", "cp", "cxx", "cpp", "CPP", "c++", "C", "ii", "hh", "H", "hp", "hxx",
                          "hpp", "HPP", "h++", "tcc"})
        if (ext == e)
            return true;
    return false;
}

void pp_set_language(pp_config& c, bool cplusplus)
{
    const std::string& std_word = c.std_word;
    c.facts.language = cplusplus ? "c++" : "c";
    c.lex.cplusplus = cplusplus;
    c.lex.c90_comments = false;
    if (cplusplus) {
        // gnu++17 unless -std= says otherwise; a C mode's -std= the compiler ignores.
        bool cxx_std = std_word.find("++") != std::string::npos;
        std::string v = cxx_std ? std_word.substr(std_word.find("++") + 2) : "17";
        bool gnu = !cxx_std || starts(std_word, "gnu");
        bool before11 = v == "98" || v == "03";
        bool before17 = before11 || v == "11" || v == "0x" || v == "14" || v == "1y";
        c.lex.raw_strings = !before11;
        c.lex.digraphs = true;
        c.lex.digit_separators = !before11 && v != "11" && v != "0x";
        c.lex.elifdef = gnu || v == "23" || v == "2b";
        c.lex.trigraphs = (!gnu && before17) || c.trigraphs;
        return;
    }
    // GNU modes from gnu99 on read raw strings; C2x reads digit separators; strict C89
    // has no digraphs, nor line comments but where gcc accepts them. A C++ -std= the
    // compiler ignores for C.
    const std::string c_std = std_word.find("++") == std::string::npos ? std_word : "";
    bool gnu = c_std.empty() || starts(c_std, "gnu");
    bool c89 = c_std == "c89" || c_std == "c90" || c_std == "iso9899:1990";
    c.lex.raw_strings = gnu && c_std != "gnu89" && c_std != "gnu90";
    c.lex.digraphs = !c89;
    bool c2x = c_std.find("2x") != std::string::npos || c_std.find("23") != std::string::npos;
    c.lex.digit_separators = c2x;
    c.lex.elifdef = gnu || c2x;
    c.lex.trigraphs = !gnu || c.trigraphs;
    c.lex.c90_comments = c89 || c_std == "iso9899:199409";
}
