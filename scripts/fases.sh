# Wall time of the phases of a run, sourced by the scripts that ./test calls. A phase is noted in
# the file that $TELV_FASES names (./test's, which prints them all when it ends) and said aloud
# at once; without TELV_FASES it is only said.
#   inicio=$(ahora_ms); …; anotar_fase "Compilación para Windows" "$inicio" [DETALLE]

ahora_ms() { echo $(($(date +%s%N) / 1000000)); }
segundos_desde() { awk -v ms=$(($(ahora_ms) - $1)) 'BEGIN { printf "%.1f", ms / 1000 }'; }

# "12 min 05 s" for a count of seconds.
minutos_y_segundos() { awk -v s="$1" 'BEGIN { t = int(s + 0.5); printf "%d min %02d s", int(t / 60), t % 60 }'; }

anotar_fase() {
    local nombre=$1 segundos
    segundos=$(segundos_desde "$2")
    echo "$nombre: $segundos s${3:+ ($3)}"
    if [ -n "${TELV_FASES:-}" ]; then
        printf '%s\t%s\n' "$nombre" "$segundos" >>"$TELV_FASES"
    fi
}
