#!/usr/bin/env python3
"""The update server of the tests, on 127.0.0.1, built on Python's http.server.

It serves the files of --raiz under /f/ and behaves badly on purpose under other first path
segments, each followed by the rest of the path (so that a base URL such as /estado/404/ makes
every file of the base URL answer 404):

  /f/RUTA                      the file RUTA of the root folder
  /estado/N/...                status N, empty body
  /redirigir/N/DESTINO/...     status N with Location: DESTINO (percent-encoded) + the rest
  /sin-destino/...             302 without Location
  /bucle/...                   302 to the same path
  /cadena/N/RUTA               302 to /cadena/N-1/RUTA; /cadena/0/RUTA is /f/RUTA
  /bytes/N/...                 N bytes of body
  /infinito/...                a body without end
  /atascado/N/...              announces N+1000 bytes, sends N, then stays silent
  /mudo/...                    accepts the request and never answers
  /lento/K/MS/RUTA             the file RUTA, K bytes every MS milliseconds
  /cortado/N/RUTA              the file RUTA's length announced, N bytes sent, connection reset
  /cabeceras/N/...             N header lines of 1000 bytes before an empty body
  /mentiroso/N/RUTA            announces N bytes and sends the whole file RUTA

Every request is appended to --registro as "PATH<TAB>USER-AGENT". The port it listens on is
written to --puerto-en once it listens. It ends by itself after --vida seconds, and before that
when the test program that started it ends: on Linux it is the program's child and watches its
parent (--padre); a Windows test program under Wine cannot be its parent (Wine starts Linux
programs detached), so there it opens a connection to the port given by --vigia and ends when
the program's side of it closes.
"""

import argparse
import http.server
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse


class Manejador(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    raiz = "."
    registro = None

    def log_message(self, formato, *args):
        pass

    def anotar(self):
        if self.registro:
            with open(self.registro, "a", encoding="utf-8") as r:
                r.write("%s\t%s\n" % (self.path, self.headers.get("User-Agent", "")))

    def responder(self, codigo, cuerpo=b"", cabeceras=()):
        self.send_response(codigo)
        for nombre, valor in cabeceras:
            self.send_header(nombre, valor)
        self.send_header("Content-Length", str(len(cuerpo)))
        self.end_headers()
        self.wfile.write(cuerpo)

    def archivo(self, ruta):
        completa = os.path.realpath(os.path.join(self.raiz, urllib.parse.unquote(ruta)))
        if not completa.startswith(os.path.realpath(self.raiz) + os.sep) or not os.path.isfile(completa):
            return None
        with open(completa, "rb") as f:
            return f.read()

    def enviar_archivo(self, ruta):
        contenido = self.archivo(ruta)
        if contenido is None:
            self.responder(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(contenido)))
        self.end_headers()
        vista = memoryview(contenido)
        for inicio in range(0, len(vista), 1 << 20):
            self.wfile.write(vista[inicio:inicio + (1 << 20)])

    def do_GET(self):
        self.anotar()
        partes = urllib.parse.urlsplit(self.path).path.lstrip("/").split("/")
        modo, resto = partes[0], partes[1:]
        try:
            getattr(self, "modo_" + modo.replace("-", "_"), self.modo_desconocido)(resto)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def modo_desconocido(self, resto):
        self.responder(404)

    def modo_f(self, resto):
        self.enviar_archivo("/".join(resto))

    def modo_estado(self, resto):
        self.responder(int(resto[0]))

    def modo_redirigir(self, resto):
        destino = urllib.parse.unquote(resto[1]) + "/".join(resto[2:])
        self.responder(int(resto[0]), cabeceras=[("Location", destino)])

    def modo_sin_destino(self, resto):
        self.responder(302)

    def modo_bucle(self, resto):
        self.responder(302, cabeceras=[("Location", self.path)])

    def modo_cadena(self, resto):
        n = int(resto[0])
        if n == 0:
            self.enviar_archivo("/".join(resto[1:]))
        else:
            self.responder(302, cabeceras=[("Location", "/cadena/%d/%s" % (n - 1, "/".join(resto[1:])))])

    def modo_bytes(self, resto):
        n = int(resto[0])
        self.responder(200, (b"0123456789abcdef" * (n // 16 + 1))[:n])

    def modo_infinito(self, resto):
        self.send_response(200)
        self.send_header("Connection", "close")
        self.end_headers()
        bloque = b"x" * 65536
        while True:
            self.wfile.write(bloque)

    def modo_atascado(self, resto):
        n = int(resto[0])
        self.send_response(200)
        self.send_header("Content-Length", str(n + 1000))
        self.end_headers()
        self.wfile.write(b"a" * n)
        self.wfile.flush()
        time.sleep(300)

    def modo_mudo(self, resto):
        time.sleep(300)

    def modo_lento(self, resto):
        k, ms = int(resto[0]), int(resto[1])
        contenido = self.archivo("/".join(resto[2:]))
        if contenido is None:
            self.responder(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(contenido)))
        self.end_headers()
        for inicio in range(0, len(contenido), k):
            self.wfile.write(contenido[inicio:inicio + k])
            self.wfile.flush()
            time.sleep(ms / 1000.0)

    def modo_cortado(self, resto):
        n = int(resto[0])
        contenido = self.archivo("/".join(resto[1:])) or b"z" * (2 * n + 1)
        self.send_response(200)
        self.send_header("Content-Length", str(len(contenido)))
        self.end_headers()
        self.wfile.write(contenido[:n])
        self.wfile.flush()
        # A linger time of zero makes the close a reset.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def modo_mentiroso(self, resto):
        contenido = self.archivo("/".join(resto[1:])) or b""
        self.send_response(200)
        self.send_header("Content-Length", resto[0])
        self.end_headers()
        self.wfile.write(contenido)
        self.close_connection = True

    def modo_cabeceras(self, resto):
        self.send_response(200)
        for i in range(int(resto[0])):
            self.send_header("X-Relleno-%d" % i, "r" * 1000)
        self.send_header("Content-Length", "0")
        self.end_headers()


class Servidor(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    contexto = None

    def finish_request(self, peticion, direccion):
        # The TLS handshake happens here, on the request's own thread, so that a client that
        # stalls in it holds up nobody else.
        if self.contexto is not None:
            try:
                peticion = self.contexto.wrap_socket(peticion, server_side=True)
            except (ssl.SSLError, OSError):
                return
        super().finish_request(peticion, direccion)


def vigilar(padre, vida):
    fin = time.monotonic() + vida
    while (padre is None or os.getppid() == padre) and time.monotonic() < fin:
        time.sleep(0.5)
    os._exit(0)


def vigilar_conexion(conexion):
    try:
        while conexion.recv(4096):
            pass
    except OSError:
        pass
    os._exit(0)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--raiz", required=True)
    p.add_argument("--puerto-en", required=True)
    p.add_argument("--registro")
    p.add_argument("--certificado")
    p.add_argument("--clave")
    p.add_argument("--padre", type=int, default=os.getppid())
    p.add_argument("--vigia", type=int)
    p.add_argument("--vida", type=float, default=900)
    a = p.parse_args()

    if a.vigia is not None:
        conexion = socket.create_connection(("127.0.0.1", a.vigia))
        threading.Thread(target=vigilar_conexion, args=(conexion,), daemon=True).start()

    Manejador.raiz = a.raiz
    Manejador.registro = a.registro
    servidor = Servidor(("127.0.0.1", 0), Manejador)
    if a.certificado:
        contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        contexto.load_cert_chain(a.certificado, a.clave)
        servidor.contexto = contexto
    padre = None if a.vigia is not None else a.padre
    threading.Thread(target=vigilar, args=(padre, a.vida), daemon=True).start()

    temporal = a.puerto_en + ".tmp"
    with open(temporal, "w") as f:
        f.write(str(servidor.server_address[1]))
    os.replace(temporal, a.puerto_en)
    servidor.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
