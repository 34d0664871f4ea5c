#!/usr/bin/python3
"""The resources of the built Windows programs, read back from the executables as Windows reads
them (Debian's python3-pefile): the application icon as the first icon group, the VERSIONINFO
block with the build's version, the application manifest, and the subsystem.

    prueba_recursos.py --icono ICO PROGRAMA:VERSION:SUBSISTEMA...

SUBSISTEMA is "gui" (no console window opens) or "consola". Run by CTest in the Windows cross
builds (tests/windows/CMakeLists.txt)."""

import argparse
import struct
import sys
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

import pefile

RT_ICON = pefile.RESOURCE_TYPE["RT_ICON"]
RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
SUBSISTEMAS = {"gui": 2, "consola": 3}  # IMAGE_SUBSYSTEM_WINDOWS_GUI, _CUI

WINDOWS_10_Y_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
AJUSTES_2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
AJUSTES_2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"

PROGRAMAS = []
ICONO = None


def imagenes_del_ico(ruta):
    """{(width, height): image bytes} of an .ico file (0 in the header stands for 256)."""
    datos = Path(ruta).read_bytes()
    _, tipo, cuantas = struct.unpack_from("<HHH", datos, 0)
    assert tipo == 1, f"{ruta} no es un icono"
    imagenes = {}
    for i in range(cuantas):
        ancho, alto, _, _, _, _, tamano, desde = struct.unpack_from("<BBBBHHII", datos, 6 + 16 * i)
        imagenes[(ancho or 256, alto or 256)] = datos[desde:desde + tamano]
    return imagenes


def recursos(pe, tipo):
    """{id: bytes of the first language} of one resource type, in directory order."""
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return {}
    for entrada in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entrada.id == tipo:
            salida = {}
            for nombre in entrada.directory.entries:
                datos = nombre.directory.entries[0].data.struct
                salida[nombre.id if nombre.id is not None else str(nombre.name)] = pe.get_data(
                    datos.OffsetToData, datos.Size)
            return salida
    return {}


class Recursos(unittest.TestCase):
    def test_cada_programa(self):
        for ruta, version, subsistema in PROGRAMAS:
            with self.subTest(programa=ruta.name):
                self.comprobar(ruta, version, subsistema)

    def comprobar(self, ruta, version, subsistema):
        pe = pefile.PE(str(ruta))
        self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, SUBSISTEMAS[subsistema],
                         f"{ruta.name} debería ser un programa {subsistema}")

        # The first icon group holds every size of the application icon, each image as the
        # icon file has it.
        grupos = recursos(pe, RT_GROUP_ICON)
        self.assertTrue(grupos, f"{ruta.name} no tiene icono")
        grupo = next(iter(grupos.values()))
        _, tipo, cuantas = struct.unpack_from("<HHH", grupo, 0)
        self.assertEqual(tipo, 1)
        iconos = recursos(pe, RT_ICON)
        en_el_grupo = {}
        for i in range(cuantas):
            ancho, alto, _, _, _, _, tamano, ident = struct.unpack_from("<BBBBHHIH", grupo,
                                                                        6 + 14 * i)
            self.assertIn(ident, iconos, f"el grupo nombra el icono {ident}, que no está")
            self.assertEqual(len(iconos[ident]), tamano)
            en_el_grupo[(ancho or 256, alto or 256)] = iconos[ident]
        esperadas = imagenes_del_ico(ICONO)
        self.assertEqual(sorted(en_el_grupo), sorted(esperadas))
        for tamano, imagen in esperadas.items():
            self.assertEqual(en_el_grupo[tamano], imagen, f"la imagen de {tamano} no es la del icono")

        # The version block: the fixed versions and the texts that Properties > Details shows.
        partes = [int(p) for p in version.split(".")] + [0]
        fijo = pe.VS_FIXEDFILEINFO[0]
        esperado_ms, esperado_ls = partes[0] << 16 | partes[1], partes[2] << 16 | partes[3]
        self.assertEqual((fijo.FileVersionMS, fijo.FileVersionLS), (esperado_ms, esperado_ls))
        self.assertEqual((fijo.ProductVersionMS, fijo.ProductVersionLS), (esperado_ms, esperado_ls))
        textos = {}
        for info in pe.FileInfo[0]:
            if info.Key == b"StringFileInfo":
                for tabla in info.StringTable:
                    textos.update({k.decode(): v.decode() for k, v in tabla.entries.items()})
        self.assertEqual(textos.get("FileVersion"), version)
        self.assertEqual(textos.get("ProductVersion"), version)
        self.assertEqual(textos.get("CompanyName"), "TELV")
        self.assertEqual(textos.get("ProductName"), "TELV Scanner")
        self.assertEqual(textos.get("OriginalFilename"), ruta.name)
        self.assertTrue(textos.get("FileDescription"))
        self.assertRegex(textos.get("LegalCopyright", ""), r"^© \d{4} TELV$")

        # The manifest: well-formed XML with what Windows reads before the program runs.
        manifiestos = recursos(pe, RT_MANIFEST)
        self.assertIn(1, manifiestos, "sin manifiesto de aplicación (RT_MANIFEST 1)")
        raiz = ET.fromstring(manifiestos[1])
        self.assertEqual(raiz.tag, f"{{{ASM_V1}}}assembly")
        identidad = raiz.find(f"{{{ASM_V1}}}assemblyIdentity")
        self.assertEqual(identidad.get("version"), version + ".0")
        nivel = raiz.find(f".//{{{ASM_V3}}}requestedExecutionLevel")
        self.assertIsNotNone(nivel)
        self.assertEqual(nivel.get("level"), "asInvoker")
        self.assertEqual(nivel.get("uiAccess"), "false")
        sistemas = [e.get("Id") for e in raiz.iter(f"{{{COMPAT}}}supportedOS")]
        self.assertIn(WINDOWS_10_Y_11, sistemas)
        self.assertEqual(raiz.findtext(f".//{{{AJUSTES_2016}}}dpiAwareness"), "PerMonitorV2")
        self.assertEqual(raiz.findtext(f".//{{{AJUSTES_2005}}}dpiAware"), "true/pm")
        self.assertEqual(raiz.findtext(f".//{{{AJUSTES_2016}}}longPathAware"), "true")
        controles = [e for e in raiz.iter(f"{{{ASM_V1}}}assemblyIdentity")
                     if e.get("name") == "Microsoft.Windows.Common-Controls"]
        self.assertEqual(len(controles), 1, "sin la dependencia de los controles comunes")
        self.assertEqual(controles[0].get("version"), "6.0.0.0")
        self.assertEqual(controles[0].get("publicKeyToken"), "6595b64144ccf1df")


def main():
    global ICONO
    lector = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    lector.add_argument("--icono", required=True)
    lector.add_argument("programas", nargs="+", metavar="PROGRAMA:VERSION:SUBSISTEMA")
    argumentos, resto = lector.parse_known_args()
    ICONO = argumentos.icono
    for texto in argumentos.programas:
        ruta, version, subsistema = texto.rsplit(":", 2)
        PROGRAMAS.append((Path(ruta), version, subsistema))
    unittest.main(argv=[sys.argv[0]] + resto, verbosity=2)


if __name__ == "__main__":
    main()
