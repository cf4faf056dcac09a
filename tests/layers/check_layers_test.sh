#!/usr/bin/env bash
# The layer check of the sources (scripts/check-layers.sh), fed a tree of one
# file per case: each kind of include or system test that breaks the layers
# is refused and named with its file and line, and what the layers allow
# passes.
#
#   check_layers_test.sh <check-layers.sh>
set -uo pipefail
check=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/check-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT

# outcome | file | its second line | what the report says of it
cases=(
  'refused|protoconv/comdat.cpp|#include "../cli/run.h"|includes ../cli/run.h through ".."'
  'refused|shell/maindialog.cpp|#  include <../cli/run.h>|through ".."'
  'refused|tests/cli/cli_test.cpp|#include "../../cli/run.h"|through ".."'
  'refused|cli/run.cpp|#include "protoconv/../cli/options.h"|through ".."'
  'refused|protoconv/coff.cpp|#include "textkit/internal/linescan.h"|internal to textkit/'
  'refused|textkit/fileload.cpp|#include "platform/internal/posix_layer.h"|internal to platform/'
  'refused|cli/input.cpp|#include <textkit/internal/linescan.h>|internal to textkit/'
  'refused|platform/posix/files.cpp|#include "textkit/textkit.h"|of a layer platform/ does not use'
  'refused|textkit/linejob.cpp|#include "protoconv/protoconv.h"|of a layer textkit/ does not use'
  'refused|protoconv/convert.cpp|#include "cli/run.h"|of a layer protoconv/ does not use'
  'refused|shell/maindialog.cpp|#include "cli/run.h"|of a layer shell/ does not use'
  'refused|cli/run.cpp|#include "shell/shell.h"|of a layer cli/ does not use'
  'refused|protoconv/comdat.cpp|#if defined(_WIN32)|tests _WIN32 outside platform/'
  'refused|textkit/parallel.cpp|#ifdef _WIN32|tests _WIN32 outside platform/'
  'refused|shell/maindialog.cpp|  #  ifndef _WIN64|tests _WIN64 outside platform/'
  'refused|cli/input.cpp|#elif defined(__linux__) && 1|tests __linux__ outside platform/'
  'refused|textkit/textkit.h|#if !__MINGW32__|tests __MINGW32__ outside platform/'
  'refused|shell/entry_other.cpp|#ifdef __APPLE__|tests __APPLE__ outside platform/'
  'kept|protoconv/comdat.cpp|#include "textkit/textkit.h"|'
  'kept|cli/run.cpp|#include "protoconv/protoconv.h"|'
  'kept|shell/maindialog.cpp|#include "platform/winapi.h"|'
  'kept|textkit/linescan.cpp|#include "textkit/internal/linescan.h"|'
  'kept|platform/posix/files.cpp|#include "platform/internal/posix_layer.h"|'
  'kept|tests/textkit/linescan_test.cpp|#include "textkit/internal/linescan.h"|'
  'kept|bench/bench_main.cpp|#include "textkit/internal/linescan.h"|'
  'kept|fuzz/fuzz_lineindex.cpp|#include "textkit/internal/linescan.h"|'
  'kept|tests/cli/cli_test.cpp|#include "cli/run.h"|'
  'kept|cli/run.cpp|#include <string>|'
  'kept|platform/winapi.h|#ifdef _WIN32|'
  'kept|platform/heaptuning.h|#if defined(__GLIBC__)|'
  'kept|shell/entry_windows.cpp|#ifdef _WIN32|'
  'kept|shell/entry_posix.cpp|#ifndef _WIN32|'
  'kept|tests/textkit/fileload_test.cpp|#ifndef _WIN32|'
  'kept|protoconv/comdat.cpp|// dbghelp (_WIN32) takes one caller at a time|'
  'kept|textkit/parallel.cpp|#define SYMBRIDGE_WIN32_NAME 1|'
  'kept|platform/posix/kernel32.h|typedef struct _WIN32_FIND_DATAA {|'
)

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

n=0
for c in "${cases[@]}"; do
  IFS='|' read -r outcome file line said <<<"$c"
  n=$((n + 1))
  tree=$work/case$n
  mkdir -p "$tree/$(dirname "$file")"
  printf '// case %d\n%s\nint x;\n' "$n" "$line" >"$tree/$file"
  out=$(bash "$check" --tree "$tree" 2>&1)
  rc=$?
  if [ "$outcome" = refused ]; then
    if [ $rc -ne 1 ]; then
      fail "$file: '$line' passed (status $rc): $out"
    elif ! grep -qF -- "$file:2: " <<<"$out" || ! grep -qF -- "$said" <<<"$out"; then
      fail "$file: '$line' refused without '$file:2: ... $said': $out"
    fi
  elif [ $rc -ne 0 ]; then
    fail "$file: '$line' refused (status $rc): $out"
  fi
done

# Every case in one tree: each refused line is reported, none of the others.
all=$work/all
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r outcome file line said <<<"$c"
  n=$((n + 1))
  mkdir -p "$all/$(dirname "$file")"
  printf '%s\n' "$line" >>"$all/$file"
done
refused=$(grep -c '^refused|' < <(printf '%s\n' "${cases[@]}"))
out=$(bash "$check" --tree "$all" 2>/dev/null)
reported=$(grep -c ': ' <<<"$out")
[ "$reported" -eq "$refused" ] || fail "one tree: $reported reports for $refused refused lines: $out"

[ $failures -eq 0 ] || { echo "$failures of $((${#cases[@]} + 1)) checks failed"; exit 1; }
echo "${#cases[@]} cases and the whole tree checked"
