#!/usr/bin/env bash
# Builds and runs every test suite: the native build, the Windows build under
# Wine (a fresh Wine prefix for this run), and the end-to-end checks of the
# Windows program under Xvfb. Fails when any suite fails or did not run.
#
#   scripts/run-tests.sh [--quick]
#
# --quick  the native build and its suites only, for the edit-test loop; the
#          whole run above is what counts before a change lands.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)

quick=0
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1; shift ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "error: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done

section() { printf '\n==== %s ====\n' "$*"; }

# Every suite that must have run; a suite missing from a build fails the run
# instead of passing quietly.
require_suites() {
  local dir=$1; shift
  local count
  for suite in "$@"; do
    count=$(ctest --test-dir "$dir" -N -L "^${suite}\$" 2>/dev/null | sed -n 's/^Total Tests: //p')
    if [ -z "$count" ] || [ "$count" -eq 0 ]; then
      count=$(ctest --test-dir "$dir" -N -R "^${suite}\$" 2>/dev/null | sed -n 's/^Total Tests: //p')
    fi
    if [ -z "$count" ] || [ "$count" -eq 0 ]; then
      echo "error: suite '$suite' is not part of the build in $dir" >&2
      exit 1
    fi
  done
}

section "format (clang-format, .clang-format)"
scripts/check-format.sh

section "layers (includes and system tests of the sources)"
scripts/check-layers.sh

section "native build"
cmake --preset native >/dev/null
cmake --build --preset native -j"$jobs"
NATIVE_SUITES="platform_test platform_focus_test undname_test textkit_tests protoconv_golden_test protoconv_test protoconv_index_test coff_test generate_test generate_fixture_test cli_test example_e2e_test shell_test shell_program_test badinput_test cmake_integration_test linking_example_test faults_test layer_scope_test layer_check_test"
require_suites build/native $NATIVE_SUITES
section "native tests"
ctest --preset native -j"$jobs" --no-tests=error
if [ "$quick" -eq 1 ]; then
  section "native suites passed (quick run: Windows, sanitizer and fuzz runs skipped)"
  exit 0
fi

section "Windows build (mingw-w64, i686)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
require_suites build/windows platform_test platform_focus_test undname_test textkit_tests protoconv_golden_test protoconv_test protoconv_index_test coff_test generate_test generate_fixture_test cli_test cli_stdout_bytes \
  shell_imports shell_dialog_test shell_wine_convert shell_wine_quit shell_wine_closebox shell_wine_faults shell_wine_warnings

section "Windows tests under Wine"
WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/symbridge-wine.XXXXXX")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
wineboot -i >/dev/null 2>&1
wineserver -w
ctest --preset windows -j"$jobs" --no-tests=error --timeout 300

section "release packages (.deb and win32 zip)"
scripts/check-packages.sh

# ---- robustness: sanitizer suite and fuzzers --------------------------------
# The whole native suite again, built with AddressSanitizer and UBSan; any
# report fails its test. Then every fuzzer for a bounded time from a fixed
# seed; any finding fails the run.
section "sanitizer build (AddressSanitizer, UBSan)"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j"$jobs"
require_suites build/sanitize $NATIVE_SUITES
section "sanitizer tests"
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} ctest --preset sanitize -j"$jobs" --no-tests=error

section "fuzzers (60 s each, seed 1)"
scripts/run-fuzz.sh --time 60 --seed 1
# ---- end of robustness --------------------------------------------------------

section "all suites passed"
