#!/usr/bin/env python3
"""Compilation databases for the exact-mode checks: written from a kernel-style build's
.cmd files (the command each object was compiled with), read back as groups of
sources that share one directory and one set of flags.

An entry is {"directory", "arguments", "file"}, arguments starting with the compiler
and holding no output or dependency options, so that a group's flags are what the
build hands the compiler for preprocessing.
"""
import json
import os
import shlex

# Options that name outputs or ask for dependency files: not the build's flags.
DROP_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
DROP = {"-c", "-MD", "-MMD", "-MP", "-MG", "-M", "-MM"}
SOURCE_SUFFIXES = (".c", ".S", ".cc", ".cp", ".cxx", ".cpp", ".CPP", ".c++", ".C")


def build_flags(words):
    """The words of a compile command without its outputs, dependency options and
    sources: what the compiler preprocesses with."""
    out = []
    skip = False
    for w in words:
        if skip:
            skip = False
        elif w in DROP_WITH_VALUE:
            skip = True
        elif w in DROP or w.startswith(("-Wp,-MD,", "-Wp,-MMD,", "-Wp,-MT,", "-MF", "-MT")):
            pass
        elif not w.startswith("-") and w.endswith(SOURCE_SUFFIXES):
            pass
        else:
            out.append(w)
    return out


def command_of_cmd_file(path):
    """The compile command of a .cmd file as words, or None when it holds none (a
    link, a generated file). Make's escapes in it are undone: $(pound) and $$."""
    with open(path, errors="replace") as f:
        first = f.readline()
    if not first.startswith("cmd_") or " := " not in first:
        return None
    text = first.split(" := ", 1)[1].strip().replace("$(pound)", "#").replace("$$", "$")
    try:
        words = shlex.split(text)
    except ValueError:
        return None
    if ";" in words:
        words = words[:words.index(";")]
    if "-c" not in words or not words or words[-1].endswith(".S"):
        return None
    return words


def source_directory(source, cmd_dir, root):
    """Where the build ran: the nearest directory from the .cmd file's up to the root
    in which the source's name, as the command gives it, exists."""
    if os.path.isabs(source):
        return root
    d = cmd_dir
    while True:
        if os.path.isfile(os.path.join(d, source)):
            return d
        if os.path.samefile(d, root) or d == os.path.dirname(d):
            return None
        d = os.path.dirname(d)


def from_cmd_files(top, root):
    """Entries for the C objects compiled below top, from their .cmd files."""
    entries = []
    for d, _, files in os.walk(top):
        for name in sorted(files):
            if not (name.startswith(".") and name.endswith(".o.cmd")):
                continue
            words = command_of_cmd_file(os.path.join(d, name))
            if not words or not words[-1].endswith(".c"):
                continue
            src = words[-1]
            where = source_directory(src, d, root)
            if where is None:
                continue
            entries.append({"directory": os.path.abspath(where),
                            "arguments": [words[0]] + build_flags(words[1:]),
                            "file": src})
    entries.sort(key=lambda e: (e["directory"], e["file"]))
    return entries


def from_make_log(log, directory):
    """Entries for the C compile commands a verbose make printed (V=1), run in directory;
    a command that compiles and links at once gives an entry for each of its sources."""
    entries = []
    for line in open(log, errors="replace"):
        try:
            words = shlex.split(line)
        except ValueError:
            continue
        if len(words) < 3 or words[0] not in ("gcc", "cc"):
            continue
        sources = [w for w in words[1:] if w.endswith(".c") and not w.startswith("-")]
        flags = [w for w in build_flags(words[1:]) if not w.startswith(("-l", "-L", "-Wl,"))]
        entries += [{"directory": os.path.abspath(directory), "arguments": [words[0]] + flags, "file": s}
                    for s in sources]
    return entries


def write(path, entries):
    with open(path, "w") as f:
        json.dump(entries, f, indent=1)
        f.write("\n")


def read(path):
    """The entries of a database for its C sources; "command" strings are split as a
    shell would."""
    out = []
    for e in json.load(open(path)):
        if e["file"].endswith((".h", ".s", ".S")):
            continue  # a precompiled header or assembly, not a C source
        words = e.get("arguments") or shlex.split(e["command"])
        out.append({"directory": e["directory"], "arguments": [words[0]] + build_flags(words[1:]),
                    "file": e["file"]})
    return out


def groups(entries):
    """[(directory, compiler, flags, [sources])], sources in database order. A source
    compiled twice with the same flags (libtool's PIC and static objects) is one."""
    seen = {}
    for e in entries:
        key = (e["directory"], tuple(e["arguments"]))
        files = seen.setdefault(key, {})
        files.setdefault(e["file"])
    return [(d, args[0], list(args[1:]), list(files)) for (d, args), files in seen.items()]


def main():
    """ccdb.py ROOT DIR OUT.json: the database of the C objects built below DIR, for a
    build run from ROOT or from directories below it (a kernel tree and its tools).
    ccdb.py --log LOG DIR OUT.json: the one of the compile commands of a make V=1 log,
    for a build that keeps no .cmd files, run in DIR."""
    import sys
    if len(sys.argv) != 4 + (sys.argv[1:2] == ["--log"]):
        sys.exit("usage: ccdb.py ROOT DIR OUT.json | ccdb.py --log LOG DIR OUT.json")
    if sys.argv[1] == "--log":
        entries = from_make_log(sys.argv[2], sys.argv[3])
    else:
        entries = from_cmd_files(sys.argv[2], sys.argv[1])
    write(sys.argv[-1], entries)
    print("%d objects, %d flag sets" % (len(entries), len(groups(entries))))


if __name__ == "__main__":
    main()
