#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehavior-
# Sanitizer; LeakSanitizer checks every input) in build/fuzz and runs each for the given
# number of seconds, starting from the seed corpus in fuzz/corpus/<target>. New inputs go
# to build/fuzz/corpus/<target>, never into the committed seeds; a crash, leak or failed
# check leaves its input in build/fuzz/artifacts/<target>/.
#
#   fuzz/run_fuzz.sh [SECONDS-PER-TARGET]   (default 20)
#
# Prints one line per target with its executions and its outcome, then
# "fuzz: N passed, N failed"; exits non-zero when a target found anything or did not build.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_PER_TARGET="${1:-20}"
[[ "$SECONDS_PER_TARGET" =~ ^[0-9]+$ && "$SECONDS_PER_TARGET" -gt 0 ]] || {
  echo "usage: fuzz/run_fuzz.sh [SECONDS-PER-TARGET]" >&2
  exit 2
}
BUILD="$ROOT/build/fuzz"
TARGETS=(fuzz_cfg_store fuzz_record_walk fuzz_paths)
# Largest input per target: the paths target takes directories beyond the 1024-unit
# buffers; the others need no more than a few kilobytes.
declare -A MAX_LEN=([fuzz_cfg_store]=4096 [fuzz_record_walk]=2048 [fuzz_paths]=8192)

say() { printf 'run_fuzz.sh: %s\n' "$*" >&2; }

command -v clang++ >/dev/null || { say "clang++ is missing (Debian package clang)"; exit 1; }
resource_dir="$(clang++ -print-resource-dir)"
if ! ls "$resource_dir"/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1; then
  say "libFuzzer's runtime is missing (Debian package libclang-rt-14-dev for clang 14)"
  exit 1
fi

flags="-O1 -g -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
link_flags="-fsanitize=address,undefined"
mkdir -p "$BUILD"
if ! cmake -S "$ROOT" -B "$BUILD" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$link_flags" -DCMAKE_SHARED_LINKER_FLAGS="$link_flags" \
    -DCMAKE_MODULE_LINKER_FLAGS="$link_flags" \
    -DSERVICEMGR_BUILD_FUZZ=ON -DSERVICEMGR_BUILD_TESTS=OFF -DSERVICEMGR_BUILD_TOOLS=OFF \
    -DSERVICEMGR_BUILD_BENCH=OFF -DSERVICEMGR_KEEP_LIBRARIES_LOADED=ON \
    >"$BUILD/configure.log" 2>&1; then
  cat "$BUILD/configure.log" >&2
  say "configuring build/fuzz failed"
  echo "fuzz: 0 passed, ${#TARGETS[@]} failed"
  exit 1
fi
if ! cmake --build "$BUILD" --target "${TARGETS[@]}" >"$BUILD/build.log" 2>&1; then
  tail -n 60 "$BUILD/build.log" >&2
  say "building the fuzz targets failed"
  echo "fuzz: 0 passed, ${#TARGETS[@]} failed"
  exit 1
fi

# The targets run in an empty folder of their own: relative module directories that the
# fuzzer makes up find nothing there.
RUN_DIR="$BUILD/run"
mkdir -p "$RUN_DIR"
export TESSEL_LOG_FILE=none
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

passed=0
failed=0
for target in "${TARGETS[@]}"; do
  corpus="$BUILD/corpus/$target"
  artifacts="$BUILD/artifacts/$target"
  log="$BUILD/$target.log"
  mkdir -p "$corpus" "$artifacts"
  status=0
  (cd "$RUN_DIR" && "$BUILD/bin/$target" \
      -max_total_time="$SECONDS_PER_TARGET" -max_len="${MAX_LEN[$target]}" \
      -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" \
      "$corpus" "$ROOT/fuzz/corpus/$target") >"$log" 2>&1 || status=$?
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  [[ -n "$runs" ]] || runs="$(grep -o '#[0-9]\+' "$log" | tail -n 1 | tr -d '#')"
  [[ -n "$runs" ]] || runs=0
  if [[ $status -eq 0 ]]; then
    echo "$target: $runs executions in ${SECONDS_PER_TARGET} s, nothing found"
    passed=$((passed + 1))
  else
    found="$(grep -m 1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|check failed' "$log" || true)"
    echo "$target: $runs executions, FOUND: ${found:-exit status $status} (input in $artifacts, log $log)"
    grep -A 30 -m 1 -E 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|check failed' "$log" >&2 || tail -n 30 "$log" >&2
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
