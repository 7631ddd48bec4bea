// compiler_options.cpp: the compiler's options whose value is the next word, so that
// an option bracket passes over them together with that word. Generated from gcc 12.2.0
// by incscan/tools/compiler_options.py (run it again for another gcc), which asks the
// gcc driver itself: of every name in gcc's option listings and in the driver's option
// table, and every one-letter option, those the driver refuses when given last and
// that keep the word after them from being compiled. Do not edit by hand.
//
// The "--" names are here as gcc has them; the option reader reads a word beginning
// with "--" as a bracket all the same.
#include "compiler_options.h"

#include <algorithm>
#include <iterator>

// Sorted, for a binary search.
static const std::string_view separate_value_options[] = {
    "--assert",
    "--define-macro",
    "--dump",
    "--dumpbase",
    "--dumpbase-ext",
    "--dumpdir",
    "--for-assembler",
    "--for-linker",
    "--force-link",
    "--imacros",
    "--include",
    "--include-directory",
    "--include-directory-after",
    "--include-prefix",
    "--include-with-prefix",
    "--include-with-prefix-after",
    "--include-with-prefix-before",
    "--language",
    "--library-directory",
    "--output",
    "--param",
    "--print-file-name",
    "--specs",
    "--sysroot",
    "--undefine-macro",
    "-A",
    "-B",
    "-D",
    "-F",
    "-Hd",
    "-Hf",
    "-I",
    "-J",
    "-L",
    "-MF",
    "-MQ",
    "-MT",
    "-R",
    "-T",
    "-Tbss",
    "-Tdata",
    "-Ttext",
    "-U",
    "-Xassembler",
    "-Xf",
    "-Xlinker",
    "-Xpreprocessor",
    "-aux-info",
    "-dumpbase",
    "-dumpbase-ext",
    "-dumpdir",
    "-e",
    "-fintrinsic-modules-path",
    "-gnatO",
    "-h",
    "-idirafter",
    "-imacros",
    "-imultiarch",
    "-imultilib",
    "-include",
    "-iprefix",
    "-iquote",
    "-isysroot",
    "-isystem",
    "-iwithprefix",
    "-iwithprefixbefore",
    "-l",
    "-o",
    "-specs",
    "-u",
    "-wrapper",
    "-x",
    "-z",
};

bool compiler_option_takes_next_word(std::string_view word)
{
    return std::binary_search(std::begin(separate_value_options), std::end(separate_value_options),
                              word);
}
