#!/usr/bin/env python3
"""The update server of the tests, on 127.0.0.1, built on Python's http.server.

It serves the files of --raiz under /f/ and behaves badly on purpose under other first path
segments, each followed by the rest of the path (so that a base URL such as /estado/404/ makes
every file of the base URL answer 404):

  /f/RUTA                      the file RUTA of the root folder
  /estado/N/...                status N, empty body
  /redirigir/N/DESTINO/...     status N with Location: DESTINO (percent-encoded) + the rest
  /redirigir-tarde/N/MS/DESTINO/...   the same with a body of 19 bytes, sent MS milliseconds
                               after the head
  /redirigir-cuerpo/N/K/DESTINO/...   the same with a body of K bytes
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
  /codificado/C/RUTA           the file RUTA in the content coding C, whatever the request
                               accepts: gzip, x-gzip, deflate (zlib), deflate-crudo (raw
                               deflate sent as deflate), gzip-doble (two gzip members), br (the
                               file with every byte inverted, labelled br), gzip-roto (a damaged
                               gzip stream); any other C labels the file unchanged
  /bomba/N/...                 N zero bytes, gzip-compressed, sent as Content-Encoding: gzip
  /gzip-vacio/N/...            gzip members that hold nothing, one after the other, sent as
                               Content-Encoding: gzip without a length: N MiB of them, then the
                               connection closed (a body that decodes to nothing, endlessly)
  /ocupado/C/K/ESPERA/RUTA     the first K requests for each path answer status C (429, 503,
                               ...) with Retry-After: ESPERA, as seconds ("2"), as an HTTP date
                               that many seconds ahead ("fecha2"), or none ("-"); later ones RUTA,
                               resumable as under /rangos/
  /de-mas/N/RUTA               the file RUTA with a length N bytes larger announced, then silence
                               with the connection open
  /eco/CABECERA/...            the request's header CABECERA as the body ("-" when absent)
  /goteo/MS/RUTA               the file RUTA's length announced, then one byte of it every MS
                               milliseconds, 60 at most, and the connection closed
  /cabeceras-goteo/MS/...      a status line, then a header line every MS milliseconds, 60 at
                               most, and the connection closed before the headers end
  /continuar/MS/...            "100 Continue" every MS milliseconds, 60 at most, and the
                               connection closed without a final response

Resumable downloads: the file RUTA with a strong ETag and a Last-Modified, and "Range: bytes=N-"
answered with 206 and its Content-Range, unless an If-Range names another ETag or date, or a weak
ETag, which no range may rest on (then 200 with the whole file). What goes wrong on purpose
happens to packages and deltas only (RUTA ending in .zip or .delta), so that the envelope of the
same base URL arrives whole:

  /rangos/RUTA                 always whole responses
  /corte-unico/P/RUTA          the first request for RUTA reset after P % of the file
  /corte-siempre/N/RUTA        every response reset after N bytes of its body
  /corte-pronto/N/RUTA         the same, the reset 0.1 s after the bytes instead of 0.3 s
  /sin-rangos/P/RUTA           the first request reset after P %; Range ignored (always 200)
  /cambiante/P/RUTA            the first request serves another file of the same size (its first
                               byte changed, another ETag) and is reset after P %; later ones RUTA
  /mal-rango/P/RUTA            the first request reset after P %; later ones answer 206 with a
                               Content-Range that starts one byte before the one asked for
  /etag-debil/P/RUTA           with the weak ETag W/"1" beside its Last-Modified; the first
                               request reset after P %
  /corte-fijo/N/RUTA           every response reset once its body reaches byte N of the file: a
                               range that starts there brings nothing
  /atasco-cada/N/RUTA          every response sends N bytes of its body, then stays silent with
                               the connection open
  /caido-tras/P/RUTA           the first request reset after P %; every later one reset before
                               its body (a server gone after a cut, as the network that fails)
  /hacia/PUERTO/P/RUTA         relays RUTA from http://127.0.0.1:PUERTO/ (nginx), passing Range
                               and If-Range on and status, ETag, Last-Modified, Content-Range and
                               Content-Length back; the first request for RUTA reset after P %

Packages of any route but /f/ can be paced: --ritmo BYTES/MS sends each body BYTES bytes every
MS milliseconds (a link shaped to 64 kbit/s is 800/100).

Every request is appended to --registro as "PATH<TAB>USER-AGENT<TAB>RANGE<TAB>IF-RANGE" (empty
fields for headers it did not have). The port it listens on is written to --puerto-en once it
listens. It listens on --direccion (127.0.0.1 unless told; an IPv6 address such as ::1 works
too). It ends by itself after --vida seconds, and before that when the test program that started
it ends: on Linux it is the program's child and watches its parent (--padre); a Windows test
program under Wine cannot be its parent (Wine starts Linux programs detached), so there it opens
a connection to the port given by --vigia and ends when the program's side of it closes.
"""

import argparse
import email.utils
import hashlib
import http.client
import http.server
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib


class Manejador(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    raiz = "."
    registro = None
    # (bytes, milliseconds) for --ritmo, or None.
    ritmo = None
    # How many requests each resumable route has seen for each path.
    vistas = {}
    cerrojo = threading.Lock()

    def log_message(self, formato, *args):
        pass

    def anotar(self):
        if self.registro:
            with open(self.registro, "a", encoding="utf-8") as r:
                r.write("%s\t%s\t%s\t%s\n" % (self.path, self.headers.get("User-Agent", ""),
                                              self.headers.get("Range", ""), self.headers.get("If-Range", "")))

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

    def modo_redirigir_tarde(self, resto):
        destino = urllib.parse.unquote(resto[2]) + "/".join(resto[3:])
        cuerpo = b"Redirigido a otro\r\n"
        self.send_response(int(resto[0]))
        self.send_header("Location", destino)
        self.send_header("Content-Length", str(len(cuerpo)))
        self.end_headers()
        self.wfile.flush()
        time.sleep(int(resto[1]) / 1000.0)
        self.wfile.write(cuerpo)

    def modo_redirigir_cuerpo(self, resto):
        destino = urllib.parse.unquote(resto[2]) + "/".join(resto[3:])
        self.responder(int(resto[0]), b"r" * int(resto[1]), cabeceras=[("Location", destino)])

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
        self.cortar()

    def modo_mentiroso(self, resto):
        contenido = self.archivo("/".join(resto[1:])) or b""
        self.send_response(200)
        self.send_header("Content-Length", resto[0])
        self.end_headers()
        self.wfile.write(contenido)
        self.close_connection = True

    def modo_codificado(self, resto):
        contenido = self.archivo("/".join(resto[1:]))
        if contenido is None:
            self.responder(404)
            return
        codigo = resto[0]
        if codigo in ("gzip", "x-gzip"):
            cuerpo, nombre = gzip_de(contenido), codigo
        elif codigo == "gzip-doble":
            mitad = len(contenido) // 2
            cuerpo, nombre = gzip_de(contenido[:mitad]) + gzip_de(contenido[mitad:]), "gzip"
        elif codigo == "gzip-roto":
            cuerpo = bytearray(gzip_de(contenido))
            cuerpo[10] = 0xFF  # the first deflate block now has the reserved type
            cuerpo, nombre = bytes(cuerpo), "gzip"
        elif codigo == "deflate":
            cuerpo, nombre = zlib.compress(contenido), "deflate"
        elif codigo == "deflate-crudo":
            c = zlib.compressobj(wbits=-15)
            cuerpo, nombre = c.compress(contenido) + c.flush(), "deflate"
        elif codigo == "br":
            # No brotli here: bytes that no decoder of the client's would give back.
            cuerpo, nombre = bytes(b ^ 0xFF for b in contenido), "br"
        else:
            cuerpo, nombre = contenido, codigo
        self.responder(200, cuerpo, cabeceras=[("Content-Encoding", nombre)])

    def modo_bomba(self, resto):
        n = int(resto[0])
        c = zlib.compressobj(wbits=31)
        trozo = bytes(1 << 20)
        partes = []
        for _ in range(n >> 20):
            partes.append(c.compress(trozo))
        partes.append(c.compress(bytes(n & ((1 << 20) - 1))))
        partes.append(c.flush())
        self.responder(200, b"".join(partes), cabeceras=[("Content-Encoding", "gzip")])

    def modo_gzip_vacio(self, resto):
        miembro = gzip_de(b"")
        trozo = miembro * ((1 << 20) // len(miembro))
        self.send_response(200)
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Connection", "close")
        self.end_headers()
        for _ in range(int(resto[0])):
            self.wfile.write(trozo)
        self.close_connection = True

    def modo_ocupado(self, resto):
        codigo, veces, espera, ruta = int(resto[0]), int(resto[1]), resto[2], "/".join(resto[3:])
        with self.cerrojo:
            n = self.vistas.get(("ocupado", ruta), 0)
            self.vistas[("ocupado", ruta)] = n + 1
        if n < veces:
            cabeceras = []
            if espera.startswith("fecha"):
                cabeceras.append(("Retry-After", email.utils.formatdate(time.time() + int(espera[5:]), usegmt=True)))
            elif espera != "-":
                cabeceras.append(("Retry-After", espera))
            self.responder(codigo, b"ocupado", cabeceras)
            return
        archivo = self.archivo_por_rangos(ruta)
        if archivo:
            self.servir_por_rangos(*archivo)

    def modo_de_mas(self, resto):
        contenido = self.archivo("/".join(resto[1:]))
        if contenido is None:
            self.responder(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(contenido) + int(resto[0])))
        self.end_headers()
        self.wfile.write(contenido)
        self.wfile.flush()
        time.sleep(300)

    def modo_eco(self, resto):
        self.responder(200, self.headers.get(resto[0], "-").encode("utf-8"))

    def primera_vez(self, clave):
        if not es_descarga(clave[1]):
            return False
        with self.cerrojo:
            n = self.vistas.get(clave, 0)
            self.vistas[clave] = n + 1
        return n == 0

    def cortar(self, pausa=0.3):
        # The bytes sent reach the client before the reset, which would otherwise drop those it
        # had not read yet. A linger time of zero makes the close a reset.
        self.wfile.flush()
        time.sleep(pausa)
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def servir_por_rangos(self, contenido, etag, fecha, corte=None, rangos=True, desfase=0, atascar=False,
                          pausa_del_corte=0.3):
        """Sends `contenido` as a resumable file; with `corte`, resets after that many bytes of
        the body (or, with `atascar`, stays silent after them)."""
        pedido = self.headers.get("Range", "")
        si = self.headers.get("If-Range")
        desde = 0
        vale = si is None or (si in (etag, fecha) and not si.startswith("W/"))
        if rangos and pedido.startswith("bytes=") and pedido.endswith("-") and vale:
            desde = int(pedido[6:-1])
        if desde >= len(contenido) > 0:
            self.responder(416, cabeceras=[("Content-Range", "bytes */%d" % len(contenido))])
            return
        cuerpo = contenido[desde:]
        self.send_response(206 if desde else 200)
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", fecha)
        self.send_header("Accept-Ranges", "bytes" if rangos else "none")
        if desde:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (desde - desfase, len(contenido) - 1, len(contenido)))
        self.send_header("Content-Length", str(len(cuerpo)))
        self.end_headers()
        if corte is None:
            self.escribir_al_ritmo(cuerpo)
        elif atascar:
            self.escribir_al_ritmo(cuerpo[:corte])
            self.wfile.flush()
            time.sleep(300)
        else:
            self.escribir_al_ritmo(cuerpo[:corte])
            self.cortar(pausa_del_corte)

    def escribir_al_ritmo(self, cuerpo):
        if not self.ritmo:
            self.wfile.write(cuerpo)
            return
        bytes_, ms = self.ritmo
        for inicio in range(0, len(cuerpo), bytes_):
            self.wfile.write(cuerpo[inicio:inicio + bytes_])
            self.wfile.flush()
            time.sleep(ms / 1000.0)

    def archivo_por_rangos(self, ruta):
        """The file RUTA with its validators, or None after answering 404."""
        contenido = self.archivo(ruta)
        if contenido is None:
            self.responder(404)
            return None
        etag = '"%s"' % hashlib.sha256(contenido).hexdigest()[:20]
        fecha = email.utils.formatdate(os.path.getmtime(os.path.join(self.raiz, ruta)), usegmt=True)
        return contenido, etag, fecha

    def modo_rangos(self, resto):
        archivo = self.archivo_por_rangos("/".join(resto))
        if archivo:
            self.servir_por_rangos(*archivo)

    def modo_corte_unico(self, resto):
        ruta = "/".join(resto[1:])
        archivo = self.archivo_por_rangos(ruta)
        if archivo:
            corte = len(archivo[0]) * int(resto[0]) // 100 if self.primera_vez(("corte-unico", ruta)) else None
            self.servir_por_rangos(*archivo, corte=corte)

    def modo_corte_siempre(self, resto):
        ruta = "/".join(resto[1:])
        archivo = self.archivo_por_rangos(ruta)
        if archivo:
            self.servir_por_rangos(*archivo, corte=int(resto[0]) if es_descarga(ruta) else None)

    def modo_sin_rangos(self, resto):
        ruta = "/".join(resto[1:])
        archivo = self.archivo_por_rangos(ruta)
        if archivo:
            corte = len(archivo[0]) * int(resto[0]) // 100 if self.primera_vez(("sin-rangos", ruta)) else None
            self.servir_por_rangos(*archivo, corte=corte, rangos=False)

    def modo_cambiante(self, resto):
        ruta = "/".join(resto[1:])
        archivo = self.archivo_por_rangos(ruta)
        if not archivo:
            return
        contenido, etag, fecha = archivo
        if self.primera_vez(("cambiante", ruta)):
            antes = bytes([contenido[0] ^ 0xFF]) + contenido[1:]
            self.servir_por_rangos(antes, '"antes-%s"' % etag.strip('"'), "Mon, 01 Jan 2001 00:00:00 GMT",
                                   corte=len(contenido) * int(resto[0]) // 100)
        else:
            self.servir_por_rangos(contenido, etag, fecha)

    def modo_mal_rango(self, resto):
        ruta = "/".join(resto[1:])
        archivo = self.archivo_por_rangos(ruta)
        if archivo:
            if self.primera_vez(("mal-rango", ruta)):
                self.servir_por_rangos(*archivo, corte=len(archivo[0]) * int(resto[0]) // 100)
            else:
                self.servir_por_rangos(*archivo, desfase=1)

    def modo_etag_debil(self, resto):
        ruta = "/".join(resto[1:])
        archivo = self.archivo_por_rangos(ruta)
        if archivo:
            contenido, _, fecha = archivo
            corte = len(contenido) * int(resto[0]) // 100 if self.primera_vez(("etag-debil", ruta)) else None
            self.servir_por_rangos(contenido, 'W/"1"', fecha, corte=corte)

    def modo_corte_pronto(self, resto):
        ruta = "/".join(resto[1:])
        archivo = self.archivo_por_rangos(ruta)
        if archivo:
            self.servir_por_rangos(*archivo, corte=int(resto[0]) if es_descarga(ruta) else None,
                                   pausa_del_corte=0.1)

    def modo_corte_fijo(self, resto):
        ruta = "/".join(resto[1:])
        archivo = self.archivo_por_rangos(ruta)
        if archivo:
            pedido = self.headers.get("Range", "")
            desde = int(pedido[6:-1]) if pedido.startswith("bytes=") and pedido.endswith("-") else 0
            self.servir_por_rangos(*archivo, corte=max(0, int(resto[0]) - desde) if es_descarga(ruta) else None)

    def modo_atasco_cada(self, resto):
        ruta = "/".join(resto[1:])
        archivo = self.archivo_por_rangos(ruta)
        if archivo:
            self.servir_por_rangos(*archivo, corte=int(resto[0]) if es_descarga(ruta) else None, atascar=True)

    def modo_caido_tras(self, resto):
        ruta = "/".join(resto[1:])
        archivo = self.archivo_por_rangos(ruta)
        if archivo:
            primera = self.primera_vez(("caido-tras", ruta))
            corte = len(archivo[0]) * int(resto[0]) // 100 if primera else 0
            self.servir_por_rangos(*archivo, corte=corte if es_descarga(ruta) else None)

    def modo_hacia(self, resto):
        puerto, ruta = int(resto[0]), "/".join(resto[2:])
        primera = self.primera_vez(("hacia", ruta))
        pedidas = {n: self.headers[n] for n in ("Range", "If-Range") if self.headers.get(n)}
        conexion = http.client.HTTPConnection("127.0.0.1", puerto, timeout=30)
        conexion.request("GET", "/" + ruta, headers=pedidas)
        r = conexion.getresponse()
        cuerpo = r.read()
        conexion.close()
        self.send_response(r.status)
        for nombre in ("ETag", "Last-Modified", "Content-Range", "Accept-Ranges"):
            if r.getheader(nombre):
                self.send_header(nombre, r.getheader(nombre))
        self.send_header("Content-Length", str(len(cuerpo)))
        self.end_headers()
        if primera and r.status == 200:
            self.wfile.write(cuerpo[:len(cuerpo) * int(resto[1]) // 100])
            self.cortar()
        else:
            self.wfile.write(cuerpo)

    def modo_goteo(self, resto):
        ms = int(resto[0])
        contenido = self.archivo("/".join(resto[1:]))
        if contenido is None:
            self.responder(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(contenido)))
        self.end_headers()
        for i in range(min(60, len(contenido))):
            self.wfile.write(contenido[i:i + 1])
            self.wfile.flush()
            time.sleep(ms / 1000.0)
        self.close_connection = True

    def modo_cabeceras_goteo(self, resto):
        ms = int(resto[0])
        self.wfile.write(b"HTTP/1.1 200 OK\r\n")
        for i in range(60):
            self.wfile.write(b"X-Goteo-%d: g\r\n" % i)
            self.wfile.flush()
            time.sleep(ms / 1000.0)
        self.close_connection = True

    def modo_continuar(self, resto):
        ms = int(resto[0])
        for i in range(60):
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            self.wfile.flush()
            time.sleep(ms / 1000.0)
        self.close_connection = True

    def modo_cabeceras(self, resto):
        self.send_response(200)
        for i in range(int(resto[0])):
            self.send_header("X-Relleno-%d" % i, "r" * 1000)
        self.send_header("Content-Length", "0")
        self.end_headers()


def es_descarga(ruta):
    """A package or a delta: what an installation downloads, as opposed to an envelope."""
    return ruta.endswith(".zip") or ruta.endswith(".delta")


def gzip_de(contenido):
    c = zlib.compressobj(wbits=31)
    return c.compress(contenido) + c.flush()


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
    p.add_argument("--direccion", default="127.0.0.1")
    p.add_argument("--padre", type=int, default=os.getppid())
    p.add_argument("--vigia", type=int)
    p.add_argument("--vida", type=float, default=900)
    p.add_argument("--ritmo")
    a = p.parse_args()
    if a.ritmo:
        bytes_, ms = a.ritmo.split("/")
        Manejador.ritmo = (int(bytes_), int(ms))

    if a.vigia is not None:
        conexion = socket.create_connection(("127.0.0.1", a.vigia))
        threading.Thread(target=vigilar_conexion, args=(conexion,), daemon=True).start()

    Manejador.raiz = a.raiz
    Manejador.registro = a.registro
    if ":" in a.direccion:
        Servidor.address_family = socket.AF_INET6
    servidor = Servidor((a.direccion, 0), Manejador)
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
