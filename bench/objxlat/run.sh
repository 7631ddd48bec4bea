#!/bin/sh
# objxlat benchmark: builds a Release objxlat and the input generator, makes inputs of
# 10^4, 10^5 and 10^6 stabs, checks every output against the stored digests, and prints
# objxlat's time and peak memory beside `cp` of the same file and, where it can write
# pe-i386, `objcopy -O pe-i386`.
#
#   bench/objxlat/run.sh [--quick] [--update]
#     --quick   one timed run each instead of five
#     --update  rewrite digests.txt from this build's outputs (review the diff)
# Environment: OBJXLAT_BENCH_BUILD (build directory, default build/bench-objxlat),
#              OBJXLAT_BENCH_SIZES (stab counts, default "10000 100000 1000000").
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${OBJXLAT_BENCH_BUILD:-$root/build/bench-objxlat}
sizes=${OBJXLAT_BENCH_SIZES:-"10000 100000 1000000"}
runs=5
update=0
for a in "$@"; do
  case $a in
    --quick) runs=1 ;;
    --update) update=1 ;;
    *) echo "usage: $0 [--quick] [--update]" >&2; exit 2 ;;
  esac
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSANITIZE=OFF >/dev/null
cmake --build "$build" --target objxlat objxlat_bench_gen >/dev/null
objxlat=$build/objxlat/objxlat
gen=$build/bench/objxlat/objxlat_bench_gen
work=$build/bench/objxlat/runs
digests=$here/digests.txt

objcopy_target=""
if command -v objcopy >/dev/null 2>&1 && objcopy --info 2>/dev/null | grep -qx 'pe-i386'; then
  objcopy_target=pe-i386
fi

# Seconds (median of the runs) for a command run in the current directory. Its outputs
# ($1) are removed before every run, so that each run writes new files, as a first run
# does, rather than replacing the last run's (which some file systems flush at once);
# with $1 empty each run replaces them.
seconds() {
  outputs=$1
  shift
  if command -v hyperfine >/dev/null 2>&1; then
    hyperfine -N --style none --warmup 1 --runs "$runs" --prepare "rm -rf $outputs" \
      --export-csv "$work/t.csv" "$*" >/dev/null 2>&1
    awk -F, 'NR == 2 { printf "%.4f", $4 }' "$work/t.csv"
  else
    for i in $(seq "$runs"); do
      rm -rf $outputs
      s=$(date +%s%N); "$@" >/dev/null 2>&1; e=$(date +%s%N)
      echo $(( e - s ))
    done | sort -n | awk '{ t[NR] = $1 } END { printf "%.4f", t[int((NR + 1) / 2)] / 1e9 }'
  fi
}

# Peak resident memory in KiB of one run.
peak_kib() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1
}

# Digest of a COFF file with its time stamp (bytes 4-7) zeroed.
coff_digest() {
  { head -c 4 "$1"; printf '\0\0\0\0'; tail -c +9 "$1"; } | sha256sum | cut -d' ' -f1
}

rm -rf "$work"
mkdir -p "$work"
actual=$work/digests.txt
: >"$actual"
printf '%-9s %8s %9s %9s %9s %10s %8s %9s %9s %9s %8s\n' stabs input_MB objxlat_s replace_s dump_s \
  peak_MiB peak/in objcopy_s cp_s x_objcopy x_cp
for n in $sizes; do
  dir=$work/$n
  mkdir -p "$dir/src"
  (cd "$dir" && "$gen" "$n" . >/dev/null)
  size=$(wc -c <"$dir/input.o")

  # The outputs of one run with a dump, checked byte for byte.
  (cd "$dir" && "$objxlat" input.o out x.coff dump.txt >messages.txt)
  {
    echo "$(coff_digest "$dir/out/x.coff")  $n/x.coff"
    echo "$(sha256sum <"$dir/out/dump.txt" | cut -d' ' -f1)  $n/dump.txt"
    echo "$(sha256sum <"$dir/messages.txt" | cut -d' ' -f1)  $n/messages"
    echo "$(cd "$dir/out" && ls | grep -v -e '^x\.coff$' -e '^dump\.txt$' | sort |
            while read -r f; do cat "$f"; done | sha256sum | cut -d' ' -f1)  $n/sources"
  } >>"$actual"

  cd "$dir"
  t_x=$(seconds out "$objxlat" input.o out x.coff)
  # A build run again: every output replaces the one the last run wrote.
  "$objxlat" input.o out x.coff >/dev/null
  t_r=$(seconds "" "$objxlat" input.o out x.coff)
  t_d=$(seconds out "$objxlat" input.o out x.coff dump.txt)
  rm -rf out
  peak=$(peak_kib "$objxlat" input.o out x.coff)
  t_cp=$(seconds copy.o cp input.o copy.o)
  t_oc=-
  [ -n "$objcopy_target" ] && t_oc=$(seconds objcopy.o objcopy -O "$objcopy_target" input.o objcopy.o)
  cd "$root"
  awk -v n="$n" -v size="$size" -v tx="$t_x" -v tr="$t_r" -v td="$t_d" -v peak="$peak" \
      -v toc="$t_oc" -v tcp="$t_cp" 'BEGIN {
    oc = toc == "-" ? "-" : sprintf("%.2f", tx / toc)
    printf "%-9s %8.1f %9.4f %9.4f %9.4f %10.1f %8.2f %9s %9.4f %9s %8.1f\n", n, size / 1e6, tx, tr,
           td, peak / 1024, peak * 1024 / size, toc, tcp, oc, tx / tcp }'
  echo "$n $t_x" >>"$work/times"
done
awk 'NR > 1 { printf "time x%.0f stabs: x%.2f\n", $1 / n, $2 / t } { n = $1; t = $2 }' "$work/times"
[ -n "$objcopy_target" ] || echo "objcopy: no pe-i386 target here, not timed"
echo "peak_MiB: objxlat input.o out x.coff; goal at most 4 x input + 16 MB"

if [ "$update" = 1 ]; then
  cp "$actual" "$digests"
  echo "digests written to $digests"
else
  differ=0
  while read -r line; do
    grep -qxF "$line" "$digests" 2>/dev/null || { echo "not as stored: $line"; differ=1; }
  done <"$actual"
  if [ "$differ" = 0 ]; then
    echo "outputs: identical to the stored digests"
  else
    echo "outputs: DIFFER from the stored digests ($digests)"
    exit 1
  fi
fi
