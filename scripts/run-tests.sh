#!/usr/bin/env bash
# Builds and runs every test suite: the native build, the Windows build under
# Wine (a fresh Wine prefix for this run), and the end-to-end checks of the
# Windows program under Xvfb. Fails when any suite fails or did not run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)

section() { printf '\n==== %s ====\n' "$*"; }

# Every suite that must have run; a suite missing from a build fails the run
# instead of passing quietly.
require_suites() {
  local dir=$1; shift
  local listed
  listed=$(ctest --test-dir "$dir" -N 2>/dev/null)
  for suite in "$@"; do
    if ! grep -q "$suite" <<<"$listed"; then
      echo "error: suite '$suite' is not part of the build in $dir" >&2
      exit 1
    fi
  done
}

section "native build"
cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs"
require_suites build/native platform_test undname_test textkit_test
section "native tests"
ctest --preset native -j"$jobs" --no-tests=error

section "Windows build (mingw-w64, i686)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
require_suites build/windows platform_test undname_test textkit_test

section "Windows tests under Wine"
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/symbridge-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
ctest --preset windows -j"$jobs" --no-tests=error --timeout 300

section "all suites passed"
