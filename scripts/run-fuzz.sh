#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time from seeds
# taken from the test fixtures and the examples. Fails when a target finds
# anything (crash, sanitizer report, leak, timeout, out of memory) or does
# not run; prints each target's executions and coverage.
#
#   scripts/run-fuzz.sh [--time SECONDS] [--seed N] [--build-dir DIR]
#                       [--parallel] [--keep-corpus] [TARGET...]
#
# --time       seconds per target (default 60)
# --seed       libFuzzer's random seed (default 1), so a run can be repeated
# --build-dir  build directory; the default is the "fuzz" preset's
# --parallel   run the targets at the same time instead of one after another
# --keep-corpus  continue from the corpus a previous run left behind
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=60
seed=1
build=""
parallel=0
keep=0
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --time) seconds=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --parallel) parallel=1; shift ;;
    --keep-corpus) keep=1; shift ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "error: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

jobs=$(nproc 2>/dev/null || echo 4)
if [ -z "$build" ]; then
  build=build/fuzz
  cmake --preset fuzz >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSYMBRIDGE_TESTS=OFF -DSYMBRIDGE_FUZZ=ON >/dev/null
fi
build=$(cd "$build" && pwd)
cmake --build "$build" -j"$jobs"

if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(grep -v '^$' "$build/fuzz/fuzzers.txt")
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "error: no fuzz targets in $build" >&2
  exit 1
fi

work=$build/fuzz-work
seeds=$work/seeds

# Seeds --------------------------------------------------------------------
# Fixture folders of the tests and the examples; every file in them is a text
# some suite relies on.
fixture_files() {
  {
    find tests -type d \( -name golden -o -name fixtures -o -name data \) -print0 |
      xargs -0 -r -I{} find {} -type f -print
    find examples -type f ! -name '*.py' ! -name '*.sh'
  } | sort -u
}

seed_file() {  # seed_file <target> <name> : stdin becomes the seed
  mkdir -p "$seeds/$1"
  cat >"$seeds/$1/$2"
}

make_seeds() {
  rm -rf "$seeds"
  mkdir -p "$seeds"
  local files n=0
  mapfile -t files < <(fixture_files)

  # Raw texts for the line index and the text routines.
  for f in "${files[@]}"; do
    n=$((n + 1))
    seed_file fuzz_lineindex "file$n" <"$f"
    seed_file fuzz_textscan "file$n" <"$f"
  done

  # Include and listing pairs that lie in one folder, and the examples'
  # include file against every listing.
  local dirs d inc lst pairs=0
  mapfile -t dirs < <(printf '%s\n' "${files[@]}" | xargs -r -n1 dirname | sort -u)
  local example_incs
  mapfile -t example_incs < <(printf '%s\n' "${files[@]}" | grep '^examples/' | xargs -r grep -il 'proto' || true)
  for d in "${dirs[@]}"; do
    local incs=() lsts=()
    mapfile -t incs < <(find "$d" -maxdepth 1 -type f -print0 | xargs -0 -r grep -il 'proto' | grep -v -i 'expected' || true)
    mapfile -t lsts < <(find "$d" -maxdepth 1 -type f -print0 | xargs -0 -r grep -l 'COMDAT' || true)
    [ ${#lsts[@]} -gt 0 ] || lsts=("/dev/null")
    for inc in "${incs[@]}" "${example_incs[@]}"; do
      [ -n "$inc" ] || continue
      for lst in "${lsts[@]}"; do
        [ "$inc" != "$lst" ] || continue
        pairs=$((pairs + 1))
        { cat "$inc"; printf '=====LISTING====='; cat "$lst"; } | seed_file fuzz_convert "pair$pairs"
        cp "$seeds/fuzz_convert/pair$pairs" "$(mkdir -p "$seeds/fuzz_cli" && echo "$seeds/fuzz_cli")/"
      done
    done
  done

  # Decorated names: the undecorator suite's table and every symbol in a
  # listing's parentheses. Four leading bytes: buffer length (500, the
  # lookup's, and a short 8), flags selector, spare.
  local names=$work/names.txt
  {
    grep -oh '^{"[^"]*"' tests/undname/*.inc 2>/dev/null | sed 's/^{"//; s/"$//' || true
    printf '%s\n' "${files[@]}" | xargs -r grep -oh '(?[^)]*)' 2>/dev/null | tr -d '()' || true
  } | tr -d '\r' | sort -u >"$names"
  n=0
  while IFS= read -r name; do
    n=$((n + 1))
    { printf '\xf4\x01\x00\x00'; printf '%s' "$name"; } | seed_file fuzz_undecorate "name$n"
    { printf '\x08\x00\x00\x00'; printf '%s' "$name"; } | seed_file fuzz_undecorate "short$n"
  done <"$names"

  # File names: the fixtures' own paths, each as typed with either
  # separator, with a buffer length of 260 (two leading bytes).
  n=0
  for f in "${files[@]}" "$(basename "${files[0]:-x}")" "sub/deeper/../lib.dump.txt" "*.txt" "my inc.inc"; do
    n=$((n + 1))
    { printf '\x04\x01'; printf '%s' "$f"; } | seed_file fuzz_names "name$n"
    { printf '\x04\x01'; printf '%s' "$f" | tr '/' '\\'; } | seed_file fuzz_names "back$n"
  done

  # Objects, /bigobj objects, libraries and import libraries, built from the
  # reader suite's sources as that suite builds them, and a UTF-16 listing.
  local coff=$work/coff-seeds src=tests/coff
  rm -rf "$coff"
  mkdir -p "$coff"
  local arch triple dllm
  for arch in x86 x64; do
    if [ $arch = x86 ]; then triple=i686-pc-windows-msvc dllm=i386; else triple=x86_64-pc-windows-msvc dllm=i386:x86-64; fi
    for s in a b; do
      clang-14 --target=$triple -O0 -ffunction-sections -fno-addrsig -c "$src/fixture_$s.cpp" -o "$coff/$s-$arch.obj"
    done
    clang-14 --target=$triple -O0 -fno-addrsig -c "$src/fixture_a.cpp" -o "$coff/a-$arch-nocomdat.obj"
    python3 "$src/make_bigobj.py" "$coff/a-$arch.obj" "$coff/a-$arch-bigobj.obj"
    llvm-lib-14 /machine:$arch /out:"$coff/ab-$arch.lib" "$coff/a-$arch.obj" "$coff/b-$arch.obj"
    llvm-dlltool-14 -m $dllm -d "$src/imports.def" -l "$coff/imports-$arch.lib"
  done
  for f in "$coff"/*; do
    seed_file fuzz_coff "$(basename "$f")" <"$f"
    # The whole conversion with the object or library as the listing.
    { cat examples/mathlib.inc; printf '=====LISTING====='; cat "$f"; } | seed_file fuzz_convert "coff-$(basename "$f")"
  done
  { printf '\xff\xfe'; head -c 1500 examples/mathlib.dumpbin.txt | iconv -f latin1 -t UTF-16LE; } |
    seed_file fuzz_coff utf16-listing

  for t in "${targets[@]}"; do
    mkdir -p "$seeds/$t"
    echo "seeds for $t: $(find "$seeds/$t" -type f | wc -l)"
  done
}

# Runs ---------------------------------------------------------------------
max_len() {
  case $1 in
    fuzz_convert|fuzz_cli) echo 8192 ;;
    fuzz_undecorate) echo 1024 ;;
    fuzz_names) echo 600 ;;
    fuzz_coff) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

run_one() {
  local t=$1 dir=$work/$1
  local exe=$build/fuzz/$t
  if [ ! -x "$exe" ]; then
    echo "error: $exe was not built" >&2
    return 1
  fi
  if [ "$keep" -eq 0 ]; then rm -rf "$dir/corpus"; fi
  rm -rf "$dir/artifacts"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  local dict=() dictName=$t
  # The command line reads the same two texts as the conversion.
  [ "$t" = fuzz_cli ] && dictName=fuzz_convert
  [ -f "$root/fuzz/dicts/$dictName.dict" ] && dict=(-dict="$root/fuzz/dicts/$dictName.dict")
  local rc=0
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    "$exe" -seed="$seed" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
      -max_len="$(max_len "$t")" -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$dir/artifacts/" "$dir/corpus" "$seeds/$t" >"$dir/log.txt" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
}

summary() {
  local t=$1 dir=$work/$1 rc execs cov ft
  rc=$(cat "$dir/rc" 2>/dev/null || echo "?")
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$dir/log.txt" | grep -o '[0-9]*$' || echo "?")
  cov=$(grep -oE '(DONE|INITED|NEW|REDUCE|pulse) +cov: [0-9]+ ft: [0-9]+' "$dir/log.txt" | tail -n1 | grep -oE 'cov: [0-9]+ ft: [0-9]+' || echo "cov: ? ft: ?")
  printf '%-18s rc=%s executions=%s %s corpus=%s\n' "$t" "$rc" "${execs:-?}" "$cov" \
    "$(find "$dir/corpus" -type f | wc -l)"
}

make_seeds
failed=0
if [ "$parallel" -eq 1 ]; then
  pids=()
  for t in "${targets[@]}"; do run_one "$t" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
else
  for t in "${targets[@]}"; do
    echo "== fuzzing $t for ${seconds}s (seed $seed)"
    run_one "$t" || failed=1
  done
fi

echo
echo "== fuzz results (logs in $work/<target>/log.txt)"
for t in "${targets[@]}"; do
  summary "$t"
  dir=$work/$t
  if [ "$(cat "$dir/rc" 2>/dev/null || echo 1)" != 0 ] || [ -n "$(ls -A "$dir/artifacts" 2>/dev/null)" ]; then
    failed=1
    echo "   FINDING in $t:"
    grep -E 'ERROR|SUMMARY|invariant|mismatch|UnDecorateSymbolName:|runtime error' "$dir/log.txt" | head -n 8 | sed 's/^/   /'
    ls "$dir/artifacts" 2>/dev/null | sed 's/^/   artifact: /'
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "error: the fuzzers found something (see above)" >&2
  exit 1
fi
echo "no findings"
