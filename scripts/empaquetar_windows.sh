#!/usr/bin/env bash
# What a Windows release is made of, from a launcher folder that `cmake --install` laid out:
#   scripts/empaquetar_windows.sh CARPETA SALIDA VERSION
# writes into the new folder SALIDA
#   launcher/                              the launcher folder as installed, its programs and
#                                          DLLs stripped
#   launcher-VERSION.zip                   the launcher package (telv-publicar publicar
#                                          --launcher-paquete), exactly the launcher folder
#   TELV-Scanner-VERSION-instalador.exe    the per-user installer (nsis)
#   TELV-Scanner-VERSION.msi               the machine-wide MSI for administrators (wixl)
#   admx/                                  the Group Policy templates (tools/admx)
#   depuracion/                            the debug information taken out of the programs
#                                          that had it (<path in the folder>.debug, which a
#                                          debugger finds through the program's debug link),
#                                          for crash reports
#   SHA256SUMS                             the digest of every file above but the launcher
#                                          folder's own (the package holds them)
# Every date inside, the programs' own time stamps included, is SOURCE_DATE_EPOCH's (the last
# commit's time unless set), so the same launcher folder gives the same launcher folder, package
# and installer byte for byte; the MSI differs only in its package code. With TELV_CERTIFICADO
# (scripts/firmar_windows.sh) the launcher's executable and module, the installer, its
# uninstaller and the MSI are signed, each signature verified; without it the release is
# unsigned, and the script says so. SALIDA must not exist: it is filled under another name and
# appears whole, or not at all. Needs `scripts/dependencias.sh windows`.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)

fallo() { echo "empaquetar_windows.sh: $*" >&2; exit 1; }

[ $# -eq 3 ] || { echo "uso: $0 CARPETA SALIDA VERSION" >&2; exit 2; }
# Absolute: makensis works from the folder of its script.
carpeta=$(realpath -m -- "$1")
salida=$(realpath -m -- "$2")
version=$3
[[ $version =~ ^[0-9]{1,4}\.[0-9]{1,4}\.[0-9]{1,4}$ ]] || fallo "«$version» no es una versión X.Y.Z"
[ -f "$carpeta/zevuderudado.exe" ] || fallo "$carpeta no es una carpeta del launcher: no tiene zevuderudado.exe"
[ ! -e "$salida" ] || fallo "$salida ya existe: bórrela o elija otra carpeta de salida"
mingw=x86_64-w64-mingw32
for orden in makensis wixl /usr/bin/python3 $mingw-objcopy $mingw-strip $mingw-objdump; do
    command -v "$orden" >/dev/null || fallo "falta $orden; instálelo con: scripts/dependencias.sh windows"
done
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$raiz" log -1 --format=%ct 2>/dev/null) ||
        fallo "sin SOURCE_DATE_EPOCH y sin un commit del que tomar la fecha"
fi
export SOURCE_DATE_EPOCH
empaquetar=(/usr/bin/python3 "$raiz/tools/instalador/empaquetar.py")

firmar=0
if [ -n "${TELV_CERTIFICADO:-}" ]; then
    firmar=1
else
    echo "AVISO: la publicación no va firmada (sin TELV_CERTIFICADO): Windows avisará de un" \
         "editor desconocido al descargarla y al instalarla." >&2
fi

parcial=$salida.parcial
trabajo=$(mktemp -d)
trap 'rm -rf "$trabajo" "$parcial"' EXIT
rm -rf "$parcial"
mkdir -p "$parcial"

# The launcher folder with every date fixed; stripped and signed first, so that the package and
# both installers carry those files. strip stamps each program with SOURCE_DATE_EPOCH.
cp -a "$carpeta" "$parcial/launcher"
while IFS= read -r -d '' programa; do
    relativa=${programa#"$parcial/launcher/"}
    if $mingw-objdump -h "$programa" | grep -q ' \.debug_info '; then
        mkdir -p "$parcial/depuracion/$(dirname "$relativa")"
        depuracion=$parcial/depuracion/$relativa.debug
        $mingw-objcopy --only-keep-debug "$programa" "$depuracion"
        $mingw-strip --strip-debug --strip-unneeded "$programa"
        $mingw-objcopy --add-gnu-debuglink="$depuracion" "$programa"
    else
        $mingw-strip --strip-unneeded "$programa"
    fi
done < <(find "$parcial/launcher" -type f \( -iname '*.exe' -o -iname '*.dll' \) -print0 | sort -z)
if [ "$firmar" = 1 ]; then
    "$raiz/scripts/firmar_windows.sh" "$parcial/launcher/zevuderudado.exe" \
        "$parcial/launcher/telv_motor.dll"
fi
find "$parcial/launcher" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

"${empaquetar[@]}" zip "$parcial/launcher" "$parcial/launcher-$version.zip" "$SOURCE_DATE_EPOCH"

nsis=(-DVERSION="$version" -DARCHIVOS="$trabajo/archivos.nsh" -DICONO="$raiz/src/assets/telv.ico"
      -DTAMANO_KB="$("${empaquetar[@]}" tamano "$parcial/launcher")"
      -DSALIDA="$parcial/TELV-Scanner-$version-instalador.exe")
[ "$firmar" = 0 ] || nsis+=(-DFIRMA="/bin/bash $raiz/scripts/firmar_windows.sh")
"${empaquetar[@]}" nsis "$parcial/launcher" "$trabajo/archivos.nsh"
makensis -V2 -WX "${nsis[@]}" "$raiz/tools/instalador/telv-scanner.nsi" >"$trabajo/makensis.txt" 2>&1 || {
    cat "$trabajo/makensis.txt" >&2
    fallo "makensis no pudo hacer el instalador"
}

"${empaquetar[@]}" wxs "$parcial/launcher" "$trabajo/telv-scanner.wxs" "$version" "$raiz/src/assets/telv.ico"
# wixl reports what it does not implement on its standard error and still succeeds: any such
# report fails the release.
wixl -a x64 -o "$parcial/TELV-Scanner-$version.msi" "$trabajo/telv-scanner.wxs" >"$trabajo/wixl.txt" 2>&1 || {
    cat "$trabajo/wixl.txt" >&2
    fallo "wixl no pudo hacer el MSI"
}
if [ -s "$trabajo/wixl.txt" ]; then
    cat "$trabajo/wixl.txt" >&2
    fallo "wixl avisó al hacer el MSI"
fi
[ "$firmar" = 0 ] || "$raiz/scripts/firmar_windows.sh" "$parcial/TELV-Scanner-$version.msi"

cp -r "$raiz/tools/admx" "$parcial/admx"
find "$parcial" -path "$parcial/launcher" -prune -o -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

(cd "$parcial" && find . -path ./launcher -prune -o -type f -printf '%P\n' | LC_ALL=C sort |
     xargs -d '\n' sha256sum >"$trabajo/SHA256SUMS")
mv "$trabajo/SHA256SUMS" "$parcial/SHA256SUMS"
touch -d "@$SOURCE_DATE_EPOCH" "$parcial/SHA256SUMS"

trap 'rm -rf "$trabajo"' EXIT
mv "$parcial" "$salida"
echo "Publicación para Windows $version en $salida"
