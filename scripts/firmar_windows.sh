#!/usr/bin/env bash
# Signs Windows files (programs, DLLs, installers, MSIs) with Authenticode, with Debian's
# osslsigncode, and verifies each signature before it replaces the file: a file that does not
# verify is left as it was and the script fails.
#   scripts/firmar_windows.sh ARCHIVO...
# What it signs with comes from the environment, never from a command line (which other users of
# the machine can read in the process list):
#   TELV_CERTIFICADO                the code-signing certificate: a PKCS#12 file with its key
#                                   and chain
#   TELV_FRASE_CERTIFICADO_ARCHIVO  a file holding the certificate's passphrase, or
#   TELV_FRASE_CERTIFICADO          the passphrase itself
#   TELV_SELLO_TIEMPO               an RFC 3161 timestamp server's URL (optional): a stamped
#                                   signature stays valid after the certificate expires
#   TELV_CA_FIRMA                   the certificate authorities that verification trusts
#                                   (default: osslsigncode's, the system's bundle)
# scripts/publicar_windows.sh sets them from its options.
set -euo pipefail

fallo() { echo "firmar_windows.sh: $*" >&2; exit 1; }

[ $# -ge 1 ] || { echo "uso: $0 ARCHIVO..." >&2; exit 2; }
command -v osslsigncode >/dev/null ||
    fallo "falta osslsigncode; instálelo con: scripts/dependencias.sh windows"
certificado=${TELV_CERTIFICADO:-}
[ -n "$certificado" ] || fallo "falta el certificado: TELV_CERTIFICADO no está definida"
[ -r "$certificado" ] || fallo "no se puede leer el certificado $certificado"
if [ -n "${TELV_FRASE_CERTIFICADO_ARCHIVO:-}" ]; then
    [ -r "$TELV_FRASE_CERTIFICADO_ARCHIVO" ] ||
        fallo "no se puede leer la frase del certificado ($TELV_FRASE_CERTIFICADO_ARCHIVO)"
elif [ -z "${TELV_FRASE_CERTIFICADO+x}" ]; then
    fallo "falta la frase del certificado: ni TELV_FRASE_CERTIFICADO_ARCHIVO ni TELV_FRASE_CERTIFICADO"
fi

# The passphrase reaches osslsigncode as a file to read: its own file, or a pipe that only this
# process and osslsigncode hold.
frase() {
    if [ -n "${TELV_FRASE_CERTIFICADO_ARCHIVO:-}" ]; then
        cat -- "$TELV_FRASE_CERTIFICADO_ARCHIVO"
    else
        printf '%s' "$TELV_FRASE_CERTIFICADO"
    fi
}

verificar=()
[ -z "${TELV_CA_FIRMA:-}" ] || verificar+=(-CAfile "$TELV_CA_FIRMA")
sello=()
if [ -n "${TELV_SELLO_TIEMPO:-}" ]; then
    sello=(-ts "$TELV_SELLO_TIEMPO")
    [ -z "${TELV_CA_FIRMA:-}" ] || verificar+=(-TSA-CAfile "$TELV_CA_FIRMA")
fi

for archivo in "$@"; do
    [ -f "$archivo" ] || fallo "no existe $archivo"
    firmado=$archivo.firmado
    rm -f -- "$firmado"
    if ! salida=$(osslsigncode sign -pkcs12 "$certificado" -readpass <(frase) -h sha256 \
                      -n "TELV Scanner" "${sello[@]}" -in "$archivo" -out "$firmado" 2>&1); then
        rm -f -- "$firmado"
        fallo "no se pudo firmar $archivo: $salida"
    fi
    if ! salida=$(osslsigncode verify "${verificar[@]}" -in "$firmado" 2>&1) ||
       ! grep -q '^Succeeded' <<<"$salida"; then
        rm -f -- "$firmado"
        fallo "la firma de $archivo no se verifica: $(tail -n 5 <<<"$salida")"
    fi
    mv -f -- "$firmado" "$archivo"
    echo "Firmado y verificado: $archivo"
done
