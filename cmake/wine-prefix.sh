#!/usr/bin/env bash
# Prepares and stops the Wine prefix that the Windows test programs run in.
#
#   wine-prefix.sh start BUILD_DIR   create BUILD_DIR/wine-prefix once (headless graphics
#                                    driver) and start a persistent wineserver for it,
#                                    unless one runs already
#   wine-prefix.sh stop BUILD_DIR    stop that wineserver
#
# A persistent server makes each test process start in a fraction of a second instead of
# booting Wine again.
set -euo pipefail

usage() { echo "usage: wine-prefix.sh start|stop BUILD_DIR" >&2; exit 2; }
[[ $# -eq 2 ]] || usage
action="$1"
build_dir="$(cd "$2" && pwd)"

export WINEPREFIX="${build_dir}/wine-prefix"
export WINEDEBUG=-all
export WINEARCH=win64
# No installers for Mono and Gecko (nothing here needs them), no display.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

case "$action" in
  start)
    marker="${WINEPREFIX}/.servicemgr-ready"
    if [[ ! -f "$marker" ]]; then
      echo "wine: creating prefix ${WINEPREFIX}" >&2
      rm -rf "$WINEPREFIX"
      mkdir -p "$WINEPREFIX"
      timeout 600 wineboot -i >/dev/null 2>&1 || { echo "wine: wineboot -i failed" >&2; exit 1; }
      # The hidden window needs a graphics driver; the null driver works without a display.
      timeout 120 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f \
        >/dev/null 2>&1 \
        || { echo "wine: setting the null graphics driver failed" >&2; exit 1; }
      # Let the registry reach the disk before the prefix is called ready.
      timeout 120 wineserver -w || { echo "wine: the prefix did not settle" >&2; exit 1; }
      touch "$marker"
    fi
    # Exit code 2: a server for this prefix is running already.
    rc=0
    wineserver -p </dev/null >/dev/null 2>&1 || rc=$?
    if [[ $rc -eq 0 ]]; then
      # Start Wine's own background processes now, detached from every pipe: started by
      # the first test program instead, they would hold CTest's output pipe open and
      # make that test wait until its timeout.
      timeout 120 wine cmd /c exit 0 </dev/null >/dev/null 2>&1 \
        || { echo "wine: the prefix does not run programs" >&2; exit 1; }
    elif [[ $rc -ne 2 ]]; then
      echo "wine: wineserver -p failed (exit code $rc)" >&2
      exit 1
    fi
    ;;
  stop)
    if [[ -d "$WINEPREFIX" ]]; then
      wineserver -k 2>/dev/null || true
    fi
    ;;
  *) usage ;;
esac
