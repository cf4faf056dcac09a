#!/usr/bin/env bash
# Builds the benchmarks (bench preset, Release), generates their inputs into
# build/bench/bench-data (seeded, so every run sees the same bytes), runs them
# and prints the figures: scan speeds against the memory-bandwidth floor, the
# conversion against loading and indexing its files, the include-size series,
# the linear lookup for the record, and the peak memory of symbridge-cli on
# the large pair against its budget.
#
# Extra arguments go to the benchmark program (e.g. --benchmark_filter=scan).
# SYMBRIDGE_BENCH_SCALE=10 runs everything at a tenth of the size (the ratio
# targets apply at full scale, so a reduced run shows them without judging);
# SYMBRIDGE_BENCH_FLOOR_MB sets the floor buffer (default 100).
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
cmake --build "$build" -j"$jobs" --target symbridge-bench symbridge-peak-rss symbridge-cli >/dev/null

data=$build/bench-data
mkdir -p "$data"
export SYMBRIDGE_BENCH_DATA="$PWD/$data"

"$build"/bench/symbridge-bench "$@"

# Peak memory of the real program on the large pair (written by the run above).
scale=${SYMBRIDGE_BENCH_SCALE:-100}
sections=$((100000 * scale / 100))
protos=$((10000 * scale / 100))
listing="$data/lib-$sections-0-s1.txt"
include="$data/inc-$sections-$protos-s1-o0.inc"
cli=$build/cli/symbridge-cli
if [[ ! -x $cli || ! -f $listing || ! -f $include ]]; then
  echo "peak memory: skipped (needs $cli and the base pair from the pair/ benchmarks)"
  exit 0
fi
out="$data/cli-out.txt"
rm -f "$out"
start=$(date +%s.%N)
"$build"/bench/symbridge-peak-rss "$cli" "$include" "$listing" -o "$out" 2>"$data/cli-stderr.txt" || {
  echo "peak memory: symbridge-cli failed:"; cat "$data/cli-stderr.txt"; exit 1; }
end=$(date +%s.%N)
peak_kb=$(sed -n 's/^peak_rss_kb //p' "$data/cli-stderr.txt")
in_bytes=$(( $(stat -c %s "$listing") + $(stat -c %s "$include") ))
out_bytes=$(stat -c %s "$out")
lines=$(( $(tr -cd '\n' <"$listing" | wc -c) + $(tr -cd '\n' <"$include" | wc -c) ))
budget=$(( in_bytes + out_bytes + 16 * lines + 16 * 1024 * 1024 ))
peak=$(( peak_kb * 1024 ))
printf '\n==== symbridge-cli on the large pair ====\n'
grep -v '^peak_rss_kb' "$data/cli-stderr.txt" || true
printf '  wall time                         %8.1f ms\n' "$(awk -v a="$start" -v b="$end" 'BEGIN{print (b-a)*1000}')"
printf '  inputs %d + output %d bytes, %d lines\n' "$in_bytes" "$out_bytes" "$lines"
printf '  peak resident memory              %8.1f MB\n' "$(awk -v n="$peak" 'BEGIN{print n/1048576}')"
printf '  budget (inputs+output+16 B/line+16 MB) %5.1f MB  %s\n' "$(awk -v n="$budget" 'BEGIN{print n/1048576}')" \
  "$([[ $peak -le $budget ]] && echo ok || echo MISSED)"
