#!/bin/sh
# Regenerates the listings of the golden cases that come from real objects:
# the sources in ../golden-src are compiled by clang for 32-bit and 64-bit
# Windows (each function and variable in its own COMDAT section, as with /Gy,
# and a zero time stamp), and the section headers of each object are rendered
# as DUMPBIN /HEADERS prints them, one object after the other as DUMPBIN
# prints several. The expected outputs then come from the golden test's
# update mode.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src="$here/../golden-src"
render="$here/../../../examples/render_dumpbin.py"
CLANG=${CLANG:-clang}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# listing CASE TARGET SOURCE...
listing() {
  case_dir="$here/$1"
  target=$2
  shift 2
  : > "$work/listing.txt"
  for source in "$@"; do
    name=$(basename "$source" .cpp)
    "$CLANG" --target="$target" -std=c++17 -msse2 -O0 -ffunction-sections -fdata-sections -fno-addrsig \
      -mno-incremental-linker-compatible -w -c "$src/$source" -o "$work/$name.obj"
    (cd "$work" && python3 "$render" "$name.obj" -o "$name.txt")
    cat "$work/$name.txt" >> "$work/listing.txt"
  done
  cp "$work/listing.txt" "$case_dir/listing.txt"
  echo "wrote $case_dir/listing.txt"
}

listing conventions-x86 i686-pc-windows-msvc calls.cpp later.cpp
listing conventions-x64 x86_64-pc-windows-msvc calls.cpp later.cpp
