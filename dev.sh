#!/usr/bin/env bash
# The project's one entry point for building and testing.
#
#   ./dev.sh test [PRESET]    install what is missing, build and run every test suite, in
#                             all four configurations or in the one named; prints one
#                             summary line per configuration and, last, the totals
#   ./dev.sh build [PRESET]   build all four configurations, or the one named
#   ./dev.sh demo [--windows] [DIR]
#                             build and run the host tool svcmgr-host on the example
#                             modules (or those in DIR), natively or under Wine
#   ./dev.sh bench [ARGS]     optimised build; benchmarks against their baselines, with
#                             callgrind instruction counts and a table of ratios
#   ./dev.sh fuzz [SECONDS]   build the fuzz targets (clang, libFuzzer) in build/fuzz and
#                             run each for SECONDS (default 120); a full `test` run ends
#                             with each target for DEV_FUZZ_SECONDS (default 20)
#
# Configurations (CMakePresets.json; binary folders build/<preset>):
#   native    Linux, g++
#   asan      Linux, clang with AddressSanitizer and UndefinedBehaviorSanitizer
#   tsan      Linux, g++ with ThreadSanitizer
#   windows   Windows x64 cross-build with mingw-w64, tests run under Wine
#
# Environment: DEV_JOBS sets how many tests run at once (default: the number of cores).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"

ALL_PRESETS=(native asan tsan windows)
JOBS="${DEV_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# Debian packages the build and the tests need.
PACKAGES=(cmake ninja-build g++ clang libgtest-dev googletest mingw-w64
  g++-mingw-w64-x86-64-posix wine wine64 libcli11-dev libclang-rt-14-dev libbenchmark-dev)

say() { printf 'dev.sh: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }

usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}" >&2
  exit 2
}

check_preset() {
  local p
  for p in "${ALL_PRESETS[@]}"; do [[ "$p" == "$1" ]] && return 0; done
  die "unknown configuration '$1' (one of: ${ALL_PRESETS[*]})"
}

# ---------------------------------------------------------------------------- packages

ensure_packages() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0

  say "installing missing packages: ${missing[*]}"
  local sudo=()
  if [[ $EUID -ne 0 ]]; then
    command -v sudo >/dev/null || die "not root and no sudo: install ${missing[*]} first"
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q || die "apt-get update failed"
  "${sudo[@]}" apt-get install -y -q "${missing[@]}" </dev/null \
    || die "apt-get install failed for: ${missing[*]}"
}

# ---------------------------------------------------------------------------- building

# Configures (when needed) and builds one preset; returns non-zero on failure.
build_preset() {
  local preset="$1"
  say "building '$preset' in build/$preset"
  mkdir -p "build/$preset"
  local log="build/$preset/configure.log"
  if ! cmake --preset "$preset" >"$log" 2>&1; then
    cat "$log" >&2
    say "configuring '$preset' failed"
    return 1
  fi
  local start=$SECONDS
  if ! cmake --build --preset "$preset"; then
    say "building '$preset' failed"
    return 1
  fi
  if [[ "$preset" == windows ]]; then
    check_windows_imports || return 1
  fi
  say "built '$preset' in $((SECONDS - start)) s"
}

# Every Windows program and library must run without the compiler's runtime DLLs beside
# it: libgcc, libstdc++ and winpthread are linked in statically.
check_windows_imports() {
  local file bad=()
  while IFS= read -r -d '' file; do
    if x86_64-w64-mingw32-objdump -p "$file" | grep -q -i -E \
        'DLL Name: *(libgcc|libstdc\+\+|libwinpthread)'; then
      bad+=("$file")
    fi
  done < <(find build/windows/bin -type f \( -name '*.exe' -o -name '*.dll' \) -print0)
  if [[ ${#bad[@]} -gt 0 ]]; then
    say "these import a compiler runtime DLL: ${bad[*]}"
    return 1
  fi
}

# ------------------------------------------------------------------------------- Wine

WINE_STARTED=0
WINE_PREP_PID=""

# Creates the prefix in build/windows once, and starts a persistent wineserver. Its output
# goes to a log file: Wine's background processes must not hold our standard output open.
wine_start() {
  mkdir -p build/windows
  local log="build/windows/wine-prefix.log"
  WINE_STARTED=1
  if ! "$ROOT/cmake/wine-prefix.sh" start build/windows >>"$log" 2>&1 </dev/null; then
    cat "$log" >&2
    say "preparing the Wine prefix failed"
    return 1
  fi
}

# Prepares the prefix in the background while the other configurations build.
wine_start_background() {
  wine_start >/dev/null 2>&1 &
  WINE_PREP_PID=$!
  WINE_STARTED=1
}

# Waits for wine_start_background, or prepares the prefix now.
wine_ready() {
  if [[ -n "$WINE_PREP_PID" ]]; then
    local pid="$WINE_PREP_PID"
    WINE_PREP_PID=""
    if ! wait "$pid"; then
      cat build/windows/wine-prefix.log >&2 || true
      say "preparing the Wine prefix failed"
      return 1
    fi
  else
    wine_start
  fi
}

wine_stop() {
  if [[ -n "$WINE_PREP_PID" ]]; then
    wait "$WINE_PREP_PID" 2>/dev/null || true
    WINE_PREP_PID=""
  fi
  if [[ $WINE_STARTED -eq 1 ]]; then
    WINE_STARTED=0
    "$ROOT/cmake/wine-prefix.sh" stop build/windows >/dev/null 2>&1 </dev/null || true
  fi
}

# ------------------------------------------------------------------------------- tests

# Results of the configurations run, in order: "preset passed failed skipped note".
RESULTS=()

# Sums GoogleTest XML reports; prints "passed failed skipped" (test cases). Each report
# has one <testsuite ...> element per test suite, with the counts as attributes.
count_reports() {
  [[ $# -gt 0 ]] || { echo "0 0 0"; return 0; }
  awk '
    function attr(name,   m) {
      if (match($0, " " name "=\"[0-9]+\"")) {
        m = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", m); return m + 0
      }
      return 0
    }
    /<testsuite / {
      tests += attr("tests"); failed += attr("failures") + attr("errors")
      skipped += attr("skipped") + attr("disabled")
    }
    END { printf "%d %d %d\n", tests - failed - skipped, failed, skipped }
  ' "$@"
}

# Runs the test suites of one built preset and records its line in RESULTS.
test_preset() {
  local preset="$1"
  local bindir="build/$preset"
  local reports="$ROOT/$bindir/test-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  rm -f "$bindir/Testing/Temporary/LastTestsFailed.log"

  local runner=()
  if [[ "$preset" == tsan ]]; then
    # ThreadSanitizer's memory layout needs at most 28 bits of mmap randomisation; turn
    # address randomisation off for the test programs on kernels that use more.
    local bits
    bits="$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)"
    if [[ "$bits" -gt 28 ]]; then
      runner=(setarch "$(uname -m)" -R)
    fi
  fi
  if [[ "$preset" == windows ]]; then
    wine_ready || { RESULTS+=("$preset 0 1 0 Wine-prefix-failed"); return 0; }
  fi

  # GoogleTest takes a path without a drive letter as relative; under Wine, drive Z: is /.
  local report_path="$reports/"
  [[ "$preset" == windows ]] && report_path="Z:$reports/"

  say "testing '$preset'"
  local status=0
  GTEST_OUTPUT="xml:$report_path" "${runner[@]}" \
    ctest --preset "$preset" --parallel "$JOBS" || status=$?

  local passed failed skipped reports_found
  reports_found=("$reports"/*.xml)
  [[ -e "${reports_found[0]}" ]] || reports_found=()
  read -r passed failed skipped < <(count_reports "${reports_found[@]}")
  # A test program that failed without a failing test case in its report (it crashed, hit
  # its timeout, or a sanitizer stopped it at exit) counts as one failure more.
  local extra=0 line name failures_in_report
  if [[ $status -ne 0 && -f "$bindir/Testing/Temporary/LastTestsFailed.log" ]]; then
    while IFS= read -r line; do
      name="${line#*:}"
      [[ -n "$name" ]] || continue
      failures_in_report=0
      if [[ -f "$reports/$name.xml" ]]; then
        read -r _ failures_in_report _ < <(count_reports "$reports/$name.xml")
      fi
      if [[ $failures_in_report -eq 0 ]]; then
        say "$preset: $name failed outside its test cases (crash, timeout or sanitizer report)"
        extra=$((extra + 1))
      fi
    done <"$bindir/Testing/Temporary/LastTestsFailed.log"
  fi
  if [[ $status -ne 0 && $failed -eq 0 && $extra -eq 0 ]]; then
    extra=1  # ctest failed for a reason of its own (for instance: no tests found)
  fi
  RESULTS+=("$preset $passed $((failed + extra)) $skipped -")
}

# Runs fuzz/run_fuzz.sh and records its line in RESULTS: one pass or failure per fuzz target.
run_fuzz() {
  local seconds="$1" output status=0 passed=0 failed=1
  say "fuzzing, $seconds s per target"
  output="$("$ROOT/fuzz/run_fuzz.sh" "$seconds")" || status=$?
  printf '%s\n' "$output" >&2
  if [[ "$output" =~ fuzz:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed ]]; then
    passed="${BASH_REMATCH[1]}"
    failed="${BASH_REMATCH[2]}"
  fi
  [[ $status -ne 0 && $failed -eq 0 ]] && failed=1
  RESULTS+=("fuzz $passed $failed 0 -")
}

cmd_fuzz() {
  [[ $# -le 1 ]] || die "usage: ./dev.sh fuzz [SECONDS]"
  ensure_packages
  mkdir -p build
  run_fuzz "${1:-120}"
  print_summary
}

print_summary() {
  local total_passed=0 total_failed=0 entry preset passed failed skipped note
  echo
  for entry in "${RESULTS[@]}"; do
    read -r preset passed failed skipped note <<<"$entry"
    local extra=""
    [[ $skipped -gt 0 ]] && extra=" ($skipped skipped)"
    [[ "$note" != "-" ]] && extra="$extra (${note//-/ })"
    echo "$preset: $passed passed, $failed failed$extra"
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
  done
  echo "$total_passed passed, $total_failed failed"
  [[ $total_failed -eq 0 ]]
}

# ---------------------------------------------------------------------------- commands

cmd_build() {
  local presets=("$@") p failed=()
  [[ ${#presets[@]} -gt 0 ]] || presets=("${ALL_PRESETS[@]}")
  for p in "${presets[@]}"; do check_preset "$p"; done
  ensure_packages
  mkdir -p build
  for p in "${presets[@]}"; do
    build_preset "$p" || failed+=("$p")
  done
  [[ ${#failed[@]} -eq 0 ]] || die "build failed: ${failed[*]}"
  say "built: ${presets[*]}"
}

cmd_test() {
  local presets=("$@") p
  [[ ${#presets[@]} -gt 0 ]] || presets=("${ALL_PRESETS[@]}")
  for p in "${presets[@]}"; do check_preset "$p"; done
  ensure_packages
  mkdir -p build
  trap wine_stop EXIT
  local start=$SECONDS
  for p in "${presets[@]}"; do
    [[ "$p" == windows ]] && wine_start_background
  done
  for p in "${presets[@]}"; do
    if build_preset "$p"; then
      test_preset "$p"
    else
      RESULTS+=("$p 0 1 0 build-failed")
    fi
  done
  # A full run ends with a short fixed-time run of every fuzz target.
  [[ $# -eq 0 ]] && run_fuzz "${DEV_FUZZ_SECONDS:-20}"
  wine_stop
  say "wall time: $((SECONDS - start)) s"
  print_summary
}

cmd_demo() {
  local windows=0 dir=""
  while [[ $# -gt 0 ]]; do
    case "$1" in
      --windows) windows=1 ;;
      -*) die "usage: ./dev.sh demo [--windows] [MODULE_DIR]" ;;
      *) [[ -z "$dir" ]] || die "usage: ./dev.sh demo [--windows] [MODULE_DIR]"; dir="$1" ;;
    esac
    shift
  done
  ensure_packages
  mkdir -p build
  # A host's road: settings, Init with the example modules, three services with two
  # sessions each, then the tear-down; the manager's log is shown as it happens.
  local args=(--cfg DecoderThreads=4 --get PlaybackServiceGuid --get DecoderServiceGuid4
    --get GpuServiceGuid2 --sessions 2)
  [[ -n "$dir" ]] && args+=(--modules "$dir")
  if [[ $windows -eq 1 ]]; then
    build_preset windows || die "build failed: windows"
    trap 'cmake/wine-prefix.sh stop build/windows >/dev/null 2>&1 || true' EXIT
    say "running build/windows/bin/svcmgr-host.exe ${args[*]} under Wine"
    cmake/wine-run.sh build/windows/bin/svcmgr-host.exe "${args[@]}"
  else
    build_preset native || die "build failed: native"
    say "running build/native/bin/svcmgr-host ${args[*]}"
    exec build/native/bin/svcmgr-host "${args[@]}"
  fi
}

main() {
  [[ $# -ge 1 ]] || usage
  local command="$1"
  shift
  case "$command" in
    test) cmd_test "$@" ;;
    build) cmd_build "$@" ;;
    demo) cmd_demo "$@" ;;
    bench) exec "$ROOT/bench/run_bench.sh" "$@" ;;
    fuzz) cmd_fuzz "$@" ;;
    help | -h | --help) usage ;;
    *) say "unknown command '$command'"; usage ;;
  esac
}

main "$@"
