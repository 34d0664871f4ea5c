#!/usr/bin/env python3
"""Zips a folder with Python's zipfile, for the package tests.

    zip_con_python.py normal|barras-invertidas DESTINO.zip CARPETA

normal: what zipfile.write does: names with "/", folders as entries of their own, each
file's Unix mode recorded, Deflate.
barras-invertidas: as PowerShell's Compress-Archive writes on Windows (.NET's ZipArchive):
names with "\\", files only, made by MS-DOS with no Unix mode, Deflate.
"""
import os
import sys
import zipfile

forma, destino, carpeta = sys.argv[1:4]
with zipfile.ZipFile(destino, "w", zipfile.ZIP_DEFLATED) as z:
    for raiz, carpetas, archivos in os.walk(carpeta):
        carpetas.sort()
        relativa = os.path.relpath(raiz, carpeta)
        for nombre in sorted(archivos) + ([] if forma != "normal" else [None]):
            if nombre is None:
                if relativa != ".":
                    z.write(raiz, relativa)
                continue
            ruta = os.path.join(raiz, nombre)
            en_zip = os.path.normpath(os.path.join(relativa, nombre))
            if forma == "normal":
                z.write(ruta, en_zip)
                continue
            info = zipfile.ZipInfo(en_zip.replace("/", "\\"))
            info.create_system = 0
            info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(ruta, "rb") as f:
                z.writestr(info, f.read())
