#!/bin/sh
# Regenerates the twin objects of the DWARF check: each source compiled with stabs
# (NAME.o) and, flags otherwise the same, with DWARF 4 (NAME.dwarf.o). The debugging
# entries name the sources relative to this directory.
set -eu
cd "$(dirname "$0")"
for src in classes blocks types; do
  for g in stabs dwarf-4; do
    out=$src.o
    [ "$g" = stabs ] || out=$src.dwarf.o
    gcc -m32 -g$g -fno-pic -O0 -c -fdebug-prefix-map="$PWD"=. -w "$src.c" -o "$out"
  done
done
