#!/bin/sh
# The whole check: builds every configuration a user may pick (Release, RelWithDebInfo,
# Debug with AddressSanitizer + UndefinedBehaviorSanitizer) and one clang++ build, each in
# its own directory with warnings as errors, and runs the whole test suite in each; the
# Release build also makes the Debian package and checks its contents.
# Exits non-zero on any failure. JOBS overrides the parallelism (default: all cores).
set -eu
cd "$(dirname "$0")"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
configs="release relwithdebinfo asan clang"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "== clang build skipped: clang++ not found (apt-get install clang)"
  configs="release relwithdebinfo asan"
fi
for cfg in $configs; do
  compiler=""
  case $cfg in
    release)        flags="-DCMAKE_BUILD_TYPE=Release -DSANITIZE=OFF" ;;
    relwithdebinfo) flags="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=OFF" ;;
    asan)           flags="-DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON" ;;
    clang)          flags="-DCMAKE_BUILD_TYPE=Release -DSANITIZE=OFF"
                    compiler="-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++" ;;
  esac
  start=$(date +%s)
  echo "== $cfg build"
  cmake -S . -B "build/$cfg" -G Ninja $flags $compiler -DWERROR=ON -DBUILD_TESTING=ON >/dev/null
  cmake --build "build/$cfg" -j "$jobs"
  echo "== $cfg tests"
  (cd "build/$cfg" &&
   ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs")
  if [ "$cfg" = release ]; then
    echo "== release package"
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
    sh packaging/check-deb.sh build/release "$version" || [ $? -eq 77 ]
  fi
  echo "== $cfg done in $(($(date +%s) - start)) s"
done
echo "== all tests passed"
