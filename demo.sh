#!/bin/sh
# Builds the tools and runs each on the bundled examples; the results go to build/demo/.
set -eu
cd "$(dirname "$0")"
cmake -S . -B build/demo-tools -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build/demo-tools --target incscan objxlat coffinfo >/dev/null
rm -rf build/demo
mkdir -p build/demo
for tool in incscan objxlat; do
  sh "examples/$tool/run-demo.sh" "$PWD/build/demo-tools/$tool/$tool" "$PWD/build/demo/$tool"
done
