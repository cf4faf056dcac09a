#!/usr/bin/env bash
# Checks, without building, the layer rules of the sources that the include
# scopes of the build cannot enforce alone, and fails when one is broken:
#
#   - no include climbs out of its folder with "..": the compiler looks
#     beside the including file first, where no scope applies;
#   - no layer includes the internal/ headers of another (tests/, bench/ and
#     fuzz/ may: they hold a layer's parts against each other);
#   - no layer includes a header of a layer above it or beside it
#     (platform/ < textkit/ < protoconv/ < shell/, cli/);
#   - no code outside platform/ asks which system it is built for (_WIN32
#     and the like), but for the entry files that the build picks per
#     system; tests/, bench/ and fuzz/ may, to test what each system does.
#
#   scripts/check-layers.sh [--tree DIR]
#
# --tree DIR  check every C and C++ source under DIR instead of the tracked
#             sources of this checkout
set -euo pipefail

case ${1:-} in
  -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

if [ "${1:-}" = "--tree" ]; then
  if [ $# -ne 2 ] || [ ! -d "$2" ]; then
    echo "error: --tree needs a directory" >&2
    exit 2
  fi
  cd "$2"
  mapfile -d '' files < <(find . -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' \
    -o -name '*.hpp' \) -printf '%P\0' | sort -z)
elif [ $# -eq 0 ]; then
  cd "$(dirname "$0")/.."
  # A tracked file deleted in the working tree has nothing left to check.
  mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
    while IFS= read -r -d '' f; do [ -f "$f" ] && printf '%s\0' "$f"; done)
else
  echo "error: unknown argument $1 (see --help)" >&2
  exit 2
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "error: no sources to check" >&2
  exit 2
fi

# One pass over every file; each broken rule prints "file:line: what".
report=$(printf '%s\0' "${files[@]}" | xargs -0 awk '
  BEGIN {
    rank["platform"] = 0; rank["textkit"] = 1; rank["protoconv"] = 2; rank["shell"] = 3; rank["cli"] = 3
    entry["shell/entry_windows.cpp"] = 1; entry["shell/entry_posix.cpp"] = 1
    free["tests"] = 1; free["bench"] = 1; free["fuzz"] = 1
  }
  FNR == 1 { folder = FILENAME; sub(/\/.*/, "", folder); if (folder == FILENAME) folder = "" }
  /^[ \t]*#[ \t]*include[ \t]*["<]/ {
    name = $0
    sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", name)
    sub(/[">].*/, "", name)
    if (name ~ /(^|\/)\.\.(\/|$)/) {
      print FILENAME ":" FNR ": includes " name " through \"..\"; spell a header with its folder, as \"textkit/textkit.h\""
      next
    }
    to = name; sub(/\/.*/, "", to)
    if (!(to in rank) || to == folder || (folder in free)) next
    if (name ~ /^[^\/]+\/internal\//) {
      print FILENAME ":" FNR ": includes " name ", internal to " to "/"
    } else if ((folder in rank) && rank[to] >= rank[folder]) {
      print FILENAME ":" FNR ": includes " name ", of a layer " folder "/ does not use"
    }
    next
  }
  /^[ \t]*#/ && (folder in rank) && folder != "platform" && !(FILENAME in entry) {
    if (match($0, /(^|[^A-Za-z0-9_])(_WIN32|_WIN64|__MINGW32__|__MINGW64__|__CYGWIN__|__linux__|__unix__|__APPLE__|__GLIBC__)([^A-Za-z0-9_]|$)/)) {
      macro = substr($0, RSTART, RLENGTH); gsub(/[^A-Za-z0-9_]/, "", macro)
      print FILENAME ":" FNR ": tests " macro " outside platform/; ask a function of platform/ instead"
    }
  }
')

if [ -n "$report" ]; then
  printf '%s\n' "$report"
  echo "error: $(printf '%s\n' "$report" | wc -l) includes or system tests break the layers (docs/architecture.md)" >&2
  exit 1
fi
echo "${#files[@]} files keep the layers"
