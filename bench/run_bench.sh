#!/usr/bin/env bash
# Builds the benchmarks optimised as shipped (the preset "bench": Release) in build/bench,
# runs them with their floors (log output off), runs the cases that log once more with log
# output to a file, counts the hot paths' instructions with callgrind, times Init's parts
# natively and, built by the preset "bench-windows", under Wine, measures the heap kept
# after many sessions and trim cycles, and prints the tables (case | ours | floor | ratio |
# target; medians of the repetitions). `./dev.sh bench` installs what it needs first
# (cmake/install-deps.sh bench).
#
#   bench/run_bench.sh [--quick] [--no-callgrind] [--no-wine] [BENCHMARK_ARGS...]
#
#   --quick          one run of one repetition of each benchmark instead of three runs of five
#   --no-callgrind   skip the instruction counts
#   --no-wine        skip Init's parts under Wine (needs mingw-w64 and wine)
#   BENCHMARK_ARGS   passed on to servicemgr_bench (e.g. --benchmark_filter=Session)
#
# Environment: BENCH_RUNS (runs of the whole suite one after another, default 3),
# BENCH_REPETITIONS (interleaved repetitions per run, default 5), BENCH_MIN_TIME (seconds
# per repetition, default 0.2), BENCH_CALLGRIND_OPS (default 20000). The tables take the
# median of all repetitions of all runs: on a machine that other work shares, the load
# changes from minute to minute, and the instruction counts are the steady figures.
# Results are kept in build/bench: bench-N.json and bench-logfile.json (Google
# Benchmark's JSON), callgrind_counts.txt, heap_kept.txt, init_parts.md and ratio_table.md.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
BUILD="build/bench"
WINDOWS_BUILD="build/bench-windows"
WINE_PREFIX="$ROOT/build/wine-prefix"

say() { printf 'run_bench.sh: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

RUNS="${BENCH_RUNS:-3}"
REPETITIONS="${BENCH_REPETITIONS:-5}"
MIN_TIME="${BENCH_MIN_TIME:-0.2}"
CALLGRIND=1
WINE=1
BENCH_ARGS=()
for arg in "$@"; do
  case "$arg" in
    --quick) RUNS=1 REPETITIONS=1 ;;
    --no-callgrind) CALLGRIND=0 ;;
    --no-wine) WINE=0 ;;
    -h | --help)
      sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$ROOT/bench/run_bench.sh" >&2
      exit 2
      ;;
    *) BENCH_ARGS+=("$arg") ;;
  esac
done
if [[ $WINE -eq 1 ]] && ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  say "no mingw-w64 compiler: Init's parts under Wine are left out"
  WINE=0
fi
if [[ $WINE -eq 1 ]] && ! command -v wine >/dev/null; then
  say "no wine: Init's parts under Wine are left out"
  WINE=0
fi

# ---- What the build and the counts need --------------------------------------------------
PACKAGES=(cmake ninja-build g++ libgtest-dev libbenchmark-dev python3)
[[ $CALLGRIND -eq 1 ]] && PACKAGES+=(valgrind)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [[ ${#missing[@]} -gt 0 ]]; then
  say "installing missing packages: ${missing[*]}"
  sudo=()
  if [[ $EUID -ne 0 ]]; then
    command -v sudo >/dev/null || die "not root and no sudo: install ${missing[*]} first"
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q >&2 || die "apt-get update failed"
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null >&2 \
    || die "apt-get install failed for: ${missing[*]}"
fi

# ---- Build: the preset "bench" (Release, as shipped; -g adds symbols for profiles and
# changes no generated code) -----------------------------------------------------------------
say "configuring $BUILD (preset bench)"
mkdir -p "$BUILD"
if ! cmake --preset bench >"$BUILD/configure.log" 2>&1; then
  cat "$BUILD/configure.log" >&2
  die "configuring failed"
fi
say "building servicemgr_bench, servicemgr_count, servicemgr_heap and servicemgr_init_parts"
cmake --build --preset bench >&2 || die "build failed"

if [[ $WINE -eq 1 ]]; then
  say "configuring $WINDOWS_BUILD (preset bench-windows)"
  mkdir -p "$WINDOWS_BUILD"
  if ! cmake --preset bench-windows >"$WINDOWS_BUILD/configure.log" 2>&1; then
    cat "$WINDOWS_BUILD/configure.log" >&2
    die "configuring the Windows build failed"
  fi
  cmake --build --preset bench-windows >&2 || die "the Windows build failed"
fi

# ---- Run ------------------------------------------------------------------------------------
BIN="$BUILD/bin"
rm -f "$BUILD"/bench-*.json
RUN_FILES=()
for run in $(seq 1 "$RUNS"); do
  say "running the benchmarks, run $run of $RUNS ($REPETITIONS repetitions, interleaved, log output off)"
  TESSEL_LOG_FILE=none "$BIN/servicemgr_bench" \
    --benchmark_repetitions="$REPETITIONS" \
    --benchmark_enable_random_interleaving=true \
    --benchmark_display_aggregates_only=true \
    --benchmark_min_time="$MIN_TIME" \
    --benchmark_out="$BUILD/bench-$run.json" --benchmark_out_format=json \
    "${BENCH_ARGS[@]}" >&2 || die "the benchmarks failed"
  RUN_FILES+=("$BUILD/bench-$run.json")
done
ALL_RUNS="$(IFS=,; echo "${RUN_FILES[*]}")"

# The cases that log, once more with every line appended to a file, as a host's log is.
LOG_FILE="$BUILD/bench-log.txt"
rm -f "$LOG_FILE"
say "running the cases that log with log output to $LOG_FILE"
TESSEL_LOG_FILE="$LOG_FILE" "$BIN/servicemgr_bench" \
  --benchmark_filter='BM_Mgr_|BM_Cfg_InsertNarrow' \
  --benchmark_repetitions=3 \
  --benchmark_enable_random_interleaving=true \
  --benchmark_display_aggregates_only=true \
  --benchmark_min_time=0.05 \
  --benchmark_out="$BUILD/bench-logfile.json" --benchmark_out_format=json \
  >&2 || die "the benchmarks with log output to a file failed"
say "the log file grew to $(du -h "$LOG_FILE" | cut -f1); removed"
rm -f "$LOG_FILE"

# Heap kept after 1e5 sessions and after 1e5 trim cycles, ours and the floors, each in a
# process of its own.
say "measuring the heap kept after many sessions and trim cycles"
HEAP_FILE="$BUILD/heap_kept.txt"
for heap_case in ledger ledger_floor trim trim_floor; do
  TESSEL_LOG_FILE=none "$BIN/servicemgr_heap" "$heap_case" 100000 \
    || die "the heap measurement '$heap_case' failed"
done >"$HEAP_FILE"

COUNTS=()
if [[ $CALLGRIND -eq 1 ]]; then
  say "counting instructions with callgrind"
  bench/callgrind_counts.sh "$BIN" "$BUILD/callgrind_counts.txt" >&2 \
    || die "the callgrind counts failed"
  COUNTS=("--counts=$BUILD/callgrind_counts.txt")
fi

say "timing Init's parts"
{
  echo "Init's parts, native (elapsed time, least of 50; log output off):"
  echo
  TESSEL_LOG_FILE=none "$BIN/servicemgr_init_parts" 50
  if [[ $WINE -eq 1 ]]; then
    # The Wine prefix the Windows configurations share, made on first use by wine-run.sh.
    echo
    echo "Init's parts, Windows build under Wine (elapsed time, least of 20; log output off):"
    echo
    SERVICEMGR_WINE_PREFIX="$WINE_PREFIX" TESSEL_LOG_FILE=none \
      cmake/wine-run.sh "$WINDOWS_BUILD/bin/servicemgr_init_parts.exe" 20 | tr -d '\r' \
      || die "Init's parts under Wine failed"
    cmake/wine-prefix.sh stop "$WINE_PREFIX" >/dev/null 2>&1 || true
  fi
} >"$BUILD/init_parts.md"

# ---- Tables ---------------------------------------------------------------------------------
{
  model="$(lscpu 2>/dev/null | sed -n 's/^Model name:[[:space:]]*//p' | head -n1)"
  echo "Machine: $(nproc) cores, ${model:-unknown model}, $(date -u '+%Y-%m-%d %H:%M UTC')"
  python3 bench/ratio_table.py "$ALL_RUNS" "${COUNTS[@]}" "--heap=$HEAP_FILE" \
    "--log-file-run=$BUILD/bench-logfile.json" --metric=cpu
  echo
  cat "$BUILD/init_parts.md"
  echo
  echo "Elapsed time (on a busy machine it also holds waits for a processor; no counts):"
  echo
  python3 bench/ratio_table.py "$ALL_RUNS" --metric=wall --times-only
} | tee "$BUILD/ratio_table.md"
