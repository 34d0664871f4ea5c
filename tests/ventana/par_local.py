#!/usr/bin/env python3
"""A local socket server for the single-instance guard's tests, in the place of a first
launcher window. It writes "listo" to MARCA once it listens, and ends by itself after 60 s.

  par_local.py RUTA MARCA mostrada           answers every request with "mostrada\\n"
  par_local.py RUTA MARCA gotear             sends one byte every 1.5 s and never a line end
  par_local.py RUTA MARCA mostrada --ajeno   the first, listening as another user (root only:
                                             it binds as root and then becomes nobody; exit
                                             status 3 otherwise)"""
import os
import signal
import socket
import sys
import threading
import time


def atender(conexion, modo):
    with conexion:
        if modo == "mostrada":
            conexion.recv(64)
            conexion.sendall(b"mostrada\n")
        else:
            for _ in range(40):
                conexion.sendall(b"m")
                time.sleep(1.5)


def main():
    ruta, marca, modo = sys.argv[1], sys.argv[2], sys.argv[3]
    ajeno = "--ajeno" in sys.argv[4:]
    if ajeno and os.geteuid() != 0:
        sys.exit(3)
    signal.alarm(60)
    aviso = open(marca, "w")
    servidor = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    servidor.bind(ruta)
    if ajeno:
        os.setgid(65534)
        os.setuid(65534)
    # A listening socket's credentials are those of listen(): now it is whoever it is.
    servidor.listen(5)
    aviso.write("listo")
    aviso.close()
    while True:
        conexion, _ = servidor.accept()
        threading.Thread(target=atender, args=(conexion, modo), daemon=True).start()


if __name__ == "__main__":
    main()
