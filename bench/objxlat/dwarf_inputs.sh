#!/bin/sh
# objxlat's DWARF input on real programs: run after
#   OBJXLAT_REAL_MORE=1 OBJXLAT_REAL_KEEP=dir bench/objxlat/real_programs.sh [build-dir]
# which leaves in dir each program's stabs objects and their twins compiled with gcc
# -gdwarf-4, gcc -gdwarf-5 and clang -g (the gcc ones with the same code), and the -x
# conversion of the stabs. For each program and twin: the DWARF conversion's time, status,
# structure and the things it left out; how far its COFF file says what the stabs' says
# (objxlat_coff_compare, gcc twins); and objxlat_dwarf_check of it against its own object.
#
#   bench/objxlat/dwarf_inputs.sh dir [build-dir]      (default build/release)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(cd "$1" && pwd)
build=$(cd "${2:-$root/build/release}" && pwd)
objxlat=$build/objxlat/objxlat
compare=$build/bench/objxlat/objxlat_coff_compare
checker=$build/bench/objxlat/objxlat_dwarf_check
cd "$dir"
for p in kconfig dtc bpf genksyms subcmd; do
  [ -f "$p.o" ] || continue
  for twin in dwarf dwarf5 clang; do
    [ -d "$p-$twin" ] || continue
    ls "$p-$twin"/*.o >/dev/null 2>&1 || continue
    (cd "$p-$twin" && ld -m elf_i386 -r ./*.o -o "../$p-$twin.o")
    rm -rf "out-$p-$twin"
    start=$(date +%s.%N)
    # Relative source names are found from the directory the objects were compiled in.
    (cd "$p" && "$objxlat" "$dir/$p-$twin.o" "$dir/out-$p-$twin" "$p.coff" "$p.dump") > "$p-$twin.log"
    end=$(date +%s.%N)
    echo "== $p, $twin: $(tail -n 1 "$p-$twin.log"), $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f s", b - a }')," \
      "$("$build/coffinfo/coffinfo" -s "out-$p-$twin/$p.coff" | tail -n 1)," \
      "$(sed -n '/^Not converted :$/,$p' "out-$p-$twin/$p.dump" | sed 1d | wc -l) left out"
    sed -n '/^Not converted :$/,$p' "out-$p-$twin/$p.dump" | sed 1d |
      sed 's/^[^:]*: \([a-z ]*\) [^:]*: /\1: /' | sort | uniq -c | sort -rn | head -n 5
    if [ "$twin" != clang ]; then
      echo "-- the same as from the stabs (stabs entries, alike, percent):"
      "$compare" "out-$p/$p.coff" "out-$p-$twin/$p.coff" | tail -n 1
    fi
    echo "-- against its DWARF:"
    "$checker" "out-$p-$twin/$p.coff" "$p-$twin.o" | awk 'NR > 1 { print "  " $0 }' || true
  done
done
