#!/usr/bin/env bash
# Lists the namespace-scope mutable variables of protoconv/ and cli/ (the
# dialog's work area, protoconv/workarea.*, aside): variables of static
# storage that are neither const, nor thread-local, nor local to a function,
# as clang sees them. Prints each one's place, then their number.
# Needs clang-query-14; configures a compile database in build/globals.
set -euo pipefail
cd "$(dirname "$0")/.."
db=build/globals
cmake -S . -B "$db" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DSYMBRIDGE_TESTS=OFF >/dev/null
query='match varDecl(hasGlobalStorage(), unless(hasType(isConstQualified())), unless(isStaticLocal()),
  unless(hasThreadStorageDuration()), unless(parmVarDecl()), isDefinition(), isExpansionInMainFile())'
files=$(ls protoconv/*.cpp cli/*.cpp | grep -v '^protoconv/workarea\.cpp$')
found=$(clang-query-14 -p "$db" -c "set output diag" -c "$query" $files 2>/dev/null |
  sed -n 's/^\(.*\): note: "root" binds here$/\1/p')
[[ -n $found ]] && printf '%s\n' "$found"
echo "globals: $(printf '%s' "$found" | grep -c . || true)"
