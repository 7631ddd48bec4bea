#!/bin/sh
# Builds the Debian package from a configured build directory and checks its version and
# the files it holds. Exits 77 (skipped) where dpkg-deb is missing.
# Usage: check-deb.sh build-dir version
set -eu
build=$1
version=$2
if ! command -v dpkg-deb >/dev/null 2>&1; then
  echo "package check skipped: dpkg-deb not found"
  exit 77
fi
out=$build/package
rm -rf "$out"
mkdir -p "$out"
if ! (cd "$build" && cpack -G DEB -B "$PWD/package") >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
deb=$(ls "$out"/*.deb)
got=$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')
if [ "$got" != "Package: ctoolkit Version: $version " ]; then
  echo "package control fields: $got"
  exit 1
fi
files=$(dpkg-deb -c "$deb" | awk '{ print $NF }' | grep -v '/$' | sort)
expected="./usr/bin/coffinfo
./usr/bin/incscan
./usr/bin/objxlat
./usr/share/doc/ctoolkit/LICENSE
./usr/share/doc/ctoolkit/README.md
./usr/share/man/man1/coffinfo.1
./usr/share/man/man1/incscan.1
./usr/share/man/man1/objxlat.1"
if [ "$files" != "$expected" ]; then
  echo "package files differ from the expected list:"
  echo "$files" | diff - /dev/stdin <<LIST || true
$expected
LIST
  exit 1
fi
echo "package $(basename "$deb"): version $version, $(echo "$files" | wc -l) files as expected"
