#!/bin/sh
# Converts the bundled geometry.o with objxlat into <output dir>/geometry (COFF file,
# copied sources and a dump of the stab database), then prints a short summary of it
# with coffinfo (by default the one built beside objxlat's folder).
# Usage: run-demo.sh <path of the built objxlat> <output directory> [path of coffinfo]
set -eu
if [ $# -ne 2 ] && [ $# -ne 3 ]; then
  echo "usage: $0 objxlat-binary output-directory [coffinfo-binary]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
objxlat=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
mkdir -p "$2"
out=$(cd "$2" && pwd)/geometry
coffinfo=${3:-$(dirname "$(dirname "$objxlat")")/coffinfo/coffinfo}

# The object names its sources relative to src/: convert from there so they are found.
cd "$here/src"
echo "== objxlat geometry.o -> $out"
"$objxlat" ../geometry.o "$out" geometry.coff geometry.dump
echo "== files written"
ls -l "$out" | sed 1d | awk '{ printf "  %-16s %7d bytes\n", $NF, $5 }'
echo "== summary"
if [ -x "$coffinfo" ]; then
  "$coffinfo" -s "$out/geometry.coff"
  "$coffinfo" "$out/geometry.coff" > "$out/geometry.listing"
  echo "  full listing (coffinfo geometry.coff): $out/geometry.listing"
else
  # Without coffinfo, the header alone: section, symbol and line counts.
  nscns=$(od -An -tu2 -j2 -N2 "$out/geometry.coff" | tr -d ' ')
  nsyms=$(od -An -tu4 -j12 -N4 "$out/geometry.coff" | tr -d ' ')
  echo "  $nscns sections, $nsyms symbol-table entries"
fi
