#!/usr/bin/env bash
# Lists the processes that run from the tests' scratch folders (their program or their working
# folder lies in one) and fails when there is any: a test left it running.
#   scripts/procesos_sobrantes.sh [CARPETA...]
# A CARPETA is a folder or a glob pattern of folders; by default the tests' scratch folders,
# ${TMPDIR:-/tmp}/telv-pruebas-*. A folder already removed still counts: the kernel keeps its
# path for the processes inside, followed by " (deleted)", which is just what a leak looks like.
# Processes still on their way out get TELV_ESPERA_SOBRANTES_S seconds (default 5) to go.
set -euo pipefail
[ $# -gt 0 ] || set -- "${TMPDIR:-/tmp}/telv-pruebas-*"
espera_s=${TELV_ESPERA_SOBRANTES_S:-5}

dentro() {
    local ruta=${1% (deleted)} patron
    shift
    for patron in "$@"; do
        patron=${patron%/}
        # shellcheck disable=SC2053 # the pattern's own wildcards must match
        [[ $ruta == $patron || $ruta == $patron/* ]] && return 0
    done
    return 1
}

# One line for each process found: pid, working folder, command line.
buscar() {
    local d pid exe cwd
    for d in /proc/[0-9]*; do
        pid=${d#/proc/}
        [ "$pid" = "$$" ] && continue
        exe=$(readlink "$d/exe" 2>/dev/null) || exe=
        cwd=$(readlink "$d/cwd" 2>/dev/null) || cwd=
        [ -n "$exe$cwd" ] || continue
        if { [ -n "$exe" ] && dentro "$exe" "$@"; } || { [ -n "$cwd" ] && dentro "$cwd" "$@"; }; then
            printf '%s\t%s\t%s\n' "$pid" "$cwd" "$(tr '\0' ' ' <"$d/cmdline" 2>/dev/null | sed 's/ $//')"
        fi
    done
}

fin=$(( $(date +%s) + espera_s ))
while sobrantes=$(buscar "$@") && [ -n "$sobrantes" ] && [ "$(date +%s)" -lt "$fin" ]; do
    sleep 0.2
done
if [ -n "$sobrantes" ]; then
    echo "Procesos que las pruebas dejaron en marcha:" >&2
    printf 'PID\tCARPETA DE TRABAJO\tORDEN\n%s\n' "$sobrantes" >&2
    exit 1
fi
echo "Ningún proceso de las pruebas sigue en marcha."
