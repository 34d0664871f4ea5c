#!/usr/bin/env bash
# Paints the launcher's own pictures again and puts them into src/assets/: the logo mask
# logo-telv.png, the window icon telv.ico and the animated emblems emblema-animado-claro.webp and
# emblema-animado-nocturno.webp. Needs the packages of `scripts/dependencias.sh assets` (img2webp
# from webp). The results are committed; the launcher's build never runs this.
#   scripts/generar_assets.sh
set -euo pipefail

DEMORA_MS=50 # per frame: 48 frames, a loop of 2.4 s

raiz=$(cd "$(dirname "$0")/.." && pwd)
destino=$raiz/src/assets
trabajo=$(mktemp -d)
trap 'rm -rf "$trabajo"' EXIT

command -v img2webp >/dev/null || { echo "generar_assets.sh: falta img2webp (scripts/dependencias.sh assets)" >&2; exit 1; }

cmake -S "$raiz/tools/generar_assets" -B "$trabajo/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$trabajo/build" >/dev/null
QT_QPA_PLATFORM=offscreen "$trabajo/build/generar_assets" "$trabajo/salida"

cp "$trabajo/salida/logo-telv.png" "$trabajo/salida/telv.ico" "$destino/"
for variante in claro nocturno; do
    # -loop 0: endless. Lossy with its alpha kept, which keeps the files small.
    img2webp -loop 0 -lossy -q 75 -m 6 -d "$DEMORA_MS" \
        "$trabajo/salida/cuadros-$variante"/*.png -o "$destino/emblema-animado-$variante.webp" >/dev/null
done
ls -l "$destino"/logo-telv.png "$destino"/telv.ico "$destino"/emblema-animado-*.webp
