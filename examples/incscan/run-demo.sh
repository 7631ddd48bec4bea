#!/bin/sh
# Runs incscan on the example project: copies it into the output directory, lets
# incscan rewrite its Makefile there, and shows the result.
# Usage: run-demo.sh path/to/incscan output-directory
set -eu
if [ $# -ne 2 ]; then
  echo "usage: $0 path/to/incscan output-directory" >&2
  exit 2
fi
incscan=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$out"
for item in Makefile src include lib sysinc; do
  cp -R "$here/$item" "$out/"
done
cd "$out"

# -Ysysinc: the bundled stand-in replaces the machine's system headers.
# -DUSE_FAST selects the fast_io.h branch of src/main.c.
set -- -Iinclude -Ilib -Ysysinc -DUSE_FAST src/main.c src/parse.c lib/strbuf.c
echo "\$ incscan $*    (in $out)"
"$incscan" "$@"
echo
echo "== Makefile written by incscan:"
cat Makefile
echo
echo "== The previous Makefile is kept as $out/Makefile.bak"
echo
# -DPROFILE_B changes the header that include/config.h names through a macro.
set -- -f - -Iinclude -Ilib -Ysysinc -DPROFILE_B src/main.c
echo "\$ incscan $*    (dependencies on the standard output)"
"$incscan" "$@"
