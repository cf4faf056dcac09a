#!/bin/sh
# Regenerates mathlib.dumpbin.txt: compiles mathlib.cpp for 32-bit Windows, each
# function in its own COMDAT section as the Microsoft compiler does with /Gy,
# with a zero time stamp so that the listing is reproducible, and renders the
# object's section headers as DUMPBIN /HEADERS prints them.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"${CLANG:-clang}" --target=i686-pc-windows-msvc -O0 -ffunction-sections -fno-addrsig \
  -mno-incremental-linker-compatible -c "$here/mathlib.cpp" -o "$work/mathlib.obj"
python3 "$here/render_dumpbin.py" "$work/mathlib.obj" -o "$here/mathlib.dumpbin.txt"
echo "wrote $here/mathlib.dumpbin.txt"
