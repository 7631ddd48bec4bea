#!/bin/sh
# The DWARF input check: each compiler object here, and the DWARF objects of the conversion
# fixtures, converted from its DWARF must be sound (coffinfo's structural check) and agree
# with that DWARF in every category objxlat_dwarf_check judges.
#   check.sh objxlat coffinfo objxlat_dwarf_check work-dir
set -eu
objxlat=$1 coffinfo=$2 checker=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
fixtures=$here/../conv_fixtures
cp "$here"/*.c "$fixtures"/*.c "$fixtures"/*.h "$work"
status=0
for object in "$here"/*.o "$fixtures"/lists_dw4.o "$fixtures"/lists_dw5.o "$fixtures"/lists_clang.o \
              "$fixtures"/ext_dw4.o "$fixtures"/blocks_dw4.o "$fixtures"/blocks_o2.o \
              "$fixtures"/blocks_clang.o; do
  name=$(basename "$object" .o)
  (cd "$work" && "$objxlat" "$object" out "$name.coff" "$name.dump" >"$name.log")
  if [ "$(cat "$work/$name.log")" != Ended ]; then
    echo "$name: $(cat "$work/$name.log")"
    status=1
  fi
  if ! "$coffinfo" -s "$work/out/$name.coff" | grep -qx 'structure: sound'; then
    echo "$name: not sound"
    "$coffinfo" -s "$work/out/$name.coff" | sed -n '/^structure/,$p'
    status=1
  fi
  if ! "$checker" -v --require 100 "$work/out/$name.coff" "$object" >"$work/$name.check"; then
    echo "$name: not every category right"
    grep -v '^inexpressible' "$work/$name.check"
    status=1
  fi
done
exit $status
