#!/usr/bin/env bash
# Checks, without changing anything, that the tracked C and C++ sources are
# formatted as .clang-format says: prints the first difference of each file
# that is not, and fails then.
#
#   scripts/check-format.sh [FILE...]
#
# FILE     check only these (default: every tracked .c .cc .cpp .h .hpp file)
# CLANG_FORMAT=<program> picks the formatter; the default is clang-format-14,
# the version the style was settled with (others break some lines elsewhere),
# or clang-format when that is missing. To format a file: clang-format -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

case ${1:-} in
  -h|--help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac

cf=${CLANG_FORMAT:-}
if [ -z "$cf" ]; then
  for candidate in clang-format-14 clang-format; do
    if command -v "$candidate" >/dev/null 2>&1; then cf=$candidate; break; fi
  done
fi
if [ -z "$cf" ] || ! command -v "$cf" >/dev/null 2>&1; then
  echo "error: clang-format not found (install clang-format-14, or set CLANG_FORMAT)" >&2
  exit 2
fi
version=$("$cf" --version)
case $version in
  *" version 14."*) ;;
  *) echo "warning: $version; the style was settled with clang-format 14" >&2 ;;
esac

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
fi
if [ ${#files[@]} -eq 0 ]; then
  echo "error: no sources to check" >&2
  exit 2
fi

# One formatter per file, several at a time; a file that differs leaves its
# name and first difference in the report, in one write so that the reports
# of parallel runs do not interleave.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
printf '%s\0' "${files[@]}" |
  xargs -0 -P 4 -I{} sh -c 'out=$("$1" --dry-run -Werror --ferror-limit=1 "$2" 2>&1 >/dev/null) ||
      printf "== %s\n%s\n" "$2" "$(printf "%s\n" "$out" | head -n 3)"' check "$cf" {} >>"$report"

failed=$(grep -c '^== ' "$report" || true)
if [ "$failed" -ne 0 ]; then
  cat "$report"
  echo "error: $failed of ${#files[@]} files are not formatted as .clang-format says" >&2
  exit 1
fi
echo "${#files[@]} files formatted as .clang-format says"
