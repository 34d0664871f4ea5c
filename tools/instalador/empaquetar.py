#!/usr/bin/python3
"""What scripts/empaquetar_windows.sh makes from a launcher folder, in forms that come out the
same byte for byte from the same folder:

    empaquetar.py zip CARPETA ZIP FECHA       the launcher package: every file and folder of
                                              CARPETA, in name order, dated FECHA (seconds since
                                              1970, UTC), with Windows attributes only
    empaquetar.py nsis CARPETA NSH            the file lists of tools/instalador/telv-scanner.nsi
    empaquetar.py wxs CARPETA WXS VERSION ICONO
                                              the MSI's source for wixl, every file its own
                                              component
    empaquetar.py tamano CARPETA              the folder's size in KiB, rounded up

The launcher folder holds names that Windows keeps as they are (the launcher package rules);
names that this tool could not write into its outputs are refused."""

import os
import sys
import time
import uuid
import zipfile
from pathlib import Path
from xml.sax.saxutils import quoteattr

# Component GUIDs are derived from this and the file's path inside the launcher folder: a
# file keeps its component across versions, as Windows Installer's component rules ask.
ESPACIO_COMPONENTES = uuid.UUID("6f0f6b1e-3c1a-4f0e-9c7e-5a0d2a1c7b11")
# The MSI family's one identity: a newer MSI with this UpgradeCode replaces an older one.
CODIGO_ACTUALIZACION = "{5D6B0B1C-7A52-4C8E-9E0B-1F3C2A9D4E61}"

FILE_ATTRIBUTE_DIRECTORY = 0x10
FILE_ATTRIBUTE_ARCHIVE = 0x20


def fallo(mensaje):
    print(f"empaquetar.py: {mensaje}", file=sys.stderr)
    sys.exit(1)


def contenido(carpeta):
    """(folders, files) below `carpeta`, as relative POSIX paths in name order, each folder
    before what it holds; links are refused, as a launcher package has none."""
    carpetas, archivos = [], []
    for raiz, subcarpetas, nombres in os.walk(carpeta):
        subcarpetas.sort()
        relativa = Path(raiz).relative_to(carpeta)
        for nombre in sorted(subcarpetas) + sorted(nombres):
            ruta = Path(raiz) / nombre
            if ruta.is_symlink():
                fallo(f"{ruta} es un enlace")
            for caracter in '"$\\:*?<>|':
                if caracter in nombre:
                    fallo(f"{ruta}: el nombre lleva «{caracter}»")
        carpetas += [(relativa / n).as_posix() for n in sorted(subcarpetas)]
        archivos += [(relativa / n).as_posix() for n in sorted(nombres)]
    return sorted(carpetas), sorted(archivos)


def windows(relativa):
    return relativa.replace("/", "\\")


def hacer_zip(carpeta, destino, fecha):
    carpeta = Path(carpeta)
    momento = time.gmtime(max(int(fecha), 315532800))[:6]  # a zip's dates start in 1980
    carpetas, archivos = contenido(carpeta)
    entradas = [(c + "/", None) for c in carpetas] + [(a, carpeta / a) for a in archivos]
    parcial = Path(str(destino) + ".parcial")
    with zipfile.ZipFile(parcial, "w") as z:
        for nombre, ruta in sorted(entradas, key=lambda e: e[0]):
            info = zipfile.ZipInfo(nombre, date_time=momento)
            info.create_system = 0  # MS-DOS: the attributes are Windows', no POSIX mode
            if ruta is None:
                info.external_attr = FILE_ATTRIBUTE_DIRECTORY
                z.writestr(info, b"")
            else:
                info.external_attr = FILE_ATTRIBUTE_ARCHIVE
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, ruta.read_bytes(), compresslevel=9)
    os.replace(parcial, destino)


def nsis_texto(texto):
    return texto.replace("$", "$$")


def hacer_nsis(carpeta, destino):
    carpeta = Path(carpeta).resolve()
    carpetas, archivos = contenido(carpeta)
    lineas = ["; Written by tools/instalador/empaquetar.py from " + nsis_texto(str(carpeta)), ""]
    lineas.append("; Unpacks the launcher folder into DESTINO.")
    lineas.append("!macro TELV_EXTRAER DESTINO")
    for sub in [""] + carpetas:
        dentro = [a for a in archivos if str(Path(a).parent) == (sub or ".")]
        destino_sub = '"${DESTINO}' + ("\\" + nsis_texto(windows(sub)) if sub else "") + '"'
        lineas.append(f"  SetOutPath {destino_sub}")
        for a in dentro:
            lineas.append(f'  File "{nsis_texto(str(carpeta / a))}"')
    lineas.append("!macroend")
    lineas.append("")
    lineas.append("; Moves each file of ORIGEN to the same place in DESTINO (TELV_MOVER), the launcher's")
    lineas.append("; executable last.")
    lineas.append("!macro TELV_COLOCAR ORIGEN DESTINO")
    for sub in carpetas:
        lineas.append(f'  CreateDirectory "${{DESTINO}}\\{nsis_texto(windows(sub))}"')
    for a in sorted(archivos, key=lambda a: a == "zevuderudado.exe"):
        w = nsis_texto(windows(a))
        lineas.append(f'  !insertmacro TELV_MOVER "${{ORIGEN}}\\{w}" "${{DESTINO}}\\{w}"')
    lineas.append("!macroend")
    lineas.append("")
    lineas.append("; Removes from CARPETA the launcher's files, then its folders that are left empty.")
    lineas.append("!macro TELV_QUITAR CARPETA")
    for a in archivos:
        lineas.append(f'  Delete "${{CARPETA}}\\{nsis_texto(windows(a))}"')
    for sub in sorted(carpetas, key=lambda c: (-c.count("/"), c)):
        lineas.append(f'  RMDir "${{CARPETA}}\\{nsis_texto(windows(sub))}"')
    lineas.append("!macroend")
    Path(destino).write_text("\n".join(lineas) + "\n", encoding="utf-8")


def ident(prefijo, relativa):
    """An identifier that Windows Installer accepts (letters, digits, _ and .), unique per path."""
    return prefijo + uuid.uuid5(ESPACIO_COMPONENTES, relativa.lower()).hex


def codigo_de_producto(version):
    """The MSI's product code: one per version, as a major upgrade needs, and the same for the
    same version made again. (wixl draws the package code at random at every run: two MSIs made
    from the same folder differ in it alone.)"""
    return "{" + str(uuid.uuid5(ESPACIO_COMPONENTES, "producto " + version)).upper() + "}"


def hacer_wxs(carpeta, destino, version, icono):
    carpeta = Path(carpeta).resolve()
    carpetas, archivos = contenido(carpeta)
    # wixl takes sources only relative to the folder of the .wxs.
    junto = Path(destino).resolve().parent

    def fuente(ruta):
        return quoteattr(os.path.relpath(Path(ruta).resolve(), junto))

    lanzador = "zevuderudado.exe"
    if lanzador not in archivos:
        fallo(f"no hay {lanzador} en {carpeta}")
    salida = ['<?xml version="1.0" encoding="utf-8"?>',
              "<!-- Written by tools/instalador/empaquetar.py: the machine-wide installation of "
              "TELV Scanner, for administrators (msiexec /i ... /qn). -->",
              '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">',
              f'  <Product Id="{codigo_de_producto(version)}" Name="TELV Scanner" Language="1034" Codepage="1252" '
              f'Version="{version}" Manufacturer="TELV" UpgradeCode="{CODIGO_ACTUALIZACION}">',
              f'    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine" '
              f'Description="TELV Scanner {version}" Manufacturer="TELV" Languages="1034" '
              f'SummaryCodepage="1252"/>',
              '    <MajorUpgrade DowngradeErrorMessage="Ya está instalada una versión más nueva '
              'de TELV Scanner."/>',
              '    <Media Id="1" Cabinet="telv.cab" EmbedCab="yes"/>',
              f'    <Icon Id="telv.ico" SourceFile={fuente(icono)}/>',
              '    <Property Id="ARPPRODUCTICON" Value="telv.ico"/>',
              '    <Property Id="ARPNOMODIFY" Value="1"/>',
              # The folder in the entry of "Apps & features", as the per-user installer gives it.
              '    <CustomAction Id="UbicacionEnLaEntrada" Property="ARPINSTALLLOCATION" '
              'Value="[INSTALLDIR]"/>',
              '    <InstallExecuteSequence>',
              '      <Custom Action="UbicacionEnLaEntrada" After="CostFinalize"/>',
              '    </InstallExecuteSequence>',
              '    <Directory Id="TARGETDIR" Name="SourceDir">',
              '      <Directory Id="ProgramFiles64Folder">',
              '        <Directory Id="INSTALLDIR" Name="TELV Scanner">']
    componentes = []

    def directorio(sub, sangria):
        dentro = [a for a in archivos if str(Path(a).parent) == (sub or ".")]
        for a in dentro:
            cid = ident("c", a)
            componentes.append(cid)
            guid = "{" + str(uuid.uuid5(ESPACIO_COMPONENTES, a.lower())).upper() + "}"
            salida.append(f'{sangria}<Component Id="{cid}" Guid="{guid}" Win64="yes">')
            salida.append(f'{sangria}  <File Id="{ident("f", a)}" Name={quoteattr(Path(a).name)} '
                          f'Source={fuente(carpeta / a)} KeyPath="yes">')
            if a == lanzador:
                # The Start-menu shortcut for every user, kept by the launcher's own component.
                salida.append(f'{sangria}    <Shortcut Id="menu" Directory="ProgramMenuFolder" '
                              f'Name="TELV Scanner" WorkingDirectory="INSTALLDIR" '
                              f'Icon="telv.ico"/>')
            salida.append(f"{sangria}  </File>")
            salida.append(f"{sangria}</Component>")
        for hija in [c for c in carpetas if str(Path(c).parent) == (sub or ".")]:
            salida.append(f'{sangria}<Directory Id="{ident("d", hija)}" Name={quoteattr(Path(hija).name)}>')
            directorio(hija, sangria + "  ")
            salida.append(f"{sangria}</Directory>")

    directorio("", "          ")
    salida += ["        </Directory>",
               "      </Directory>",
               '      <Directory Id="ProgramMenuFolder"/>',
               "    </Directory>",
               '    <Feature Id="Launcher" Title="TELV Scanner" Level="1">']
    salida += [f'      <ComponentRef Id="{c}"/>' for c in componentes]
    salida += ["    </Feature>", "  </Product>", "</Wix>"]
    Path(destino).write_text("\n".join(salida) + "\n", encoding="utf-8")


def tamano(carpeta):
    _, archivos = contenido(carpeta)
    total = sum((Path(carpeta) / a).stat().st_size for a in archivos)
    print((total + 1023) // 1024)


def main():
    ordenes = {"zip": (hacer_zip, 3), "nsis": (hacer_nsis, 2), "wxs": (hacer_wxs, 4),
               "tamano": (tamano, 1)}
    if len(sys.argv) < 2 or sys.argv[1] not in ordenes or len(sys.argv) - 2 != ordenes[sys.argv[1]][1]:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    funcion, _ = ordenes[sys.argv[1]]
    funcion(*sys.argv[2:])


if __name__ == "__main__":
    main()
