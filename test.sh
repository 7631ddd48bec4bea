#!/bin/sh
# Builds everything twice (plain, and with AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs the whole test suite in both builds. Exits non-zero on any failure.
set -eu
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
for cfg in release asan; do
  case $cfg in
    release) flags="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=OFF" ;;
    asan)    flags="-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON" ;;
  esac
  echo "== $cfg build"
  cmake -S . -B "build/$cfg" -G Ninja $flags >/dev/null
  cmake --build "build/$cfg"
  echo "== $cfg tests"
  (cd "build/$cfg" &&
   ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs")
done
echo "== all tests passed"
