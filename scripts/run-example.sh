#!/bin/sh
# The main job on the shipped example: builds the native command-line program,
# converts examples/mathlib.inc with the DUMPBIN /HEADERS listing of
# mathlib.obj, and prints the converted include file.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/native"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target symbridge-cli -j"$(nproc 2>/dev/null || echo 4)" >/dev/null

# The output lands in the current directory, as with the dialog; keep it in
# the build tree.
work="$build/example"
mkdir -p "$work"
cd "$work"
"$build/cli/symbridge-cli" --report "$root/examples/mathlib.inc" "$root/examples/mathlib.dumpbin.txt"

echo
echo "==> $work/Tool_mathlib.txt"
cat Tool_mathlib.txt
