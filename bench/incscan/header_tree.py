#!/usr/bin/env python3
"""Writes a tree of one-line sources, one for each header of the C library's include
directories (#include <stdio.h>, <sys/socket.h>, ...), and a compilation database that
compiles each in four ways (plain -O2; _GNU_SOURCE with _FORTIFY_SOURCE; -m32 in strict
C11; X/Open in C90), for exact_check.py --sys: every header as a program would include it.

usage: header_tree.py [--include DIR] OUTDIR      (DIR default /usr/include)
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ccdb  # noqa: E402

SUBDIRS = ["", "sys", "linux", "netinet", "arpa", "net", "asm-generic"]
FLAG_SETS = [["-O2"], ["-D_GNU_SOURCE", "-O2", "-D_FORTIFY_SOURCE=2"], ["-m32", "-std=c11"],
             ["-D_XOPEN_SOURCE=700", "-std=c99", "-ansi"]]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--include", default="/usr/include")
    ap.add_argument("outdir")
    a = ap.parse_args()
    os.makedirs(a.outdir, exist_ok=True)
    sources = []
    for sub in SUBDIRS:
        d = os.path.join(a.include, sub)
        if not os.path.isdir(d):
            continue
        for name in sorted(os.listdir(d)):
            if name.endswith(".h") and os.path.isfile(os.path.join(d, name)):
                header = os.path.join(sub, name) if sub else name
                src = "inc_" + header.replace("/", "_").replace(".", "_") + ".c"
                with open(os.path.join(a.outdir, src), "w") as f:
                    f.write("#include <%s>\n" % header)
                sources.append(src)
    top = os.path.abspath(a.outdir)
    entries = [{"directory": top, "arguments": ["gcc"] + flags, "file": s} for flags in FLAG_SETS for s in sources]
    ccdb.write(os.path.join(a.outdir, "headers.json"), entries)
    print("%d headers, %d entries in %s" % (len(sources), len(entries), os.path.join(a.outdir, "headers.json")))


if __name__ == "__main__":
    main()
