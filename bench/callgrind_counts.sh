#!/usr/bin/env bash
# Instructions per operation of the hot paths, ours against their baselines, counted by
# callgrind: repeatable on a busy machine, where times are not.
#
#   bench/callgrind_counts.sh BIN_DIR [OUT_FILE]
#
# BIN_DIR holds servicemgr_count (build/bench/bin). Each case runs in a process of its
# own; only bench_measured_loop (OPS operations after a warm-up; TRIM_OPS for the trim
# cycles) is counted, and the cycles (Init, a manager's life, the first GetService, the
# preload and their floors) count their bench_*_once function, the preload also its walk on a thread of its
# own. Prints
# "case instructions_per_op" lines, also written to OUT_FILE when given.
set -euo pipefail

BIN_DIR="${1:?usage: callgrind_counts.sh BIN_DIR [OUT_FILE]}"
OUT_FILE="${2:-}"
DRIVER="$BIN_DIR/servicemgr_count"
OPS="${BENCH_CALLGRIND_OPS:-20000}"
CYCLE_OPS="${BENCH_CALLGRIND_CYCLE_OPS:-3}"
TRIM_OPS="${BENCH_CALLGRIND_TRIM_OPS:-2000}"

if ! command -v valgrind >/dev/null; then
  echo "callgrind_counts.sh: valgrind is not installed" >&2
  exit 1
fi
[[ -x "$DRIVER" ]] || { echo "callgrind_counts.sh: $DRIVER not built" >&2; exit 1; }

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT

# total CASE OPS TOGGLE... : instructions counted inside the toggled functions.
total() {
  local name="$1" ops="$2"
  shift 2
  local toggles=() fn
  for fn in "$@"; do toggles+=("--toggle-collect=$fn"); done
  local out="$WORK/callgrind.$name.$ops"
  if ! TESSEL_LOG_FILE=none valgrind --tool=callgrind --collect-atstart=no "${toggles[@]}" \
      --callgrind-out-file="$out" "$DRIVER" "$name" "$ops" >"$WORK/$name.log" 2>&1; then
    cat "$WORK/$name.log" >&2
    echo "callgrind_counts.sh: case $name failed" >&2
    return 1
  fi
  # The "summary:" line (or "totals:" in older versions) holds the collected total.
  local sum
  sum="$(awk '/^(summary|totals):/ {print $2; exit}' "$out")"
  [[ -n "$sum" ]] || { echo "callgrind_counts.sh: no total for $name" >&2; return 1; }
  echo "$sum"
}

# Hot paths: only bench_measured_loop is counted, after the driver's warm-up.
per_op() {
  local name="$1" ops="$2" sum
  sum="$(total "$name" "$ops" bench_measured_loop)"
  awk -v t="$sum" -v n="$ops" -v c="$name" 'BEGIN { printf "%s %.1f\n", c, t / n }'
}

# Cycles: the driver's warm-up cycle calls the counted function too. Two runs, of 1 and
# 1+K cycles: the difference over K is one cycle, none of them the process's first.
per_cycle() {
  local name="$1"
  shift
  local one more
  one="$(total "$name" 1 "$@")"
  more="$(total "$name" "$((1 + CYCLE_OPS))" "$@")"
  awk -v a="$one" -v b="$more" -v k="$CYCLE_OPS" -v c="$name" \
    'BEGIN { printf "%s %.1f\n", c, (b - a) / k }'
}

{
  for name in getservice getservice_floor session session_floor session_shared \
      session_shared_floor session_fake session_fake_floor session_live_1 session_live_1_floor \
      session_live_1000 session_live_1000_floor session_live_100000 session_live_100000_floor \
      module_round_trip session_monitor_off monitor_pair cfg_narrow cfg_narrow_floor cfg_wide \
      cfg_wide_floor; do
    per_op "$name" "$OPS"
  done
  # A trim cycle walks all 99 shells twice: fewer of them give as steady a figure.
  for name in trim trim_floor; do per_op "$name" "$TRIM_OPS"; done
  per_cycle init bench_init_once
  per_cycle init_floor bench_init_floor_once
  per_cycle cycle bench_cycle_once
  per_cycle cycle_floor bench_cycle_floor_once
  per_cycle first_getservice bench_first_getservice_once
  per_cycle first_getservice_floor bench_first_request_floor_once
  per_cycle preload bench_preload_once 'service::ServiceMgr::PreloadServices()'
  per_cycle preload_rawloader bench_rawload_once
} | tee "${OUT_FILE:-/dev/null}"
