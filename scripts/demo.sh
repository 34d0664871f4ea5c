#!/usr/bin/env bash
# The local demo publication and the launcher against it: what ./run does. It installs what is
# missing, builds what the demonstration needs (telv-publicar, the demo scanner, and the launcher
# with its module and the demo's key), publishes, and opens the launcher.
# Everything lives in demo/ (ignored by git): the throw-away key in demo/clave/, the publication
# in demo/sitio/ served on 127.0.0.1, an installed launcher folder in demo/launcher/, and the
# data folder in demo/datos/ (as LOCALAPPDATA).
set -euo pipefail
raiz=$(cd "$(dirname "$0")/.." && pwd)
demo="$raiz/demo"
bin="$raiz/build/bin"

canal=estable
fallo=0
limpio=0
captura=""
uso() {
    cat <<'TXT'
Uso: ./run [--canal estable|pruebas] [--fallo] [--limpio] [--captura ARCHIVO.png] [--help]

Compila y abre el launcher contra una publicación de demostración servida en 127.0.0.1.
  La primera vez se publica TELV Scanner 1.0.0 en el canal "estable": se ve la primera
  instalación con su progreso y el arranque del escáner. En la vez siguiente se publica 1.1.0
  con sus novedades: se ve la actualización opcional. El canal "pruebas" publica 1.1.0 y un
  launcher 1.0.3, que se instala y se reemplaza a sí mismo a través del relevo.

  --canal pruebas   sigue el canal de pruebas (escribe launcher.json en la carpeta de datos)
  --fallo           publica el escáner nuevo de forma que falle al arrancar, para ver cómo el
                    launcher vuelve a la versión anterior
  --limpio          empieza con una carpeta de datos vacía (nada instalado)
  --captura ARCHIVO sin pantalla: abre el launcher en un Xvfb propio y guarda capturas en
                    ARCHIVO (y ARCHIVO con -2, -3… a lo largo del recorrido)
  --help            esta ayuda

La clave privada de la demostración no sale de demo/clave/.
TXT
}
# The value of an option that takes one: refused when missing, or when what follows is the next
# option (`--captura --limpio` would otherwise write a picture named --limpio).
valor() {
    if [ $# -lt 2 ] || [ -z "$2" ] || [[ $2 == -* ]]; then
        echo "Falta el valor de la opción $1" >&2
        uso >&2
        exit 2
    fi
}
while [ $# -gt 0 ]; do
    case "$1" in
        --canal) valor "$@"; canal=$2; shift 2 ;;
        --fallo) fallo=1; shift ;;
        --limpio) limpio=1; shift ;;
        --captura) valor "$@"; captura=$2; shift 2 ;;
        --help|-h) uso; exit 0 ;;
        *) echo "Opción desconocida: $1" >&2; uso >&2; exit 2 ;;
    esac
done
case "$canal" in estable|pruebas) ;; *) echo "Canal desconocido: $canal" >&2; exit 2 ;; esac

"$raiz/scripts/dependencias.sh" base demo
# From the development build only what the demonstration uses: telv-publicar and the demo
# scanner. The launcher and its module are built below, with the demo's key.
echo "Compilando telv-publicar y el escáner de demostración…"
TELV_BUILD="$raiz/build" TELV_OBJETIVOS="telv-publicar escaner_demo" "$raiz/scripts/compilar.sh"

mkdir -p "$demo"
# Qt wants a runtime folder of the user's own (XDG_RUNTIME_DIR), which a root shell or a machine
# without a desktop session lacks, and every Qt program says so when it is missing. A private
# one in demo/ serves the demo's processes, the scanner that outlives this script included.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR="$demo/runtime"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
fi
# The demo's key: made once, readable by its owner only, never outside demo/clave/.
if [ ! -f "$demo/clave/clave.pem" ]; then
    mkdir -p "$demo/clave" && chmod 700 "$demo/clave"
    "$bin/telv-publicar" claves --privada "$demo/clave/clave.pem" --sin-frase > "$demo/clave/publica.txt" 2>/dev/null
fi
publica=$(cat "$demo/clave/publica.txt")

# Two launcher builds with the demo's public key: the one installed (1.0.2) and the one published
# on the testing channel as a newer launcher (1.0.3).
compilar_launcher() {
    local carpeta=$1 version=$2
    cmake -S "$raiz" -B "$carpeta" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTELV_PRUEBAS=OFF \
          -DTELV_BENCH=OFF -DTELV_WERROR=ON -DTELV_CLAVE_PUBLICA="$publica" -DTELV_VERSION_LAUNCHER="$version" >/dev/null
    cmake --build "$carpeta" --target zevuderudado --parallel "$(nproc)" >/dev/null
}
echo "Compilando el launcher de la demostración con su clave pública…"
compilar_launcher "$raiz/build-demo" 1.0.2
compilar_launcher "$raiz/build-demo-nuevo" 1.0.3

# Packages, each a folder zipped with its program at the top. The demo scanner is padded so
# that its download takes a few seconds through the throttled server.
paquetes="$demo/paquetes"
mkdir -p "$paquetes"
hacer_paquete() { # carpeta zip
    /usr/bin/python3 - "$1" "$2" <<'PY'
import os, sys, zipfile
carpeta, destino = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(destino + ".tmp", "w", zipfile.ZIP_DEFLATED) as z:
    for raiz, _, archivos in os.walk(carpeta):
        for a in sorted(archivos):
            ruta = os.path.join(raiz, a)
            z.write(ruta, os.path.relpath(ruta, carpeta))
os.replace(destino + ".tmp", destino)
PY
}
paquete_escaner() { # version zip [fallo]; made once, since a published package never changes
    local v=$1 zip=$2 t
    [ -f "$zip" ] && return 0
    t=$(mktemp -d)
    cp "$bin/varuvavoduv.exe" "$t/varuvavoduv.exe"
    cp -r "$raiz/src/assets" "$t/assets"
    echo "$v" > "$t/version.txt"
    mkdir -p "$t/muestras"
    head -c 48000000 /dev/urandom > "$t/muestras/muestra-de-demostracion.bin"
    [ "${3:-0}" = 1 ] && echo 3 > "$t/fallo.txt"
    hacer_paquete "$t" "$zip"
    rm -rf "$t"
}
paquete_launcher() { # build zip
    local t
    [ -f "$2" ] && return 0
    t=$(mktemp -d)
    cp "$1/bin/zevuderudado.exe" "$1/bin/telv_motor.so" "$t/"
    cp -r "$raiz/src/assets" "$t/assets"
    hacer_paquete "$t" "$2"
    rm -rf "$t"
}

sitio="$demo/sitio"
mkdir -p "$sitio"
publicar() { # canal version zip [opciones...]
    local canal=$1 version=$2 zip=$3
    shift 3
    "$bin/telv-publicar" publicar --privada "$demo/clave/clave.pem" --destino "$sitio" \
        --canal "$canal" --version "$version" --paquete "$zip" "$@" >/dev/null
}
publicada() { # canal
    [ -f "$sitio/$1.json" ] && "$bin/telv-publicar" verificar --clave "$publica" --canal "$1" \
        "$sitio/$1.json" 2>/dev/null | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["version"])'
}

sufijo=""
[ "$fallo" = 1 ] && sufijo="-fallo"
case "$(publicada estable || true)" in
    "")
        paquete_escaner 1.0.0 "$paquetes/escaner-1.0.0.zip"
        publicar estable 1.0.0 "$paquetes/escaner-1.0.0.zip" --nota "Primera versión del escáner."
        echo "Publicado TELV Scanner 1.0.0 en el canal estable."
        ;;
    1.0.0)
        paquete_escaner 1.1.0 "$paquetes/escaner-1.1.0$sufijo.zip" "$fallo"
        publicar estable 1.1.0 "$paquetes/escaner-1.1.0$sufijo.zip" \
            --nota "Enfoque automático más rápido." --nota "Exportación de grabaciones largas." \
            --nota "El visor recuerda el último zoom de cada muestra."
        echo "Publicado TELV Scanner 1.1.0 en el canal estable."
        ;;
esac
if [ -z "$(publicada pruebas || true)" ]; then
    paquete_escaner 1.1.0 "$paquetes/escaner-1.1.0.zip"
    paquete_launcher "$raiz/build-demo-nuevo" "$paquetes/launcher-1.0.3.zip"
    publicar pruebas 1.1.0 "$paquetes/escaner-1.1.0.zip" --nota "Versión de pruebas." \
        --launcher-paquete "$paquetes/launcher-1.0.3.zip" --launcher-version 1.0.3
    echo "Publicado TELV Scanner 1.1.0 y el launcher 1.0.3 en el canal pruebas."
fi

# An installed launcher folder, 1.0.2, and the data folder.
rm -rf "$demo/launcher" "$demo/launcher.nuevo" "$demo/launcher.viejo"
mkdir -p "$demo/launcher"
cp "$raiz/build-demo/bin/zevuderudado.exe" "$raiz/build-demo/bin/telv_motor.so" "$demo/launcher/"
cp -r "$raiz/src/assets" "$demo/launcher/assets"
[ "$limpio" = 1 ] && rm -rf "$demo/datos"
datos="$demo/datos/VARUVavoduv"
mkdir -p "$datos"
if [ "$canal" = pruebas ]; then
    echo '{"canal": "pruebas"}' > "$datos/launcher.json"
else
    rm -f "$datos/launcher.json"
fi

# What this script starts is stopped by the process ids it recorded, whatever way it ends, and
# nothing else: the scanners that the launcher started here (each writes its process id into
# logs/escaner.log, and is stopped only while that id is still a program of the data folder),
# the launcher, Xvfb and the web server.
servidor_pid=""
xvfb_pid=""
launcher_pid=""
registro_escaner="$datos/logs/escaner.log"
inicio_registro_escaner=-1
parar_escaneres() {
    [ "$inicio_registro_escaner" -ge 0 ] && [ -f "$registro_escaner" ] || return 0
    local versiones pid
    versiones=$(readlink -f "$datos/versiones")
    for pid in $(tail -c +"$((inicio_registro_escaner + 1))" "$registro_escaner" |
                 sed -n 's/.* iniciado (proceso \([0-9][0-9]*\))\r\{0,1\}$/\1/p'); do
        case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
            "$versiones"/*) kill "$pid" 2>/dev/null || true ;;
        esac
    done
}
parar() {
    parar_escaneres
    for pid in "$launcher_pid" "$xvfb_pid" "$servidor_pid"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    done
}
trap parar EXIT

# The publication served by nginx, an existing static server, with its speed limited so that
# the progress can be seen; Python's http.server when nginx is missing.
puerto=$((20000 + RANDOM % 20000))
if [ -x /usr/sbin/nginx ]; then
    mkdir -p "$demo/nginx"
    {
        [ "$(id -u)" = 0 ] && echo "user root;"
        echo "worker_processes 1; pid $demo/nginx/nginx.pid; error_log $demo/nginx/error.log;"
        echo "events { worker_connections 32; }"
        echo "http { access_log off; client_body_temp_path $demo/nginx; proxy_temp_path $demo/nginx;"
        echo "  fastcgi_temp_path $demo/nginx; uwsgi_temp_path $demo/nginx; scgi_temp_path $demo/nginx;"
        echo "  types { application/json json; application/zip zip; }"
        echo "  server { listen 127.0.0.1:$puerto; root $sitio; limit_rate 12m; } }"
    } > "$demo/nginx/nginx.conf"
    /usr/sbin/nginx -c "$demo/nginx/nginx.conf" -g "daemon off;" &
else
    /usr/bin/python3 -m http.server "$puerto" --bind 127.0.0.1 --directory "$sitio" >/dev/null 2>&1 &
fi
servidor_pid=$!
for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$puerto") 2>/dev/null && break
    sleep 0.1
done

export LOCALAPPDATA="$demo/datos"
export TELV_ACTUALIZACIONES="http://127.0.0.1:$puerto/"
echo "Servidor de la demostración: $TELV_ACTUALIZACIONES (canal $canal); datos en $datos"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    if [ -z "$captura" ]; then
        cat <<'TXT'
No hay pantalla. Para ver el launcher, ejecútelo bajo Xvfb:
    xvfb-run -a -s "-screen 0 1280x800x24" ./run
o deje que ./run lo abra en un Xvfb propio y guarde capturas:
    ./run --captura launcher.png
TXT
        exit 0
    fi
    # A display of its own, on a number that no other X server uses (Xvfb picks it and writes
    # it once it accepts clients).
    rm -f "$demo/xvfb.pantalla"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$demo/xvfb.pantalla" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$demo/xvfb.pantalla" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    pantalla=$(tr -dc 0-9 < "$demo/xvfb.pantalla")
    [ -n "$pantalla" ] || { echo "Xvfb no arrancó" >&2; exit 1; }
    export DISPLAY=":$pantalla"
    mkdir -p "$datos/logs"
    inicio_registro_escaner=$(stat -c %s "$registro_escaner" 2>/dev/null || echo 0)
    "$demo/launcher/zevuderudado.exe" &
    launcher_pid=$!
    mkdir -p "$(dirname "$captura")"
    base="${captura%.png}"
    n=0
    capturar() {
        n=$((n + 1))
        local destino="$captura"
        [ "$n" -gt 1 ] && destino="$base-$n.png"
        xwd -root -silent -display "$DISPLAY" | convert xwd:- "$destino" && echo "Captura: $destino"
    }
    sleep 3
    capturar
    # What the person would do: a click on the primary button (install or update, and start),
    # bottom right of the window, which sits at the corner of a screen without window manager.
    timeout 10 xdotool search --sync --onlyvisible --name "TELV Scanner" >/dev/null 2>&1 || true
    xdotool mousemove 886 605 click 1 2>/dev/null || true
    for _ in $(seq 8); do
        sleep 1.5
        capturar
    done
    # The launcher closes by itself once the scanner runs; the scanner goes on until closed, and
    # is stopped on the way out with the rest.
    echo "Registro del launcher: $datos/launcher.log"
    exit 0
fi
"$demo/launcher/zevuderudado.exe"
