#!/usr/bin/env bash
# Builds the benchmarks (bench preset, Release), generates their inputs into
# build/bench/bench-data (seeded, so every run sees the same bytes), runs them
# and prints the figures: scan speeds against the memory-bandwidth floor, the
# conversion against loading and indexing its files, the include-size series,
# the linear lookup for the record; then the whole process: symbridge-cli
# against a program that only reads both files once and against a grep+awk
# script that writes the same output, at 25,000 to 400,000 sections, with
# its peak memory against its budget; the dialog program's conversion (the
# same core, its answers piped in) against the same floor; and the Windows
# build under Wine when it is installed.
#
# Extra arguments go to the benchmark program (e.g. --benchmark_filter=scan).
# SYMBRIDGE_BENCH_SCALE=10 runs everything at a tenth of the size (the ratio
# targets apply at full scale, so a reduced run shows them without judging);
# SYMBRIDGE_BENCH_FLOOR_MB sets the floor buffer (default 100);
# SYMBRIDGE_BENCH_ROUNDS the whole-process rounds (default 7, at least 5);
# SYMBRIDGE_BENCH_WHOLE_ONLY=1 skips the in-process benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 4)

# SYMBRIDGE_BENCH_BUILD picks another build folder than the preset's.
build=${SYMBRIDGE_BENCH_BUILD:-build/bench}
if [[ $build == build/bench ]]; then
  cmake --preset bench >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSYMBRIDGE_TESTS=OFF -DSYMBRIDGE_BENCH=ON >/dev/null
fi
cmake --build "$build" -j"$jobs" --target symbridge-bench symbridge-peak-rss symbridge-cli symbridge-readonce \
  symbridge-gen-inputs symbridge_app >/dev/null

data=$build/bench-data
mkdir -p "$data"
export SYMBRIDGE_BENCH_DATA="$PWD/$data"

if [[ ${SYMBRIDGE_BENCH_WHOLE_ONLY:-0} != 1 ]]; then
  "$build"/bench/symbridge-bench "$@"
fi

scale=${SYMBRIDGE_BENCH_SCALE:-100}
cli=$build/cli/symbridge-cli
dialog=$(cd "$build/shell" && pwd)/symbridge
floor=$build/bench/symbridge-readonce
script=bench/grep-awk.sh
rounds=${SYMBRIDGE_BENCH_ROUNDS:-7}
(( rounds < 5 )) && rounds=5
whole=$data/whole
mkdir -p "$whole"

# Wall time of one run in microseconds, its output thrown away.
run_us() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
  local t1=$EPOCHREALTIME
  echo $(( (${t1/./} - ${t0/./}) ))
}
# The same for the dialog program, its answers piped in from $1, run in the
# folder where it writes its output (named after the listing). Its viewer is
# one that cannot be started, so that the time is the conversion's and not
# also the start of another program (about 1.5 ms for /bin/true). Its exit
# code is the viewer's launch, so the output tells whether it converted.
run_dialog_us() {
  local t0=$EPOCHREALTIME
  ( cd "$whole" && VISUAL=/nonexistent/symbridge-bench-viewer exec "$dialog" <"$1" >/dev/null 2>&1 ) || true
  local t1=$EPOCHREALTIME
  echo $(( (${t1/./} - ${t0/./}) ))
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1000 }'; }

printf '\n==== whole process: median wall time of %d interleaved rounds ====\n' "$rounds"
printf '%9s %10s %9s %9s %9s %9s %9s %11s %10s %13s\n' sections "listing MB" "floor ms" "awk ms" "cli ms" cli/floor \
  cli/awk "1 thread ms" "dialog ms" dialog/floor
sizes=()
for base in 25000 50000 100000 200000 400000; do sizes+=( $(( base * scale / 100 )) ); done
declare -A cli_med
met_floor=yes met_awk=yes met_linear=yes met_dialog=yes
for n in "${sizes[@]}"; do
  listing_n="$whole/lib-$n.txt" include_n="$whole/inc-$n.inc"
  if [[ ! -f $listing_n || ! -f $include_n ]]; then
    "$build"/bench/symbridge-gen-inputs --sections "$n" --prototypes $(( n / 10 )) "$listing_n" "$include_n" 2>/dev/null
  fi
  # The script must write what the program writes, or its time says nothing.
  "$cli" "$include_n" "$listing_n" -o "$whole/cli-$n.txt" 2>/dev/null
  "$script" "$include_n" "$listing_n" >"$whole/awk-$n.txt"
  if ! cmp -s "$whole/cli-$n.txt" "$whole/awk-$n.txt"; then
    echo "grep+awk output differs from symbridge-cli's at $n sections"; exit 1
  fi
  # The dialog program's answers: the two names, then its OK button.
  answers="$(cd "$whole" && pwd)/answers-$n.txt"
  printf '%s\n%s\nOK\n' "$(cd "$whole" && pwd)/inc-$n.inc" "$(cd "$whole" && pwd)/lib-$n.txt" >"$answers"
  rm -f "$whole/Tool_lib-$n.txt"
  run_dialog_us "$answers" >/dev/null
  if ! cmp -s "$whole/Tool_lib-$n.txt" "$whole/cli-$n.txt"; then
    echo "the dialog program's output differs from symbridge-cli's at $n sections"; exit 1
  fi
  floor_times=() awk_times=() cli_times=() one_times=() dialog_times=()
  for (( r = 0; r < rounds; ++r )); do
    floor_times+=( "$(run_us "$floor" "$include_n" "$listing_n")" )
    awk_times+=( "$(run_us "$script" "$include_n" "$listing_n")" )
    cli_times+=( "$(run_us "$cli" "$include_n" "$listing_n" -o "$whole/cli-$n.txt")" )
    # For the record: the same program on one thread.
    one_times+=( "$(SYMBRIDGE_THREADS=1 run_us "$cli" "$include_n" "$listing_n" -o "$whole/cli-$n.txt")" )
    dialog_times+=( "$(run_dialog_us "$answers")" )
  done
  floor_median=$(printf '%s\n' "${floor_times[@]}" | median)
  awk_median=$(printf '%s\n' "${awk_times[@]}" | median)
  cli_median=$(printf '%s\n' "${cli_times[@]}" | median)
  one_median=$(printf '%s\n' "${one_times[@]}" | median)
  dialog_median=$(printf '%s\n' "${dialog_times[@]}" | median)
  # Its exit code tells nothing of the conversion: the output of its last
  # round must still be the program's.
  if ! cmp -s "$whole/Tool_lib-$n.txt" "$whole/cli-$n.txt"; then
    echo "the dialog program's output differs from symbridge-cli's at $n sections"; exit 1
  fi
  cli_med[$n]=$cli_median
  printf '%9d %10.1f %9s %9s %9s %9s %9s %11s %10s %13s\n' "$n" \
    "$(awk -v b="$(stat -c %s "$listing_n")" 'BEGIN{print b/1048576}')" \
    "$(ms "$floor_median")" "$(ms "$awk_median")" "$(ms "$cli_median")" \
    "$(ratio "$cli_median" "$floor_median")" "$(ratio "$cli_median" "$awk_median")" "$(ms "$one_median")" \
    "$(ms "$dialog_median")" "$(ratio "$dialog_median" "$floor_median")"
  awk -v c="$cli_median" -v f="$floor_median" 'BEGIN { exit !(c <= 3 * f) }' || met_floor=no
  awk -v c="$cli_median" -v a="$awk_median" 'BEGIN { exit !(c <= 0.5 * a) }' || met_awk=no
  awk -v d="$dialog_median" -v f="$floor_median" -v a="$awk_median" 'BEGIN { exit !(d <= 3 * f && d <= 0.5 * a) }' ||
    met_dialog=no
done
linear=""
for (( i = 1; i < ${#sizes[@]}; ++i )); do
  growth=$(ratio "${cli_med[${sizes[i]}]}" "${cli_med[${sizes[i-1]}]}")
  linear+=" $growth"
  awk -v x="$growth" 'BEGIN { exit !(x <= 2.1) }' || met_linear=no
done
if (( scale < 100 )); then
  # Small inputs fit in the caches and let the start-up weigh more: the
  # ratios are shown, the targets are judged at full scale only.
  met_floor="not judged below full scale" met_awk=$met_floor met_linear=$met_floor met_dialog=$met_floor
fi
echo "  symbridge-cli <= 3 x floor at every size:        $met_floor"
echo "  symbridge-cli <= 0.5 x grep+awk at every size:   $met_awk"
echo "  doubling the listing costs (<= 2.1):  $linear   $met_linear"
echo "  the dialog program <= 3 x floor and <= 0.5 x grep+awk at every size: $met_dialog"

# Peak memory of the real program on the largest pair.
n=${sizes[-1]}
listing="$whole/lib-$n.txt"
include="$whole/inc-$n.inc"
out="$whole/cli-peak.txt"
rm -f "$out"
"$build"/bench/symbridge-peak-rss "$cli" "$include" "$listing" -o "$out" 2>"$data/cli-stderr.txt" || {
  echo "peak memory: symbridge-cli failed:"; cat "$data/cli-stderr.txt"; exit 1; }
peak_kb=$(sed -n 's/^peak_rss_kb //p' "$data/cli-stderr.txt")
in_bytes=$(( $(stat -c %s "$listing") + $(stat -c %s "$include") ))
out_bytes=$(stat -c %s "$out")
lines=$(tr -cd '\n' <"$include" | wc -c)
budget=$(( in_bytes + out_bytes + 16 * lines + 16 * 1024 * 1024 ))
peak=$(( peak_kb * 1024 ))
printf '\n==== symbridge-cli peak memory on the %d-section pair ====\n' "$n"
printf '  inputs %d + output %d bytes, %d include lines\n' "$in_bytes" "$out_bytes" "$lines"
printf '  peak resident memory              %8.1f MB\n' "$(awk -v n="$peak" 'BEGIN{print n/1048576}')"
printf '  budget (inputs+output+16 B/include line+16 MB) %5.1f MB  %s\n' \
  "$(awk -v n="$budget" 'BEGIN{print n/1048576}')" "$([[ $peak -le $budget ]] && echo met || echo MISSED)"

# The library of the in-process benchmarks read directly, as a whole process
# against reading it once (for the record; the target is the in-process one).
library=$data/archive-$(( scale > 0 ? scale : 1 ))mb.lib
if [[ -f $library ]]; then
  n=${sizes[2]}
  f=() c=()
  for (( r = 0; r < rounds; ++r )); do
    f+=( "$(run_us "$floor" "$whole/inc-$n.inc" "$library")" )
    c+=( "$(run_us "$cli" "$whole/inc-$n.inc" "$library" -o "$whole/cli-library.txt")" )
  done
  fm=$(printf '%s\n' "${f[@]}" | median) cm=$(printf '%s\n' "${c[@]}" | median)
  printf '\n==== symbridge-cli on the %.0f MB library (median of %d rounds) ====\n' \
    "$(awk -v b="$(stat -c %s "$library")" 'BEGIN{print b/1e6}')" "$rounds"
  printf '  floor %s ms, symbridge-cli %s ms = %s x floor\n' "$(ms "$fm")" "$(ms "$cm")" "$(ratio "$cm" "$fm")"
fi

# The Windows build under Wine, on the base pair, less Wine's own start-up
# (the median of the program printing its version).
exe=build/windows/cli/symbridge-cli.exe
if command -v wine >/dev/null 2>&1 && [[ -f $exe ]]; then
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [[ -z ${WINEPREFIX:-} ]]; then
    export WINEPREFIX=$PWD/$build/wine-prefix
    [[ -d $WINEPREFIX ]] || { wineboot -i >/dev/null 2>&1; wineserver -w; }
  fi
  # A server that outlives each run by a few seconds: without it, every run
  # that finds none starts one (and its services), which is no part of
  # either. It ends by itself after the rounds.
  wineserver -p5 >/dev/null 2>&1 || true
  wine "$exe" --version >/dev/null 2>&1
  n=${sizes[2]}
  s=() c=() f=()
  for (( r = 0; r < rounds; ++r )); do
    s+=( "$(run_us wine "$exe" --version)" )
    c+=( "$(run_us wine "$exe" "$whole/inc-$n.inc" "$whole/lib-$n.txt" -o "$whole/wine-$n.txt")" )
    f+=( "$(run_us "$floor" "$whole/inc-$n.inc" "$whole/lib-$n.txt")" )
  done
  cmp -s "$whole/wine-$n.txt" "$whole/cli-$n.txt" || { echo "the Windows build's output differs"; exit 1; }
  sm=$(printf '%s\n' "${s[@]}" | median) cm=$(printf '%s\n' "${c[@]}" | median) fm=$(printf '%s\n' "${f[@]}" | median)
  net=$(( ${cm%.*} - ${sm%.*} ))
  printf '\n==== Windows build under Wine, %d sections (median of %d rounds) ====\n' "$n" "$rounds"
  printf '  start-up %s ms, run %s ms, run less start-up %s ms = %s x floor (<= 3: %s)\n' "$(ms "$sm")" "$(ms "$cm")" \
    "$(ms "$net")" "$(ratio "$net" "$fm")" "$(awk -v c="$net" -v f="$fm" 'BEGIN { print (c <= 3 * f) ? "met" : "missed" }')"
else
  echo "Wine or $exe not found: the Windows build was not measured"
fi
