#!/usr/bin/env python3
"""Which frame offset a function's code uses, for the locals objxlat_dwarf_check -v found at
another offset than the DWARF's: the COFF file keeps the stab's offset, so where the code
uses only the DWARF's, the compiler's stabs are what is wrong.

    objxlat_dwarf_check -v file.coff twin.o > check.txt
    bench/objxlat/stab_offsets.py twin.o check.txt

Prints how many of those locals the code addresses at the DWARF's offset only, at the
stab's only, at both (another variable may lie there) or at neither, and by how much the
two offsets differ.
"""
import collections
import re
import subprocess
import sys


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    obj, check = sys.argv[1:]
    code = {}
    uses = collections.Counter()
    apart = collections.Counter()
    for line in open(check):
        m = re.match(r"wrong locals: (\S+) in (\S+): coff fp(-?\d+), dwarf fp(-?\d+)", line)
        if not m:
            continue
        fn, stab, dwarf = m.group(2), int(m.group(3)), int(m.group(4))
        if fn not in code:
            code[fn] = subprocess.run(["objdump", "-d", "--no-show-raw-insn",
                                       "--disassemble=" + fn, obj],
                                      capture_output=True, text=True).stdout

        def used(off):
            text = ("-0x%x" % -off) if off < 0 else ("0x%x" % off)
            return re.search(re.escape(text) + r"\(%ebp\)", code[fn]) is not None

        s, d = used(stab), used(dwarf)
        uses["the DWARF's only" if d and not s else "the stab's only" if s and not d
             else "both" if s else "neither"] += 1
        apart[stab - dwarf] += 1
    for what, n in uses.most_common():
        print("%6d at %s" % (n, what))
    for diff, n in apart.most_common():
        print("%6d with the stab's offset %+d from the DWARF's" % (n, diff))


main()
