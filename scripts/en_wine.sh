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
# The first program of a Wine session starts Wine's own services (services.exe, explorer.exe,
# winedevice.exe…), which inherit its standard output and error and stay until the session's
# last program ends: with tests running side by side that can be minutes later, and whoever
# reads that output (CTest) waits for them all that time, the test's slot held idle. The program
# writes into files of this run's own instead, copied out once it has ended.
salida=$(mktemp "${TMPDIR:-/tmp}/en_wine.XXXXXX")
errores=$(mktemp "${TMPDIR:-/tmp}/en_wine.XXXXXX")
trap 'rm -f "$salida" "$errores"' EXIT
estado=0
timeout --kill-after=10 "${TELV_LIMITE_WINE_S:-900}" wine "$@" >"$salida" 2>"$errores" || estado=$?
cat "$salida"
cat "$errores" >&2
exit "$estado"
