#!/usr/bin/env python3
"""Writes incscan/compiler_options.cpp: the gcc options whose value is the next word.

Usage: incscan/tools/compiler_options.py [gcc] > incscan/compiler_options.cpp

The candidates are every option name in gcc's own listings (`gcc -v --help`, which
includes the compiler proper's, the assembler's and the linker's, and `gcc --help=CLASS`
for each class), every name in the driver's own option table (the option strings in the
driver program, which hold the undocumented ones such as -wrapper), and every one-letter
option; a listed name written with '=' stands for the text before it too (--param=...,
-specs=). The driver then decides each one:
  1. given last, with nothing after it, it must be refused with an error that names it
     (a missing argument; --param alone is even unrecognised);
  2. given with one further word, it must be content, and that word must not be
     compiled: `gcc -### OPT WORD` runs no compiler on WORD when the option took it
     as its value (an option that hands it to the linker, such as -Xlinker or -l, may
     still start the link). An option whose value is joined to it is refused here as
     in 1.
A name ending in '=' or ',' takes its value joined and is never a candidate itself.
"""
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile

CLASSES = ["common", "optimizers", "params", "target", "warnings", "undocumented", "joined",
           "separate"]
PROBE = "zz_incscan_probe.c"


def listing(gcc, args):
    r = subprocess.run([gcc] + args, capture_output=True, text=True, errors="replace")
    return r.stdout + r.stderr


def candidates(gcc):
    names = {"-" + c for c in "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"}
    texts = [listing(gcc, ["-v", "--help"])]
    texts += [listing(gcc, ["--help=" + c]) for c in CLASSES]
    for text in texts:
        for line in text.splitlines():
            m = re.match(r"\s+(--?[A-Za-z0-9#][^\s<\[=,]*)([=,]?)", line)
            if m and m.group(2) != ",":
                names.add(m.group(1))
    # The driver's table holds each name with its '-'. The linker may have merged a name
    # into the tail of a longer string ("-wrapper" into "lto-wrapper"), so every tail
    # that starts with a '-' is tried.
    with open(shutil.which(gcc), "rb") as f:
        for word in re.findall(rb"\0([A-Za-z0-9_+#.=-]+)\0", f.read()):
            text = word.decode()
            for i, c in enumerate(text):
                if c == "-" and not text.endswith(("=", ",")):
                    names.add(text[i:])
    return sorted(n for n in names if len(n) > 1 and n[1] != "=")


def commands(gcc, args, cwd):
    """The stderr of gcc -### and whether it would start a command other than the link."""
    r = subprocess.run([gcc, "-###"] + args, capture_output=True, text=True, cwd=cwd,
                       errors="replace")
    started = False
    for line in r.stderr.splitlines():
        if line.startswith(" ") and not line.startswith("  "):
            program = os.path.basename(line.split()[0].strip('"'))
            started = started or program not in ("collect2", "ld")
    return r.stderr, started


def takes_next_word(gcc, name, cwd):
    refused = re.compile(r"error: .*[\u2018'`]%s[\u2019']" % re.escape(name))
    err, _ = commands(gcc, ["-c", "in.c", name], cwd)
    if not refused.search(err):
        return False
    err, started = commands(gcc, [name, PROBE], cwd)
    return not refused.search(err) and not started


def main():
    gcc = sys.argv[1] if len(sys.argv) > 1 else "gcc"
    version = listing(gcc, ["-dumpfullversion"]).strip()
    with tempfile.TemporaryDirectory() as cwd:
        open(os.path.join(cwd, "in.c"), "w").close()
        names = candidates(gcc)
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            verdicts = list(pool.map(lambda n: takes_next_word(gcc, n, cwd), names))
    chosen = sorted(n for n, v in zip(names, verdicts) if v)
    out = sys.stdout
    out.write("""// compiler_options.cpp: the compiler's options whose value is the next word, so that
// an option bracket passes over them together with that word. Generated from gcc %s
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
""" % version)
    for n in chosen:
        out.write('    "%s",\n' % n)
    out.write("""};

bool compiler_option_takes_next_word(std::string_view word)
{
    return std::binary_search(std::begin(separate_value_options), std::end(separate_value_options),
                              word);
}
""")


if __name__ == "__main__":
    main()
