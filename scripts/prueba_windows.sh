#!/usr/bin/env bash
# The Windows side on this Linux machine: cross-builds with MinGW-w64 the launcher without its
# window (platform layer, data locations, log, relay, the update engine and its tools) and runs
# its Windows tests under Wine, headless, with a Wine prefix inside the build folder. The
# engine's libraries (OpenSSL, libcurl, libzip) come from scripts/bibliotecas_windows.sh, which
# builds them once into the user's cache.
#   scripts/prueba_windows.sh            build folder build-windows/, or the one in $TELV_BUILD_WINDOWS
#   scripts/prueba_windows.sh --nucleo   only what needs no third-party library (no engine)
# Needs the packages of `scripts/dependencias.sh base windows`.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${TELV_BUILD_WINDOWS:-$raiz/build-windows}
# The tests' prefix, and one for the tests that rewrite the machine's settings (tests/windows).
prefijos=("$build/wine" "$build/wine-ajustes")

alcance=motor
case "${1:-}" in
    "") ;;
    --nucleo) alcance=nucleo ;;
    *) echo "uso: $0 [--nucleo]" >&2; exit 2 ;;
esac

segundos_desde() { echo "$(( $(date +%s%N) / 1000000 - $1 ))" | awk '{printf "%.1f", $1 / 1000}'; }
ahora_ms() { echo $(( $(date +%s%N) / 1000000 )); }

bibliotecas=()
if [ "$alcance" = motor ]; then
    inicio=$(ahora_ms)
    carpeta=$("$raiz/scripts/bibliotecas_windows.sh" | tail -n 1)
    [ -d "$carpeta" ] || { echo "prueba_windows.sh: bibliotecas_windows.sh no dio una carpeta" >&2; exit 1; }
    bibliotecas=(-DTELV_BIBLIOTECAS_WINDOWS="$carpeta")
    echo "Bibliotecas para Windows: $(segundos_desde "$inicio") s ($carpeta)"
fi

inicio=$(ahora_ms)
# -UTELV_SOLO_NUCLEO: a build folder of the time before TELV_ALCANCE still holds it.
cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_TOOLCHAIN_FILE="$raiz/cmake/toolchain-mingw64.cmake" -UTELV_SOLO_NUCLEO \
      -DTELV_ALCANCE="$alcance" "${bibliotecas[@]}" -DTELV_WERROR=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)"
echo "Compilación para Windows: $(segundos_desde "$inicio") s"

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
        echo "Prefijo de Wine nuevo ($prefijo): $(segundos_desde "$inicio") s"
    fi
done

inicio=$(ahora_ms)
estado=0
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$(nproc)" || estado=$?
echo "Pruebas de Windows bajo Wine: $(segundos_desde "$inicio") s"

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
