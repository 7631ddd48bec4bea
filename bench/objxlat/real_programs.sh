#!/bin/sh
# Converts real C programs with objxlat -x and prints what came through: five programs
# from the Linux kernel source that Debian's linux-source-6.1 installs (kconfig's conf,
# the device-tree compiler dtc with libfdt, libbpf, genksyms and libsubcmd), each
# compiled for i386 with gcc -gstabs and its objects combined with ld -r. For each: the stab entries, those
# reported and skipped, the COFF symbols written, the time of the run, the structural
# check of coffinfo, and the functions, variables and tags the stabs define against
# those the COFF file holds complete. Each source is also compiled with -gdwarf-4, flags
# otherwise the same, and objxlat_dwarf_check then compares each COFF file with the DWARF
# of that twin, category by category (-v lists every item found wrong), and, where
# python3 is there, objdump_check.py what objdump -g reads from it with what it reads
# from the stabs.
#
#   bench/objxlat/real_programs.sh [-v] [build-dir]      (default build/release)
#
# Needs linux-source-6.1, gcc-multilib, flex, bison, objdump and libdw; nothing is kept
# unless OBJXLAT_REAL_KEEP names a directory for it.
set -eu
verbose=""
[ "${1:-}" = -v ] && { verbose=-v; shift; }
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
objxlat=$build/objxlat/objxlat
coffinfo=$build/coffinfo/coffinfo
tarball=/usr/src/linux-source-6.1.tar.xz
for tool in "$objxlat" "$coffinfo" "$build/bench/objxlat/objxlat_dwarf_check"; do
  [ -x "$tool" ] || { echo "build $tool first"; exit 1; }
done
[ -f "$tarball" ] || { echo "needs $tarball (apt-get install linux-source-6.1)"; exit 1; }

# OBJXLAT_REAL_KEEP=dir keeps the objects and outputs there instead.
if [ -n "${OBJXLAT_REAL_KEEP:-}" ]; then
  rm -rf "$OBJXLAT_REAL_KEEP"
  mkdir -p "$OBJXLAT_REAL_KEEP"
  work=$(cd "$OBJXLAT_REAL_KEEP" && pwd)
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
cd "$work"
tar xf "$tarball" --wildcards 'linux-source-6.1/scripts/kconfig/*' \
  'linux-source-6.1/scripts/dtc/*' 'linux-source-6.1/tools/lib/bpf/*' \
  'linux-source-6.1/scripts/genksyms/*' 'linux-source-6.1/tools/lib/subcmd/*' \
  'linux-source-6.1/tools/include/*' 'linux-source-6.1/tools/arch/x86/include/*'
src=$work/linux-source-6.1
# Each object twice: with stabs, and with DWARF into the program's twin directory (the
# last two arguments are always "-o object").
cc() {
  gcc -m32 -gstabs -O0 -fno-pic -w "$@"
  n=$# i=0 out=""
  for a; do
    i=$((i + 1))
    if [ $i -le $((n - 2)) ]; then set -- "$@" "$a"; fi
    out=$a
  done
  shift "$n"
  gcc -m32 -gdwarf-4 -O0 -fno-pic -w "$@" -o "../$(basename "$PWD")-dwarf/$out"
  # OBJXLAT_REAL_MORE=1: DWARF 5 and clang twins as well, for bench/objxlat/dwarf_inputs.sh.
  if [ -n "${OBJXLAT_REAL_MORE:-}" ]; then
    gcc -m32 -gdwarf-5 -O0 -fno-pic -w "$@" -o "../$(basename "$PWD")-dwarf5/$out"
    clang -m32 -g -O0 -fno-pic -w "$@" -o "../$(basename "$PWD")-clang/$out" || true
  fi
}
checker=$build/bench/objxlat/objxlat_dwarf_check

programs="kconfig dtc bpf genksyms subcmd"
for p in $programs; do
  mkdir "$p" "$p-dwarf"
  [ -z "${OBJXLAT_REAL_MORE:-}" ] || mkdir "$p-dwarf5" "$p-clang"
done
(cd kconfig
 flex -o lexer.lex.c "$src/scripts/kconfig/lexer.l"
 bison -d -o parser.tab.c "$src/scripts/kconfig/parser.y" 2>/dev/null
 for f in "$src"/scripts/kconfig/conf.c "$src"/scripts/kconfig/confdata.c \
          "$src"/scripts/kconfig/expr.c "$src"/scripts/kconfig/menu.c \
          "$src"/scripts/kconfig/preprocess.c "$src"/scripts/kconfig/symbol.c \
          "$src"/scripts/kconfig/util.c lexer.lex.c parser.tab.c; do
   cc -DYYDEBUG=1 -I"$src/scripts/kconfig" -I. -c "$f" -o "$(basename "${f%.c}").o"
 done)
(cd dtc
 d=$src/scripts/dtc
 flex -o dtc-lexer.lex.c "$d/dtc-lexer.l"
 bison -d -o dtc-parser.tab.c "$d/dtc-parser.y" 2>/dev/null
 for f in "$d"/checks.c "$d"/data.c "$d"/dtc.c "$d"/flattree.c "$d"/fstree.c "$d"/livetree.c \
          "$d"/srcpos.c "$d"/treesource.c "$d"/util.c "$d"/libfdt/fdt*.c \
          dtc-lexer.lex.c dtc-parser.tab.c; do
   cc -DNO_YAML -I"$d" -I"$d/libfdt" -I. -c "$f" -o "$(basename "${f%.c}").o"
 done)
(cd genksyms
 g=$src/scripts/genksyms
 flex -o lex.lex.c "$g/lex.l"
 bison -d -o parse.tab.c "$g/parse.y" 2>/dev/null
 for f in "$g"/genksyms.c parse.tab.c lex.lex.c; do
   cc -I"$g" -I. -c "$f" -o "$(basename "${f%.c}").o"
 done)
(cd subcmd
 for f in "$src"/tools/lib/subcmd/*.c; do
   cc -D_GNU_SOURCE -I"$src/tools/lib" -I"$src/tools/include" -c "$f" -o "$(basename "${f%.c}").o"
 done)
(cd bpf
 b=$src/tools/lib/bpf
 for f in "$b"/*.c; do
   cc -D_GNU_SOURCE -I"$b" -I"$b/.." -I"$src/tools/include" -I"$src/tools/include/uapi" \
      -c "$f" -o "$(basename "${f%.c}").o"
 done)

printf '%-8s %8s %8s %8s %8s  %-22s %-22s %-22s %s\n' program stabs skipped symbols "time s" \
  "functions complete" "variables typed" "tags with members" structure
for p in $programs; do
  ld -m elf_i386 -r "$p"/*.o -o "$p.o"
  objdump --stabs "$p.o" > "$p.stabs"
  # Relative source names are found from the directory the objects were compiled in.
  start=$(date +%s.%N)
  (cd "$p" && "$objxlat" -x "$work/$p.o" "$work/out-$p" "$p.coff") > "$p.log"
  end=$(date +%s.%N)
  "$coffinfo" "out-$p/$p.coff" > "$p.listing"
  awk -v p="$p" -v t="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
      -v skipped="$(grep -c 'Error on parsing symbol' "$p.log" || true)" \
      -v structure="$("$coffinfo" -s "out-$p/$p.coff" | tail -1)" '
    # objdump --stabs: number, type, other, desc, value, strx, text
    FILENAME ~ /stabs$/ && $1 ~ /^[0-9]+$/ {
      stabs++
      text = $7; for (i = 8; i <= NF; i++) text = text " " $i
      name = text; sub(/:.*/, "", name)
      if ($2 == "FUN" && text != "") funcs++
      if ($2 == "GSYM" || $2 == "STSYM" || $2 == "LCSYM") { vars++; var[name]++ }
      if ($2 == "LSYM" && name != "" && text ~ /^[^:]*:T[(0-9,)]*=[sue]/) { tags++; tag[name]++ }
      next
    }
    # coffinfo listing: [i] "name" value V scnum S type T sclass C numaux N, aux lines after
    FILENAME ~ /listing$/ && $1 ~ /^\[[0-9]+\]$/ {
      if ($2 == "aux") {
        if (isfn) { for (i = 3; i < NF; i++) if ($i == "endndx" && $(i + 1) != 0) ended++ }
        isfn = 0
        next
      }
      if (pending != "") { if ($2 != "\".eos\"" && tag[pending] > 0) { full_tags++; tag[pending]-- } }
      pending = ""
      isfn = 0
      name = $2; gsub(/"/, "", name)
      for (i = 3; i < NF; i++) {
        if ($i == "type") type = $(i + 1)
        if ($i == "sclass") sclass = $(i + 1)
        if ($i == "scnum") scnum = $(i + 1)
      }
      # A function (external or static) has "function" as its first derivation.
      fn = (sclass == 2 || sclass == 3) && scnum > 0 && substr(type, 5, 1) ~ /[26ae]/
      if (fn) isfn = 1
      if (!fn && (sclass == 2 || sclass == 3) && type != "0x0000" && var[name] > 0) {
        typed++; var[name]--
      }
      if (sclass == 10 || sclass == 12 || sclass == 15) pending = name
      symbols++
    }
    END {
      printf "%-8s %8d %8d %8d %8.3f  %-22s %-22s %-22s %s\n", p, stabs, skipped, symbols, t,
             ended "/" funcs, typed "/" vars, full_tags "/" tags, structure
    }' "$p.stabs" "$p.listing"
done
echo "(symbols: COFF symbols, their auxiliary entries not counted; a/b: of the b functions,"
echo " variables and named tags the stabs define, a are in the COFF file with their end, type"
echo " or members; the time is one run's, wall clock)"
for p in $programs; do
  ld -m elf_i386 -r "$p"-dwarf/*.o -o "$p-dwarf.o"
  echo
  echo "$p: the COFF file against the DWARF of its twin"
  "$checker" $verbose "out-$p/$p.coff" "$p-dwarf.o" || true
done
# objdump -g, where python3 is there to compare what it prints.
if command -v python3 >/dev/null 2>&1; then
  for p in $programs; do
    echo
    echo "$p: objdump -g of the COFF file against objdump -g of the stabs"
    python3 "$root/bench/objxlat/objdump_check.py" $verbose "$build" "$p.o" "out-$p/$p.coff" || true
  done
fi
