#!/usr/bin/env python3
"""Differential test of incscan -x against gcc: writes small random trees (macros of
every kind, computed and indented includes, include_next, guards, #pragma once,
__has_include, same-named headers in two directories, conditionals on the compiler's
own macros, -include, -iquote, -isystem) and compares, per source, the headers incscan
-x lists with what "gcc -M -MG" lists (odd seeds: "-MM -MG" against -x without -xsys).

usage: exact_vs_gcc.py INCSCAN [--seeds N] [--first K] [--keep DIR] [--cc GCC] [--xj N]

--xj N also runs incscan with N threads on each tree and compares its output, messages
and status byte for byte with one thread's.

The test suite runs a few dozen seeds; a longer run is the same script with more, e.g.
    incscan/tests/exact_vs_gcc.py build/release/incscan/incscan --seeds 5000
A failing seed's tree is left in DIR/seed-N (default: a temporary directory) with the
commands that disagree. Exit status: 0 all agree, 1 a difference, 77 gcc missing.
"""
import argparse
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "incscan"))
from exact_check import (GCC_REPORT, INCSCAN_REPORT, compiler_deps, directive_reports,  # noqa: E402
                         incscan_deps, object_name, twice_named)

MACROS = ["M%d" % i for i in range(6)]
# Conditions on what the compiler itself predefines or answers.
FACTS = ["__GNUC__ >= 12", "__GNUC__ * 100 + __GNUC_MINOR__ >= 1202", "defined(__x86_64__)",
         "__SIZEOF_LONG__ == 8", "__CHAR_BIT__ == 8", "__STDC_VERSION__ >= 201710L",
         "defined(__OPTIMIZE__)", "__has_attribute(noreturn)", "__has_builtin(__builtin_expect)",
         "__has_attribute(no_such_attribute_x)", "defined(__STRICT_ANSI__)", "defined(__linux__)",
         "__has_c_attribute(fallthrough)", "__SCHAR_MAX__ == 127", "'\\377' < 0", "'ab' == 24930",
         "-1 < 0u", "(0 ? 1u : -1) > 0", "0x7fffffffffffffff + 0 > 0", "~0u == 18446744073709551615u",
         "__INCLUDE_LEVEL__ > 1", "__LINE__ > 3", "__COUNTER__ == 0", "defined __has_include",
         "__has_include(<stddef.h>)", "__has_include(<no/such/header.h>)"]


class Tree:
    def __init__(self, r, root):
        self.r = r
        self.root = root
        self.files = {}                   # path -> text
        self.headers = []                 # (dir, name)
        self.guarded = set()              # the headers with a guard or #pragma once
        self.guards = {}                  # header -> its guard macro, for whole-file guards
        self.c89 = False                  # strict C89: "%:" is text

    def pick(self, seq):
        return seq[self.r.randrange(len(seq))]

    def expr(self, depth=0, plain=False):
        """A condition. A plain one holds no defined and no __has_ operators: it may
        stand in a macro's body or argument, which expansion rescans."""
        r = self.r
        k = r.randrange(12 if depth < 3 else 4)
        sub = lambda: self.expr(depth + 1, plain)  # noqa: E731
        if k == 0:
            return str(r.randrange(-3, 9)) + self.pick(["", "", "u", "L"])
        if k == 1:
            return self.pick(MACROS)
        if k == 2 and not plain:
            return "defined(%s)" % self.pick(MACROS) if r.random() < 0.5 else "defined " + self.pick(MACROS)
        if k in (2, 3):
            facts = [f for f in FACTS if not plain or ("defined" not in f and "__has" not in f)]
            return self.pick(facts)
        if k in (4, 5, 6):
            op = self.pick(["+", "-", "*", "<", ">", "<=", ">=", "==", "!=", "&&", "||", "&", "|", "^"])
            return "(%s %s %s)" % (sub(), op, sub())
        if k == 7:
            return "(%s) / ((%s) | 1)" % (sub(), sub())
        if k == 8:
            return "(%s %s %d)" % (sub(), self.pick(["<<", ">>"]), r.randrange(5))
        if k == 9:
            return "(%s ? %s : %s)" % (sub(), sub(), sub())
        if k == 10:
            return self.pick(["!", "~", "-", "+"]) + "(%s)" % sub()
        if k == 11 and not plain and r.random() < 0.2:
            return "DEF_M2 || " + sub()
        arg = lambda: self.expr(depth + 1, True)  # noqa: E731
        return self.pick(["GT(%s, %s)", "CAT(M, 1) + %s - %s", "ANY(%s, %s)", "OPT(%s) + %s",
                          "NONE() + %s + %s"]) % (arg(), arg())

    def hash(self):
        """A directive's introducer, spelled the ways C allows (strict C89: no digraphs)."""
        return self.pick(["#", "#", "#", "  #", "# ", "\t#  ", "/* c */ #", "#/* c */ "] +
                         ([] if self.c89 else ["%:", " %: "]))

    def include_line(self, me):
        """An #include of a header: from an unguarded one, of a guarded one only, so that
        the files a source reads stay few however the includes nest."""
        r = self.r
        unguarded = me >= 0 and self.headers[me] not in self.guarded
        later = [h for i, h in enumerate(self.headers) if i != me and (h in self.guarded or not unguarded)]
        if not later or r.random() < 0.06:
            return '%sinclude "gen/missing%d.h"' % (self.hash(), r.randrange(3))
        d, name = self.pick(later)
        k = r.randrange(9)
        if d in ("a", "b", "l"):
            spelled = "<%s>" % name
        elif d == "s":
            spelled = "<%s>" % name
        elif d == "q":
            spelled = '"%s"' % name
        else:
            spelled = '"%s"' % name if r.random() < 0.7 else '"../src/%s"' % name
        if k == 0 and spelled[0] == '"':
            return '#define HDR_%d %s\n%sinclude HDR_%d' % (me + 10, spelled, self.hash(), me + 10)
        if k == 1:
            base = name[:-2]
            quote = "XSTR(%s.h)" % base if spelled[0] == '"' else "<%s.h>" % base
            if spelled[0] == '"':
                return "%sinclude %s" % (self.hash(), quote)
            return "#define ANGLE_%d(x) <x.h>\n%sinclude ANGLE_%d(%s)" % (me + 10, self.hash(), me + 10, base)
        if k == 2 and spelled[0] == '"':
            base = name[:-2]
            return "%sinclude XSTR(CAT(%s, %s).h)" % (self.hash(), base[:1], base[1:])
        if k == 3:
            return "%sif __has_include(%s)\n#include %s\n#else\n#include \"gen/missing9.h\"\n#endif" % (
                self.hash(), spelled, spelled)
        if k == 4:
            return self.pick(["%sinclude %s /* trailing */ // comment", "%sinclude/**/%s"]) % (self.hash(), spelled)
        return "%sinclude %s" % (self.hash(), spelled)

    def spaced(self, line):
        """An include line with a form feed and a vertical tab for blanks, where it is one."""
        if "\n" in line or not line.startswith("#include "):
            return line
        return "#\f include\v" + line[len("#include "):]

    def body(self, me, blocks):
        r = self.r
        out = []
        for _ in range(blocks):
            k = r.randrange(14)
            if k in (0, 1, 2):
                out.append(self.include_line(me))
            elif k in (3, 4):
                out.append("%sif %s\n%s\n%selif %s\n%s\n#else\n%s\n#endif" % (
                    self.hash(), self.expr(), self.include_line(me), self.hash(), self.expr(),
                    self.include_line(me), self.include_line(me)))
            elif k == 5:
                m = self.pick(MACROS)
                v = self.pick(["%d" % r.randrange(-2, 6), "(%s)" % self.expr(1, True), "'a'", "0x10u",
                               self.pick(MACROS) + " + 1"])
                out.append("#undef %s\n#define %s %s" % (m, m, v) if r.random() < 0.7 else "#undef " + m)
            elif k == 6:
                out.append("%sifdef %s\n%s\n%selifndef %s\n%s\n#endif" % (
                    self.hash(), self.pick(MACROS), self.include_line(me), self.hash(), self.pick(MACROS),
                    self.include_line(me)) if r.random() < 0.5 else
                    "#ifndef %s\n%s\n#else\n%s\n#endif" % (self.pick(MACROS), self.include_line(me),
                                                           self.include_line(me)))
            elif k == 7:
                # Text that must not be read as directives.
                out.append(self.pick([
                    'static const char *s%d = "#include \\"gen/fake.h\\"";' % r.randrange(99),
                    '/*\n#include "gen/fake_comment.h"\n */',
                    "#if 0\n#include \"gen/dead.h\"\n#error not reached\n#endif",
                    "// #include \"gen/fake_line.h\" \\\n#include \"gen/fake_spliced_comment.h\"",
                    "char c%d = '#'; int x%d; # /* null directive */" % (r.randrange(99), r.randrange(99)),
                    "#if 1 /* a comment\n spanning lines */ && 0\n#include \"gen/dead2.h\"\n#endif",
                    "#pragma GCC diagnostic push\n_Pragma(\"GCC diagnostic pop\")",
                    "#pragma push_macro(\"M1\")\n#undef M1\n#define M1 9\n#pragma pop_macro(\"M1\")",
                    "#pragma push_macro(\"M2\")\n#undef M2\n%s\n#pragma pop_macro(\"M2\")" % self.include_line(me),
                    "??=include \"gen/trigraph.h\"",
                    "%:include \"gen/digraph.h\"",
                    "#line 200 \"elsewhere/renamed.c\"",
                    "#ident \"x\"\n#sccs \"y\"\n#assert machine(x86)",
                    "#if 0\n#unknown_directive\n#else\n#endif",
                    # Built-in names may be redefined, and pushed and popped.
                    "#pragma push_macro(\"__LINE__\")\n#undef __LINE__\n#define __LINE__ 5\n#if __LINE__ == 5\n"
                    "%s\n#endif\n#pragma pop_macro(\"__LINE__\")" % self.include_line(me),
                    "#define __has_include_next(x) 0\n#if __has_include_next(<h1.h>)\n#include \"gen/hin.h\"\n#endif",
                    # "//" in strict C90: no comment in a directive nor before '*'.
                    "#define SL_%d 1 // c\n#if SL_%d\n%s\n#endif" % (me + 10, me + 10, self.include_line(me)),
                    "int sl%d; //* c */ // x\n//* c\n#include \"gen/c90_hidden.h\"\n */" % r.randrange(99),
                    "#define HX_%d %s\n#if __has_include(HX_%d)\n%s\n#endif" % (
                        me + 10, self.pick(['"h1.h"', "<h2.h>", '"gen/none.h"']), me + 10, self.include_line(me)),
                    "#if defined(M\\\n1) || M\\\n2 > 1\n%s\n#endif" % self.include_line(me),
                    self.spaced(self.include_line(me)),
                    "#if 0\n#if __has_include(<unbalanced.h>\n#elif 1 +\n#endif\n#endif",
                    "#if %s\n#warning reached %d\n#else\n#error  reached  %d, \"quoted\" // not a comment?\n#endif" % (
                        self.expr(), r.randrange(99), r.randrange(99))]))
            elif k == 8:
                line = self.include_line(me)
                out.append(line.replace("include ", "inc\\\nlude ", 1) if "\n" not in line else line)
            elif k == 9:
                out.append("#if %s\n%s\n#endif" % (self.pick(FACTS), self.include_line(me)))
            elif k == 10:
                out.append("#define DEF_M2 defined(M2)\n#if DEF_M2\n%s\n#endif" % self.include_line(me))
            elif k == 12 and me < 0 and self.guards:
                # A guard undone: the header is read again.
                h = self.pick(sorted(self.guards))
                out.append("#undef %s\n#include %s" % (self.guards[h], "<%s>" % h[1] if h[0] in "abls"
                                                       else '"%s"' % h[1]))
            elif k == 11:
                out.append("#if %s\n#if %s\n%s\n#endif\n#elifdef %s\n%s\n#endif" % (
                    self.expr(), self.expr(), self.include_line(me), self.pick(MACROS), self.include_line(me)))
            else:
                out.append("int v%d_%d;" % (me, r.randrange(1000)))
        return "\n".join(out) + "\n"

    def write(self, path, text):
        self.files[path] = text
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        # Some files end without a newline or have DOS line ends, as real trees do.
        # Some begin with a UTF-8 byte order mark, some have old Mac line ends.
        k = self.r.randrange(24)
        if k == 0:
            text = text.rstrip("\n")
        elif k == 1:
            text = text.replace("\n", "\r\n")
        elif k == 2:
            text = "\ufeff" + text
        elif k == 3:
            text = text.replace("\n", "\r")
        with open(full, "w", newline="") as f:
            f.write(text)


PRELUDE = """#ifndef PRELUDE_H
#define PRELUDE_H
#define STR(x) #x
#define XSTR(x) STR(x)
#define CAT(a, b) a##b
#define GT(a, b) ((a) > (b))
#define ANY(...) (__VA_ARGS__)
#define OPT(...) __VA_OPT__(1 +) 0
#define NONE(...) 0 __VA_OPT__(+ 1)
#endif
"""


def make_tree(seed, root):
    r = random.Random(seed)
    t = Tree(r, root)
    mode = t.pick([[], ["-O2"], ["-std=c11"], ["-std=gnu2x"], ["-m32"], ["-undef"], ["-std=c89"], ["-ansi"],
                   ["-std=gnu89"], ["-x", "c++"], ["-x", "c++", "-std=c++11"]])
    t.c89 = mode in (["-std=c89"], ["-ansi"])
    names = ["h%d.h" % i for i in range(r.randrange(5, 10))]
    # Where each header lives: the same name may stand in inc/a and inc/b (include_next),
    # beside the sources, in the -iquote, the -isystem or the -idirafter directory.
    for name in names:
        d = t.pick(["a", "a", "b", "src", "q", "s", "l"])
        t.headers.append((d, name))
        if d == "a" and r.random() < 0.6:
            t.headers.append(("b", name))
    t.headers.append(("src", "pre.h"))
    dirs = {"a": "inc/a", "b": "inc/b", "src": "src", "q": "q", "s": "sys", "l": "late"}
    styles = []
    for d, name in t.headers:
        # 0 a guard, 1 #pragma once, 2 and 3 neither (read again in each includer's context),
        # 4 a guard with text after its #endif (no whole-file guard, yet read once)
        style = r.randrange(5) if name != "pre.h" else 3
        if d == "a" and ("b", name) in t.headers and style in (2, 3):
            style = 0
        styles.append(style)
        if style in (0, 1, 4):
            t.guarded.add((d, name))
        if style == 0:
            t.guards[(d, name)] = "G_%s_%s" % (d.upper(), name[:-2].upper())
    for i, (d, name) in enumerate(t.headers):
        style = styles[i]
        text = t.body(i, r.randrange(1, 6))
        if d == "a" and ("b", name) in t.headers:
            text += "#include_next <%s>\n" % name
            if r.random() < 0.5:
                text = "#if __has_include_next(<%s>)\n#define NEXT_%d 1\n#endif\n" % (name, i) + text
        if style in (0, 4):
            guard = "G_%s_%s" % (d.upper(), name[:-2].upper())
            test = t.pick(["#ifndef %s", "#if !defined(%s)", "#if !defined %s", "# ifndef %s /* g */"])
            text = "/* guarded */\n%s\n#define %s\n%s#endif /* %s */\n" % (test % guard, guard, text, guard)
            if style == 4:
                text += "int after_%d;\n" % i
        elif style == 1:
            # Not _Pragma("once"): gcc -M does not act on it (gcc -E does), so a tree using it
            # would nest to the compiler's depth limit.
            text = t.pick(["#pragma once\n", "#pragma   once // c\n"]) + text
        if d != "s" and r.random() < 0.1:
            # What this header includes after the pragma is in system-header mode.
            text = text.replace("\n", "\n#pragma GCC system_header\n", 1 + r.randrange(3))
        if name == "pre.h":
            text = PRELUDE + text
            # What the -include file reads may depend on the source it starts.
            if r.random() < 0.2:
                text += "#ifndef BASE_SEEN\n#define BASE_SEEN\n#include __BASE_FILE__\n#endif\n"
        t.write(os.path.join(dirs[d], name), text)
    # Twins: two files of the same text under #pragma once, which the compiler takes as one.
    if r.random() < 0.2:
        twin = "#pragma once\n#define TWIN_%d 1\n%s" % (seed, t.include_line(-1) + "\n")
        t.write("q/twin.h", twin)
        t.write("inc/b/twin.h", twin)
    # Names make reads with escapes: a blank, a '#', a '$'.
    odd = None
    if r.random() < 0.15:
        odd = t.pick(["two words.h", "hash#mark.h", "dollar$sign.h"])
        t.write(os.path.join("src", odd), "int odd_%d;\n" % seed)
    sources = []
    for s in range(r.randrange(1, 4)):
        # Sources in two directories: what one source's includes find is not another's.
        path = ("src/sub/s%d.c" if r.random() < 0.25 else "src/s%d.c") % s
        text = ('#include "pre.h"\n' if r.random() < 0.5 else "") + t.body(-1, r.randrange(3, 9))
        if r.random() < 0.2:
            text = "#include <stddef.h>\n" + text
        if r.random() < 0.3:
            text += "#include CMDHDR\n"
        if "q/twin.h" in t.files and r.random() < 0.7:
            text += '#include "twin.h"\n#include <twin.h>\n'
        if r.random() < 0.1:
            text = "#include_next <%s>\n" % t.pick(t.headers)[1] + text
        if odd:
            text += '#include "%s"\n#include "gen/missing %s"\n' % (odd, odd)
        t.write(path, text)
        sources.append(path)
    flags = ["-Iinc/a", "-Iinc/b", "-iquote", "q", "-isystem", "sys", "-idirafter", "late",
             "-include", "src/pre.h"]
    # A header named by a command-line macro, as builds name a configuration header.
    name = t.pick(t.headers)[1]
    flags.append('-DCMDHDR="%s"' % name)
    if r.random() < 0.3:
        t.write("src/macros.h", "#define M4 2\n#define GT(a, b) ((a) >= (b))\n%s\n" % t.include_line(-1))
        flags += ["-imacros", "src/macros.h"]
    for m in MACROS:
        k = r.randrange(4)
        if k == 0:
            flags.append("-D%s=%d" % (m, r.randrange(-1, 5)))
        elif k == 1:
            flags.append("-D" + m)
        elif k == 2 and r.random() < 0.3:
            flags += ["-D%s=7" % m, "-U" + m]
    if r.random() < 0.1:
        flags += ["-Isys"]   # dropped: -isystem names it too
    flags += mode
    return flags, sources


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("incscan")
    ap.add_argument("--seeds", type=int, default=40)
    ap.add_argument("--first", type=int, default=0)
    ap.add_argument("--keep")
    ap.add_argument("--cc", default="gcc")
    ap.add_argument("--xj", type=int, default=1)
    a = ap.parse_args()
    if shutil.which(a.cc) is None:
        print("skipped: %s not found (the reference this test compares with)" % a.cc)
        sys.exit(77)
    binary = os.path.abspath(a.incscan)
    top = a.keep or tempfile.mkdtemp(prefix="exact_vs_gcc.")
    bad = 0
    sources_seen = 0
    for seed in range(a.first, a.first + a.seeds):
        root = os.path.join(top, "seed-%d" % seed)
        shutil.rmtree(root, ignore_errors=True)
        flags, sources = make_tree(seed, root)
        system = seed % 2 == 0
        got, err, status, cmd = incscan_deps(binary, a.cc, flags, sources, root, system)
        problems = []
        cc_reports = set()
        if a.xj > 1:
            runs = [subprocess.run(shlex.split(cmd.replace(" -x ", " -x -xj%d " % j, 1)), cwd=root,
                                   capture_output=True, env=dict(os.environ, INCSCAN_MAXFILES="1000000"))
                    for j in (1, a.xj)]
            for what in ("stdout", "stderr", "returncode"):
                if getattr(runs[0], what) != getattr(runs[1], what):
                    problems.append("-xj%d: %s differs from one thread's" % (a.xj, what))
        if status != 0:
            problems.append("incscan status %d: %s" % (status, err.strip()[:500]))
        for s in sources:
            sources_seen += 1
            want, _, messages = compiler_deps(a.cc, flags, s, root, system)
            cc_reports |= directive_reports(messages, GCC_REPORT, root)
            have = got.get(object_name(s), [])
            if want is None:
                problems.append("%s: gcc wrote no list" % s)
            elif set(want) != set(have):
                problems.append("%s: missing %s, extra %s" % (
                    s, sorted(set(want) - set(have)), sorted(set(have) - set(want))))
            elif twice_named(want) != twice_named(have):
                problems.append("%s: named more than once: gcc %s, incscan %s" % (
                    s, twice_named(want), twice_named(have)))
        ours = directive_reports(err, INCSCAN_REPORT, root)
        if ours != cc_reports:
            problems.append("#error reports: only %s %s, only incscan %s" % (
                a.cc, sorted(cc_reports - ours), sorted(ours - cc_reports)))
        if problems:
            bad += 1
            with open(os.path.join(root, "DIFFERS"), "w") as f:
                f.write("cd %s && %s\n" % (shlex.quote(root), cmd) + "\n".join(problems) + "\n")
            print("seed %d (%s %s): %s\n  %s" % (seed, a.cc, "-M -MG" if system else "-MM -MG",
                                              root, "\n  ".join(problems)))
        elif not a.keep:
            shutil.rmtree(root)
    print("%d of %d trees agree (%d sources), seeds %d..%d" % (a.seeds - bad, a.seeds, sources_seen,
                                                              a.first, a.first + a.seeds - 1))
    if not bad and not a.keep:
        shutil.rmtree(top, ignore_errors=True)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
