#!/usr/bin/env bash
# The Debian packages the project needs, in one place, and their installation.
#   scripts/dependencias.sh [grupo...]     installs what is missing of the groups (default: base)
# Groups: base (build and test, with the real web servers and proxy that the engine's network
#         tests start on 127.0.0.1, and the zip tools whose archives the package tests install),
#         demo (the local demo publication and its screenshots),
#         windows (the MinGW-w64 cross build, Wine to run its tests, and the Windows release's
#         installers and signing: scripts/publicar_windows.sh),
#         assets (painting the logo, the window icon and the animated emblems again:
#         scripts/generar_assets.sh), fuzz (clang and libFuzzer for scripts/fuzz.sh),
#         bench (nginx, curl, openssl and bsdtar for build/bin/bench_instalacion, and perf
#         for profiling build/bin/bench_arranque's programs).
set -euo pipefail

paquetes_base=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-svg-dev qt6-image-formats-plugins libgl-dev
    libssl-dev openssl libcurl4-openssl-dev libzip-dev nlohmann-json3-dev libzstd-dev zstd
    libgtest-dev libgmock-dev libbenchmark-dev
    python3 clang-format-14 zlib1g-dev
    nginx lighttpd lighttpd-mod-openssl squid
    libarchive-tools zip p7zip-full
    # The window's test on a laptop's screen runs an X server of its own.
    xvfb
)
paquetes_demo=(xvfb x11-apps imagemagick xdotool nginx)
# GoogleTest comes as sources (googletest) and is built with the cross compiler.
# The Windows libraries (scripts/bibliotecas_windows.sh) are built from Debian source packages
# with Debian's MinGW zlib.
# The window under Wine (scripts/windows_completo.sh) draws on an Xvfb of its own with DejaVu
# Sans, copied into the Wine prefix.
# The Windows release (scripts/publicar_windows.sh) and its tests: the per-user installer (nsis),
# the MSI (wixl), Authenticode signing (osslsigncode), and the programs' resources read back
# with python3-pefile.
paquetes_windows=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev googletest wine wine64
                  dpkg-dev perl make patch libz-mingw-w64-dev xvfb fonts-dejavu-core
                  nsis wixl osslsigncode python3-pefile)
paquetes_assets=(webp)
# The fuzzers: clang with libFuzzer.
paquetes_fuzz=(clang-14 libclang-rt-14-dev)
# The installation benchmark: a real web server and the baseline pipeline; the start-up's
# profile: perf.
paquetes_bench=(nginx curl openssl libarchive-tools linux-perf)

grupos=("$@")
[ ${#grupos[@]} -gt 0 ] || grupos=(base)

pedidos=()
for g in "${grupos[@]}"; do
    case "$g" in
        base) pedidos+=("${paquetes_base[@]}") ;;
        demo) pedidos+=("${paquetes_demo[@]}") ;;
        windows) pedidos+=("${paquetes_windows[@]}") ;;
        assets) pedidos+=("${paquetes_base[@]}" "${paquetes_assets[@]}") ;;
        bench) pedidos+=("${paquetes_bench[@]}") ;;
        fuzz) pedidos+=("${paquetes_fuzz[@]}") ;;
        *) echo "dependencias.sh: grupo desconocido: $g" >&2; exit 2 ;;
    esac
done

faltan=()
for p in "${pedidos[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        faltan+=("$p")
    fi
done
[ ${#faltan[@]} -eq 0 ] && exit 0

echo "Instalando: ${faltan[*]}"
sudo_si_hace_falta=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "Hace falta ser root o tener sudo para instalar: ${faltan[*]}" >&2; exit 1; }
    sudo_si_hace_falta=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_si_hace_falta[@]}" apt-get update -qq
"${sudo_si_hace_falta[@]}" apt-get install -y -qq --no-install-recommends "${faltan[@]}"
