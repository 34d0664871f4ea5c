#!/usr/bin/env bash
# The Windows release of the launcher, in one command, on this Linux machine: the build that the
# tests run under Wine (MinGW-w64, with the libraries and Qt of scripts/bibliotecas_windows.sh),
# made in Release, and everything a publisher ships from it (scripts/empaquetar_windows.sh).
# `scripts/publicar_windows.sh --help` says how.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
build=${TELV_BUILD_WINDOWS_PUBLICACION:-$raiz/build-windows-publicacion}

ayuda() {
    cat <<'AYUDA'
Uso: scripts/publicar_windows.sh --clave CLAVE_B64[;CLAVE_B64...] [--url URL] [--salida CARPETA]
                                 [--certificado ARCHIVO.p12 [--frase-archivo ARCHIVO]
                                  [--sello-de-tiempo URL] [--ca ARCHIVO]]

Compila el launcher para Windows (MinGW-w64, Release, con las bibliotecas y el Qt que prepara
scripts/bibliotecas_windows.sh) y deja en la carpeta de salida, que no debe existir:
  launcher/                            la carpeta del launcher, con sus programas sin símbolos
  launcher-X.Y.Z.zip                   el paquete del launcher para
                                       telv-publicar publicar --launcher-paquete
  TELV-Scanner-X.Y.Z-instalador.exe    el instalador por usuario, sin permisos de administrador
  TELV-Scanner-X.Y.Z.msi               el MSI para instalar en todo el equipo
                                       (msiexec /i TELV-Scanner-X.Y.Z.msi /qn)
  admx/                                las plantillas administrativas de directiva de grupo
  depuracion/                          la información de depuración de los programas, para
                                       los informes de fallos (no se distribuye)
  SHA256SUMS                           el resumen SHA-256 de cada uno
La versión es la de project(VERSION) en CMakeLists.txt. Dos ejecuciones desde el mismo commit
dan los mismos archivos del launcher, paquete e instalador: las fechas son las del último
commit (o las de SOURCE_DATE_EPOCH).

  --clave CLAVE_B64        la clave pública de la publicación (telv-publicar claves): sin ella
                           el launcher rechaza todo; varias separadas por ";" al cambiar de clave
  --url URL                el servidor de actualizaciones, https://<servidor>/descargas/escaner/
  --salida CARPETA         dónde dejarlo (por omisión, TELV-Scanner-X.Y.Z en la carpeta de
                           compilación, build-windows-publicacion/)
  --certificado ARCHIVO    un certificado de firma de código PKCS#12, con su clave y su cadena:
                           firma con Authenticode el launcher, su módulo, el instalador, su
                           desinstalador y el MSI, y comprueba cada firma
  --frase-archivo ARCHIVO  el archivo con la frase del certificado; si no, la variable
                           TELV_FRASE_CERTIFICADO (nunca en la línea de órdenes)
  --sello-de-tiempo URL    un servidor de sellos de tiempo RFC 3161: la firma sigue valiendo
                           cuando el certificado caduca
  --ca ARCHIVO             las autoridades con las que se comprueban las firmas (por omisión,
                           las del sistema)
Sin certificado la publicación no va firmada, y lo dice.

TELV_TRABAJOS limita los trabajos en paralelo (por omisión, nproc). Necesita los paquetes de
scripts/dependencias.sh base windows.
AYUDA
}

fallo() { echo "publicar_windows.sh: $*" >&2; exit 1; }
absoluta() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
segundos_desde() { echo "$(( $(date +%s%N) / 1000000 - $1 ))" | awk '{printf "%.1f", $1 / 1000}'; }
ahora_ms() { echo $(( $(date +%s%N) / 1000000 )); }

clave="" url="" salida=""
while [ $# -gt 0 ]; do
    case "$1" in
        -h|--help|--ayuda) ayuda; exit 0 ;;
        --clave|--url|--salida|--certificado|--frase-archivo|--sello-de-tiempo|--ca)
            [ $# -ge 2 ] || { echo "publicar_windows.sh: $1 necesita un valor" >&2; exit 2; }
            case "$1" in
                --clave) clave=$2 ;;
                --url) url=$2 ;;
                --salida) salida=$(realpath -m -- "$2") ;;
                --certificado) export TELV_CERTIFICADO; TELV_CERTIFICADO=$(absoluta "$2") ;;
                --frase-archivo) export TELV_FRASE_CERTIFICADO_ARCHIVO; TELV_FRASE_CERTIFICADO_ARCHIVO=$(absoluta "$2") ;;
                --sello-de-tiempo) export TELV_SELLO_TIEMPO=$2 ;;
                --ca) export TELV_CA_FIRMA; TELV_CA_FIRMA=$(absoluta "$2") ;;
            esac
            shift 2 ;;
        *) echo "publicar_windows.sh: opción desconocida: $1 (véase --help)" >&2; exit 2 ;;
    esac
done
[ -n "$clave" ] ||
    fallo "falta --clave: un launcher sin la clave pública de la publicación rechaza toda actualización"
if [ -n "${TELV_CERTIFICADO:-}" ] && [ -z "${TELV_FRASE_CERTIFICADO_ARCHIVO:-}" ] &&
   [ -z "${TELV_FRASE_CERTIFICADO+x}" ]; then
    fallo "falta la frase del certificado: --frase-archivo ARCHIVO o la variable TELV_FRASE_CERTIFICADO"
fi
for orden in cmake ninja git x86_64-w64-mingw32-g++-posix makensis wixl osslsigncode; do
    command -v "$orden" >/dev/null ||
        fallo "falta la orden $orden; instale los paquetes con: scripts/dependencias.sh base windows"
done

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$raiz" log -1 --format=%ct) || fallo "no se sabe la fecha del último commit"
fi
export SOURCE_DATE_EPOCH
trabajos=${TELV_TRABAJOS:-$(nproc)}

inicio_total=$(ahora_ms)
inicio=$(ahora_ms)
bibliotecas=$("$raiz/scripts/bibliotecas_windows.sh" | tail -n 1)
[ -d "$bibliotecas" ] || fallo "bibliotecas_windows.sh no dio una carpeta"
qt=$("$raiz/scripts/bibliotecas_windows.sh" --qt | tail -n 1)
[ -d "$qt" ] || fallo "bibliotecas_windows.sh --qt no dio una carpeta"
echo "Bibliotecas y Qt para Windows: $(segundos_desde "$inicio") s"

# Release, at the optimisation the tested builds use (GCC 12 warns wrongly at -O3 of memcpy
# overlaps in the standard library's strings, which TELV_WERROR makes errors), with debug
# information that empaquetar_windows.sh takes out of the programs and keeps beside the release.
inicio=$(ahora_ms)
opciones=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG -g"
          -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG -g"
          -DCMAKE_TOOLCHAIN_FILE="$raiz/cmake/toolchain-mingw64.cmake" -DTELV_ALCANCE=completo
          -DTELV_BIBLIOTECAS_WINDOWS="$bibliotecas" -DTELV_QT_WINDOWS="$qt"
          -DTELV_PRUEBAS=OFF -DTELV_BENCH=OFF -DTELV_WERROR=ON -DTELV_CLAVE_PUBLICA="$clave")
if [ -n "$url" ]; then
    opciones+=(-DTELV_URL_ACTUALIZACIONES="$url")
else
    # The build's default, not what an earlier run left in the cache.
    opciones+=(-UTELV_URL_ACTUALIZACIONES)
    echo "AVISO: sin --url, el launcher busca en el servidor por omisión de la compilación" \
         "(TELV_URL_ACTUALIZACIONES), salvo donde la organización fije UrlActualizaciones" >&2
fi
mkdir -p "$build"
cmake -S "$raiz" -B "$build" -G Ninja "${opciones[@]}" >"$build/configuracion.txt" 2>&1 || {
    cat "$build/configuracion.txt" >&2
    fallo "la configuración falló"
}
cmake --build "$build" --parallel "$trabajos" --target zevuderudado
echo "Compilación Release para Windows: $(segundos_desde "$inicio") s"

version=$(sed -n 's/^TELV_VERSION_LAUNCHER:STRING=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fallo "la compilación no dice la versión del launcher (TELV_VERSION_LAUNCHER)"
instalado=$build/instalado
rm -rf "$instalado"
cmake --install "$build" --prefix "$instalado" >/dev/null
for f in zevuderudado.exe telv_motor.dll Qt6Core.dll platforms/qwindows.dll assets/telv.ico \
         LICENCIAS/LEAME.txt; do
    [ -f "$instalado/$f" ] || fallo "la instalación no dejó $f en la carpeta del launcher"
done

salida=${salida:-$build/TELV-Scanner-$version}
inicio=$(ahora_ms)
"$raiz/scripts/empaquetar_windows.sh" "$instalado" "$salida" "$version"
echo "Paquete, instaladores y firmas: $(segundos_desde "$inicio") s"
(cd "$salida" && du -b launcher-*.zip TELV-Scanner-*-instalador.exe TELV-Scanner-*.msi |
     awk '{printf "  %-40s %6.1f MB\n", $2, $1 / 1048576}')
printf '  %-40s %6.1f MB\n' "launcher/" "$(du -sb "$salida/launcher" | awk '{print $1 / 1048576}')"
echo "Publicación para Windows lista en $(segundos_desde "$inicio_total") s: $salida"
