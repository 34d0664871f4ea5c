#!/usr/bin/env bash
# Runs a Windows program under Wine the way the tests need it, on a machine with no display
# and no network: nothing asks to install Mono or Gecko, no debug chatter, the prefix given,
# and a time limit on the run.
#   scripts/en_wine.sh PREFIJO PROGRAMA [ARGUMENTO...]
# TELV_LIMITE_WINE_S bounds one run (default 900 s). TELV_PANTALLA_WINE names the X display
# that the window's tests draw on (scripts/windows_completo.sh starts an Xvfb for it); without
# it the program has no display, whatever DISPLAY the caller has. wineserver stays up for the
# next run; scripts/prueba_windows.sh and scripts/windows_completo.sh shut it down at the end.
set -euo pipefail
[ $# -ge 2 ] || { echo "uso: $0 PREFIJO PROGRAMA [ARGUMENTO...]" >&2; exit 2; }
export WINEPREFIX=$1
shift
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ -n "${TELV_PANTALLA_WINE:-}" ]; then
    export DISPLAY=$TELV_PANTALLA_WINE
fi
exec timeout --kill-after=10 "${TELV_LIMITE_WINE_S:-900}" wine "$@"
