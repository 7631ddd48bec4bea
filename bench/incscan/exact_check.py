#!/usr/bin/env python3
"""Compares incscan -x with the compiler's own dependency output on a real tree: for
each group of sources sharing a directory and flags in a compilation database, one
incscan -x run over the group against "CC FLAGS -MM -MG" (with --sys "-M -MG") per
source. Prints the sources that agree out of the total, then the entries the compiler
lists and incscan does not (missing) and those incscan lists and the compiler does not
(extra), grouped by header. Exits 1 on any difference, 2 when a run fails.

usage: exact_check.py [--incscan BIN] [--cc CC] [--sys] [--order] [--jobs N] [--xj N]
                      [--under DIR] [--show N] [--report FILE] DATABASE.json

The database: what kernel_args.py --exact or ccdb.py write, or any
compile_commands.json. --cc overrides each entry's compiler, for both sides; --under
keeps the entries whose source lies below DIR; --order also compares the order of the
lists; --xj N runs incscan with N threads; --show N also prints the differences of the
first N differing sources one by one; --report also writes the report to FILE.
"""
import argparse
import concurrent.futures
import os
import re
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ccdb  # noqa: E402
from run import build_incscan  # noqa: E402,F401  (exact_bench.py takes it from here too)


def split_make_words(text):
    """The words of a make rule's prerequisites as the compiler escapes them: a
    backslash before a blank or '#' and "$$" for '$'; backslash-newline joins lines."""
    text = text.replace("\\\n", " ")
    words, cur, i = [], [], 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text) and text[i + 1] in " \t#":
            cur.append(text[i + 1])
            i += 2
            continue
        if c == "$" and text[i + 1:i + 2] == "$":
            cur.append("$")
            i += 2
            continue
        if c in " \t\n":
            if cur:
                words.append("".join(cur))
                cur = []
        else:
            cur.append(c)
        i += 1
    if cur:
        words.append("".join(cur))
    return words


def strip_dot(name):
    while name.startswith("./") and len(name) > 2:
        name = name[2:].lstrip("/")
    return name


def compiler_deps(cc, flags, source, directory, system):
    """(headers in the compiler's order, the source itself left out, or None; its
    first error; its messages). An #error still lets the compiler write the list: it
    is compared."""
    cmd = [cc] + flags + ["-M" if system else "-MM", "-MG", "-MT", "T", source]
    r = subprocess.run(cmd, cwd=directory, capture_output=True, text=True)
    first = r.stderr.strip().split("\n")[0][:200] if r.returncode != 0 else None
    if not r.stdout.startswith("T:"):
        return None, first or "no output", r.stderr
    words = split_make_words(r.stdout[2:])
    # The source comes first, spelled as given less a leading "./".
    if words and words[0] in (source, strip_dot(source)):
        words = words[1:]
    # The compiler may name a file twice (an -include file included again): kept.
    return words, first, r.stderr


# #error only: -M implies -w, so the compiler keeps its #warning reports to itself there.
GCC_REPORT = re.compile(r"^(.+?):(\d+):\d+: error: (#error\b.*)$")
INCSCAN_REPORT = re.compile(r": warning:  (.+?):(\d+): (#error\b.*)$")


def directive_reports(text, pattern, directory):
    """{(file, line, message)} of the #error reports in a run's messages."""
    out = set()
    for line in text.split("\n"):
        m = pattern.search(line)
        if m:
            name = os.path.normpath(os.path.join(directory, m.group(1)))
            out.add((name, int(m.group(2)), " ".join(m.group(3).split())))
    return out


def incscan_deps(binary, cc, flags, sources, directory, system, threads=1):
    """{object: headers in incscan's order, as often as it names them}, its stderr,
    status and command, from one -x run."""
    cmd = [binary, "-x", "-xcc=" + cc] + (["-xsys"] if system else []) + \
          (["-xj%d" % threads] if threads > 1 else []) + \
          ["-f-", "--"] + flags + ["--"] + sources
    r = subprocess.run(cmd, cwd=directory, capture_output=True, text=True,
                       env=dict(os.environ, INCSCAN_MAXFILES="1000000"))
    deps = {}
    for line in r.stdout.split("\n"):
        if line.startswith("#") or ": " not in line:
            continue
        obj, rest = line.split(": ", 1)
        deps.setdefault(obj, []).extend(split_make_words(rest))
    return deps, r.stderr, r.returncode, shlex.join(cmd)


def twice_named(names):
    """The names a list holds more than once, and how often."""
    seen = {}
    for n in names:
        seen[n] = seen.get(n, 0) + 1
    return {n: k for n, k in seen.items() if k > 1}


def object_name(source):
    """incscan's object for a source: the name up to its last '.', then ".o"."""
    dot = source.rfind(".")
    return (source[:dot] if dot >= 0 else source) + ".o"


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--incscan")
    ap.add_argument("--cc")
    ap.add_argument("--sys", action="store_true")
    ap.add_argument("--order", action="store_true")
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--xj", type=int, default=1)
    ap.add_argument("--under")
    ap.add_argument("--show", type=int, default=0)
    ap.add_argument("--report")
    ap.add_argument("database")
    a = ap.parse_args()
    binary = os.path.abspath(a.incscan) if a.incscan else build_incscan()
    entries = ccdb.read(a.database)
    if a.under:
        under = os.path.abspath(a.under)
        entries = [e for e in entries
                   if os.path.abspath(os.path.join(e["directory"], e["file"])).startswith(under + os.sep)]
    groups = ccdb.groups(entries)
    if a.cc:
        groups = [(d, a.cc, flags, srcs) for d, _, flags, srcs in groups]

    lines = []
    out = lines.append
    missing, extra, respelled = {}, {}, {}
    agree = total = failed = 0
    diags = []
    cc_reports, our_reports = set(), set()
    cc_failed, not_listed, order_differs, run_errors, shown, twice = [], [], [], [], [], []
    pool = concurrent.futures.ThreadPoolExecutor(max(1, a.jobs))
    for directory, cc, flags, sources in groups:
        futures = [pool.submit(compiler_deps, cc, flags, s, directory, a.sys) for s in sources]
        got, err, status, cmd = incscan_deps(binary, cc, flags, sources, directory, a.sys, a.xj)
        diags += [x for x in err.split("\n") if x]
        our_reports |= directive_reports(err, INCSCAN_REPORT, directory)
        if status != 0:
            run_errors.append("status %d in %s: %s\n%s" % (status, directory, cmd[:300], err[:2000]))
        for s, fut in zip(sources, futures):
            total += 1
            want, cc_err, cc_messages = fut.result()
            cc_reports |= directive_reports(cc_messages, GCC_REPORT, directory)
            if cc_err:
                cc_failed.append("%s (%s)" % (s, cc_err))
            if want is None:
                failed += 1
                continue
            have = got.get(object_name(s), [])
            if twice_named(have) != twice_named(want or []):
                twice.append(s)
            if want and object_name(s) not in got:
                not_listed.append(s)
            w, h = set(want), set(have)
            miss, ext = w - h, h - w
            # A file both name, spelled two ways, is one difference, not two.
            norm_ext = {os.path.normpath(os.path.join(directory, x)): x for x in ext}
            for m in sorted(miss):
                n = os.path.normpath(os.path.join(directory, m))
                if n in norm_ext:
                    respelled.setdefault((m, norm_ext[n]), []).append(s)
                    ext.discard(norm_ext.pop(n))
                else:
                    missing.setdefault(m, []).append(s)
            for x in ext:
                extra.setdefault(x, []).append(s)
            same = not miss and not ext and s not in twice
            if same and a.order and list(dict.fromkeys(want)) != list(dict.fromkeys(have)):
                order_differs.append(s)
                same = False
            agree += same
            failed += not same
            if not same and len(shown) < a.show:
                shown.append("  %s (in %s)\n    missing: %s\n    extra: %s" % (
                    s, directory, " ".join(sorted(miss)) or "-", " ".join(sorted(h - w)) or "-"))

    name = os.path.relpath(a.database)
    out("%s: %d sources in %d groups, %s; %s" % (name, total, len(groups),
        ("%s -M -MG (system headers too)" if a.sys else "%s -MM -MG") % " ".join(sorted({g[1] for g in groups})),
        binary))
    out("agree: %d / %d%s" % (agree, total, " (the compiler reported errors on %d)" % len(cc_failed) if cc_failed else ""))

    def section(title, table):
        if not table:
            return
        n = sum(len(v) for v in table.values())
        out("%s: %d entries, %d headers" % (title, n, len(table)))
        for key, srcs in sorted(table.items(), key=lambda kv: (-len(kv[1]), kv[0])):
            label = key if isinstance(key, str) else "compiler %s, incscan %s" % key
            shown = " ".join(srcs[:4]) + (" ..." if len(srcs) > 4 else "")
            out("  %-60s %4d sources: %s" % (label, len(srcs), shown))

    section("missing (the compiler lists, incscan does not)", missing)
    section("extra (incscan lists, the compiler does not)", extra)
    section("spelled differently", respelled)
    if shown:
        out("the first %d differing sources:" % len(shown))
        lines.extend(shown)
    if not_listed:
        out("sources with headers and no incscan line: %d (%s)" % (len(not_listed), " ".join(not_listed[:8])))
    if twice:
        out("sources where incscan names other headers twice than gcc does: %d (%s)"
            % (len(twice), " ".join(twice[:8])))
    if order_differs:
        out("same headers in another order: %d (%s)" % (len(order_differs), " ".join(order_differs[:8])))
    if cc_failed:
        out("the compiler reported errors on %d sources (compared where it still wrote a list):"
            % len(cc_failed))
        lines.extend("  " + x for x in cc_failed[:20])
    if cc_reports or our_reports:
        out("#error reports: the compiler %d, incscan %d, the same %d"
            % (len(cc_reports), len(our_reports), len(cc_reports & our_reports)))
        for who, only in (("only the compiler", cc_reports - our_reports), ("only incscan", our_reports - cc_reports)):
            lines.extend("  %s: %s:%d: %s" % (who, f, n, msg[:120]) for f, n, msg in sorted(only)[:10])
    if diags:
        out("incscan wrote %d diagnostic lines, the first:" % len(diags))
        lines.extend("  " + x[:200] for x in diags[:5])
    for e in run_errors:
        out("incscan " + e)
    text = "\n".join(lines) + "\n"
    sys.stdout.write(text)
    if a.report:
        with open(a.report, "w") as f:
            f.write(text)
    if run_errors:
        sys.exit(2)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
