#!/usr/bin/env bash
# The C++ sources in the style of .clang-format, with Debian 12's clang-format 14 (package
# clang-format-14 of `scripts/dependencias.sh base`); another version formats differently.
#   scripts/formato.sh               reformats every tracked .cpp and .h file that needs it
#   scripts/formato.sh --comprobar   only lists them, and exits 1 when there is any
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
cd "$raiz"

comprobar=0
case "${1:-}" in
    "") ;;
    --comprobar) comprobar=1 ;;
    *) echo "Uso: scripts/formato.sh [--comprobar]" >&2; exit 2 ;;
esac
formateador=clang-format-14
command -v "$formateador" >/dev/null || {
    echo "formato.sh: falta $formateador (scripts/dependencias.sh base)" >&2
    exit 2
}

distintos=()
while IFS= read -r -d '' archivo; do
    if ! "$formateador" --style=file "$archivo" | cmp -s - "$archivo"; then
        distintos+=("$archivo")
    fi
done < <(git ls-files -z -- '*.cpp' '*.h')

[ ${#distintos[@]} -eq 0 ] && exit 0
if [ "$comprobar" = 1 ]; then
    echo "Archivos C++ sin el formato de .clang-format (${#distintos[@]}; scripts/formato.sh los formatea):" >&2
    printf '  %s\n' "${distintos[@]}" >&2
    exit 1
fi
"$formateador" --style=file -i "${distintos[@]}"
printf 'Formateado: %s\n' "${distintos[@]}"
