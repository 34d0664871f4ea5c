#!/usr/bin/python3
"""The Windows release's packaging and signing (scripts/empaquetar_windows.sh and
scripts/firmar_windows.sh) on a small launcher folder of real Windows programs: what the output
folder holds, that the same folder gives the same release, and Authenticode signatures made
with a code-signing certificate that a certificate authority of the test's own issued, each
verified with osslsigncode against that authority, a changed byte included.

    prueba_empaquetado.py --launcher ZEVUDERUDADO.EXE --modulo DLL --raiz FUENTES

Run by CTest in the Windows cross builds (tests/windows/CMakeLists.txt); needs the packages of
`scripts/dependencias.sh windows`."""

import argparse
import hashlib
import os
import shutil
import sys
import tempfile
import time
import unittest
import zipfile
import zlib
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from comun import FRASE, autoridad_de_prueba, ejecutar, verificar  # noqa: E402

LAUNCHER = MODULO = RAIZ = None
FECHA = 1700000000


def secciones_de(archivo):
    r = ejecutar(["x86_64-w64-mingw32-objdump", "-h", str(archivo)])
    assert r.returncode == 0, r.stderr
    return {partes[1] for partes in (l.split() for l in r.stdout.splitlines())
            if len(partes) > 1 and partes[0].isdigit()}


def pe_fecha(archivo):
    import pefile
    return pefile.PE(str(archivo), fast_load=True).FILE_HEADER.TimeDateStamp


class Empaquetado(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="empaquetado-"))
        cls.carpeta = cls.tmp / "instalado" / "launcher"
        (cls.carpeta / "assets").mkdir(parents=True)
        (cls.carpeta / "LICENCIAS").mkdir()
        shutil.copy(LAUNCHER, cls.carpeta / "zevuderudado.exe")
        shutil.copy(MODULO, cls.carpeta / "telv_motor.dll")
        shutil.copy(Path(RAIZ, "src/assets/telv.ico"), cls.carpeta / "assets" / "telv.ico")
        (cls.carpeta / "LICENCIAS" / "LEAME.txt").write_text("avisos\n")
        cls.firma = cls.tmp / "firma"
        cls.firma.mkdir()
        autoridad_de_prueba(cls.firma)
        # osslsigncode as found on PATH, writing down every command line it is given.
        cls.envoltorio = cls.tmp / "envoltorio"
        cls.envoltorio.mkdir()
        cls.ordenes = cls.tmp / "ordenes.txt"
        (cls.envoltorio / "osslsigncode").write_text(
            "#!/bin/sh\n"
            f'printf "%s\\n" "$*" >>"{cls.ordenes}"\n'
            'exec /usr/bin/osslsigncode "$@"\n')
        (cls.envoltorio / "osslsigncode").chmod(0o755)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def entorno(self, **variables):
        entorno = {k: v for k, v in os.environ.items() if not k.startswith("TELV_")}
        entorno["SOURCE_DATE_EPOCH"] = str(FECHA)
        entorno["PATH"] = f"{self.envoltorio}:{entorno['PATH']}"
        entorno.update(variables)
        return entorno

    def empaquetar(self, salida, entorno):
        return ejecutar([str(Path(RAIZ, "scripts/empaquetar_windows.sh")), str(self.carpeta),
                         str(salida), "1.0.2"], entorno)

    def con_certificado(self, **frase):
        return self.entorno(TELV_CERTIFICADO=str(self.firma / "firma.p12"),
                            TELV_CA_FIRMA=str(self.firma / "ca.crt"), **frase)

    def test_sin_certificado_da_una_publicacion_sin_firmar_y_lo_dice(self):
        salida = self.tmp / "sin-firma"
        r = self.empaquetar(salida, self.entorno())
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("AVISO: la publicación no va firmada", r.stderr)
        esperados = {"launcher-1.0.2.zip", "TELV-Scanner-1.0.2-instalador.exe",
                     "TELV-Scanner-1.0.2.msi", "SHA256SUMS", "launcher", "admx", "depuracion"}
        self.assertEqual({p.name for p in salida.iterdir()}, esperados)
        self.assertFalse(Path(str(salida) + ".parcial").exists())
        firmado, _ = verificar(salida / "launcher" / "zevuderudado.exe", self.firma / "ca.crt")
        self.assertFalse(firmado)

        # The package is the launcher folder, every entry dated as the sources.
        with zipfile.ZipFile(salida / "launcher-1.0.2.zip") as z:
            nombres = [i.filename for i in z.infolist()]
            self.assertEqual(nombres, sorted(nombres))
            archivos = {i.filename: z.read(i) for i in z.infolist() if not i.is_dir()}
            fecha = time.gmtime(FECHA)[:5]
            for i in z.infolist():
                self.assertEqual(i.date_time[:5], fecha, i.filename)
        en_carpeta = {p.relative_to(salida / "launcher").as_posix(): p.read_bytes()
                      for p in (salida / "launcher").rglob("*") if p.is_file()}
        self.assertEqual(sorted(archivos), sorted(en_carpeta))
        for nombre, datos in archivos.items():
            # Compared by digest: a failure then prints a name, not megabytes.
            self.assertEqual(hashlib.sha256(datos).hexdigest(),
                             hashlib.sha256(en_carpeta[nombre]).hexdigest(), nombre)

        # Every file of the release but the launcher folder's own, with its digest.
        sumas = {}
        for linea in (salida / "SHA256SUMS").read_text().splitlines():
            digesto, nombre = linea.split("  ", 1)
            sumas[nombre] = digesto
        self.assertEqual(set(sumas), {"launcher-1.0.2.zip", "TELV-Scanner-1.0.2-instalador.exe",
                                      "TELV-Scanner-1.0.2.msi", "admx/telv-scanner.admx",
                                      "admx/es-ES/telv-scanner.adml",
                                      "admx/en-US/telv-scanner.adml",
                                      "depuracion/zevuderudado.exe.debug",
                                      "depuracion/telv_motor.dll.debug"})
        for nombre, digesto in sumas.items():
            self.assertEqual(hashlib.sha256((salida / nombre).read_bytes()).hexdigest(), digesto)

        # Stripped, each program pointing at its debug information beside the release.
        for nombre in ["zevuderudado.exe", "telv_motor.dll"]:
            programa = salida / "launcher" / nombre
            secciones = secciones_de(programa)
            self.assertNotIn(".debug_info", secciones, nombre)
            self.assertIn(".gnu_debuglink", secciones, nombre)
            self.assertLess(programa.stat().st_size, (self.carpeta / nombre).stat().st_size)
            # Into a copy: objcopy writes its output over its input when given no other.
            enlace = ejecutar(["x86_64-w64-mingw32-objcopy", "--dump-section",
                               f".gnu_debuglink={self.tmp / 'enlace'}", str(programa),
                               str(self.tmp / "copia")])
            self.assertEqual(enlace.returncode, 0, enlace.stderr)
            datos = (self.tmp / "enlace").read_bytes()
            self.assertEqual(datos[:datos.index(b"\0")].decode(), nombre + ".debug")
            crc = int.from_bytes(datos[-4:], "little")
            depuracion = salida / "depuracion" / (nombre + ".debug")
            self.assertEqual(zlib.crc32(depuracion.read_bytes()), crc)
            self.assertIn(".debug_info", secciones_de(depuracion))
            self.assertEqual(pe_fecha(programa), FECHA, f"{nombre}: stamped with the sources' date")

        r = self.empaquetar(salida, self.entorno())
        self.assertNotEqual(r.returncode, 0, "an existing release is never written over")
        self.assertIn("ya existe", r.stderr)

    def test_la_misma_carpeta_da_la_misma_publicacion(self):
        salidas = [self.tmp / "una", self.tmp / "otra"]
        for salida in salidas:
            r = self.empaquetar(salida, self.entorno())
            self.assertEqual(r.returncode, 0, r.stderr)
        una, otra = salidas
        for nombre in ["launcher-1.0.2.zip", "TELV-Scanner-1.0.2-instalador.exe"]:
            self.assertEqual((una / nombre).read_bytes(), (otra / nombre).read_bytes(), nombre)
        for archivo in (una / "launcher").rglob("*"):
            gemelo = otra / archivo.relative_to(una)
            self.assertEqual(archivo.stat().st_mtime, FECHA, archivo)
            if archivo.is_file():
                self.assertEqual(archivo.read_bytes(), gemelo.read_bytes(), archivo)
        # wixl draws the MSI's package code at random and dates its summary with the time of the
        # run: that GUID and the two times after it, and nothing else, differ.
        a, b = (una / "TELV-Scanner-1.0.2.msi").read_bytes(), (otra / "TELV-Scanner-1.0.2.msi").read_bytes()
        self.assertEqual(len(a), len(b))
        distintos = [i for i in range(len(a)) if a[i] != b[i]]
        self.assertTrue(distintos)
        codigo = a.rindex(b"{", 0, distintos[0] + 1)
        self.assertEqual(a[codigo + 37:codigo + 38], b"}")
        self.assertLess(distintos[-1], codigo + 38 + 32, "beyond the package code and its times")

    def test_firma_y_verifica_cada_archivo_sin_la_frase_en_ninguna_orden(self):
        casos = {"frase en un archivo": {"TELV_FRASE_CERTIFICADO_ARCHIVO": str(self.firma / "frase.txt")},
                 "frase en una variable": {"TELV_FRASE_CERTIFICADO": FRASE}}
        for caso, frase in casos.items():
            with self.subTest(caso):
                self.ordenes.unlink(missing_ok=True)
                salida = self.tmp / ("firmada " + caso)
                r = self.empaquetar(salida, self.con_certificado(**frase))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertNotIn("no va firmada", r.stderr)
                firmados = [salida / "launcher" / "zevuderudado.exe",
                            salida / "launcher" / "telv_motor.dll",
                            salida / "TELV-Scanner-1.0.2-instalador.exe",
                            salida / "TELV-Scanner-1.0.2.msi"]
                with zipfile.ZipFile(salida / "launcher-1.0.2.zip") as z:
                    for nombre in ["zevuderudado.exe", "telv_motor.dll"]:
                        copia = self.tmp / ("del-zip-" + nombre)
                        copia.write_bytes(z.read(nombre))
                        firmados.append(copia)
                for archivo in firmados:
                    hecho, informe = verificar(archivo, self.firma / "ca.crt")
                    self.assertTrue(hecho, f"{archivo}: {informe}")
                ordenes = self.ordenes.read_text().splitlines()
                firmas = [o for o in ordenes if o.startswith("sign ")]
                # The program, the module, the uninstaller (a temporary file of makensis's), the
                # installer and the MSI.
                self.assertEqual(len(firmas), 5, ordenes)
                self.assertTrue(any("instalador.exe" in o for o in firmas))
                for orden in ordenes:
                    self.assertNotIn(FRASE, orden)
                    self.assertNotIn(" -pass ", orden)

    def test_un_byte_cambiado_tras_firmar_no_se_verifica(self):
        salida = self.tmp / "para-cambiar"
        r = self.empaquetar(salida, self.con_certificado(TELV_FRASE_CERTIFICADO=FRASE))
        self.assertEqual(r.returncode, 0, r.stderr)
        for nombre in ["TELV-Scanner-1.0.2-instalador.exe", "TELV-Scanner-1.0.2.msi",
                       "launcher/zevuderudado.exe"]:
            with self.subTest(nombre):
                datos = bytearray((salida / nombre).read_bytes())
                datos[len(datos) // 3] ^= 0x01
                cambiado = self.tmp / ("cambiado-" + Path(nombre).name)
                cambiado.write_bytes(bytes(datos))
                hecho, informe = verificar(cambiado, self.firma / "ca.crt")
                self.assertFalse(hecho, informe)
                self.assertIn("Failed", informe)

    def test_una_frase_equivocada_no_deja_publicacion(self):
        salida = self.tmp / "mal-firmada"
        r = self.empaquetar(salida, self.con_certificado(TELV_FRASE_CERTIFICADO="otra frase"))
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("no se pudo firmar", r.stderr)
        self.assertNotIn("otra frase", r.stderr)
        self.assertFalse(salida.exists())
        self.assertFalse(Path(str(salida) + ".parcial").exists())


def main():
    global LAUNCHER, MODULO, RAIZ
    lector = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    lector.add_argument("--launcher", required=True)
    lector.add_argument("--modulo", required=True)
    lector.add_argument("--raiz", required=True)
    argumentos, resto = lector.parse_known_args()
    LAUNCHER, MODULO, RAIZ = argumentos.launcher, argumentos.modulo, argumentos.raiz
    unittest.main(argv=[sys.argv[0]] + resto, verbosity=2)


if __name__ == "__main__":
    main()
