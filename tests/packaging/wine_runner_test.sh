#!/usr/bin/env bash
# The Wine runner as a host team uses it, on a program whose DLL is missing (svcmgr-host.exe
# copied alone into a folder of its own):
#   - Wine's loader says which DLL it did not find, and the run fails;
#   - without SERVICEMGR_WINE_PREFIX the prefix lives in the per-user cache folder
#     (XDG_CACHE_HOME, else HOME/.cache), never beside the program.
# The cache folders are made here, and their servicemgr/wine-prefix is a link to the prefix
# the other tests use (made by the runner if it is not there yet), so that no second
# prefix is set up.
#
#   wine_runner_test.sh RUNNER PROGRAM.exe WORK_DIR
set -uo pipefail
[[ $# -eq 3 ]] || { echo "usage: wine_runner_test.sh RUNNER PROGRAM.exe WORK_DIR" >&2; exit 2; }
runner="$1" program="$2" work="$3"
shared_prefix="${SERVICEMGR_WINE_PREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/servicemgr/wine-prefix}"
mkdir -p "$shared_prefix"
rm -rf "$work"
mkdir -p "$work/app/bin" "$work/xdg/servicemgr" "$work/home/.cache/servicemgr"
cp "$program" "$work/app/bin/"
ln -s "$(cd "$shared_prefix" && pwd)" "$work/xdg/servicemgr/wine-prefix"
ln -s "$(cd "$shared_prefix" && pwd)" "$work/home/.cache/servicemgr/wine-prefix"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Each case: the cache folder the runner must use, then the environment it runs with.
check() {
  local cache="$1"
  shift
  local output code=0
  output="$(cd "$work/app" && env -u SERVICEMGR_WINE_PREFIX -u SERVICEMGR_BUILD_DIR -u WINEDEBUG \
    -u XDG_CACHE_HOME "$@" "$runner" "bin/$(basename "$program")" --version 2>&1)" || code=$?
  if [[ $code -eq 0 ]]; then
    fail "[$*] the program ran without its DLL"
  fi
  if ! grep -q "err:module:import_dll.*servicemgr\.dll" <<<"$output"; then
    fail "[$*] the loader's message about servicemgr.dll is not shown (exit code $code):"$'\n'"$output"
  fi
  if [[ ! -f "$cache/servicemgr/wine-prefix.log" ]]; then
    fail "[$*] the prefix is not $cache/servicemgr/wine-prefix (no log beside it)"
  fi
  local stray
  stray="$(find "$work/app" -mindepth 1 ! -path "$work/app/bin" ! -path "$work/app/bin/*")"
  if [[ -n "$stray" ]]; then
    fail "[$*] the runner made files beside the program:"$'\n'"$stray"
  fi
  echo "checked: $* (exit code $code)"
}
check "$work/xdg" XDG_CACHE_HOME="$work/xdg" HOME="$work/home"
check "$work/home/.cache" HOME="$work/home"
exit $((failures > 0))
