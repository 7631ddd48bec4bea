#!/usr/bin/env python3
"""Reads an objxlat -x COFF file with binutils' objdump -g, a debugging reader written
elsewhere, and compares what it prints with what it prints from the stabs input.

    bench/objxlat/objdump_check.py [-v] build-dir stabs.o file.coff

The COFF file goes through objxlat_coff_standard (the standard i386 form, in pieces of
fewer than 16,000 symbols cut at .file boundaries, as objdump takes no tag at index
16,016 or later); the stabs object is linked first (ld -r keeps .rel.stab, which objdump
does not apply). Prints, for each piece, what objdump complained of, then how many of the
functions, variables and aggregates the stabs declare are declared alike in the COFF file,
and (-v) each one that is not. Before comparing, both sides lose what differs by design:
addresses and ids in comments, the index type of arrays (":uint32"), and type names, which
objdump spells by size for stabs (int32) and by name for COFF (int).
"""
import collections
import os
import re
import subprocess
import sys
import tempfile

# COFF's base types as objdump names them, by the name its stabs printer gives the same
# type; the structures objxlat writes for base types COFF has no code for, likewise.
COFF_NAMES = [
    ("struct long long unsigned int", "uint64"), ("struct long long int", "int64"),
    ("struct long double", "float96"), ("struct complex float", "complex64"),
    ("struct complex double", "complex128"), ("struct complex long double", "complex192"),
    ("struct __int128 unsigned", "uint128"), ("struct __int128", "int128"),
    ("unsigned char", "uint8"), ("unsigned short", "uint16"), ("unsigned int", "uint32"),
    ("unsigned long", "uint32"), ("signed char", "int8"), ("char", "int8"),
    ("short", "int16"), ("int", "int32"), ("long", "int32"), ("float", "float32"),
    ("double", "float64"),
]
# gcc's names, which the stabs printer shows where a source named the type so.
STABS_NAMES = [
    ("long unsigned int", "uint32"), ("short unsigned int", "uint16"), ("unsigned int", "uint32"),
    ("unsigned char", "uint8"), ("signed char", "int8"), ("long int", "int32"),
    ("short int", "int16"), ("char", "int8"), ("int", "int32"),
]
# What the stabs printer writes for _Bool: gcc's stabs make it an enumeration.
STABS_BOOL = "enum { False, True }"


def run(cmd, **kw):
    return subprocess.run(cmd, check=False, capture_output=True, text=True, **kw)


def normalize(text, coff):
    text = re.sub(r"/\*\s*(0x[0-9a-f]+|\d+)\s*\*/", "", text)    # addresses
    text = re.sub(r"\s*\bid \d+", "", text)                         # type ids
    text = re.sub(r"/\*\s*\*/", "", text)
    text = re.sub(r"(\]|\)):\w+(:\w+)*", r"\1", text)               # index types
    # The COFF reader gives a member's width only for a bit field, the stabs one always.
    text = re.sub(r"bitsize \d+, ", "", text)
    text = text.replace("{ /* size", "{/* size")
    if coff:
        for name, by_size in COFF_NAMES:
            text = re.sub(r"(?<![\w ])" + re.escape(name) + r"(?!\w)", by_size, text)
            text = re.sub(r"(?<=[ (,])" + re.escape(name) + r"(?!\w)", by_size, text)
    else:
        text = text.replace("(" + STABS_BOOL + ")", "uint8").replace(STABS_BOOL, "uint8")
        # The stabs printer names a 64-bit type by gcc's name where gcc gave it one.
        text = re.sub(r"\blong long unsigned int\b", "uint64", text)
        text = re.sub(r"\blong long int\b", "int64", text)
        text = re.sub(r"\blong double\b", "float96", text)
        text = re.sub(r"\bdouble\b", "float64", text)
        text = re.sub(r"\bfloat\b", "float32", text)
        for name, by_size in STABS_NAMES:
            text = re.sub(r"(?<![\w])" + re.escape(name) + r"(?!\w)", by_size, text)
    return re.sub(r"\s+", " ", text).strip()


# Differences of the readers, not of the files: each a name and a rewrite of the two
# sides' texts, (coff, stabs) -> (coff, stabs); where the rewrites make them alike, the
# difference is theirs.
KNOWN = [
    # objdump's COFF reader doesn't take a function's tag index for its return type.
    ("an aggregate a function returns is undefined to objdump's COFF reader",
     lambda c, s: (re.sub(r"^(static )?(\(?(struct|union) %anon\d+ \{ \}\)?|enum \{ /\* undefined \*/ \})",
                          lambda m: (m.group(1) or "") + return_type(s), c), s)),
    # objdump's stabs reader takes a range of 0 to -1 for 32 bits; gcc writes it for 64.
    ("objdump's stabs reader reads a 64-bit unsigned range as uint32",
     lambda c, s: (c.replace("uint64", "uint32"), s)),
    # COFF's type words name no typedef: a parameter or member of one has its type.
    ("a COFF type names no typedef",
     lambda c, s: (c, re.sub(r"(?<!struct )(?<!union )(?<!enum )\b(%s)\b" % "|".join(TYPEDEFS),
                             lambda m: TYPEDEFS[m.group(1)], s) if TYPEDEFS else s)),
    # An unnamed aggregate gets a made-up tag in COFF (".5fake"); the stabs printer
    # writes its definition in place.
    ("an unnamed aggregate has a made-up tag name in COFF",
     lambda c, s: (re.sub(r"\s+;", ";", re.sub(r"\b(struct|union|enum) \.\d+fake\b", r"\1 ?", c)),
                   re.sub(r"\s+;", ";", unnamed_in_place(s)))),
    # The COFF reader shows an enumerator's value unsigned.
    ("objdump's COFF reader shows a negative enumerator unsigned",
     lambda c, s: (re.sub(r"= (\d{10})\b", lambda m: "= %d" % (int(m.group(1)) - (1 << 32))
                          if int(m.group(1)) >= 1 << 31 else m.group(0), c), s)),
]


# The stabs side's typedefs, name by type, from its "typedef T NAME;" lines.
TYPEDEFS = {}


def unnamed_in_place(text):
    """The stabs printer's unnamed aggregates ("struct %anon5 {...}", "struct %anon5")
    as "struct ?", their definitions in place dropped."""
    out = []
    i = 0
    for m in re.finditer(r"(struct|union|enum) %anon\d+", text):
        if m.start() < i:
            continue
        out.append(text[i:m.start()] + m.group(1) + " ?")
        i = m.end()
        rest = text[i:]
        if rest.startswith(" {"):
            depth = 0
            for k, ch in enumerate(rest):
                depth += ch == "{"
                depth -= ch == "}"
                if depth == 0 and ch == "}":
                    i += k + 1
                    break
    out.append(text[i:])
    text = "".join(out)
    text = re.sub(r"\((struct|union|enum) \?\s*\)", r"\1 ?", text)
    return re.sub(r"\s+", " ", text)


def return_type(stabs_text):
    """The return type of a function head as the stabs side prints it."""
    m = re.match(r"^(static )?(.*?)\s*\**\w+ \(", stabs_text)
    return m.group(2) if m else ""


def declarations(output, coff):
    """The functions' heads, variables and aggregates objdump declares at the top level,
    each as (kind, name, normalized text)."""
    found = []
    # An anonymous aggregate in a function's head spans two lines.
    output = re.sub(r"(\(?)(struct|union) (%anon\d+) \{\n\}", r"\1\2 \3 { }", output)
    lines = output.splitlines()
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if (not line or line[0] in " \t{}" or line.endswith(":") or line.startswith("typedef ")
                or line.startswith("/*") or "file format" in line):
            continue
        m = re.match(r"(struct|union|enum) (\S+) \{", line)
        if m and re.search(r"\} \**\w+ \(", line):
            m = None        # a function returning an aggregate objdump makes up
        if "{" in line and "}" not in line:
            # An aggregate's definition, or a variable of a type defined in place.
            body = [line]
            while i < len(lines) and not lines[i].startswith("}"):
                body.append(lines[i])
                i += 1
            if i < len(lines):
                body.append(lines[i])
                i += 1
            text = normalize("\n".join(body), coff)
            if i < len(lines) and lines[i].startswith("{"):
                # A function returning a pointer to an aggregate defined in place.
                name = re.search(r"(\w+) \([^()]*(\([^()]*\)[^()]*)*\)\s*$", body[-1])
                found.append(("function", name.group(1) if name else body[-1], text))
            elif m and body[-1] == "};":
                found.append(("aggregate", m.group(2), text))
            else:
                name = re.search(r"(\w+)[^\w]*$", re.sub(r"/\*.*?\*/|;|\[.*", "", body[-1]))
                found.append(("variable", name.group(1) if name else body[-1], text))
            continue
        if m:
            found.append(("aggregate", m.group(2), normalize(line, coff)))
            continue
        if i < len(lines) and lines[i].startswith("{"):
            name = re.search(r"(\w+) \(", re.sub(r"\(?(struct|union) %anon\d+ \{ \}\)?", "", line))
            found.append(("function", name.group(1) if name else line, normalize(line, coff)))
            continue
        name = re.search(r"(\w+)\s*$", re.sub(r"/\*.*?\*/|;|\[.*|:\w+", "", line).strip())
        found.append(("variable", name.group(1) if name else line, normalize(line, coff)))
    return found


def main():
    args = sys.argv[1:]
    verbose = bool(args) and args[0] == "-v"
    if verbose:
        args = args[1:]
    if len(args) != 3:
        sys.exit(__doc__)
    build, stabs, coff = args
    standard = os.path.join(build, "bench/objxlat/objxlat_coff_standard")
    with tempfile.TemporaryDirectory() as tmp:
        linked = os.path.join(tmp, "stabs.x")
        r = run(["ld", "-m", "elf_i386", "--unresolved-symbols=ignore-all", "-e", "0",
                 "-o", linked, stabs])
        if r.returncode != 0:
            sys.exit("ld: " + r.stderr)
        stabs_text = run(["objdump", "-g", linked]).stdout
        for m in re.finditer(r"^typedef (.+) (\w+);$", stabs_text, re.M):
            if m.group(1) != m.group(2):
                TYPEDEFS.setdefault(m.group(2), normalize(m.group(1), False))
        want = declarations(stabs_text, False)
        pieces = run([standard, coff, os.path.join(tmp, "piece")])
        if pieces.returncode != 0:
            sys.exit(pieces.stderr)
        got = []
        complaints = 0
        for piece in pieces.stdout.split():
            r = run(["objdump", "-g", piece])
            errors = [e for e in r.stderr.splitlines() if e.strip()]
            complaints += len(errors)
            print("%s: %d lines, %d complaints" % (os.path.basename(piece),
                                                   len(r.stdout.splitlines()), len(errors)))
            for e in errors[:5]:
                print("  " + e)
            got += declarations(r.stdout, True)
    have = collections.Counter(text for _, _, text in got)
    by_name = collections.defaultdict(list)
    for kind, name, text in got:
        by_name[(kind, name)].append(text)
    totals = collections.Counter()
    alike = collections.Counter()
    known = collections.Counter()
    for kind, name, text in want:
        totals[kind] += 1
        if have[text] > 0:
            have[text] -= 1
            alike[kind] += 1
            continue
        reason = None
        for candidate in by_name.get((kind, name), []):
            # Each difference alone, then all of them together.
            for why, rewrite in KNOWN:
                c, s = rewrite(candidate, text)
                if c == s:
                    reason = why
                    break
            c, s, used = candidate, text, []
            for why, rewrite in KNOWN:
                if reason:
                    break
                c2, s2 = rewrite(c, s)
                if (c2, s2) != (c, s):
                    used.append(why)
                    c, s = c2, s2
                if c == s:
                    reason = "; ".join(used)
            if reason:
                break
        if reason:
            known[(kind, reason)] += 1
        elif verbose:
            print("differs %s %s:\n  stabs %s\n  coff  %s" % (
                kind, name, text, " | ".join(by_name.get((kind, name), ["(none)"])[:2])))
    for kind in ("function", "variable", "aggregate"):
        t = totals[kind]
        k = sum(n for (kk, _), n in known.items() if kk == kind)
        print("%-10s %6d of %6d declared alike (%.1f%%), %d more but for a known difference" % (
            kind + "s", alike[kind], t, 100.0 * alike[kind] / t if t else 100.0, k))
    for (kind, why), n in sorted(known.items()):
        print("  %6d %s: %s" % (n, kind + "s", why))
    print("complaints: %d" % complaints)


main()
