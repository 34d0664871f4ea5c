#!/usr/bin/env bash
# Builds the engine's fuzzers with clang and libFuzzer and runs each for a fixed time, all at
# once, from seed corpora made here (envelopes, packages and deltas from telv-publicar, state
# files, version texts, the relay's journals, the public zip-slip and libzip archives when the
# public test suites are there: $TELV_DATOS_PUBLICOS, ../shared/testdata by default).
#   scripts/fuzz.sh [SEGUNDOS]        20 s each by default (the short run of ./test); 600 for a
#                                     real session
# It fails when a fuzzer finds a crash, a leak, a hang or a broken property; what it found is in
# build-fuzz/hallazgos/, ready to become a fixture of the normal tests.
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
. "$raiz/scripts/fases.sh"
segundos=${1:-20}
build="$raiz/build-fuzz"
# The seeds' telv-publicar: the development build's, or the one in $TELV_PUBLICAR (./test gives
# its sanitizer build's).
publicar=${TELV_PUBLICAR:-$raiz/build/bin/telv-publicar}
datos_publicos=${TELV_DATOS_PUBLICOS:-$raiz/../shared/testdata}

[ -x "$publicar" ] || { echo "fuzz.sh: falta $publicar; compile primero con scripts/compilar.sh" >&2; exit 1; }
inicio=$(ahora_ms)
CC=clang-14 CXX=clang++-14 cmake -S "$raiz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTELV_FUZZ=ON -DTELV_SANITIZE="address;undefined" -DTELV_WERROR=ON >/dev/null
# The fuzzers alone: the launcher and the rest of this build's programs have no use here.
fuzzers=(sobre manifiesto version estado zip diario delta)
cmake --build "$build" --parallel "$(nproc)" --target "${fuzzers[@]/#/fuzz_}" >/dev/null
anotar_fase "Compilación de los fuzzers" "$inicio"

corpus="$build/corpus"
hallazgos="$build/hallazgos"
rm -rf "$hallazgos"
mkdir -p "$hallazgos" "${fuzzers[@]/#/$corpus/}"
semillas=$(mktemp -d)
trap 'rm -rf "$semillas"' EXIT

# Envelopes and packages as a release manager makes them.
clave=$("$publicar" claves --privada "$semillas/clave.pem" --sin-frase 2>/dev/null)
/usr/bin/python3 - "$semillas" <<'PY'
import sys, zipfile, os
d = sys.argv[1]
with zipfile.ZipFile(os.path.join(d, "escaner-1.0.0.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("varuvavoduv.exe", "programa" * 20)
    z.writestr("datos/", "")
    z.writestr("datos/config.ini", "modo=claro\n")
with zipfile.ZipFile(os.path.join(d, "escaner-1.1.0.zip"), "w", zipfile.ZIP_STORED) as z:
    z.writestr("varuvavoduv.exe", "programa 1.1")
# A launcher package holds the engine's module, and both carry their build's version mark.
with zipfile.ZipFile(os.path.join(d, "launcher-1.0.3.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("zevuderudado.exe", "launcher TELV-MARCA:launcher=1.0.3;modulo=telv_motor.so\0")
    z.writestr("telv_motor.so", "motor TELV-MARCA:modulo=1.0.3\0")
    z.writestr("assets/iconos/check.svg", "<svg/>")
PY
"$publicar" publicar --privada "$semillas/clave.pem" --destino "$semillas/sitio" --nueva --canal estable \
    --version 1.0.0 --paquete "$semillas/escaner-1.0.0.zip" --nota "Primera versión" >/dev/null
mkdir -p "$semillas/sobres"
cp "$semillas/sitio/estable.json" "$semillas/sobres/estable-1.json"
"$publicar" publicar --privada "$semillas/clave.pem" --destino "$semillas/sitio" --canal estable \
    --version 1.1.0 --paquete "$semillas/escaner-1.1.0.zip" --obligatoria --nota "Cámara nueva" \
    --nota "Más rápido" --launcher-paquete "$semillas/launcher-1.0.3.zip" --launcher-version 1.0.3 >/dev/null
cp "$semillas/sitio/estable.json" "$semillas/sobres/estable-2.json"
# An envelope of a key rotation: "firma" by another key, the fuzzing key's signature in "firmas".
"$publicar" claves --privada "$semillas/otra.pem" --sin-frase >/dev/null 2>&1
"$publicar" publicar --privada "$semillas/otra.pem" --privada "$semillas/clave.pem" \
    --destino "$semillas/sitio-rotacion" --nueva --canal estable --version 1.1.0 \
    --paquete "$semillas/escaner-1.1.0.zip" --caduca-en 7 >/dev/null
cp "$semillas/sitio-rotacion/estable.json" "$semillas/sobres/estable-3.json"
cp "$semillas"/sobres/*.json "$corpus/sobre/"
cp "$semillas"/*.zip "$corpus/zip/"
/usr/bin/python3 - "$corpus" "$semillas/sobres" <<'PY'
import json, sys, os
c, sobres = sys.argv[1], sys.argv[2]
for nombre in sorted(os.listdir(sobres)):
    with open(os.path.join(sobres, nombre), encoding="utf-8") as f:
        texto = json.load(f)["manifiesto"]
    with open(os.path.join(c, "manifiesto", nombre), "w", encoding="utf-8") as f:
        f.write(texto)
m = {"producto": "varuvavoduv", "canal": "estable", "secuencia": " +7 ", "version": "1.02.3",
     "archivo": "a.zip", "sha256": "A" * 64, "tamano": 12.5, "obligatoria": "false",
     "notas": ["x", 1, -2], "publicado": 5, "launcher": {"version": "1.0.3", "archivo": "l.zip",
     "sha256": "b" * 64, "tamano": "100"}}
with open(os.path.join(c, "manifiesto", "variado.json"), "w") as f:
    json.dump(m, f)
for i, v in enumerate(["1.2.3", "1.02.3|1.2.3", "9999.9999.9999|0.0.0", "1.2", "a'b\"c\n|\\x01"]):
    with open(os.path.join(c, "version", "v%d" % i), "w", encoding="utf-8") as f:
        f.write(v)
estados = [
    {"actual": None, "anterior": None, "fallidas": [], "secuencias": {}},
    {"actual": "1.1.0", "anterior": "1.0.0", "fallidas": ["0.9.0", "versión ñ"], "secuencias": {"pruebas": 3, "estable": 9}},
]
for i, e in enumerate(estados):
    with open(os.path.join(c, "estado", "e%d.json" % i), "w", encoding="utf-8") as f:
        json.dump(e, f, indent=2, ensure_ascii=False)
# Journals of the relay's swap, as a relay writes them.
diarios = [
    "telv-relevo 1\nintentos 1\nfin 0\n",
    "telv-relevo 1\nintentos 2\ncarpeta carpeta 0 assets\ncarpeta nada 0 assets/iconos\n"
    "archivo nada 6 assets/iconos/check.svg\narchivo otro 12 Mi%20dato%25.dll\n"
    "archivo archivo 6458368 zevuderudado.exe\narchivo archivo 900 telv_motor.dll\nfin 6\n",
]
for i, d in enumerate(diarios):
    with open(os.path.join(c, "diario", "d%d" % i), "w", encoding="utf-8") as f:
        f.write(d)
PY

# A delta from a version that the delta fuzzer installs once (TELV_FUZZ_ANTERIOR) to the next:
# the same library with a few bytes changed, a file moved, one removed and one added.
mkdir -p "$semillas/delta"
/usr/bin/python3 - "$semillas/delta" <<'PY'
import sys, zipfile, os, random
d = sys.argv[1]
biblioteca = random.Random(1).randbytes(65536)
with zipfile.ZipFile(os.path.join(d, "escaner-1.0.0.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("varuvavoduv.exe", "programa 1.0")
    z.writestr("lib/a.dll", biblioteca)
    z.writestr("datos/config.ini", "modo=claro\n")
    z.writestr("viejo.txt", "se va")
with zipfile.ZipFile(os.path.join(d, "escaner-1.1.0.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("varuvavoduv.exe", "programa 1.1")
    z.writestr("lib/a.dll", biblioteca[:30000] + b"cambio" * 50 + biblioteca[30300:])
    z.writestr("otros/config.ini", "modo=claro\n")
    z.writestr("vacia/", "")
    z.writestr("nuevo.txt", "llega")
PY
nueva=--nueva
for v in 1.0.0 1.1.0; do
    "$publicar" publicar --privada "$semillas/clave.pem" --destino "$semillas/sitio-delta" $nueva \
        --canal estable --version "$v" --paquete "$semillas/delta/escaner-$v.zip" >/dev/null
    nueva=
done
cp "$semillas"/sitio-delta/*.delta "$corpus/delta/"
cp "$semillas/delta/escaner-1.0.0.zip" "$build/anterior-del-delta.zip"
export TELV_FUZZ_ANTERIOR="$build/anterior-del-delta.zip"

extra_zip=()
[ -d "$datos_publicos/zip-slip" ] && extra_zip+=("$datos_publicos/zip-slip")
[ -d "$datos_publicos/libzip-incons" ] && extra_zip+=("$datos_publicos/libzip-incons")

inicio=$(ahora_ms)
export TELV_FUZZ_CLAVE="$clave"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
pids=()
for nombre in "${fuzzers[@]}"; do
    extra=()
    [ "$nombre" = zip ] && extra=("${extra_zip[@]}")
    largo=65536
    [ "$nombre" = version ] && largo=256
    "$build/bin/fuzz_$nombre" -max_total_time="$segundos" -timeout=10 -rss_limit_mb=2048 \
        -max_len="$largo" -print_final_stats=1 -artifact_prefix="$hallazgos/$nombre-" \
        "$corpus/$nombre" "${extra[@]}" >"$build/fuzz_$nombre.log" 2>&1 &
    pids+=($!)
done
fallos=0
for i in "${!pids[@]}"; do
    nombre=${fuzzers[$i]}
    if wait "${pids[$i]}"; then
        resumen=$(grep -E "^#[0-9]+.*(DONE|pulse).*cov:" "$build/fuzz_$nombre.log" | tail -1)
        velocidad=$(grep -E "stat::average_exec_per_sec" "$build/fuzz_$nombre.log" | awk '{print $2}')
        echo "fuzz_$nombre: sin hallazgos; ${velocidad:-?} ejecuciones/s; ${resumen#* }"
    else
        echo "fuzz_$nombre: HALLAZGO (mire $build/fuzz_$nombre.log y $hallazgos/)" >&2
        tail -30 "$build/fuzz_$nombre.log" >&2
        fallos=1
    fi
done
anotar_fase "Fuzzers" "$inicio" "$segundos s cada uno, a la vez"
exit $fallos
