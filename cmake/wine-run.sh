#!/usr/bin/env bash
# Runs a Windows program under Wine. The toolchain file names it as
# CMAKE_CROSSCOMPILING_EMULATOR, so CTest calls it with the program and its arguments.
#
#   wine-run.sh PROGRAM.exe [ARGS...]
#
# The Wine prefix is SERVICEMGR_WINE_PREFIX when set (the presets share build/wine-prefix
# between the Windows configurations), else <build>/wine-prefix when SERVICEMGR_BUILD_DIR
# names a build tree, else the per-user cache folder
# ${XDG_CACHE_HOME:-$HOME/.cache}/servicemgr/wine-prefix: never beside the program, which
# may sit in an install prefix or a source tree. It is set up on first use
# (wine-prefix.sh); its log is <prefix>.log.
#
# Wine's loader says why a program or library cannot be loaded (a DLL not found, an entry
# point missing): its module errors are shown, everything else of Wine's is not, unless
# WINEDEBUG says otherwise.
#
# A wineserver this run starts ends with it: the runner waits for it after the program.
# SERVICEMGR_WINE_KEEP_SERVER=1 keeps it running instead, so that the next programs start
# in a fraction of a second (dev.sh does so for a test run, and stops it at the end);
# `wine-prefix.sh stop PREFIX`, or `WINEPREFIX=PREFIX wineserver -k`, stops it.
set -euo pipefail
if [[ $# -lt 1 ]]; then
  echo "usage: wine-run.sh PROGRAM.exe [ARGS...]" >&2
  exit 2
fi
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
if [[ -n "${SERVICEMGR_WINE_PREFIX:-}" ]]; then
  prefix="$SERVICEMGR_WINE_PREFIX"
elif [[ -n "${SERVICEMGR_BUILD_DIR:-}" ]]; then
  prefix="$SERVICEMGR_BUILD_DIR/wine-prefix"
else
  prefix="${XDG_CACHE_HOME:-${HOME:?neither SERVICEMGR_WINE_PREFIX nor HOME is set}/.cache}/servicemgr/wine-prefix"
fi
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"

# One caller at a time sets up the prefix (CTest runs tests in parallel), whatever name it
# is reached by: the lock is taken on the prefix's physical path. The lock's file
# descriptor is closed for the setup itself, so the wineserver it starts does not keep
# the lock. Exit code 3 of the setup: a server for the prefix was running already.
started=1
(
  flock 9
  "$here/wine-prefix.sh" start "$prefix" 9>&- >>"$prefix.log" 2>&1
) 9>"$(cd "$prefix" && pwd -P).lock" || case $? in
  3) started=0 ;;
  *)
    echo "wine-run.sh: preparing the Wine prefix failed, see $prefix.log" >&2
    exit 1
    ;;
esac

export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all,err+module}"
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
status=0
wine "$@" || status=$?
if [[ $started -eq 1 && "${SERVICEMGR_WINE_KEEP_SERVER:-0}" != 1 ]]; then
  # The server ends a few seconds after its last program: the run ends with it.
  timeout 60 wineserver -w || true
fi
exit "$status"
