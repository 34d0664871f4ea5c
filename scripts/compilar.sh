#!/usr/bin/env bash
# Configures and builds the development build described by the `linux` preset of
# CMakePresets.json in build/ (or the folder in $TELV_BUILD), passing any extra arguments to
# CMake's configuration.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${TELV_BUILD:-$raiz/build}
cmake -S "$raiz" --preset linux -B "$build" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
