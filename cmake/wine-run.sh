#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly, in the build tree's own prefix
# (<build>/wine-prefix). CMake uses it as CMAKE_CROSSCOMPILING_EMULATOR, so CTest calls it
# with the program and its arguments. The build tree is found from the program's path
# (<build>/bin/<program>.exe) unless SERVICEMGR_BUILD_DIR names it. The prefix and a
# persistent wineserver are set up on first use (cmake/wine-prefix.sh).
set -euo pipefail
if [[ $# -lt 1 ]]; then
  echo "usage: wine-run.sh PROGRAM.exe [ARGS...]" >&2
  exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build_dir="${SERVICEMGR_BUILD_DIR:-$(cd "$(dirname "$1")/.." && pwd)}"

# One caller at a time sets up the prefix (CTest runs tests in parallel). The lock's file
# descriptor is closed for the setup itself, so the wineserver it starts does not keep
# the lock.
if ! (
  flock 9
  "$here/wine-prefix.sh" start "$build_dir" 9>&- >>"$build_dir/wine-prefix.log" 2>&1
) 9>"$build_dir/wine-prefix.lock"; then
  echo "wine-run.sh: preparing the Wine prefix failed, see $build_dir/wine-prefix.log" >&2
  exit 1
fi

export WINEPREFIX="$build_dir/wine-prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
