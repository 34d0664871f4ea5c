#!/usr/bin/env bash
# The Windows side on this Linux machine: cross-builds with MinGW-w64 the launcher without its
# window (platform layer, data locations, log, relay, the update engine and its tools) and runs
# its Windows tests under Wine, headless, with a Wine prefix inside the build folder. The
# engine's libraries (OpenSSL, libcurl, libzip) come from scripts/bibliotecas_windows.sh, which
# builds them once into the user's cache.
#   scripts/prueba_windows.sh [--nucleo] [OPCIÓN-DE-CMAKE...]
#     build folder build-windows/, or the one in $TELV_BUILD_WINDOWS; --nucleo builds only what
#     needs no third-party library (no engine); the other arguments go to CMake's configuration
# Needs the packages of `scripts/dependencias.sh base windows`.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${TELV_BUILD_WINDOWS:-$raiz/build-windows}
# The tests' prefix, and one for the tests that rewrite the machine's settings (tests/windows).
prefijos=("$build/wine" "$build/wine-ajustes")

alcance=motor
[ "${1:-}" != --nucleo ] || { alcance=nucleo; shift; }
for opcion in "$@"; do
    [[ $opcion == -D* ]] || { echo "uso: $0 [--nucleo] [-DVARIABLE=VALOR...]" >&2; exit 2; }
done
. "$raiz/scripts/fases.sh"

bibliotecas=()
if [ "$alcance" = motor ]; then
    inicio=$(ahora_ms)
    carpeta=$("$raiz/scripts/bibliotecas_windows.sh" | tail -n 1)
    [ -d "$carpeta" ] || { echo "prueba_windows.sh: bibliotecas_windows.sh no dio una carpeta" >&2; exit 1; }
    bibliotecas=(-DTELV_BIBLIOTECAS_WINDOWS="$carpeta")
    anotar_fase "Bibliotecas para Windows" "$inicio" "$carpeta"
fi

# Debugging information as line tables only (-g1), what a backtrace under Wine needs: full
# information makes the cross build take a third longer. The product's code at the release's -O2,
# the tests' own at -O1: that takes an eighth off the build's processor time, and -O0 would not,
# since MinGW's linker then takes longer over the tests' unmerged code than the compiler saves.
inicio=$(ahora_ms)
cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
      -DTELV_OPCIONES_CODIGO_DE_PRUEBAS=-O1 \
      -DCMAKE_TOOLCHAIN_FILE="$raiz/cmake/toolchain-mingw64.cmake" \
      -DTELV_ALCANCE="$alcance" "${bibliotecas[@]}" -DTELV_WERROR=ON "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
anotar_fase "Compilación para Windows" "$inicio"

# The Wine servers outlive the programs they run; stop them, and whatever a failed test left
# running, whatever way this script ends.
parar_wine() {
    for prefijo in "${prefijos[@]}"; do
        WINEPREFIX=$prefijo timeout 60 wineserver -k 2>/dev/null || true
    done
}
trap parar_wine EXIT

# A fresh prefix takes a while to create; each is made once here, before the tests run in
# parallel, rather than by whichever test comes first.
for prefijo in "${prefijos[@]}"; do
    if [ ! -f "$prefijo/system.reg" ]; then
        inicio=$(ahora_ms)
        mkdir -p "$prefijo"
        TELV_LIMITE_WINE_S=300 "$raiz/scripts/en_wine.sh" "$prefijo" wineboot --init
        WINEPREFIX=$prefijo timeout 300 wineserver -w
        anotar_fase "Prefijo de Wine nuevo ($(basename "$prefijo"))" "$inicio" "$prefijo"
    fi
done

# Under Wine a test spends much of its time waiting (on Wine's server, on processes, on the
# tests' servers): twice as many at once as there are processors keeps them busy (on two, the
# suite took 165 s rather than 213 s).
inicio=$(ahora_ms)
estado=0
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$((2 * $(nproc)))" || estado=$?
anotar_fase "Pruebas de Windows bajo Wine" "$inicio"

# Each test program holds its processes in a job object that ends them with it. Once the last
# program of the prefix is gone, Wine's own services and then its server end by themselves; a
# server still up after that serves a process that a test left running, which the kill on exit
# would otherwise hide.
for prefijo in "${prefijos[@]}"; do
    if ! WINEPREFIX=$prefijo timeout 30 wineserver -w; then
        echo "Wine sigue en marcha 30 s después de las pruebas de Windows ($prefijo):" >&2
        "$raiz/scripts/procesos_sobrantes.sh" "$build" || true
        estado=1
    fi
done
exit "$estado"
