#!/usr/bin/env bash
# Lists the processes that run from the tests' scratch folders (their program or their working
# folder lies in one) and fails when there is any: a test left it running.
#   scripts/procesos_sobrantes.sh [--terminar] [CARPETA...]
# A CARPETA is a folder or a glob pattern of folders; by default the tests' scratch folders,
# ${TMPDIR:-/tmp}/telv-pruebas-*. A folder already removed still counts: the kernel keeps its
# path for the processes inside, followed by " (deleted)", which is just what a leak looks like.
# Processes still on their way out get TELV_ESPERA_SOBRANTES_S seconds (default 5) to go.
# --terminar ends the ones listed, by their ids, for a caller whose folders are its own alone.
set -euo pipefail
terminar=false
if [ "${1:-}" = --terminar ]; then
    terminar=true
    shift
fi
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

# Whether the process PID runs from one of the folders that follow.
en_las_carpetas() {
    local d=/proc/$1 exe cwd
    shift
    exe=$(readlink "$d/exe" 2>/dev/null) || exe=
    cwd=$(readlink "$d/cwd" 2>/dev/null) || cwd=
    { [ -n "$exe" ] && dentro "$exe" "$@"; } || { [ -n "$cwd" ] && dentro "$cwd" "$@"; }
}

# One line for each process found: pid, working folder, command line. One find reads every
# process's links: a readlink for each would take seconds on a busy machine.
buscar() {
    local carpeta destino pid
    local -A hallados=()
    while IFS=$'\t' read -r carpeta _ destino; do
        pid=${carpeta#/proc/}
        [[ $pid =~ ^[0-9]+$ && $pid != "$$" ]] || continue
        if dentro "$destino" "$@"; then
            hallados[$pid]=1
        fi
    done < <(find /proc -mindepth 2 -maxdepth 2 \( -name exe -o -name cwd \) \
                  -printf '%h\t%f\t%l\n' 2>/dev/null || true)
    for pid in "${!hallados[@]}"; do
        printf '%s\t%s\t%s\n' "$pid" "$(readlink "/proc/$pid/cwd" 2>/dev/null)" \
            "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | sed 's/ *$//')"
    done
}

fin=$(( $(date +%s) + espera_s ))
while sobrantes=$(buscar "$@") && [ -n "$sobrantes" ] && [ "$(date +%s)" -lt "$fin" ]; do
    sleep 0.2
done
if [ -n "$sobrantes" ]; then
    echo "Procesos que las pruebas dejaron en marcha:" >&2
    printf 'PID\tCARPETA DE TRABAJO\tORDEN\n%s\n' "$sobrantes" >&2
    if $terminar; then
        cut -f1 <<<"$sobrantes" | while read -r pid; do
            # An id may name another process by now: only one still in the folders is ended.
            if en_las_carpetas "$pid" "$@"; then
                kill -KILL "$pid" 2>/dev/null || true
            fi
        done
        echo "Terminados." >&2
    fi
    exit 1
fi
echo "Ningún proceso de las pruebas sigue en marcha."
