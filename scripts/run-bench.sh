#!/usr/bin/env bash
# Builds the benchmarks (bench preset, Release), generates their inputs into
# build/bench/bench-data (seeded, so every run sees the same bytes), runs them
# and prints the figures: scan speeds against the memory-bandwidth floor, the
# conversion against loading and indexing its files, the include-size series
# (its cost per added MB, from a fit over the steps), the linear lookup
# against the index on the same pair; then the whole process, every program
# run in turn in each round (the order rotated from round to round), each
# figure the median of the rounds with the spread (min-max): the example
# pair against the program printing its version; symbridge-cli against a
# program that only reads both files once (the floor) and against a grep+awk
# script that writes the same bytes, at 25,000 to 400,000 sections, on every
# processor and held to two (taskset -c 0,1), with its peak memory against
# its budget; the dialog program's conversion (the same core, its answers
# piped in); the benchmarks' library; and the Windows build under Wine when
# it is installed, less the start-up of a Windows program that does nothing.
#
# Extra arguments go to the benchmark program (e.g. --benchmark_filter=scan).
# SYMBRIDGE_BENCH_SCALE=10 runs everything at a tenth of the size (the ratio
# targets apply at full scale, so a reduced run shows them without judging);
# SYMBRIDGE_BENCH_FLOOR_MB sets the floor buffer (default 100);
# SYMBRIDGE_BENCH_REPS the in-process benchmarks' repetitions (default 5);
# SYMBRIDGE_BENCH_ROUNDS the whole-process rounds (default 7, at least 5);
# SYMBRIDGE_BENCH_WHOLE_ONLY=1 skips the in-process benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
# The machine is often shared: six compile jobs at most.
jobs=$(nproc 2>/dev/null || echo 4)
(( jobs > 6 )) && jobs=6

# SYMBRIDGE_BENCH_BUILD picks another build folder than the preset's.
build=${SYMBRIDGE_BENCH_BUILD:-build/bench}
if [[ $build == build/bench ]]; then
  cmake --preset bench >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSYMBRIDGE_TESTS=OFF -DSYMBRIDGE_BENCH=ON >/dev/null
fi
cmake --build "$build" -j"$jobs" --target symbridge-bench symbridge-peak-rss symbridge-cli symbridge-readonce \
  symbridge-gen-inputs symbridge_app >/dev/null
winstart=$build/bench/symbridge-winstart.exe
cmake --build "$build" -j"$jobs" --target symbridge-winstart >/dev/null 2>&1 || true

data=$build/bench-data
mkdir -p "$data"
export SYMBRIDGE_BENCH_DATA="$PWD/$data"

# The machine the figures are from, beside them.
machine() {
  local model
  model=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo 2>/dev/null | head -n 1)
  printf 'machine: %s processors (%s), load average %s\n' "$(nproc --all 2>/dev/null || echo '?')" \
    "${model:-unknown}" "$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo '?')"
}
echo "$(machine)"

if [[ ${SYMBRIDGE_BENCH_WHOLE_ONLY:-0} != 1 ]]; then
  "$build"/bench/symbridge-bench --benchmark_repetitions="${SYMBRIDGE_BENCH_REPS:-5}" "$@"
fi

scale=${SYMBRIDGE_BENCH_SCALE:-100}
cli=$build/cli/symbridge-cli
dialog=$(cd "$build/shell" && pwd)/symbridge
floor=$build/bench/symbridge-readonce
script=bench/grep-awk.sh
rounds=${SYMBRIDGE_BENCH_ROUNDS:-7}
(( rounds < 5 )) && rounds=5
whole=$PWD/$data/whole
mkdir -p "$whole"
two=(taskset -c 0,1)
command -v taskset >/dev/null 2>&1 || two=()

# Wall time of one run in microseconds. Its output is thrown away and its
# standard error goes to a file, as a build step keeps its warnings: a
# terminal or /dev/null costs some programs far more than a file.
run_us() {
  local t0=$EPOCHREALTIME
  "$@" >/dev/null 2>"$whole/stderr.txt" || { echo "failed: $*" >&2; return 1; }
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
  ( cd "$whole" && VISUAL=/nonexistent/symbridge-bench-viewer exec "$dialog" <"$1" >/dev/null 2>"$whole/stderr.txt" ) ||
    true
  local t1=$EPOCHREALTIME
  echo $(( (${t1/./} - ${t0/./}) ))
}

# Interleaved rounds: every case named in $@ runs once a round, through the
# function case_<name>, starting one case further each round, so that no
# case always follows the same other. times[name] gets its times.
declare -A times
interleave() {
  local names=("$@") k=${#@} r i
  for name in "${names[@]}"; do times[$name]=""; done
  for (( r = 0; r < rounds; ++r )); do
    for (( i = 0; i < k; ++i )); do
      local name=${names[(r + i) % k]}
      times[$name]+=" $("case_$name")"
    done
  done
}
# Median, min and max of a case's times, in microseconds.
median() { tr ' ' '\n' <<<"${times[$1]}" | grep . | sort -n |
  awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
spread() { tr ' ' '\n' <<<"${times[$1]}" | grep . | sort -n |
  awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.1f-%.1f", lo / 1000, hi / 1000 }'; }
# "median (min-max)" in milliseconds.
cell() { printf '%s (%s)' "$(ms "$(median "$1")")" "$(spread "$1")"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1000 }'; }
ms2() { awk -v n="$1" 'BEGIN { printf "%.2f", n / 1000 }'; }
judge() { awk -v x="$1" -v t="$2" 'BEGIN { exit !(x <= t) }'; }

# The grep+awk script must write what the program writes on inputs its
# author did not make, or its time says nothing: the example pair and the
# conversion suite's golden cases (those the program converts).
peer_cases=0
check_peer() {
  "$cli" "$1" "$2" -o "$whole/peer-cli.txt" 2>/dev/null || return 0
  "$script" "$1" "$2" >"$whole/peer-awk.txt"
  if ! cmp -s "$whole/peer-cli.txt" "$whole/peer-awk.txt"; then
    echo "grep+awk writes other bytes than symbridge-cli on $1 with $2"; exit 1
  fi
  peer_cases=$(( peer_cases + 1 ))
}
check_peer examples/mathlib.inc examples/mathlib.dumpbin.txt
# Not the generated names, which a script of this kind cannot know.
for golden in tests/protoconv/golden/*/; do
  case $golden in */generated-names/) continue ;; esac
  [[ -f $golden/include.inc && -f $golden/listing.txt ]] && check_peer "$golden/include.inc" "$golden/listing.txt"
done
printf '\ngrep+awk writes the same bytes as symbridge-cli on the example pair and the golden cases (%d pairs)\n' \
  "$peer_cases"

# ---- The example pair against a program that only starts -------------------
example=(examples/mathlib.inc examples/mathlib.dumpbin.txt -o "$whole/example.txt")
case_version() { run_us "$cli" --version; }
case_example() { run_us "$cli" "${example[@]}"; }
case_example_one() { SYMBRIDGE_THREADS=1 run_us "$cli" "${example[@]}"; }
# An output that already holds the result is left in place: the run that
# replaces an earlier, different output is timed too, its old file written
# just before (outside the time), as an edit-and-rebuild would leave it.
changed=(examples/mathlib.inc examples/mathlib.dumpbin.txt -o "$whole/example-changed.txt")
case_example_changed() {
  printf '; an earlier output\r\n' >"$whole/example-changed.txt"
  run_us "$cli" "${changed[@]}"
}
saved_rounds=$rounds
rounds=$(( rounds * 5 ))
interleave version example example_one example_changed
rounds=$saved_rounds
vm=$(median version) em=$(median example) xm=$(median example_changed)
printf '\n==== the example pair (median of %d interleaved rounds, min-max) ====\n' $(( rounds * 5 ))
printf '  symbridge-cli --version %s ms; the example pair %s ms = %s x (<= 1.3: %s); on one thread %s ms\n' \
  "$(cell version)" "$(cell example)" "$(ratio "$em" "$vm")" \
  "$(judge "$(ratio "$em" "$vm")" 1.3 && echo met || echo MISSED)" "$(cell example_one)"
printf '  replacing an earlier, different output: %s ms = %s x --version (<= 1.3: %s)\n' \
  "$(cell example_changed)" "$(ratio "$xm" "$vm")" "$(judge "$(ratio "$xm" "$vm")" 1.3 && echo met || echo MISSED)"

# ---- The whole process at library scale -------------------------------------
sizes=()
for base in 25000 50000 100000 200000 400000; do sizes+=( $(( base * scale / 100 )) ); done
declare -A cli_med one_med
declare -A row_default row_two
met_floor=yes met_two=yes met_one=yes met_linear=yes met_dialog=yes
for n in "${sizes[@]}"; do
  listing_n="$whole/lib-$n.txt" include_n="$whole/inc-$n.inc"
  if [[ ! -f $listing_n || ! -f $include_n ]]; then
    "$build"/bench/symbridge-gen-inputs --sections "$n" --prototypes $(( n / 10 )) "$listing_n" "$include_n" 2>/dev/null
  fi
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
  pair=("$include_n" "$listing_n")
  out=(-o "$whole/cli-$n.txt")
  case_floor() { run_us "$floor" "${pair[@]}"; }
  case_awk() { run_us "$script" "${pair[@]}"; }
  case_cli() { run_us "$cli" "${pair[@]}" "${out[@]}"; }
  case_one() { SYMBRIDGE_THREADS=1 run_us "$cli" "${pair[@]}" "${out[@]}"; }
  case_dialog() { run_dialog_us "$answers"; }
  case_floor2() { run_us "${two[@]}" "$floor" "${pair[@]}"; }
  case_cli2() { run_us "${two[@]}" "$cli" "${pair[@]}" "${out[@]}"; }
  case_one2() { SYMBRIDGE_THREADS=1 run_us "${two[@]}" "$cli" "${pair[@]}" "${out[@]}"; }
  interleave floor awk cli one dialog floor2 cli2 one2
  # Its exit code tells nothing of the conversion: the output of its last
  # round must still be the program's.
  if ! cmp -s "$whole/Tool_lib-$n.txt" "$whole/cli-$n.txt"; then
    echo "the dialog program's output differs from symbridge-cli's at $n sections"; exit 1
  fi
  f=$(median floor) c=$(median cli) o=$(median one) d=$(median dialog) a=$(median awk)
  f2=$(median floor2) c2=$(median cli2) o2=$(median one2)
  cli_med[$n]=$c one_med[$n]=$o
  mb=$(awk -v b="$(stat -c %s "$listing_n")" 'BEGIN { printf "%.1f", b / 1048576 }')
  row_default[$n]=$(printf '| %s | %s MB | %s | %s | %s | %s | %s | %s | %s | %s |' "$n" "$mb" "$(cell floor)" \
    "$(cell cli)" "$(ratio "$c" "$f")" "$(cell one)" "$(ratio "$o" "$f")" "$(cell dialog)" "$(ratio "$d" "$f")" \
    "$(cell awk)")
  row_two[$n]=$(printf '| %s | %s MB | %s | %s | %s | %s | %s |' "$n" "$mb" "$(cell floor2)" "$(cell cli2)" \
    "$(ratio "$c2" "$f2")" "$(cell one2)" "$(ratio "$o2" "$f2")")
  judge "$(ratio "$c" "$f")" 2 || met_floor=no
  judge "$(ratio "$c2" "$f2")" 3 || met_two=no
  judge "$(ratio "$o" "$f")" 4 || met_one=no
  judge "$(ratio "$d" "$f")" 2 || met_dialog=no
done
linear="" linear_one=""
for (( i = 1; i < ${#sizes[@]}; ++i )); do
  g=$(ratio "${cli_med[${sizes[i]}]}" "${cli_med[${sizes[i-1]}]}")
  g1=$(ratio "${one_med[${sizes[i]}]}" "${one_med[${sizes[i-1]}]}")
  linear+=" $g" linear_one+=" $g1"
  judge "$g" 2.1 || met_linear=no
  judge "$g1" 2.1 || met_linear=no
done
if (( scale < 100 )); then
  # Small inputs fit in the caches and let the start-up weigh more: the
  # ratios are shown, the targets are judged at full scale only.
  met_floor="not judged below full scale" met_two=$met_floor met_one=$met_floor met_linear=$met_floor
  met_dialog=$met_floor
fi
printf '\n==== whole process, every processor: median of %d interleaved rounds (min-max), ms ====\n' "$rounds"
echo "$(machine)"
echo '| sections | listing | floor | symbridge-cli | cli / floor | one thread | one / floor | dialog | dialog / floor | grep+awk |'
echo '|---|---|---|---|---|---|---|---|---|---|'
for n in "${sizes[@]}"; do echo "${row_default[$n]}"; done
if (( ${#two[@]} )); then
  printf '\n==== whole process, held to two processors (taskset -c 0,1), the same rounds ====\n'
  echo '| sections | listing | floor | symbridge-cli | cli / floor | one thread | one / floor |'
  echo '|---|---|---|---|---|---|---|'
  for n in "${sizes[@]}"; do echo "${row_two[$n]}"; done
else
  echo "taskset not found: the run held to two processors was not measured"
fi
echo "  symbridge-cli <= 2 x floor at every size:                 $met_floor"
echo "  symbridge-cli on two processors <= 3 x floor:             $met_two"
echo "  one thread <= 4 x floor:                                  $met_one"
echo "  the dialog program <= 2 x floor:                          $met_dialog"
echo "  doubling the listing <= 2.1 x (default:$linear; one thread:$linear_one)   $met_linear"

# Peak memory of the real program on the largest pair.
n=${sizes[-1]}
listing="$whole/lib-$n.txt"
include="$whole/inc-$n.inc"
out="$whole/cli-peak.txt"
rm -f "$out"
"$build"/bench/symbridge-peak-rss "$cli" "$include" "$listing" -o "$out" 2>"$data/cli-stderr.txt" || {
  echo "peak memory: symbridge-cli failed:"; cat "$data/cli-stderr.txt"; exit 1; }
peak_kb=$(sed -n 's/^peak_rss_kb //p' "$data/cli-stderr.txt")
include_bytes=$(stat -c %s "$include")
out_bytes=$(stat -c %s "$out")
budget=$(( include_bytes + out_bytes + 64 * 1024 * 1024 ))
peak=$(( peak_kb * 1024 ))
printf '\n==== symbridge-cli peak memory on the %d-section pair ====\n' "$n"
printf '  listing %d, include %d, output %d bytes\n' "$(stat -c %s "$listing")" "$include_bytes" "$out_bytes"
printf '  peak resident memory %.1f MB; budget (include + output + 64 MB) %.1f MB: %s\n' \
  "$(awk -v n="$peak" 'BEGIN{print n/1048576}')" "$(awk -v n="$budget" 'BEGIN{print n/1048576}')" \
  "$([[ $peak -le $budget ]] && echo met || echo MISSED)"

# The library of the in-process benchmarks read directly, as a whole process
# against reading it once.
library=$data/archive-$(( scale > 0 ? scale : 1 ))mb.lib
if [[ -f $library ]]; then
  n=${sizes[2]}
  lpair=("$whole/inc-$n.inc" "$library")
  case_lfloor() { run_us "$floor" "${lpair[@]}"; }
  case_lcli() { run_us "$cli" "${lpair[@]}" -o "$whole/cli-library.txt"; }
  case_lfloor2() { run_us "${two[@]}" "$floor" "${lpair[@]}"; }
  case_lcli2() { run_us "${two[@]}" "$cli" "${lpair[@]}" -o "$whole/cli-library.txt"; }
  interleave lfloor lcli lfloor2 lcli2
  printf '\n==== symbridge-cli on the %.0f MB library (median of %d interleaved rounds, min-max) ====\n' \
    "$(awk -v b="$(stat -c %s "$library")" 'BEGIN{print b/1e6}')" "$rounds"
  printf '  every processor: floor %s ms, symbridge-cli %s ms = %s x floor (<= 2: %s)\n' "$(cell lfloor)" \
    "$(cell lcli)" "$(ratio "$(median lcli)" "$(median lfloor)")" \
    "$(judge "$(ratio "$(median lcli)" "$(median lfloor)")" 2 && echo met || echo MISSED)"
  printf '  two processors:  floor %s ms, symbridge-cli %s ms = %s x floor (<= 3: %s)\n' "$(cell lfloor2)" \
    "$(cell lcli2)" "$(ratio "$(median lcli2)" "$(median lfloor2)")" \
    "$(judge "$(ratio "$(median lcli2)" "$(median lfloor2)")" 3 && echo met || echo MISSED)"

  # The include generated from the same library, against reading it once.
  case_gfloor() { run_us "$floor" "$library"; }
  case_gcli() { run_us "$cli" --generate "$library" -o "$whole/generated.inc"; }
  interleave gfloor gcli
  printf '  --generate: floor %s ms, symbridge-cli --generate %s ms = %s x floor (<= 3: %s)\n' "$(cell gfloor)" \
    "$(cell gcli)" "$(ratio "$(median gcli)" "$(median gfloor)")" \
    "$(judge "$(ratio "$(median gcli)" "$(median gfloor)")" 3 && echo met || echo MISSED)"
fi

# The Windows build under Wine, on the base pair, less the start-up of a
# Windows program that does nothing (Wine's own start and the C runtime's),
# against the native build on one thread, in the same rounds.
exe=build/windows/cli/symbridge-cli.exe
if command -v wine >/dev/null 2>&1 && [[ -f $exe && -f $winstart ]]; then
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [[ -z ${WINEPREFIX:-} ]]; then
    export WINEPREFIX=$PWD/$build/wine-prefix
    [[ -d $WINEPREFIX ]] || { wineboot -i >/dev/null 2>&1; wineserver -w; }
  fi
  # A server that outlives each run by a few seconds: without it, every run
  # that finds none starts one (and its services), which is no part of
  # either. It ends by itself after the rounds.
  wineserver -p5 >/dev/null 2>&1 || true
  wine "$winstart" >/dev/null 2>&1 || true
  n=${sizes[2]}
  wpair=("$whole/inc-$n.inc" "$whole/lib-$n.txt")
  case_wstart() { run_us wine "$winstart"; }
  case_wcli() { run_us wine "$exe" "${wpair[@]}" -o "$whole/wine-$n.txt"; }
  case_wone() { SYMBRIDGE_THREADS=1 run_us "$cli" "${wpair[@]}" -o "$whole/cli-$n.txt"; }
  case_wfloor() { run_us "$floor" "${wpair[@]}"; }
  interleave wstart wcli wone wfloor
  cmp -s "$whole/wine-$n.txt" "$whole/cli-$n.txt" || { echo "the Windows build's output differs"; exit 1; }
  sm=$(median wstart) cm=$(median wcli) om=$(median wone) fm=$(median wfloor)
  net=$(( ${cm%.*} - ${sm%.*} ))
  printf '\n==== Windows build under Wine, %d sections (median of %d interleaved rounds, min-max) ====\n' \
    "$n" "$rounds"
  printf '  a program that does nothing %s ms; symbridge-cli.exe %s ms; less the start-up %s ms\n' \
    "$(cell wstart)" "$(cell wcli)" "$(ms "$net")"
  printf '  = %s x the native build on one thread (%s ms; <= 2.5: %s), %s x the floor (%s ms)\n' \
    "$(ratio "$net" "$om")" "$(cell wone)" "$(judge "$(ratio "$net" "$om")" 2.5 && echo met || echo MISSED)" \
    "$(ratio "$net" "$fm")" "$(cell wfloor)"
else
  echo "Wine, $exe or $winstart not found: the Windows build was not measured"
fi
echo "$(machine)"
