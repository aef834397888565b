#!/usr/bin/env bash
# Runs a copy of dev.sh in a folder of its own, where cmake and the package installer are
# stand-ins: nothing is installed, configured or built, whatever dev.sh does. The stand-in
# cmake lists the configurations "native" and "empty"; the workflow of "empty" writes a
# JUnit file with no test in it, as ctest does when a configuration has no tests.
#
#   dev_sh_test.sh DEV_SH WORK_DIR
set -uo pipefail
[[ $# -eq 2 ]] || { echo "usage: dev_sh_test.sh DEV_SH WORK_DIR" >&2; exit 2; }
dev_sh="$1" work="$2"
rm -rf "$work"
mkdir -p "$work/tree/cmake" "$work/stubs"
cp "$dev_sh" "$work/tree/dev.sh"
printf '#!/bin/sh\nexit 0\n' >"$work/tree/cmake/install-deps.sh"
cat >"$work/stubs/cmake" <<'STUB'
#!/bin/sh
echo "cmake $*" >>"$STUB_LOG"
case "$*" in
  "--workflow --list-presets") printf 'Available workflow presets:\n\n  "native"\n  "empty"\n' ;;
  "--workflow --preset empty")
    mkdir -p build/empty
    printf '<testsuite name="empty" tests="0" failures="0" skipped="0">\n</testsuite>\n' \
      >build/empty/test-results.xml ;;
  *) exit 0 ;;
esac
STUB
chmod +x "$work/tree/dev.sh" "$work/tree/cmake/install-deps.sh" "$work/stubs/cmake"
export PATH="$work/stubs:$PATH" STUB_LOG="$work/cmake.log"

failures=0
# Each case: a text its output must hold, and the arguments.
check() {
  local expected="$1"
  shift
  : >"$STUB_LOG"
  local output code=0
  output="$("$work/tree/dev.sh" "$@" 2>&1)" || code=$?
  if [[ $code -eq 0 ]]; then
    echo "FAIL: ./dev.sh $* exited 0; its output:"$'\n'"$output"
    failures=$((failures + 1))
  elif [[ "$output" != *"$expected"* ]]; then
    echo "FAIL: ./dev.sh $* exited $code without '$expected'; its output:"$'\n'"$output"
    failures=$((failures + 1))
  elif grep -q -- '--preset' "$STUB_LOG" && [[ "$*" == *bogus* ]]; then
    echo "FAIL: ./dev.sh $* went on to configure:"$'\n'"$(cat "$STUB_LOG")"
    failures=$((failures + 1))
  else
    echo "ok: ./dev.sh $* exits $code"
  fi
}
check "unknown configuration 'bogus'" test bogus
check "unknown configuration 'bogus'" test native bogus
check "unknown configuration 'bogus'" build bogus
check "unknown configuration 'bogus'" build native bogus
check "empty: 0 passed, 1 failed" test empty
exit $((failures > 0))
