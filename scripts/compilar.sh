#!/usr/bin/env bash
# Configures and builds the development build described by the `linux` preset of
# CMakePresets.json in build/ (or the folder in $TELV_BUILD), passing any extra arguments to
# CMake's configuration. $TELV_OBJETIVOS, when set, names the targets to build (with what they
# need) instead of the whole build: `telv_pruebas` is every test program with the programs its
# tests start.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${TELV_BUILD:-$raiz/build}
objetivos=()
# shellcheck disable=SC2206 # a list of target names, split on blanks
[ -z "${TELV_OBJETIVOS:-}" ] || objetivos=(--target ${TELV_OBJETIVOS})
cmake -S "$raiz" --preset linux -B "$build" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)" "${objetivos[@]}"
