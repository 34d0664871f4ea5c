#!/usr/bin/env bash
# The third-party libraries of the Windows cross build, made with Debian's MinGW-w64 compilers
# from Debian's own source packages of the versions installed on this machine, so that the
# Windows build under Wine runs the same library code (Debian's patches included) as the Linux
# build.
#   scripts/bibliotecas_windows.sh          OpenSSL, libcurl, libzip (with zlib and bzip2) and zstd
#   scripts/bibliotecas_windows.sh --qt     Qt 6 (Core, Gui, Widgets, Network, Test, Svg, the windows
#                                           platform plug-in and the WebP image plug-in)
#   scripts/bibliotecas_windows.sh --qt --buscar
#                                           only the folder of a Qt already made; status 3 without one
# Each set lands once in a folder of its own under ${XDG_CACHE_HOME:-~/.cache}/telv, named after
# the versions it was made from; a later run finds it and only prints it. The last line the
# script prints is that folder: point TELV_BIBLIOTECAS_WINDOWS (or TELV_QT_WINDOWS) at it and
# configure with cmake/toolchain-mingw64.cmake.
# TELV_TRABAJOS bounds the parallel jobs (default: nproc). Needs `scripts/dependencias.sh base windows`.
#
# The libraries are static: the test programs under Wine then carry everything they need and
# run without DLLs beside them, as the core-only build's do, and the engine's module of the
# shipped launcher (scripts/publicar_windows.sh) holds them. Qt is shared, because its platform
# and image plug-ins are DLLs that Qt loads at run time: the release ships these DLLs, with the
# notices of every library (cmake/LicenciasTelv.cmake).
set -euo pipefail

raiz=$(cd "$(dirname "$0")/.." && pwd)
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix
cxx=$triple-g++-posix
# Bumped when the way the libraries are built changes, so that an old cache is made again.
RECETA_BIBLIOTECAS=1
RECETA_QT=2

fallo() { echo "bibliotecas_windows.sh: $*" >&2; exit 1; }
aviso() { echo "==> $*" >&2; }

con_qt=0
solo_buscar=0
if [ "${1:-}" = --qt ] && [ "${2:-}" = --buscar ]; then
    solo_buscar=1
    set -- --qt
fi
case "${1:-}" in
    "") ;;
    --qt) con_qt=1 ;;
    -h|--help|--ayuda)
        echo "uso: $0 [--qt]"
        echo "  sin opciones: OpenSSL, libcurl, libzip (con zlib y bzip2) y zstd para Windows, estáticas"
        echo "  --qt: Qt 6 para Windows (Core, Gui, Widgets, Network, Test, Svg, plug-ins windows y WebP)"
        echo "  --qt --buscar: solo escribe la carpeta de Qt si ya está preparada; si no, sale con 3"
        echo "Deja el resultado en ${XDG_CACHE_HOME:-$HOME/.cache}/telv y escribe su carpeta en la última línea."
        exit 0 ;;
    *) fallo "opción desconocida: $1 (uso: $0 [--qt])" ;;
esac

for orden in dpkg-query dpkg-source apt-get apt-config flock cmake ninja make perl "$cc" "$cxx" \
             $triple-windres $triple-ar $triple-ranlib; do
    command -v "$orden" >/dev/null ||
        fallo "falta la orden $orden; instale los paquetes con: scripts/dependencias.sh base windows"
done

trabajos=${TELV_TRABAJOS:-$(nproc)}
cache=${XDG_CACHE_HOME:-$HOME/.cache}/telv

# "name version" of the source package a binary package was built from: what apt-get source asks
# for (a binNMU such as libzip-dev 1.7.3-1+b1 comes from source 1.7.3-1).
fuente_de() {
    local linea
    linea=$(dpkg-query -W -f '${source:Package} ${source:Version}\n' "$1" 2>/dev/null) ||
        fallo "el paquete $1 no está instalado; instálelo con: scripts/dependencias.sh base windows"
    echo "$linea"
}
version_de() { dpkg-query -W -f '${Version}' "$1"; }
# Debian versions carry characters ('~', ':') that are awkward in a folder name.
para_carpeta() { echo "$1" | tr '~:' '__'; }

version_gcc=$(version_de g++-mingw-w64-x86-64-posix)

# ---------------------------------------------------------------------------------------------
# A private apt configuration inside the work folder: deb-src entries for the Debian suites this
# machine installs from, lists and caches of its own. The system's apt configuration and lists
# are only read, never changed.
preparar_apt() {
    local apt=$1
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/partes" "$apt/fuentes.d" \
             "$apt/preferencias.d"
    : >"$apt/status"
    _fuentes_debian >"$apt/sources.list.tmp"
    [ -s "$apt/sources.list.tmp" ] ||
        fallo "no se encontró ninguna fuente de Debian en /etc/apt/sources.list ni en /etc/apt/sources.list.d"
    mv "$apt/sources.list.tmp" "$apt/fuentes.d/debian.sources"
    : >"$apt/sources.list"
    # The system's download settings (proxies, date checks) come along; its hooks, which would
    # act on the system's own caches, do not: the configuration parts folder is ours and empty.
    {
        echo "Dir::Etc::SourceList \"$apt/sources.list\";"
        echo "Dir::Etc::SourceParts \"$apt/fuentes.d\";"
        echo "Dir::Etc::Parts \"$apt/partes\";"
        echo "Dir::Etc::Main \"$apt/apt.conf.principal\";"
        echo "Dir::Etc::Preferences \"$apt/preferencias\";"
        echo "Dir::Etc::PreferencesParts \"$apt/preferencias.d\";"
        echo "Dir::State \"$apt\";"
        echo "Dir::State::Lists \"$apt/lists\";"
        echo "Dir::State::status \"$apt/status\";"
        echo "Dir::Cache \"$apt/cache\";"
        echo "Dir::Cache::archives \"$apt/cache/archives\";"
        echo "Dir::Log \"$apt\";"
        echo "APT::Sandbox::User \"$(id -un)\";"
        echo "Acquire::Languages \"none\";"
        apt-config dump | grep -E '^Acquire::((https?|ftp|socks)::|Check-Valid-Until|Check-Date|Retries)' || true
    } >"$apt/apt.conf"
}

# deb-src twins of the system's enabled "deb" entries whose suites are this Debian release's
# (bookworm, bookworm-updates, bookworm-security, …), in deb822 form.
_fuentes_debian() {
    local codigo
    codigo=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codigo" ] || fallo "no se sabe qué versión de Debian es esta (/etc/os-release)"
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        # One-line form: deb [options] URI suite component...
        awk -v codigo="$codigo" '
            $1 == "deb" {
                i = 2; opciones = ""
                if ($2 ~ /^\[/) {
                    while (i <= NF) { opciones = opciones " " $i; if ($i ~ /\]$/) { i++; break }; i++ }
                }
                uri = $i; suite = $(i + 1)
                if (index(suite, codigo) != 1) next
                componentes = ""
                for (j = i + 2; j <= NF; j++) { if ($j ~ /^#/) break; componentes = componentes " " $j }
                gsub(/^ *\[ *| *\] *$/, "", opciones)
                print "Types: deb-src"; print "URIs: " uri; print "Suites: " suite
                print "Components:" componentes
                n = split(opciones, partes, " ")
                for (k = 1; k <= n; k++) if (partes[k] ~ /^signed-by=/) {
                    sub(/^signed-by=/, "", partes[k]); print "Signed-By: " partes[k]
                }
                print ""
            }' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        # deb822 form: stanzas of "Field: value" with indented continuation lines.
        awk -v codigo="$codigo" '
            function cerrar(   k, salida, n, s, suites) {
                if (nc == 0) return
                if (tipos ~ /(^| )deb( |$)/ && habilitada && suites_ok != "") {
                    for (k = 1; k <= nc; k++) {
                        if (campo[k] ~ /^Types:/) salida = salida "Types: deb-src\n"
                        else if (campo[k] ~ /^Suites:/) salida = salida "Suites:" suites_ok "\n"
                        else if (campo[k] ~ /^Enabled:/) continue
                        else salida = salida campo[k] "\n"
                    }
                    printf "%s\n", salida
                }
                nc = 0; tipos = ""; habilitada = 1; suites_ok = ""
            }
            BEGIN { nc = 0; habilitada = 1 }
            /^#/ { next }
            /^[ \t]*$/ { cerrar(); next }
            /^[ \t]/ { campo[nc] = campo[nc] "\n" $0; next }
            {
                campo[++nc] = $0
                if ($1 == "Types:") { tipos = $0; sub(/^Types:[ \t]*/, "", tipos) }
                if ($1 == "Enabled:" && tolower($2) == "no") habilitada = 0
                if ($1 == "Suites:") for (s = 2; s <= NF; s++)
                    if (index($s, codigo) == 1) suites_ok = suites_ok " " $s
            }
            END { cerrar() }' "$f"
    done
}

apt_privado() { APT_CONFIG="$apt_dir/apt.conf" apt-get -q "$@"; }

# Runs a step with its output in the log; on failure the end of the log says why. The step runs
# in a subshell of its own with -e in force (a function called as an "if" condition would run
# with -e off).
paso() {
    local nombre=$1 estado
    shift
    aviso "$nombre"
    set +e
    ( set -e; "$@" ) >>"$registro" 2>&1
    estado=$?
    set -e
    if [ "$estado" -ne 0 ]; then
        tail -n 40 "$registro" >&2
        fallo "falló: $nombre (registro completo en $registro)"
    fi
}

huella() { sha256sum <<<"$1" | cut -c1-16; }

# A finished folder records what it was made from; the same request finds it again without
# looking at the network.
buscar_hecho() {
    local patron=$1 pedido=$2 v
    for v in "$cache"/$patron-*/versiones.txt; do
        [ -f "$v" ] || continue
        case $v in *.parcial/versiones.txt|*.viejo/versiones.txt) continue ;; esac
        if grep -qxF "pedido $(huella "$pedido")" "$v"; then
            echo "$(dirname "$v")"
            exit 0
        fi
    done
}

# The work folder of one request: downloads, sources, builds and the log.
empezar() {
    trabajo=$cache/trabajo/$1
    registro=$trabajo/registro.txt
    mkdir -p "$trabajo"
    # Two runs of the same request would build over each other: the second waits, then finds
    # the first one's folder.
    exec 9>"$trabajo.cerrojo"
    if ! flock -n 9; then
        aviso "Otra ejecución está preparando las mismas bibliotecas; esperando a que termine…"
        flock 9
    fi
    buscar_hecho "$patron_actual" "$pedido_actual"
    rm -rf "$trabajo/compilacion" "$trabajo/fuentes"
    mkdir -p "$trabajo/compilacion" "$trabajo/descargas"
    : >"$registro"
    descargas=$trabajo/descargas
    apt_dir=$trabajo/apt
    inicio_s=$(date +%s)
    aviso "Preparando en $trabajo (registro: $registro)"
}

# The result is built under a temporary name and renamed into place only when complete, so an
# interrupted run leaves nothing that a later run could take for finished.
colocar() {
    final=$1
    parcial=$final.parcial
    rm -rf "$parcial"
    mkdir -p "$parcial"
    trap 'rm -rf "$parcial"' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

terminar() {
    # The build log stays with the result: it tells what each library's configuration found.
    gzip -c "$registro" >"$parcial/registro.txt.gz"
    echo "$firma" >"$parcial/versiones.txt"
    rm -rf "$final.viejo"
    [ ! -e "$final" ] || mv "$final" "$final.viejo"
    mv "$parcial" "$final"
    trap - EXIT
    rm -rf "$final.viejo" "$trabajo"
    aviso "Listo en $(( $(date +%s) - inicio_s )) s ($(du -sh "$final" | cut -f1)): $final"
    echo "$final"
}

actualizar_apt() {
    preparar_apt "$apt_dir"
    paso "Leyendo las listas de paquetes fuente de Debian (configuración de apt propia)" \
        apt_privado update
}

# The installed source version when the archive still has it; otherwise the newest one that
# downloads whole (a security update can leave the installed version behind, and a mirror can
# list a source package whose files it does not hold). The choice is said aloud.
descargar_fuente() {
    local paquete=$1 instalada=$2 version probadas=" "
    local candidatas
    candidatas=$(apt_privado_cache showsrc --only-source "$paquete" 2>/dev/null |
                 sed -n 's/^Version: //p' | sort -u | sort -r -V)
    [ -n "$candidatas" ] || fallo "las fuentes de Debian no tienen el paquete fuente $paquete"
    grep -qxF -- "$instalada" <<<"$candidatas" ||
        aviso "AVISO: las fuentes de Debian ya no tienen $paquete $instalada, la versión instalada"
    for version in $instalada $candidatas; do
        grep -qxF -- "$version" <<<"$candidatas" || continue
        case $probadas in *" $version "*) continue ;; esac
        probadas+="$version "
        if (cd "$descargas" && apt_privado source --download-only "$paquete=$version" >>"$registro" 2>&1); then
            [ "$version" = "$instalada" ] ||
                aviso "AVISO: se compila $paquete $version en lugar de $instalada, la versión instalada"
            echo "$version"
            return 0
        fi
        aviso "AVISO: no se pudo descargar $paquete $version; se prueba otra versión"
    done
    fallo "no se pudo descargar ninguna versión del paquete fuente $paquete (detalles en $registro)"
}
apt_privado_cache() { APT_CONFIG="$apt_dir/apt.conf" apt-cache "$@"; }

# dpkg-source applies Debian's patches as a package build does.
desempaquetar() {
    local paquete=$1 version=$2 destino=$3
    rm -rf "$destino"
    dpkg-source -x "$descargas/${paquete}_${version#*:}.dsc" "$destino" >>"$registro" 2>&1 ||
        fallo "dpkg-source no pudo desempaquetar $paquete $version (detalles en $registro)"
}

# A .pc file that works wherever the folder is moved.
pc_reubicable() {
    sed -i -e 's|^prefix=.*|prefix=${pcfiledir}/../..|' -e 's|^exec_prefix=.*|exec_prefix=${prefix}|' \
           -e 's|^libdir=.*|libdir=${prefix}/lib|' -e 's|^includedir=.*|includedir=${prefix}/include|' "$@"
}

# ---------------------------------------------------------------------------------------------
# OpenSSL, libcurl, libzip.

# zlib is Debian's MinGW build; its static archive and headers are copied in so that the folder
# links zlib statically whatever else the linker finds (the MinGW tree also has zlib1.dll's
# import library, which a plain -lz would pick).
copiar_zlib() {
    local mingw=/usr/$triple
    [ -f "$mingw/lib/libz.a" ] || fallo "falta la zlib de MinGW; instálela con: scripts/dependencias.sh windows"
    cp "$mingw/include/zlib.h" "$mingw/include/zconf.h" "$parcial/include/"
    cp "$mingw/lib/libz.a" "$parcial/lib/"
    cp "$mingw/lib/pkgconfig/zlib.pc" "$parcial/lib/pkgconfig/"
    pc_reubicable "$parcial/lib/pkgconfig/zlib.pc"
}

# bzip2 has no build system worth crossing: its seven library sources are compiled directly.
construir_bzip2() {
    local src=$1 b=$trabajo/compilacion/bzip2 f objetos=()
    mkdir -p "$b"
    for f in blocksort huffman crctable randtable compress decompress bzlib; do
        "$cc" -O2 -Wall -D_FILE_OFFSET_BITS=64 -c "$src/$f.c" -o "$b/$f.o"
        objetos+=("$b/$f.o")
    done
    rm -f "$parcial/lib/libbz2.a"
    $triple-ar rcs "$parcial/lib/libbz2.a" "${objetos[@]}"
    cp "$src/bzlib.h" "$parcial/include/"
    cat >"$parcial/lib/pkgconfig/bzip2.pc" <<PC
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: bzip2
Description: bzip2 compression library
Version: ${version_bzip2%%-*}
Libs: -L\${libdir} -lbz2
Cflags: -I\${includedir}
PC
}

# OpenSSL's own MinGW target: Debian's configurations are Linux ones. The algorithm choices are
# Debian's (its debian/rules). Configure takes only Unix paths, and the ones it would compile in
# are wrong on Windows: OPENSSLDIR, where libssl reads openssl.cnf from, would be /usr/local/ssl,
# that is \usr\local\ssl on the current drive, a folder any user can create. The three
# directories are given to make instead, under Program Files, which only an administrator can
# write (the places upstream's Windows build uses).
construir_openssl() {
    local src=$1 b=$trabajo/compilacion/openssl
    local destino=$trabajo/compilacion/openssl-instalado
    local dirs=(OPENSSLDIR="C:/Program Files/Common Files/SSL"
                ENGINESDIR="C:/Program Files/OpenSSL/lib/engines-3"
                MODULESDIR="C:/Program Files/OpenSSL/lib/ossl-modules")
    mkdir -p "$b"
    (cd "$b" && perl "$src/Configure" mingw64 no-shared no-module \
        no-idea no-mdc2 no-rc5 no-zlib no-ssl3 no-ssl3-method enable-rfc3779 enable-cms \
        no-capieng no-rdrand enable-ec_nistp_64_gcc_128 \
        --prefix=/usr/local --libdir=lib \
        CC="$cc" CXX="$cxx" AR=$triple-ar RANLIB=$triple-ranlib RC=$triple-windres)
    make -C "$b" -j"$trabajos" "${dirs[@]}" build_libs
    rm -rf "$destino"
    make -C "$b" "${dirs[@]}" DESTDIR="$destino" install_dev
    local instalado=$destino/usr/local
    cp -r "$instalado/include/openssl" "$parcial/include/"
    cp "$instalado/lib/libcrypto.a" "$instalado/lib/libssl.a" "$parcial/lib/"
    cp "$instalado"/lib/pkgconfig/*.pc "$parcial/lib/pkgconfig/"
    pc_reubicable "$parcial"/lib/pkgconfig/{libcrypto,libssl,openssl}.pc
}

# The project's own toolchain file, pointed at the folder being filled, finds OpenSSL and zlib
# for libcurl and libzip as it will for the project.
cmake_cruzado() {
    local src=$1 b=$2
    shift 2
    cmake -S "$src" -B "$b" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$raiz/cmake/toolchain-mingw64.cmake" \
        -DTELV_BIBLIOTECAS_WINDOWS="$parcial" -DCMAKE_INSTALL_PREFIX="$parcial" \
        -DBUILD_SHARED_LIBS=OFF "$@"
    cmake --build "$b" --parallel "$trabajos"
    cmake --install "$b"
}

# HTTP and HTTPS only (with proxies: HTTP, HTTPS and SOCKS), IPv6, the threaded resolver, TLS by
# OpenSSL, zlib; Windows' SSPI for NTLM and Negotiate, as a Windows curl has. No CA bundle or
# path is built in: on Windows the program passes its own or asks for the system store.
construir_curl() {
    local src=$1
    # Debian builds its OpenSSL flavour with the GnuTLS and NSS patches popped.
    local p
    for p in 99_nss.patch 90_gnutls.patch; do
        patch -d "$src" -p1 -R -s <"$src/debian/patches/$p"
    done
    cmake_cruzado "$src" "$trabajo/compilacion/curl" \
        -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_ENABLE_EXPORT_TARGET=ON \
        -DHTTP_ONLY=ON -DENABLE_IPV6=ON -DENABLE_THREADED_RESOLVER=ON \
        -DCURL_USE_OPENSSL=ON -DCURL_USE_SCHANNEL=OFF -DCURL_ZLIB=ON -DCURL_WINDOWS_SSPI=ON \
        -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF \
        -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DCURL_USE_GSSAPI=OFF \
        -DUSE_WIN32_LDAP=OFF -DCURL_DISABLE_LDAP=ON \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_CA_FALLBACK=OFF
    pc_reubicable "$parcial/lib/pkgconfig/libcurl.pc"
    rm -f "$parcial/bin/curl-config"
}

# zlib and bzip2, as Debian's libzip reads Deflate and BZip2 entries; no encryption backend (the
# launcher reads no encrypted package), no tools, tests or manual pages.
construir_libzip() {
    local src=$1
    cmake_cruzado "$src" "$trabajo/compilacion/libzip" \
        -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
        -DENABLE_BZIP2=ON -DENABLE_LZMA=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF \
        -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
        -DBZIP2_INCLUDE_DIR="$parcial/include" -DBZIP2_LIBRARY_RELEASE="$parcial/lib/libbz2.a" \
        -DZLIB_INCLUDE_DIR="$parcial/include" -DZLIB_LIBRARY_RELEASE="$parcial/lib/libz.a"
    # A static libzip is linked with its compressors: they go into the plain link line, which is
    # what pkg-config gives without --static.
    sed -i -e 's|^Libs: .*|Libs: -L${libdir} -lzip -lbz2 -lz|' -e '/^Libs.private:/d' \
        "$parcial/lib/pkgconfig/libzip.pc"
    pc_reubicable "$parcial/lib/pkgconfig/libzip.pc"
    # Its CMake package names its compressors' targets without finding them.
    sed -i 's|^include("${CMAKE_CURRENT_LIST_DIR}/libzip-targets.cmake")|include(CMakeFindDependencyMacro)\nfind_dependency(ZLIB)\nfind_dependency(BZip2)\n&|' \
        "$parcial/lib/cmake/libzip/libzip-config.cmake"
}

# zstd, which makes and applies the deltas: the library alone, static, with its CMake build's
# defaults otherwise (as Debian's, multithreaded and reading the legacy formats).
construir_zstd() {
    local src=$1
    cmake_cruzado "$src/build/cmake" "$trabajo/compilacion/zstd" \
        -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF \
        -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON
    pc_reubicable "$parcial/lib/pkgconfig/libzstd.pc"
}

# nlohmann/json is header-only: Debian's headers and CMake package are copied in, so that the
# cross build finds them inside its own root and never the build machine's /usr/include.
copiar_nlohmann() {
    [ -f /usr/include/nlohmann/json.hpp ] ||
        fallo "falta nlohmann/json; instálelo con: scripts/dependencias.sh base"
    cp -r /usr/include/nlohmann "$parcial/include/"
    mkdir -p "$parcial/share/cmake"
    cp -r /usr/share/cmake/nlohmann_json "$parcial/share/cmake/"
    if [ -f /usr/share/pkgconfig/nlohmann_json.pc ]; then
        cp /usr/share/pkgconfig/nlohmann_json.pc "$parcial/lib/pkgconfig/"
        pc_reubicable "$parcial/lib/pkgconfig/nlohmann_json.pc"
    fi
}

bibliotecas() {
    local ssl curl zip bz zstd zlib json
    local linea
    linea=$(fuente_de libssl-dev); read -r ssl_fuente ssl <<<"$linea"
    linea=$(fuente_de libcurl4-openssl-dev); read -r curl_fuente curl <<<"$linea"
    linea=$(fuente_de libzip-dev); read -r zip_fuente zip <<<"$linea"
    linea=$(fuente_de libbz2-dev); read -r bz_fuente bz <<<"$linea"
    linea=$(fuente_de libzstd-dev); read -r zstd_fuente zstd <<<"$linea"
    zlib=$(version_de libz-mingw-w64-dev 2>/dev/null) ||
        fallo "falta libz-mingw-w64-dev; instálelo con: scripts/dependencias.sh windows"
    json=$(version_de nlohmann-json3-dev 2>/dev/null) ||
        fallo "falta nlohmann-json3-dev; instálelo con: scripts/dependencias.sh base"
    local pedido
    pedido="receta $RECETA_BIBLIOTECAS
$ssl_fuente $ssl
$curl_fuente $curl
$zip_fuente $zip
$bz_fuente $bz
$zstd_fuente $zstd
libz-mingw-w64-dev $zlib
nlohmann-json3-dev $json
g++-mingw-w64-x86-64-posix $version_gcc"
    patron_actual=mingw-openssl pedido_actual=$pedido
    buscar_hecho "$patron_actual" "$pedido"
    empezar "mingw-bibliotecas-$(huella "$pedido")"
    actualizar_apt
    aviso "Descargando los paquetes fuente de Debian"
    ssl=$(descargar_fuente "$ssl_fuente" "$ssl")
    curl=$(descargar_fuente "$curl_fuente" "$curl")
    zip=$(descargar_fuente "$zip_fuente" "$zip")
    version_bzip2=$(descargar_fuente "$bz_fuente" "$bz")
    zstd=$(descargar_fuente "$zstd_fuente" "$zstd")
    local f=$trabajo/fuentes
    mkdir -p "$f"
    aviso "Desempaquetando y aplicando los parches de Debian"
    desempaquetar "$ssl_fuente" "$ssl" "$f/openssl"
    desempaquetar "$curl_fuente" "$curl" "$f/curl"
    desempaquetar "$zip_fuente" "$zip" "$f/libzip"
    desempaquetar "$bz_fuente" "$version_bzip2" "$f/bzip2"
    desempaquetar "$zstd_fuente" "$zstd" "$f/zstd"
    # zstd is in the name: a folder without it, which other work trees may still use, stays.
    colocar "$cache/$(para_carpeta "mingw-openssl-$ssl-curl-$curl-libzip-$zip-zstd-$zstd-gcc-$version_gcc")"
    mkdir -p "$parcial/include" "$parcial/lib/pkgconfig"
    copiar_zlib
    copiar_nlohmann
    paso "Compilando bzip2 $version_bzip2" construir_bzip2 "$f/bzip2"
    paso "Compilando OpenSSL $ssl" construir_openssl "$f/openssl"
    paso "Compilando libcurl $curl" construir_curl "$f/curl"
    paso "Compilando libzip $zip" construir_libzip "$f/libzip"
    paso "Compilando zstd $zstd" construir_zstd "$f/zstd"
    rm -rf "$parcial/share/man" "$parcial/share/doc"
    rmdir "$parcial/bin" 2>/dev/null || true
    firma="pedido $(huella "$pedido")
$pedido
compilado openssl $ssl, curl $curl, libzip $zip, bzip2 $version_bzip2, zstd $zstd"
    terminar
}

# ---------------------------------------------------------------------------------------------
# Qt 6 for the window, shared: Core, Gui, Widgets, Network (the single-instance guard's local
# socket; the engine does its own HTTPS with libcurl, so Qt gets no TLS), Test (the window's
# tests use Qt Test), the windows platform plug-in, Svg and the WebP image plug-in. moc, rcc and uic are the build
# machine's, of the same version. Everything Qt can take from its own sources (zlib, libpng,
# PCRE2, HarfBuzz, double-conversion) is taken from there, so the DLLs need no other library;
# the MinGW C++ runtime DLLs are copied beside them.

# Debian's dfsg source has no WinTab headers (the tablet support) and MinGW's headers lack what
# Direct2D and DirectWrite 3 need: those three are switched off. OpenGL goes off the way
# configure's -no-opengl does it: FEATURE_opengl=OFF alone leaves dynamic OpenGL on, and the
# windows plug-in then does not compile. The runtime stays the shared one: Qt links it
# statically only into a static Qt.
construir_qtbase() {
    local src=$1 b=$trabajo/compilacion/qtbase
    cmake -S "$src" -B "$b" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$raiz/cmake/toolchain-mingw64.cmake" \
        -DCMAKE_INSTALL_PREFIX="$parcial" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DBUILD_SHARED_LIBS=ON -DFEATURE_static_runtime=OFF \
        -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=ON -DINPUT_openssl=no \
        -DFEATURE_schannel=OFF -DFEATURE_libproxy=OFF -DFEATURE_gssapi=OFF -DFEATURE_testlib=ON \
        -DFEATURE_printsupport=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF \
        -DFEATURE_jpeg=OFF -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF -DFEATURE_icu=OFF \
        -DFEATURE_tabletevent=OFF -DFEATURE_direct2d=OFF -DFEATURE_directwrite3=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_pcre2=OFF \
        -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF \
        -DFEATURE_system_libb2=OFF -DFEATURE_pkg_config=OFF
    cmake --build "$b" --parallel "$trabajos"
    cmake --install "$b"
}

# A Qt module built against the Qt being filled, installed into it.
construir_modulo_qt() {
    local src=$1 b=$2
    shift 2
    cmake -S "$src" -B "$b" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$raiz/cmake/toolchain-mingw64.cmake" \
        -DTELV_QT_WINDOWS="$parcial" -DCMAKE_INSTALL_PREFIX="$parcial" \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF "$@"
    cmake --build "$b" --parallel "$trabajos"
    cmake --install "$b"
}

# The programs and the Qt DLLs share one C++ runtime, the compiler's own DLLs.
copiar_runtime_mingw() {
    local dll ruta
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
        ruta=$("$cxx" -print-file-name="$dll")
        [ -f "$ruta" ] || fallo "el compilador de MinGW no tiene $dll"
        cp "$ruta" "$parcial/bin/"
    done
}

qt() {
    # Qt's own QtSvg source, beside the repository in shared/vendor (beside the main work tree
    # when this is another git worktree), or where TELV_QTSVG_TAR says.
    local qtsvg_tar=${TELV_QTSVG_TAR:-}
    if [ -z "$qtsvg_tar" ]; then
        local comun
        qtsvg_tar=$raiz/../shared/vendor/qtsvg-6.4.2.tar.xz
        comun=$(git -C "$raiz" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || true)
        if [ ! -f "$qtsvg_tar" ] && [ -n "$comun" ]; then
            qtsvg_tar=$(dirname "$comun")/../shared/vendor/qtsvg-6.4.2.tar.xz
        fi
    fi
    [ -f "$qtsvg_tar" ] ||
        fallo "falta el código de QtSvg ($qtsvg_tar); sin él no se puede preparar Qt para Windows"
    local base_fuente base img_fuente img qt_host svg_sha
    local linea
    linea=$(fuente_de qt6-base-dev); read -r base_fuente base <<<"$linea"
    linea=$(fuente_de qt6-image-formats-plugins); read -r img_fuente img <<<"$linea"
    qt_host=$(version_de qt6-base-dev-tools 2>/dev/null) ||
        fallo "faltan las herramientas de Qt (moc, rcc, uic); instálelas con: scripts/dependencias.sh base"
    local version_qt=${base%%+*}
    version_qt=${version_qt%%-*}
    case $(basename "$qtsvg_tar") in
        qtsvg-$version_qt.tar.*) ;;
        *) fallo "QtSvg ($qtsvg_tar) no es de la versión de Qt instalada, $version_qt" ;;
    esac
    svg_sha=$(sha256sum "$qtsvg_tar" | cut -c1-64)
    local pedido
    pedido="receta $RECETA_QT
$base_fuente $base
qt6-base-dev-tools $qt_host
$img_fuente $img
qtsvg $svg_sha
g++-mingw-w64-x86-64-posix $version_gcc"
    patron_actual=mingw-qt pedido_actual=$pedido
    buscar_hecho "$patron_actual" "$pedido"
    if [ "$solo_buscar" = 1 ]; then
        aviso "Qt para Windows no está preparado en $cache (scripts/bibliotecas_windows.sh --qt)"
        exit 3
    fi
    empezar "mingw-qt-$(huella "$pedido")"
    actualizar_apt
    aviso "Descargando los paquetes fuente de Debian"
    base=$(descargar_fuente "$base_fuente" "$base")
    [ "${base%%+*}" = "$version_qt" ] ||
        fallo "$base_fuente $base no es de la versión $version_qt de las herramientas de Qt instaladas"
    img=$(descargar_fuente "$img_fuente" "$img")
    local f=$trabajo/fuentes
    mkdir -p "$f"
    aviso "Desempaquetando y aplicando los parches de Debian"
    desempaquetar "$base_fuente" "$base" "$f/qtbase"
    desempaquetar "$img_fuente" "$img" "$f/qtimageformats"
    tar -xJf "$qtsvg_tar" -C "$f"
    # The recipe is in the name: a folder of another recipe, which other work trees may still
    # use, is never replaced.
    colocar "$cache/$(para_carpeta "mingw-qt-r$RECETA_QT-$base-imageformats-$img-svg-$version_qt-gcc-$version_gcc")"
    paso "Compilando qtbase $base (Core, Gui, Widgets, Network, Test)" construir_qtbase "$f/qtbase"
    paso "Compilando QtSvg $version_qt" \
        construir_modulo_qt "$f/qtsvg-$version_qt" "$trabajo/compilacion/qtsvg"
    paso "Compilando qtimageformats $img (WebP)" \
        construir_modulo_qt "$f/qtimageformats" "$trabajo/compilacion/qtimageformats" \
        -DFEATURE_webp=ON -DFEATURE_system_webp=OFF -DFEATURE_tiff=OFF -DFEATURE_jasper=OFF \
        -DFEATURE_mng=OFF
    copiar_runtime_mingw
    rm -rf "$parcial/doc"
    firma="pedido $(huella "$pedido")
$pedido
compilado qt6-base $base, qt6-imageformats $img, qtsvg $version_qt ($(basename "$qtsvg_tar"))"
    terminar
}

if [ "$con_qt" = 1 ]; then
    qt
else
    bibliotecas
fi
