#!/bin/sh
# Regenerates the compiler objects of the conversion tests from their C sources. The
# debugging entries name the sources relative to this directory (no directory entry),
# so a test copies the sources next to where it runs the converter. ext.o combines
# two sources into one object, as a program's objects are combined with ld -r.
set -eu
cd "$(dirname "$0")"
cc() { gcc -m32 -gstabs -fno-pic -O0 -c -fdebug-prefix-map="$PWD"=. "$@"; }
cc lists.c -o lists.o
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cc ext_a.c -o "$tmp/ext_a.o"
cc ext_b.c -o "$tmp/ext_b.o"
ld -m elf_i386 -r "$tmp/ext_a.o" "$tmp/ext_b.o" -o ext.o
