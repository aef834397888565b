#!/usr/bin/env bash
# The project's entry point: a short dispatcher over the CMake presets (CMakePresets.json).
#
#   ./dev.sh demo [--windows] [DIR]   build the manager, svcmgr-host and the example modules
#                                     (presets demo, demo-windows) and run svcmgr-host on the
#                                     example modules (or those in DIR), natively or under Wine
#   ./dev.sh test [CONFIG...]         install what is missing, then run the workflow
#                                     (configure, build, test) of every configuration, or of
#                                     those named; one summary line each, then the totals
#   ./dev.sh build [CONFIG...]        configure and build every configuration, or those named
#   ./dev.sh bench [ARGS...]          the benchmarks against their baselines (bench/run_bench.sh)
#   ./dev.sh fuzz [SECONDS]           the fuzz targets, SECONDS each (default 120)
#   ./dev.sh format                   format every C and C++ file as .clang-format asks
#   ./dev.sh tidy [CONFIG]            the checks of .clang-tidy on a configuration's files
#                                     (default native)
#   ./dev.sh deps SET...              install the Debian packages of SET (cmake/install-deps.sh)
#
# Configurations are the workflow presets: native, native-release (g++), asan (clang,
# AddressSanitizer + UndefinedBehaviorSanitizer), tsan (g++, ThreadSanitizer), windows,
# windows-release (mingw-w64, tests under Wine) and fuzz (libFuzzer, 20 s per target in a
# full run). Binary folders: build/<preset>; the Windows configurations share the Wine
# prefix build/wine-prefix.
#
# Environment: DEV_JOBS (tests run at once; default: the number of cores),
# SERVICEMGR_FUZZ_SECONDS (seconds per fuzz target).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$ROOT"
export CTEST_PARALLEL_LEVEL="${DEV_JOBS:-$(nproc 2>/dev/null || echo 2)}"
WINE_PREFIX="$ROOT/build/wine-prefix"

say() { printf 'dev.sh: %s\n' "$*" >&2; }
die() { say "error: $*"; exit 1; }
usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}" >&2; exit 2; }

deps() { "$ROOT/cmake/install-deps.sh" "$@"; }

configurations() { cmake --workflow --list-presets | sed -n 's/^ *"\(.*\)".*/\1/p'; }

# CONFIGS: the configurations named (checked), or all of them. It runs in the calling
# shell, not in a command or process substitution, so that its die ends dev.sh.
CONFIGS=()
choose() {
  local all
  mapfile -t all < <(configurations)
  [[ ${#all[@]} -gt 0 ]] || die "no configurations: 'cmake --workflow --list-presets' listed none"
  if [[ $# -eq 0 ]]; then
    CONFIGS=("${all[@]}")
    return
  fi
  local c
  for c in "$@"; do
    [[ " ${all[*]} " == *" $c "* ]] || die "unknown configuration '$c' (one of: ${all[*]})"
  done
  CONFIGS=("$@")
}

# Package sets for configurations: the Windows ones need the cross tools and Wine.
deps_for() {
  local sets=(test) c
  for c in "$@"; do [[ "$c" == windows* ]] && sets+=(windows) && break; done
  deps "${sets[@]}"
}

# Wine: the prefix is made (once) in the background while other configurations build;
# its wineserver, kept running for the whole run (SERVICEMGR_WINE_KEEP_SERVER), is stopped
# at the end.
wine_prepare() {
  mkdir -p build
  SERVICEMGR_WINE_PREFIX="$WINE_PREFIX" "$ROOT/cmake/wine-run.sh" cmd /c exit 0 \
    </dev/null >/dev/null 2>&1 &
}
wine_stop() { wait; "$ROOT/cmake/wine-prefix.sh" stop "$WINE_PREFIX" >/dev/null 2>&1 || true; }

# ThreadSanitizer needs at most 28 bits of address randomisation: on kernels that use
# more, the tsan configuration runs without randomisation.
runner_for() {
  if [[ "$1" == tsan && "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]]; then
    echo "setarch -R"
  fi
}

# "passed failed skipped" of a configuration's last test run, from the attributes of the
# <testsuite> element of CTest's JUnit file.
results_of() {
  local file="build/$1/test-results.xml" element
  [[ -f "$file" ]] || { echo "0 1 0"; return; }
  element="$(sed -n '/<testsuite/,/>/p' "$file" | tr '\n\t' '  ')"
  count() { sed -n "s/.*[[:space:]]$1=\"\([0-9]*\)\".*/\1/p" <<<"$element"; }
  local tests failures skipped
  tests="$(count tests)" failures="$(count failures)" skipped="$(count skipped)"
  echo "$((${tests:-0} - ${failures:-0} - ${skipped:-0})) ${failures:-1} ${skipped:-0}"
}

cmd_test() {
  local c start=$SECONDS status passed failed skipped note summary=()
  local total_passed=0 total_failed=0
  choose "$@"
  deps_for "${CONFIGS[@]}"
  if [[ " ${CONFIGS[*]} " == *" windows"* ]]; then
    # One wineserver serves every Windows test program of the run; wine_stop ends it.
    export SERVICEMGR_WINE_KEEP_SERVER=1
    wine_prepare
    trap wine_stop EXIT
  fi
  for c in "${CONFIGS[@]}"; do
    say "configuration '$c': configure, build, test"
    rm -f "build/$c/test-results.xml"
    status=0
    # shellcheck disable=SC2046  # the runner is words or nothing
    $(runner_for "$c") cmake --workflow --preset "$c" || status=$?
    read -r passed failed skipped < <(results_of "$c")
    # A failed configure or build, or a test step that failed without a failed test.
    [[ $status -ne 0 && $failed -eq 0 ]] && failed=1
    # A configuration that ran no test proves nothing: it fails.
    [[ $passed -eq 0 && $failed -eq 0 ]] && failed=1
    note=""
    if [[ $skipped -gt 0 ]]; then note=" ($skipped skipped)"; fi
    summary+=("$c: $passed passed, $failed failed$note")
    total_passed=$((total_passed + passed))
    total_failed=$((total_failed + failed))
  done
  say "wall time: $((SECONDS - start)) s"
  echo
  printf '%s\n' "${summary[@]}"
  echo "$total_passed passed, $total_failed failed"
  [[ $total_failed -eq 0 ]]
}

cmd_build() {
  local c
  choose "$@"
  deps_for "${CONFIGS[@]}"
  for c in "${CONFIGS[@]}"; do
    cmake --preset "$c" >/dev/null && cmake --build --preset "$c" || die "building '$c' failed"
  done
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
  local preset=demo sets=(demo)
  [[ $windows -eq 1 ]] && preset=demo-windows && sets+=(windows)
  deps "${sets[@]}"
  mkdir -p "build/$preset"
  cmake --preset "$preset" >"build/$preset/configure.log" 2>&1 \
    || { cat "build/$preset/configure.log" >&2; die "configuring '$preset' failed"; }
  cmake --build --preset "$preset" || die "building '$preset' failed"
  # A host's road: settings, Init with the example modules, three services with two
  # sessions each, then the tear-down; the manager's log is shown as it happens.
  local args=(--cfg DecoderThreads=4 --get PlaybackServiceGuid --get DecoderServiceGuid4
    --get GpuServiceGuid2 --sessions 2)
  [[ -n "$dir" ]] && args+=(--modules "$dir")
  if [[ $windows -eq 1 ]]; then
    trap wine_stop EXIT
    say "running build/$preset/bin/svcmgr-host.exe ${args[*]} under Wine"
    SERVICEMGR_WINE_PREFIX="$WINE_PREFIX" cmake/wine-run.sh "build/$preset/bin/svcmgr-host.exe" "${args[@]}"
  else
    say "running build/$preset/bin/svcmgr-host ${args[*]}"
    exec "build/$preset/bin/svcmgr-host" "${args[@]}"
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
    bench) deps bench && exec "$ROOT/bench/run_bench.sh" "$@" ;;
    fuzz)
      [[ $# -le 1 ]] || die "usage: ./dev.sh fuzz [SECONDS]"
      export SERVICEMGR_FUZZ_SECONDS="${1:-120}"
      cmd_test fuzz ;;
    format)
      deps test
      cmake -DSOURCE_DIR="$ROOT" -DCLANG_FORMAT=clang-format -DGIT=git -DFIX=ON \
        -P "$ROOT/cmake/format_check.cmake" ;;
    tidy)
      deps tidy
      cmake --preset "${1:-native}" >/dev/null || die "configuring '${1:-native}' failed"
      run-clang-tidy -p "build/${1:-native}" -quiet "$ROOT/(service|sdk|tools|tests|hostlibs|modules)/" ;;
    deps) deps "$@" ;;
    help | -h | --help) usage ;;
    *) say "unknown command '$command'"; usage ;;
  esac
}

main "$@"
