#!/usr/bin/env bash
# The whole launcher as a Windows program on this Linux machine: cross-builds with MinGW-w64 and
# Qt for Windows the launcher with its window, the demo scanner and telv-capturas, installs them
# in the layout of an installed launcher folder, and runs under Wine, on an Xvfb display of its
# own, the window's Windows tests, the installers' tests (the release of this build installed,
# upgraded and removed) and telv-capturas, whose pictures land in build-windows/capturas/ (or
# $TELV_BUILD_WINDOWS/capturas).
#   scripts/windows_completo.sh              makes Qt for Windows first when the cache lacks it
#                                            (scripts/bibliotecas_windows.sh --qt: about 4 min on
#                                            15 cores, 25 min on two)
#   scripts/windows_completo.sh --si-hay-qt  does nothing when the cache lacks Qt (./test)
# Arguments after those, -DVARIABLE=VALOR, go to CMake's configuration.
# Build folder build-windows-completo/, or $TELV_BUILD_WINDOWS_COMPLETO; the Wine prefix inside
# it. Needs the packages of `scripts/dependencias.sh base windows`.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${TELV_BUILD_WINDOWS_COMPLETO:-$raiz/build-windows-completo}
capturas=${TELV_BUILD_WINDOWS:-$raiz/build-windows}/capturas
prefijo=$build/wine
instalado=$build/instalado

si_hay_qt=0
[ "${1:-}" != --si-hay-qt ] || { si_hay_qt=1; shift; }
for opcion in "$@"; do
    [[ $opcion == -D* ]] || { echo "uso: $0 [--si-hay-qt] [-DVARIABLE=VALOR...]" >&2; exit 2; }
done

fallo() { echo "windows_completo.sh: $*" >&2; exit 1; }
. "$raiz/scripts/fases.sh"

for orden in Xvfb wine wineserver; do
    command -v "$orden" >/dev/null ||
        fallo "falta la orden $orden; instale los paquetes con: scripts/dependencias.sh base windows"
done

if [ "$si_hay_qt" = 1 ]; then
    if ! qt=$("$raiz/scripts/bibliotecas_windows.sh" --qt --buscar 2>/dev/null | tail -n 1) ||
       [ ! -d "$qt" ]; then
        echo "Sin Qt para Windows en la caché: la ventana no se prueba bajo Wine" \
             "(scripts/windows_completo.sh lo prepara)."
        exit 0
    fi
else
    inicio=$(ahora_ms)
    qt=$("$raiz/scripts/bibliotecas_windows.sh" --qt | tail -n 1)
    [ -d "$qt" ] || fallo "bibliotecas_windows.sh --qt no dio una carpeta"
    anotar_fase "Qt para Windows" "$inicio" "$qt"
fi
bibliotecas=$("$raiz/scripts/bibliotecas_windows.sh" | tail -n 1)
[ -d "$bibliotecas" ] || fallo "bibliotecas_windows.sh no dio una carpeta"

# The installers' tests (tests/instalador) run the installed launcher against publications of
# their own: this build's launcher trusts a key made for them, once per build folder, whose
# private half stays in it. The window's own tests give their windows their keys.
claves=$build/clave-de-prueba
if [ ! -f "$claves/publica.txt" ]; then
    mkdir -p "$claves"
    (umask 077 && openssl genpkey -algorithm ed25519 -out "$claves/privada.pem")
    openssl pkey -in "$claves/privada.pem" -pubout -outform DER | tail -c 32 | base64 >"$claves/publica.txt.tmp"
    mv "$claves/publica.txt.tmp" "$claves/publica.txt"
fi

# Line tables only (-g1), and the tests' own code at -O1, as in scripts/prueba_windows.sh.
inicio=$(ahora_ms)
cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
      -DTELV_OPCIONES_CODIGO_DE_PRUEBAS=-O1 \
      -DCMAKE_TOOLCHAIN_FILE="$raiz/cmake/toolchain-mingw64.cmake" -DTELV_ALCANCE=completo \
      -DTELV_BIBLIOTECAS_WINDOWS="$bibliotecas" -DTELV_QT_WINDOWS="$qt" -DTELV_BENCH=OFF \
      -DTELV_CLAVE_PUBLICA="$(cat "$claves/publica.txt")" -DTELV_WERROR=ON "$@" >/dev/null
# What this script installs and runs; the engine's own Windows tests are prueba_windows.sh's.
cmake --build "$build" --parallel "${TELV_TRABAJOS:-$(nproc)}" --target zevuderudado escaner_demo \
      telv-capturas telv-publicar pruebas_recorrido_ventana_windows pruebas_tema_windows \
      zevuderudado_siguiente telv_motor_modulo_siguiente modulo_de_prueba ventanas
anotar_fase "Compilación para Windows con la ventana" "$inicio"

# The launcher folder as the install rules lay it out, and the tools in a folder of their own.
rm -rf "$instalado"
cmake --install "$build" --prefix "$instalado/launcher" >/dev/null
cmake --install "$build" --component herramientas --prefix "$instalado/herramientas" >/dev/null
for f in zevuderudado.exe telv_motor.dll Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Svg.dll Qt6Network.dll \
         libstdc++-6.dll platforms/qwindows.dll imageformats/qwebp.dll imageformats/qico.dll \
         imageformats/qsvg.dll iconengines/qsvgicon.dll styles/qwindowsvistastyle.dll \
         assets/telv.ico assets/emblema-animado-claro.webp; do
    [ -f "$instalado/launcher/$f" ] || fallo "la instalación no dejó $f en la carpeta del launcher"
done
for f in varuvavoduv.exe telv-capturas.exe Qt6Widgets.dll platforms/qwindows.dll assets/telv.ico; do
    [ -f "$instalado/herramientas/$f" ] || fallo "la instalación no dejó $f en herramientas/"
done
[ ! -e "$instalado/launcher/telv-capturas.exe" ] || fallo "telv-capturas quedó en la carpeta del launcher"

# Whatever way this ends: the Wine server and the display started here.
pid_xvfb=""
terminar() {
    WINEPREFIX=$prefijo timeout 60 wineserver -k 2>/dev/null || true
    if [ -n "$pid_xvfb" ]; then
        kill "$pid_xvfb" 2>/dev/null || true
        wait "$pid_xvfb" 2>/dev/null || true
    fi
    rm -rf "${tuberia:-}"
}
trap terminar EXIT

# An Xvfb of this run's own, as large as a common desktop at 96 dpi; -displayfd tells which
# display number it took. Every Wine program of this run draws there, the prefix's set-up
# included: the first program of a Wine session fixes the desktop's size for the session, and
# one without a display makes it 1024 × 768.
tuberia=$(mktemp -d)
mkfifo "$tuberia/pantalla"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -dpi 96 -nolisten tcp 3>"$tuberia/pantalla" \
    >"$build/xvfb.log" 2>&1 &
pid_xvfb=$!
read -r -t 30 numero <"$tuberia/pantalla" || fallo "Xvfb no arrancó (véase $build/xvfb.log)"
export TELV_PANTALLA_WINE=":$numero"

if [ ! -f "$prefijo/system.reg" ]; then
    inicio=$(ahora_ms)
    mkdir -p "$prefijo"
    TELV_LIMITE_WINE_S=300 "$raiz/scripts/en_wine.sh" "$prefijo" wineboot --init
    WINEPREFIX=$prefijo timeout 300 wineserver -w
    anotar_fase "Prefijo de Wine nuevo (ventana)" "$inicio"
fi
# A fresh prefix has none of the faces that the stylesheet names (Segoe UI Variable, Segoe UI,
# Inter, Noto Sans) nor Arial, which Windows always has: every text would fall back to a serif
# face. Debian's DejaVu Sans goes into the prefix's font folder,
# and Segoe UI and Arial name it, as they name a real face on Windows.
fuentes=/usr/share/fonts/truetype/dejavu
[ -f "$fuentes/DejaVuSans.ttf" ] ||
    fallo "falta DejaVu Sans ($fuentes); instálela con: scripts/dependencias.sh windows"
cp "$fuentes"/DejaVuSans.ttf "$fuentes"/DejaVuSans-Bold.ttf "$fuentes"/DejaVuSansMono.ttf \
   "$fuentes"/DejaVuSansMono-Bold.ttf "$prefijo/drive_c/windows/Fonts/"
cat >"$build/fuentes.reg" <<'REG'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\Fonts]
"DejaVu Sans (TrueType)"="DejaVuSans.ttf"
"DejaVu Sans Bold (TrueType)"="DejaVuSans-Bold.ttf"
"DejaVu Sans Mono (TrueType)"="DejaVuSansMono.ttf"
"DejaVu Sans Mono Bold (TrueType)"="DejaVuSansMono-Bold.ttf"

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Segoe UI"="DejaVu Sans"
"Arial"="DejaVu Sans"
"Consolas"="DejaVu Sans Mono"
"Courier New"="DejaVu Sans Mono"
REG
TELV_LIMITE_WINE_S=120 "$raiz/scripts/en_wine.sh" "$prefijo" regedit /S "Z:$build/fuentes.reg"

inicio=$(ahora_ms)
estado=0
ctest --test-dir "$build" --output-on-failure --timeout 900 -j "$(nproc)" -L ventana || estado=$?
anotar_fase "Pruebas de la ventana bajo Wine" "$inicio"

# The release of this build, its installers installed, upgraded and removed under Wine in
# prefixes of the tests' own, made from this one (tests/instalador).
inicio=$(ahora_ms)
ctest --test-dir "$build" --output-on-failure --timeout 1200 -L instalador || estado=$?
anotar_fase "Pruebas de los instaladores bajo Wine" "$inicio"

# telv-capturas from its installed folder, with nothing but what the install put beside it.
inicio=$(ahora_ms)
rm -rf "$capturas"
mkdir -p "$capturas"
if ! QT_QPA_PLATFORM=windows "$raiz/scripts/en_wine.sh" "$prefijo" \
        "$instalado/herramientas/telv-capturas.exe" --salida "Z:$capturas" --sin-portatil \
        >"$capturas/informe.txt" 2>&1; then
    cat "$capturas/informe.txt" >&2
    echo "telv-capturas encontró problemas bajo Wine" >&2
    estado=1
fi
anotar_fase "telv-capturas bajo Wine" "$inicio" "$(ls "$capturas"/*.png 2>/dev/null | wc -l) capturas en $capturas"

if ! WINEPREFIX=$prefijo timeout 30 wineserver -w; then
    echo "Wine sigue en marcha 30 s después de las pruebas de la ventana:" >&2
    "$raiz/scripts/procesos_sobrantes.sh" "$build" || true
    estado=1
fi
exit "$estado"
