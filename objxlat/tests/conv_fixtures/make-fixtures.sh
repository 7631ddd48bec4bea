#!/bin/sh
# Regenerates the compiler objects of the conversion tests from their C sources. The
# debugging entries name the sources relative to this directory (no directory entry),
# so a test copies the source next to where it runs the converter.
set -eu
cd "$(dirname "$0")"
for src in lists.c; do
  gcc -m32 -gstabs -fno-pic -O0 -c -fdebug-prefix-map="$PWD"=. "$src" -o "${src%.c}.o"
done
