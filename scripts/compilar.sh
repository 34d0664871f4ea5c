#!/usr/bin/env bash
# Configures and builds the project in build/ (or the folder in $TELV_BUILD), passing any extra
# arguments to CMake's configuration.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${TELV_BUILD:-$raiz/build}
cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS="-D_GLIBCXX_ASSERTIONS" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
