#!/bin/sh
# Regenerates geometry.o from src/. The debugging entries name the sources relative to
# src/ (no directory entry), so run-demo.sh runs the converter from there.
set -eu
cd "$(dirname "$0")/src"
gcc -m32 -gstabs -fno-pic -O0 -c -fdebug-prefix-map="$PWD"=. geometry.c -o ../geometry.o
