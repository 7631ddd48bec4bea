#!/usr/bin/env python3
"""Runs exact_check.py over one compilation database under the settings users vary:
added flags (-m32, the -std= modes, -ansi, -O levels, _FORTIFY_SOURCE, _GNU_SOURCE,
-pthread, -fPIC, -U/-D orders), the -I directories given as -iquote, -isystem or
-idirafter, config.h as -include or -imacros, and the sources named with "./", by
absolute names, from a build directory outside the tree ("../tree/x.c") and through a
symlinked directory. Prints one line per variation: agree / sources, and what
exact_check.py said first where they differ.

usage: exact_vary.py [--incscan BIN] [--cc CC] [--sys] [--only A,B] [--keep DIR] DATABASE.json
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import ccdb  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

FLAGS = {
    "base": [],
    "m32": ["-m32"],
    "c89": ["-std=c89"],
    "c99": ["-std=c99"],
    "c11": ["-std=c11"],
    "gnu17": ["-std=gnu17"],
    "c2x": ["-std=c2x"],
    "ansi": ["-ansi"],
    "O0": ["-O0"],
    "Os": ["-Os"],
    "fortify": ["-O2", "-D_FORTIFY_SOURCE=2"],
    "gnu_source": ["-D_GNU_SOURCE"],
    "pthread": ["-pthread"],
    "fpic": ["-fPIC"],
    "undef_order": ["-D_GNU_SOURCE", "-U_GNU_SOURCE", "-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=1",
                    "-D_XOPEN_SOURCE=700", "-D_DEFAULT_SOURCE"],
    "m32_c99_O2": ["-m32", "-std=c99", "-O2", "-D_FILE_OFFSET_BITS=64"],
}
DIR_OPTIONS = ("-I", "-iquote", "-isystem", "-idirafter", "-include", "-imacros")


def split_dirs(words):
    """[(option, value)] with "-Ifoo" and "-I foo" both as ("-I", "foo"); other words
    as (word, None)."""
    out, i = [], 0
    while i < len(words):
        w = words[i]
        for opt in DIR_OPTIONS:
            if w == opt and i + 1 < len(words):
                out.append((opt, words[i + 1]))
                i += 1
                break
            if w.startswith(opt) and len(w) > len(opt) and opt == "-I":
                out.append((opt, w[2:]))
                break
        else:
            out.append((w, None))
        i += 1
    return out


def join_dirs(pairs):
    out = []
    for opt, val in pairs:
        out += [opt] if val is None else ([opt + val] if opt == "-I" else [opt, val])
    return out


def rewrite(e, variation, scratch):
    """The entry under a variation, or None when it does not apply."""
    args, d, f = list(e["arguments"]), e["directory"], e["file"]
    cc, flags = args[0], args[1:]
    if variation in FLAGS:
        return dict(e, arguments=[cc] + flags + FLAGS[variation])
    pairs = split_dirs(flags)
    if variation in ("iquote", "isystem", "idirafter"):
        pairs = [("-" + variation if o == "-I" else o, v) for o, v in pairs]
    elif variation in ("include_config", "imacros_config"):
        if not os.path.isfile(os.path.join(d, "config.h")):
            return None
        pairs.insert(0, ("-include" if variation == "include_config" else "-imacros", "config.h"))
    elif variation == "dot":
        if os.path.isabs(f):
            f = os.path.relpath(f, d)
        f = f if f.startswith(".") else "./" + f
    elif variation == "abs":
        f = os.path.join(d, f)
    elif variation == "outside":
        # A build directory beside the tree: every relative name goes through "../tree".
        out = os.path.join(scratch, "out-" + os.path.basename(d))
        os.makedirs(out, exist_ok=True)
        up = os.path.relpath(d, out)
        pairs = [(o, v if v is None or os.path.isabs(v) else os.path.join(up, v)) for o, v in pairs]
        f = f if os.path.isabs(f) else os.path.join(up, f)
        d = out
    elif variation == "symlink":
        # The tree reached through a symlinked directory, every name absolute through it.
        link = os.path.join(scratch, "link-" + os.path.basename(d))
        if not os.path.islink(link):
            os.symlink(d, link)
        through = lambda p: link + p[len(d):] if p == d or p.startswith(d + os.sep) else p  # noqa: E731
        pairs = [(o, v if v is None else through(os.path.normpath(os.path.join(d, v))))
                 for o, v in pairs]
        f = through(os.path.normpath(os.path.join(d, f)))
        d = link
    else:
        sys.exit("no variation " + variation)
    return {"directory": d, "arguments": [cc] + join_dirs(pairs), "file": f}


VARIATIONS = list(FLAGS) + ["iquote", "isystem", "idirafter", "include_config", "imacros_config",
                            "dot", "abs", "outside", "symlink"]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--incscan")
    ap.add_argument("--cc")
    ap.add_argument("--sys", action="store_true")
    ap.add_argument("--only")
    ap.add_argument("--keep")
    ap.add_argument("database")
    a = ap.parse_args()
    entries = ccdb.read(a.database)
    scratch = a.keep or tempfile.mkdtemp(prefix="exact-vary-")
    os.makedirs(scratch, exist_ok=True)
    chosen = a.only.split(",") if a.only else VARIATIONS
    bad = 0
    for v in chosen:
        db = [x for x in (rewrite(e, v, scratch) for e in entries) if x]
        if not db:
            print("%-15s (does not apply)" % v)
            continue
        path = os.path.join(scratch, v + ".json")
        ccdb.write(path, db)
        cmd = [sys.executable, os.path.join(HERE, "exact_check.py"), "--report", path + ".txt"]
        cmd += (["--incscan", a.incscan] if a.incscan else []) + (["--cc", a.cc] if a.cc else [])
        cmd += (["--sys"] if a.sys else []) + ["--show", "3", path]
        r = subprocess.run(cmd, capture_output=True, text=True)
        lines = r.stdout.split("\n")
        agree = next((x for x in lines if x.startswith("agree:")), "agree: ?")
        print("%-15s %s%s" % (v, agree[7:], "" if r.returncode == 0 else "   (see %s.txt)" % path))
        if r.returncode != 0:
            bad += 1
            for x in lines[2:6]:
                print("                  " + x[:160])
            if r.returncode == 2:
                print("                  " + r.stderr.strip()[:300])
        sys.stdout.flush()
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
