#!/usr/bin/env bash
# Prepares and stops the Wine prefix that Windows programs built here run in.
#
#   wine-prefix.sh start PREFIX   create the prefix PREFIX once (headless graphics driver)
#                                 and start a wineserver for it, unless one runs already
#                                 (exit code 3); with SERVICEMGR_WINE_KEEP_SERVER=1 the
#                                 server is persistent, else it ends a few seconds after
#                                 its last program
#   wine-prefix.sh stop PREFIX    stop that wineserver
#
# A persistent server makes each program start in a fraction of a second instead of
# booting Wine again.
set -euo pipefail

usage() { echo "usage: wine-prefix.sh start|stop PREFIX" >&2; exit 2; }
[[ $# -eq 2 ]] || usage
action="$1"
mkdir -p "$2"
WINEPREFIX="$(cd "$2" && pwd)"
export WINEPREFIX
export WINEDEBUG=-all
export WINEARCH=win64
# No installers for Mono and Gecko (nothing here needs them), no display.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

case "$action" in
  start)
    marker="${WINEPREFIX}/.servicemgr-ready"
    if [[ ! -f "$marker" ]]; then
      # A half-made prefix is made again; a folder that holds anything else is left alone.
      if [[ -n "$(ls -A "$WINEPREFIX")" && ! -f "$WINEPREFIX/system.reg" ]]; then
        echo "wine: $WINEPREFIX is neither empty nor a Wine prefix" >&2
        exit 1
      fi
      echo "wine: creating prefix ${WINEPREFIX}" >&2
      find "$WINEPREFIX" -mindepth 1 -delete
      timeout 600 wineboot -i >/dev/null 2>&1 || { echo "wine: wineboot -i failed" >&2; exit 1; }
      # The hidden window needs a graphics driver; the null driver works without a display.
      timeout 120 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f \
        >/dev/null 2>&1 \
        || { echo "wine: setting the null graphics driver failed" >&2; exit 1; }
      # Let the registry reach the disk before the prefix is called ready.
      timeout 120 wineserver -w || { echo "wine: the prefix did not settle" >&2; exit 1; }
      touch "$marker"
    fi
    # Exit code 2 of wineserver: a server for this prefix is running already.
    persistence=()
    [[ "${SERVICEMGR_WINE_KEEP_SERVER:-0}" == 1 ]] && persistence=(-p)
    rc=0
    wineserver "${persistence[@]}" </dev/null >/dev/null 2>&1 || rc=$?
    if [[ $rc -eq 2 ]]; then
      exit 3
    elif [[ $rc -ne 0 ]]; then
      echo "wine: starting the wineserver failed (exit code $rc)" >&2
      exit 1
    fi
    # Start Wine's own background processes now, detached from every pipe: started by
    # the first program instead, they would hold its caller's output pipe open (CTest
    # would wait for the test until its timeout).
    timeout 120 wine cmd /c exit 0 </dev/null >/dev/null 2>&1 \
      || { echo "wine: the prefix does not run programs" >&2; exit 1; }
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *) usage ;;
esac
