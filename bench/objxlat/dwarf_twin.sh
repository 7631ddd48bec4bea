#!/bin/sh
# objxlat's DWARF input against its stabs input on one generated C program of the
# benchmark's shape (functions with structures holding bit fields, unions, enumerations,
# typedefs, pointer parameters, locals, a register variable, a nested block with its own
# local, statics and globals, sixteen lines each), compiled twice by gcc -m32 -O0, with
# -gstabs and with -gdwarf-4, each set combined with ld -r. Prints for each size the input
# sizes, objxlat's CPU time on each twin (-x for the stabs), their ratio, the time per
# function, and the peak memory of the DWARF run against its input; then the goals: at the
# largest size the ratio at most 1.5 and the peak at most 4 times the input plus 16 MiB,
# and the time per function of every size within 10 % of the largest's.
#
# A run's CPU time is the least of OBJXLAT_TWIN_RUNS runs (user + system), in rounds of one
# run of each twin at each size: on a shared machine other work only ever adds to a run's
# time (caches and memory bandwidth shared, a busy sibling core), so the least is the
# nearest to the run's own cost, and the rounds put every run under the same load.
#
#   bench/objxlat/dwarf_twin.sh [build-dir]       (default build/release)
# Environment: OBJXLAT_TWIN_UNITS (units of 250 functions, default "25 50 100"),
# OBJXLAT_TWIN_RUNS (runs of each twin at each size, default 10).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
objxlat=$build/objxlat/objxlat
[ -x "$objxlat" ] || { echo "build $objxlat first"; exit 1; }
units_list=${OBJXLAT_TWIN_UNITS:-"25 50 100"}
runs=${OBJXLAT_TWIN_RUNS:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# One unit of 250 functions.
unit() {
  awk -v u="$1" 'BEGIN {
    print "#include \"common.h\""
    for (f = 0; f < 250; f++) {
      id = u "_" f
      printf "struct rec_%s { int x, y; unsigned flags : 3, mode : 5; struct rec_%s *next; };\n", id, id
      printf "union val_%s { int i; char c[8]; double d; };\n", id
      printf "enum mode_%s { OFF_%s = -1, ON_%s = 1, MAX_%s = 100000 };\n", id, id, id, id
      printf "typedef struct rec_%s rec_%s_t;\n", id, id
      if (f % 2 == 0) printf "int total_%s;\n", id
      else printf "static short seen_%s;\n", id
      printf "%sint f_%s(rec_%s_t *r, union val_%s v, enum mode_%s m)\n{\n", f % 5 == 4 ? "static " : "", id, id, id, id
      printf "    int acc = twice(r->x);\n    register int k;\n"
      printf "    for (k = 0; k < 2; k++) {\n        long long wide = k * (long long)m;\n        acc += (int)wide;\n    }\n"
      for (k = 2; k < 12; k++) printf "    acc += r->x * %d + v.i - m;\n", k
      printf "    %s += acc;\n    return acc + shared_count;\n}\n", f % 2 == 0 ? "total_" id : "seen_" id
    }
  }'
}

printf 'extern int shared_count;\nstatic inline int twice(int x) { return 2 * x; }\n' > common.h
max=0
for n in $units_list; do [ "$n" -gt "$max" ] && max=$n; done
mkdir stabs dwarf
i=0
while [ $i -lt "$max" ]; do
  unit $i > "unit_$i.c"
  i=$((i + 1))
done
ls unit_*.c | xargs -P 8 -I{} sh -c \
  'gcc -m32 -O0 -fno-pic -w -gstabs -c {} -o stabs/$(basename {} .c).o &&
   gcc -m32 -O0 -fno-pic -w -gdwarf-4 -c {} -o dwarf/$(basename {} .c).o'

# The CPU time (user + system) of one run, to the microsecond where python3 is there;
# spawned, not forked, so that none of python's own time or page faults is counted.
seconds() {
  if command -v python3 >/dev/null 2>&1; then
    python3 -c 'import os, sys
pid = os.posix_spawn(sys.argv[1], sys.argv[1:], os.environ,
                     file_actions=[(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)])
_, status, r = os.wait4(pid, 0)
if status != 0:
    sys.exit(1)
print("%.6f" % (r.ru_utime + r.ru_stime))' "$@"
  else
    /usr/bin/time -f '%U %S' "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ printf "%.4f", $1 + $2 }'
  fi
}
for n in $units_list; do
  files=""
  i=0
  while [ $i -lt "$n" ]; do files="$files unit_$i.o"; i=$((i + 1)); done
  (cd stabs && ld -m elf_i386 -r $files -o "../s$n.o")
  (cd dwarf && ld -m elf_i386 -r $files -o "../d$n.o")
  "$objxlat" -x "s$n.o" "out-s$n" s.coff >/dev/null      # warm: the inputs in the page cache
  "$objxlat" "d$n.o" "out-d$n" d.coff >/dev/null
done
# Rounds of one run of each twin at each size, so that every size meets the same load.
r=0
while [ $r -lt "$runs" ]; do
  for n in $units_list; do
    echo "$n s $(seconds "$objxlat" -x "s$n.o" "out-s$n" s.coff)" >> times.txt
    echo "$n d $(seconds "$objxlat" "d$n.o" "out-d$n" d.coff)" >> times.txt
  done
  r=$((r + 1))
done
least() { awk -v n="$1" -v t="$2" '$1 == n && $2 == t && (m == "" || $3 < m) { m = $3 } END { print m }' times.txt; }

printf '%9s %9s %9s %9s %9s %7s %12s %12s %9s %8s\n' functions stabs_MB dwarf_MB stabs_s dwarf_s ratio \
  stabs_us/fn dwarf_us/fn peak_MiB peak/in
for n in $units_list; do
  ts=$(least "$n" s)
  td=$(least "$n" d)
  peak=$(/usr/bin/time -f %M "$objxlat" "d$n.o" "out-d$n" d.coff 2>&1 >/dev/null | tail -n 1)
  ss=$(wc -c < "s$n.o")
  ds=$(wc -c < "d$n.o")
  awk -v f=$((n * 250)) -v ss="$ss" -v ds="$ds" -v ts="$ts" -v td="$td" -v p="$peak" 'BEGIN {
    printf "%9d %9.2f %9.2f %9.4f %9.4f %7.2f %12.2f %12.2f %9.1f %8.2f\n", f, ss / 1048576,
           ds / 1048576, ts, td, td / ts, ts * 1e6 / f, td * 1e6 / f, p / 1024, p * 1024 / ds }' |
    tee -a rows.txt
done
echo "(user + system time, least of $runs runs; peak: resident memory of one DWARF run; peak/in: of its input)"
# The goals, from the rows: the largest size last or not, it is the one with most functions.
awk '{ if ($1 > f) { f = $1; ratio = $6; us = $8; peak = $9; mb = $3 } n++; per[n] = $8 }
  END {
    worst = 0
    for (i = 1; i <= n; i++) { d = per[i] / us - 1; if (d < 0) d = -d; if (d > worst) worst = d }
    goal = 4 * mb + 16
    printf "goal: DWARF time at most 1.5 x the stabs twin at %d functions: %.2f (%s)\n", f, ratio,
           ratio <= 1.5 ? "met" : "not met"
    printf "goal: time per function linear within 10 %%: worst %.1f %% off (%s)\n", 100 * worst,
           worst <= 0.10 ? "met" : "not met"
    printf "goal: peak at most 4 x input + 16 MiB = %.1f MiB: %.1f MiB (%s)\n", goal, peak,
           peak <= goal ? "met" : "not met"
  }' rows.txt
