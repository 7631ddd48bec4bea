#!/bin/sh
# The DWARF check on the committed twins: each NAME.o converted with objxlat -x must read
# every stab gcc wrote and agree with NAME.dwarf.o in every category objxlat_dwarf_check judges.
#   check.sh objxlat objxlat_dwarf_check work-dir
set -eu
objxlat=$1 checker=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
cp "$here"/*.c "$work"
status=0
for twin in "$here"/*.dwarf.o; do
  name=$(basename "$twin" .dwarf.o)
  (cd "$work" && "$objxlat" -x "$here/$name.o" out "$name.coff" >"$name.log")
  if grep '^Error' "$work/$name.log"; then
    echo "$name: an entry not read"
    status=1
  fi
  if ! "$checker" -v --require 100 "$work/out/$name.coff" "$twin" >"$work/$name.check"; then
    echo "$name: not every category right"
    grep -v '^inexpressible' "$work/$name.check"
    status=1
  fi
done
exit $status
