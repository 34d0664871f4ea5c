#!/usr/bin/env bash
# Copies the launcher's line icons from the Lucide set's npm package, unchanged, into
# src/assets/iconos/ under the names the launcher asks for, with the set's licence beside them.
# Only the regeneration needs npm; the copied files are committed and the build reads those.
#   scripts/iconos_lucide.sh
set -euo pipefail

VERSION=1.94.0
# The registry's own digest of that tarball: a different file is refused, not copied.
INTEGRIDAD='sha512-g/BZwgqPboPZwtf7CUJgHCK//zBBzVB4xbFRSBEgY6vad5fFY+YkgIWvRtsxQHnW8QM1WlAkrL/wD48xk8QmuQ=='

# launcher name = Lucide name
iconos=(
    escudo=shield
    refrescar=refresh-cw
    descargar=download
    check=check
    alerta=circle-alert
    play=play
)

raiz=$(cd "$(dirname "$0")/.." && pwd)
destino=$raiz/src/assets/iconos
trabajo=$(mktemp -d)
trap 'rm -rf "$trabajo"' EXIT

command -v npm >/dev/null || { echo "iconos_lucide.sh: hace falta npm" >&2; exit 1; }
# npm pack only downloads the tarball; no script of the package is run.
(cd "$trabajo" && npm pack --silent --ignore-scripts "lucide-static@$VERSION" >/dev/null)
paquete=$trabajo/lucide-static-$VERSION.tgz
obtenida="sha512-$(openssl dgst -sha512 -binary "$paquete" | base64 -w0)"
if [ "$obtenida" != "$INTEGRIDAD" ]; then
    echo "iconos_lucide.sh: el paquete lucide-static@$VERSION no es el esperado ($obtenida)" >&2
    exit 1
fi
tar -xzf "$paquete" -C "$trabajo"

mkdir -p "$destino"
for par in "${iconos[@]}"; do
    nombre=${par%%=*}
    original=${par#*=}
    cp "$trabajo/package/icons/$original.svg" "$destino/$nombre.svg"
done
cp "$trabajo/package/LICENSE" "$destino/LICENSE-lucide.txt"
echo "Iconos de lucide-static $VERSION copiados en $destino"
