#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly. The toolchain file names it as
# CMAKE_CROSSCOMPILING_EMULATOR, so CTest calls it with the program and its arguments.
#
# The Wine prefix is SERVICEMGR_WINE_PREFIX when set (the presets share build/wine-prefix
# between the Windows configurations), else <build>/wine-prefix, where <build> is
# SERVICEMGR_BUILD_DIR or the folder above the program's (<build>/bin/<program>.exe). It
# is set up, with a persistent wineserver, on first use (wine-prefix.sh); its log is
# <prefix>.log.
set -euo pipefail
if [[ $# -lt 1 ]]; then
  echo "usage: wine-run.sh PROGRAM.exe [ARGS...]" >&2
  exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [[ -n "${SERVICEMGR_WINE_PREFIX:-}" ]]; then
  prefix="$SERVICEMGR_WINE_PREFIX"
else
  build_dir="${SERVICEMGR_BUILD_DIR:-$(cd "$(dirname "$1")/.." && pwd)}"
  prefix="$build_dir/wine-prefix"
fi
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"

# One caller at a time sets up the prefix (CTest runs tests in parallel). The lock's file
# descriptor is closed for the setup itself, so the wineserver it starts does not keep
# the lock.
if ! (
  flock 9
  "$here/wine-prefix.sh" start "$prefix" 9>&- >>"$prefix.log" 2>&1
) 9>"$prefix.lock"; then
  echo "wine-run.sh: preparing the Wine prefix failed, see $prefix.log" >&2
  exit 1
fi

export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
