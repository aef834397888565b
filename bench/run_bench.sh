#!/usr/bin/env bash
# Builds the benchmarks optimised (the preset "bench": Release, -O2) in build/bench, runs
# them with their baselines, counts the hot paths' instructions with callgrind and prints
# the table of ratios (case | ours | baseline | ratio | target). `./dev.sh bench` installs
# what it needs first (cmake/install-deps.sh bench).
#
#   bench/run_bench.sh [--quick] [--no-callgrind] [BENCHMARK_ARGS...]
#
#   --quick          one repetition of each benchmark instead of five
#   --no-callgrind   skip the instruction counts
#   BENCHMARK_ARGS   passed on to servicemgr_bench (e.g. --benchmark_filter=Session)
#
# Environment: BENCH_REPETITIONS (default 5), BENCH_MIN_TIME (seconds per repetition,
# default 0.5), BENCH_CALLGRIND_OPS (default 20000). Results are kept in build/bench:
# bench.json (Google Benchmark's JSON), callgrind_counts.txt and ratio_table.md.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
BUILD="build/bench"

say() { printf 'run_bench.sh: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

REPETITIONS="${BENCH_REPETITIONS:-5}"
MIN_TIME="${BENCH_MIN_TIME:-0.5}"
CALLGRIND=1
BENCH_ARGS=()
for arg in "$@"; do
  case "$arg" in
    --quick) REPETITIONS=1 ;;
    --no-callgrind) CALLGRIND=0 ;;
    -h | --help)
      sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$ROOT/bench/run_bench.sh" >&2
      exit 2
      ;;
    *) BENCH_ARGS+=("$arg") ;;
  esac
done

# ---- Build: the preset "bench" (Release, -O2; -g adds symbols for profiles and changes
# no generated code) ----------------------------------------------------------------------
say "configuring $BUILD (preset bench)"
mkdir -p "$BUILD"
if ! cmake --preset bench >"$BUILD/configure.log" 2>&1; then
  cat "$BUILD/configure.log" >&2
  die "configuring failed"
fi
say "building servicemgr_bench and servicemgr_count"
cmake --build --preset bench >&2 || die "build failed"

# ---- Run ------------------------------------------------------------------------------------
BIN="$BUILD/bin"
export TESSEL_LOG_FILE=none  # the manager's log lines cost their formatting, no output
say "running the benchmarks ($REPETITIONS repetitions, interleaved)"
"$BIN/servicemgr_bench" \
  --benchmark_repetitions="$REPETITIONS" \
  --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_min_time="$MIN_TIME" \
  --benchmark_out="$BUILD/bench.json" --benchmark_out_format=json \
  "${BENCH_ARGS[@]}" >&2 || die "the benchmarks failed"

COUNTS=()
if [[ $CALLGRIND -eq 1 ]]; then
  say "counting instructions with callgrind"
  bench/callgrind_counts.sh "$BIN" "$BUILD/callgrind_counts.txt" >&2 \
    || die "the callgrind counts failed"
  COUNTS=("$BUILD/callgrind_counts.txt")
fi

# ---- Table ----------------------------------------------------------------------------------
{
  model="$(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -n1)"
  echo "Machine: $(nproc) cores, ${model:-unknown model}, $(date -u '+%Y-%m-%d %H:%M UTC')"
  python3 bench/ratio_table.py "$BUILD/bench.json" "${COUNTS[@]}" --metric=cpu
  echo
  echo "Elapsed time (on a busy machine it also holds waits for a processor):"
  echo
  python3 bench/ratio_table.py "$BUILD/bench.json" --metric=wall --times-only
} | tee "$BUILD/ratio_table.md"
