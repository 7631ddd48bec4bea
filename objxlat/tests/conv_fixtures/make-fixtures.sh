#!/bin/sh
# Regenerates the compiler objects of the conversion tests from their C sources. The
# debugging entries name the sources relative to this directory (no directory entry),
# so a test copies the sources next to where it runs the converter. ext.o combines
# two sources into one object, as a program's objects are combined with ld -r.
#
# The DWARF twins: lists and ext again with gcc -gdwarf-4 and -gdwarf-5 (same other
# flags, so the code is the same as the stabs objects'), lists and blocks from clang,
# blocks from gcc at -O2, deep.o, whose blocks and types nest past what the reader
# follows (deep.c is written here), and long_names.o, a valid object whose 100 locals
# share one name of 30,000 characters, kept once in .debug_str (its source is written
# and removed here: it is 3 MB); lists_split.o, from gcc -gsplit-dwarf, holds only a
# skeleton unit; spans.o, whose one function of 2,000 lines gcc describes once and this
# script 99 times more, all over the same code (its source is written and removed here).
set -eu
cd "$(dirname "$0")"
cc() { gcc -m32 -gstabs -fno-pic -O0 -c -fdebug-prefix-map="$PWD"=. "$@"; }
dw() { gcc -m32 -fno-pic -c -fdebug-prefix-map="$PWD"=. "$@"; }
clang_dw() { clang -m32 -g -fno-pic -c -fdebug-prefix-map="$PWD"=. "$@"; }
cc lists.c -o lists.o
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cc ext_a.c -o "$tmp/ext_a.o"
cc ext_b.c -o "$tmp/ext_b.o"
ld -m elf_i386 -r "$tmp/ext_a.o" "$tmp/ext_b.o" -o ext.o

dw -O0 -gdwarf-4 lists.c -o lists_dw4.o
dw -O0 -gdwarf-5 lists.c -o lists_dw5.o
dw -O0 -gdwarf-4 ext_a.c -o "$tmp/ext_a.o"
dw -O0 -gdwarf-4 ext_b.c -o "$tmp/ext_b.o"
ld -m elf_i386 -r "$tmp/ext_a.o" "$tmp/ext_b.o" -o ext_dw4.o
dw -O0 -gdwarf-4 blocks.c -o blocks_dw4.o
dw -O2 -gdwarf-4 blocks.c -o blocks_o2.o
clang_dw -O0 lists.c -o lists_clang.o
clang_dw -O0 blocks.c -o blocks_clang.o

{
  echo "/* deep.c: written by make-fixtures.sh; nests past what the DWARF reader follows. */"
  printf 'int'; i=0; while [ $i -lt 300 ]; do printf '*'; i=$((i + 1)); done; echo ' deep_pointer;'
  echo 'int nest(int a)'; echo '{'
  i=0; while [ $i -lt 300 ]; do echo "{ int v$i = a + $i; a += v$i;"; i=$((i + 1)); done
  i=0; while [ $i -lt 300 ]; do printf '}'; i=$((i + 1)); done; echo
  echo 'return a;'; echo '}'
} > deep.c
dw -O0 -gdwarf-4 deep.c -o deep.o

name=$(awk 'BEGIN { while (n++ < 30000) printf "v" }')
{
  echo 'int shared(int a)'; echo '{'
  i=0; while [ $i -lt 100 ]; do echo "{ int $name = a + $i; a += $name; }"; i=$((i + 1)); done
  echo 'return a;'; echo '}'
} > long_names.c
dw -O0 -gdwarf-4 long_names.c -o long_names.o
rm long_names.c
# gcc -gsplit-dwarf: the object keeps a skeleton unit, the entries go to a .dwo file the
# converter does not read (not kept).
dw -O0 -gdwarf-5 -gsplit-dwarf lists.c -o lists_split.o
rm -f lists_split.dwo

{
  echo "/* spans.c: written by make-fixtures.sh; spans.o describes its function 100 times. */"
  echo 'void spans(void)'; echo '{'
  i=0; while [ $i -lt 2000 ]; do echo '    __asm__("nop");'; i=$((i + 1)); done
  echo '}'
} > spans.c
dw -O0 -gdwarf-4 -dA -S spans.c -o "$tmp/spans.s"
# The function's entry repeated in its unit, whose length the assembler works out.
awk -v n=100 '
  /Length of Compilation Unit Info/ { print "\t.long\t.Lunit_end-.Lunit_start"; print ".Lunit_start:"; next }
  /DW_TAG_subprogram\)/ { grab = 1 }
  grab && /end of children of DIE 0xb/ {
    for (i = 1; i < n; i++) printf "%s", die
    grab = 0; print; print ".Lunit_end:"; next
  }
  grab { die = die $0 "\n" }
  { print }' "$tmp/spans.s" > "$tmp/spans_100.s"
gcc -m32 -c "$tmp/spans_100.s" -o spans.o
rm spans.c
