#!/bin/sh
# Regenerates the compiler objects of the DWARF input check: wide.c compiled by gcc at
# -O0 (DWARF 2 and 5) and -O2 (DWARF 2, 4, also without variable tracking, and 5 with
# -ffunction-sections -fPIC) and by
# clang at -O2; sections.c at -O0 with -fPIC, through ld -r; block_at_start.c at -O2
# without variable tracking, its block's ranges edited in the assembly (see the source).
# The debugging entries name the sources relative to this directory.
set -eu
cd "$(dirname "$0")"
gcc_dw() { gcc -m32 -c -w -fdebug-prefix-map="$PWD"=. "$@"; }
gcc_dw -fno-pic -O0 -gdwarf-2 wide.c -o wide_gcc_O0_dw2.o
gcc_dw -fno-pic -O0 -gdwarf-5 wide.c -o wide_gcc_O0_dw5.o
gcc_dw -fno-pic -O2 -gdwarf-2 wide.c -o wide_gcc_O2_dw2.o
gcc_dw -fno-pic -O2 -gdwarf-4 wide.c -o wide_gcc_O2_dw4.o
gcc_dw -fPIC -O2 -gdwarf-5 -ffunction-sections wide.c -o wide_gcc_O2_dw5_sections.o
gcc_dw -fno-pic -O2 -fno-var-tracking -gdwarf-4 wide.c -o wide_gcc_O2_no_tracking.o
clang -m32 -c -w -fno-pic -O2 -gdwarf-4 -fdebug-prefix-map="$PWD"=. wide.c -o wide_clang_O2.o
# Combined by ld -r, which puts .data right before .data.rel.local.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
gcc_dw -fPIC -O0 -gdwarf-4 sections.c -o "$tmp/sections.o"
ld -m elf_i386 -r "$tmp/sections.o" -o sections_ld_r.o
# The block's ranges are an empty one at the function's start and one further on: one
# range from the function's first byte instead.
gcc_dw -fno-pic -O2 -fno-var-tracking -gdwarf-4 -S block_at_start.c -o "$tmp/block.s"
sed -e '/^\t\.long\t\.LBB2-\.Ltext0$/d' -e '/^\t\.long\t\.LBE2-\.Ltext0$/d' \
    -e 's/^\t\.long\t\.LBB3-\.Ltext0$/\t.long\t.LFB0-.Ltext0/' "$tmp/block.s" > "$tmp/block_at_start.s"
cmp -s "$tmp/block.s" "$tmp/block_at_start.s" && { echo "block_at_start.s: labels not found"; exit 1; }
as --32 "$tmp/block_at_start.s" -o block_at_start.o
