#!/usr/bin/python3
"""The Windows release's installers under Wine, as a user and an administrator use them.

The release of this build's launcher folder (scripts/empaquetar_windows.sh, signed with a
certificate of the test's own authority), and a release one version newer, are installed into
Wine prefixes of the test's own:
  - the per-user installer, silent: the launcher's files, the uninstaller (signed), the
    Start-menu and desktop shortcuts and the entry of "Apps & features" with their values; the
    shortcut starts the launcher, whose window comes up and searches the tests' server; the
    newer installer upgrades it in place through the launcher's relay and keeps the data folder
    and the user's files; killed at points spread over the whole upgrade and within the relay's
    swap, it leaves the whole old launcher or the whole new one once the launcher has started
    once, and that launcher's window comes up; with a launcher window open, it stops and changes
    nothing; after the relay swapped in the newer launcher, the entry shows its version; the
    uninstaller leaves no launcher file (nor what a self-update left beside the folder),
    shortcut or entry, and a file of the user's in the launcher folder stays;
  - the MSI with msiexec /qn: installed under Program Files for the machine, replaced by the
    newer MSI, removed whole; and the launcher it installed, run by a user who cannot write its
    folder (an ordinary Linux user: root writes through every permission bit), installs a
    scanner update and offers no launcher update, as its log says.

    prueba_instalador.py --build BUILD --raiz FUENTES --siguiente EXE --modulo-siguiente DLL
                         --escaner EXE --publicar EXE --ventanas EXE --clave PEM

Run by scripts/windows_completo.sh through CTest (label instalador), on its Xvfb
(TELV_PANTALLA_WINE), with its Wine prefix as the starting point of the test's own."""

import argparse
import hashlib
import os
import pwd
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from comun import autoridad_de_prueba, ejecutar, verificar  # noqa: E402

ARGS = None
DESINSTALACION = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TELV Scanner"
AGREGAR_QUITAR = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
TITULO = "TELV Scanner"


def esperar(condicion, segundos, paso=0.5):
    fin = time.monotonic() + segundos
    while time.monotonic() < fin:
        if condicion():
            return True
        time.sleep(paso)
    return condicion()


def digestos(carpeta):
    """{relative path: SHA-256} of every file below `carpeta`."""
    carpeta = Path(carpeta)
    return {p.relative_to(carpeta).as_posix(): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in carpeta.rglob("*") if p.is_file()}


def acceso_directo(lnk):
    """{destino, carpeta, icono} of a shell link, as MS-SHLLINK lays it out."""
    datos = Path(lnk).read_bytes()
    banderas = struct.unpack_from("<I", datos, 20)[0]
    o = 76
    if banderas & 0x1:  # HasLinkTargetIDList
        o += 2 + struct.unpack_from("<H", datos, o)[0]
    destino = None
    if banderas & 0x2:  # HasLinkInfo
        tamano, _, _, _, base = struct.unpack_from("<5I", datos, o)
        destino = datos[o + base:datos.index(b"\0", o + base)].decode("cp1252")
        o += tamano
    textos = {}
    for bit, nombre in [(0x4, "nombre"), (0x8, "relativa"), (0x10, "carpeta"),
                        (0x20, "argumentos"), (0x40, "icono")]:
        if banderas & bit:
            n = struct.unpack_from("<H", datos, o)[0]
            o += 2
            if banderas & 0x80:  # IsUnicode
                texto = datos[o:o + 2 * n].decode("utf-16le")
                o += 2 * n
            else:
                texto = datos[o:o + n].decode("cp1252")
                o += n
            textos[nombre] = texto.rstrip("\0")
    return {"destino": destino, "carpeta": textos.get("carpeta"), "icono": textos.get("icono")}


class Wine:
    """A Wine prefix of the test's own, run by root or by an ordinary user, that draws on the
    run's Xvfb and writes nothing outside the prefix (no menu entries in the Linux desktop, no
    desktop folder that is the Linux home)."""

    def __init__(self, prefijo, usuario=None):
        self.prefijo = Path(prefijo)
        self.usuario = usuario
        self.nombre = usuario or pwd.getpwuid(os.geteuid()).pw_name
        self.hogar = self.prefijo.parent / (self.prefijo.name + "-hogar")

    @property
    def c(self):
        return self.prefijo / "drive_c"

    def entorno(self, **extra):
        entorno = {k: v for k, v in os.environ.items()
                   if not k.startswith(("WINE", "DISPLAY", "WAYLAND", "XDG_", "TELV_"))}
        # TMPDIR too: Wine makes its server's folder there, and the test run's own is root's.
        entorno.update(WINEPREFIX=str(self.prefijo), WINEARCH="win64", WINEDEBUG="-all",
                       WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d",
                       HOME=str(self.hogar), TMPDIR=str(self.hogar),
                       DISPLAY=os.environ["TELV_PANTALLA_WINE"])
        entorno.update(extra)
        return entorno

    def orden(self, *argumentos):
        orden = [str(a) for a in argumentos]
        if self.usuario:
            cuenta = pwd.getpwnam(self.usuario)
            orden = ["setpriv", f"--reuid={cuenta.pw_uid}", f"--regid={cuenta.pw_gid}",
                     "--clear-groups", "--"] + orden
        return orden

    def correr(self, *argumentos, limite=300, **extra):
        """Runs a program to its end. Its output is read through files: a pipe would also wait
        for the Wine server that a first program starts, which outlives it."""
        with tempfile.TemporaryFile() as salida, tempfile.TemporaryFile() as errores:
            r = subprocess.run(self.orden("wine", *argumentos), env=self.entorno(**extra),
                               stdout=salida, stderr=errores, timeout=limite)
            salida.seek(0)
            errores.seek(0)
            return subprocess.CompletedProcess(r.args, r.returncode,
                                               salida.read().decode(errors="replace"),
                                               errores.read().decode(errors="replace"))

    def lanzar(self, *argumentos, **extra):
        """Starts a program that goes on running. Its output goes to a file of the prefix's
        home: a pipe would stay open as long as it, and every program it starts, runs."""
        with open(self.hogar / "salida.txt", "ab") as salida:
            return subprocess.Popen(self.orden("wine", *argumentos), env=self.entorno(**extra),
                                    stdout=salida, stderr=salida)

    def salida(self):
        """What the programs started with lanzar wrote."""
        archivo = self.hogar / "salida.txt"
        return archivo.read_text(errors="replace") if archivo.exists() else ""

    def esperar_fin(self, limite=120):
        """Until every program of the prefix has ended."""
        return subprocess.run(self.orden("wineserver", "-w"), env=self.entorno(),
                              timeout=limite).returncode == 0

    def procesos(self, *nombres):
        """The ids of the prefix's programs (its WINEPREFIX in their environment) whose command
        line names one of `nombres`."""
        marca = b"\0WINEPREFIX=" + os.fsencode(str(self.prefijo)) + b"\0"
        encontrados = []
        for entrada in Path("/proc").iterdir():
            if not entrada.name.isdigit():
                continue
            try:
                entorno = b"\0" + (entrada / "environ").read_bytes()
                orden = (entrada / "cmdline").read_bytes()
            except OSError:
                continue
            if marca in entorno and any(n.encode() in orden for n in nombres):
                encontrados.append(int(entrada.name))
        return encontrados

    def matar(self, *nombres):
        """Ends at once, as a power cut would, the prefix's programs that `nombres` name (and
        those they start meanwhile)."""
        fin = time.monotonic() + 30
        while time.monotonic() < fin:
            pids = self.procesos(*nombres)
            if not pids:
                return
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.02)
        raise AssertionError(f"{nombres} still running")

    def parar(self):
        subprocess.run(self.orden("wineserver", "-k"), env=self.entorno(), timeout=60)
        self.esperar_fin()

    def preparar(self, base=None):
        """The prefix: a copy of `base`, or a new one."""
        self.hogar.mkdir(parents=True, exist_ok=True)
        if base and (Path(base) / "system.reg").exists():
            shutil.copytree(base, self.prefijo, symlinks=True)
        else:
            self.prefijo.mkdir(parents=True)
            if self.usuario:
                cuenta = pwd.getpwnam(self.usuario)
                os.chown(self.prefijo, cuenta.pw_uid, cuenta.pw_gid)
                os.chown(self.hogar, cuenta.pw_uid, cuenta.pw_gid)
            r = self.correr("wineboot", "--init")
            assert r.returncode == 0, r.stderr
            self.esperar_fin(300)
        # The user's folders that Wine links to the Linux home (Desktop, Documents…) become
        # folders of the prefix.
        perfil = self.c / "users" / self.nombre
        perfil.mkdir(parents=True, exist_ok=True)
        for entrada in perfil.iterdir():
            if entrada.is_symlink():
                entrada.unlink()
                entrada.mkdir()
                if self.usuario:
                    cuenta = pwd.getpwnam(self.usuario)
                    os.chown(entrada, cuenta.pw_uid, cuenta.pw_gid)

    def windows(self, ruta):
        """The Windows path of a file of the Linux side."""
        ruta = Path(ruta).resolve()
        try:
            return "C:\\" + str(ruta.relative_to(self.c)).replace("/", "\\")
        except ValueError:
            return "Z:" + str(ruta).replace("/", "\\")

    def perfil(self, *partes):
        return self.c.joinpath("users", self.nombre, *partes)

    def registro(self, clave):
        """{name: (type, value)} of one registry key, or None when it does not exist."""
        r = self.correr("reg", "query", clave)
        if r.returncode != 0:
            return None
        valores = {}
        for linea in r.stdout.splitlines():
            m = re.match(r"^ {4}(\S.*?) {4}(REG_\w+) {4}(.*)$", linea)
            if m:
                valores[m.group(1)] = (m.group(2), m.group(3))
        return valores

    def entradas_de_agregar_quitar(self):
        """The values of every machine-wide uninstall entry named TELV Scanner."""
        r = self.correr("reg", "query", AGREGAR_QUITAR, "/s")
        entradas, actual = [], None
        for linea in r.stdout.splitlines():
            if linea.startswith("HKEY_"):
                actual = {}
                entradas.append(actual)
            m = re.match(r"^ {4}(\S.*?) {4}(REG_\w+) {4}(.*)$", linea)
            if m and actual is not None:
                actual[m.group(1)] = m.group(3)
        return [e for e in entradas if e.get("DisplayName") == TITULO]


class Instaladores(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.environ.get("TELV_PANTALLA_WINE"):
            raise unittest.SkipTest("sin la pantalla de scripts/windows_completo.sh (TELV_PANTALLA_WINE)")
        cls.inicio = time.monotonic()
        cls.tmp = Path(tempfile.mkdtemp(prefix="instaladores-"))
        cls.tmp.chmod(0o755)
        build = Path(ARGS.build)
        cls.version = ARGS.version
        cls.siguiente = ARGS.version_siguiente

        # The user who cannot write the MSI's folder gets a prefix of its own meanwhile.
        cls.nadie = Wine(cls.tmp / "wine-nadie", usuario="nobody")
        cls.hilo_nadie = threading.Thread(target=cls.nadie.preparar)
        cls.hilo_nadie.start()

        # This build's launcher folder as cmake --install lays it out, and one a version newer:
        # the same but for the launcher and the module of that version.
        cls.instalado = cls.tmp / "instalado"
        r = ejecutar(["cmake", "--install", build, "--prefix", cls.instalado / cls.version])
        assert r.returncode == 0, r.stderr
        shutil.copytree(cls.instalado / cls.version, cls.instalado / cls.siguiente)
        shutil.copy(ARGS.siguiente, cls.instalado / cls.siguiente / "zevuderudado.exe")
        shutil.copy(ARGS.modulo_siguiente, cls.instalado / cls.siguiente / "telv_motor.dll")
        # Its notices too, which come first in the folder's order: so every stage of an upgrade
        # that replaces files one by one tells the two launchers apart.
        for aviso in sorted((cls.instalado / cls.siguiente / "LICENCIAS").rglob("*")):
            if aviso.is_file():
                with open(aviso, "ab") as f:
                    f.write(f"\n(launcher {cls.siguiente})\n".encode())

        cls.firma = cls.tmp / "firma"
        cls.firma.mkdir()
        autoridad_de_prueba(cls.firma)
        cls.salida = {}
        cls.empaquetados = {}
        for version in (cls.version, cls.siguiente):
            cls.empaquetados[version] = subprocess.Popen(
                [str(Path(ARGS.raiz, "scripts/empaquetar_windows.sh")),
                 str(cls.instalado / version), str(cls.tmp / f"salida-{version}"), version],
                env={**os.environ, "TELV_CERTIFICADO": str(cls.firma / "firma.p12"),
                     "TELV_FRASE_CERTIFICADO_ARCHIVO": str(cls.firma / "frase.txt"),
                     "TELV_CA_FIRMA": str(cls.firma / "ca.crt")},
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

        cls.yo = Wine(cls.tmp / "wine")
        cls.yo.preparar(base=build / "wine")

        # The tests' server, on a publication made with the real telv-publicar once the newer
        # launcher's package exists.
        cls.sitio = cls.tmp / "sitio"
        cls.sitio.mkdir()
        cls.peticiones = cls.tmp / "peticiones.txt"
        cls.servidor = subprocess.Popen(
            ["python3", str(Path(ARGS.raiz, "tests/servidor/servidor_pruebas.py")),
             "--raiz", str(cls.sitio), "--puerto-en", str(cls.tmp / "puerto"),
             "--registro", str(cls.peticiones), "--padre", str(os.getpid()), "--vida", "1500"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        assert esperar(lambda: (cls.tmp / "puerto").exists() and
                       (cls.tmp / "puerto").read_text().strip(), 30)
        cls.base = f"http://127.0.0.1:{(cls.tmp / 'puerto').read_text().strip()}/f/"
        cls.publicado = False

    @classmethod
    def tearDownClass(cls):
        for wine in (cls.yo, cls.nadie):
            if wine.prefijo.exists():
                wine.parar()
        cls.servidor.kill()
        cls.servidor.wait()
        for proceso in cls.empaquetados.values():
            if proceso.poll() is None:
                proceso.kill()
                proceso.wait()
        subprocess.run(["chmod", "-R", "u+w", str(cls.tmp)])
        shutil.rmtree(cls.tmp, ignore_errors=True)
        print(f"\nInstaladores bajo Wine: {time.monotonic() - cls.inicio:.0f} s", file=sys.stderr)

    def setUp(self):
        # Whatever a failed test before left running or installed.
        self.yo.parar()
        carpeta = self.carpeta_de_usuario(self.yo)
        for resto in (carpeta, carpeta.parent / "TELV Scanner.nuevo",
                      carpeta.parent / "TELV Scanner.viejo"):
            shutil.rmtree(resto, ignore_errors=True)
        self.yo.correr("reg", "delete", DESINSTALACION, "/f")

    # ---- What the tests share --------------------------------------------------------------

    def publicacion(self, version):
        """The release folder of `version`, once made."""
        proceso = self.empaquetados[version]
        if version not in self.salida:
            informe, _ = proceso.communicate(timeout=900)
            self.assertEqual(proceso.returncode, 0, informe)
            self.salida[version] = self.tmp / f"salida-{version}"
        return self.salida[version]

    def publicar(self):
        """Scanner 1.1.0 (the tests' stand-in scanner) and the newer launcher's package, published
        with telv-publicar."""
        if Instaladores.publicado:
            return
        paquete = self.tmp / "escaner-1.1.0.zip"
        with zipfile.ZipFile(paquete, "w", zipfile.ZIP_DEFLATED) as z:
            z.write(ARGS.escaner, "varuvavoduv.exe")
            z.writestr("escaner.txt", "0 60000\n")
        clave = self.tmp / "clave.pem"
        shutil.copy(ARGS.clave, clave)
        clave.chmod(0o600)
        lanzador = self.publicacion(self.siguiente) / f"launcher-{self.siguiente}.zip"
        r = self.yo.correr(ARGS.publicar, "publicar", "--privada", self.yo.windows(clave),
                           "--destino", self.yo.windows(self.sitio), "--canal", "estable",
                           "--version", "1.1.0", "--paquete", self.yo.windows(paquete),
                           "--launcher-paquete", self.yo.windows(lanzador),
                           "--launcher-version", self.siguiente, "--sin-caducidad")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        Instaladores.publicado = True

    def pedidas(self):
        if not self.peticiones.exists():
            return []
        return [linea.split("\t")[0] for linea in self.peticiones.read_text().splitlines()]

    def esperar_ventana(self, wine, ventanas=None, segundos=120):
        r = wine.correr(ventanas or ARGS.ventanas, "esperar", TITULO, str(segundos),
                        limite=segundos + 30)
        return r.returncode == 0

    def carpeta_de_usuario(self, wine):
        return wine.perfil("AppData", "Local", "Programs", "TELV Scanner")

    def instalar_de_usuario(self, version, *opciones):
        instalador = self.publicacion(version) / f"TELV-Scanner-{version}-instalador.exe"
        r = self.yo.correr(instalador, "/S", *opciones)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.yo.esperar_fin()

    def desinstalar_de_usuario(self):
        """As "Apps & features" does: the entry's QuietUninstallString."""
        entrada = self.yo.registro(DESINSTALACION)
        programa, resto = re.match(r'^"([^"]+)"\s*(.*)$', entrada["QuietUninstallString"][1]).groups()
        r = self.yo.correr(programa, *resto.split())
        self.assertEqual(r.returncode, 0, r.stderr)
        # The uninstaller goes on from a copy of itself, so that it can remove its own file.
        self.assertTrue(self.yo.esperar_fin())

    def launcher_igual_que(self, carpeta, version, ademas=()):
        esperado = digestos(self.publicacion(version) / "launcher")
        encontrado = digestos(carpeta)
        for extra in ademas:
            encontrado.pop(extra, None)
        self.assertEqual(sorted(encontrado), sorted(esperado))
        distintos = [n for n in esperado if esperado[n] != encontrado[n]]
        self.assertEqual(distintos, [], f"not the files of launcher {version}")

    def es_el_launcher(self, carpeta, version, ademas=()):
        """Whether `carpeta` holds exactly launcher `version`'s files, beside `ademas`."""
        esperado = digestos(self.publicacion(version) / "launcher")
        encontrado = digestos(carpeta)
        for extra in ademas:
            encontrado.pop(extra, None)
        return encontrado == esperado

    def abrir_y_cerrar_launcher(self, carpeta):
        """The launcher started as its shortcut starts it, until its window has come up."""
        lanzador = self.yo.windows(carpeta / "zevuderudado.exe")
        proceso = self.yo.lanzar(lanzador, TELV_ACTUALIZACIONES=self.base)
        abierta = self.esperar_ventana(self.yo)
        self.yo.correr(ARGS.ventanas, "cerrar", TITULO)
        self.yo.parar()
        proceso.wait(60)
        return abierta

    def hermanas(self, carpeta):
        return sorted(p.name for p in carpeta.parent.iterdir() if p.name != carpeta.name)

    # ---- The per-user installer --------------------------------------------------------------

    def test_a_instalador_de_usuario_silencioso_y_su_desinstalacion(self):
        self.instalar_de_usuario(self.version, "/ESCRITORIO")
        carpeta = self.carpeta_de_usuario(self.yo)
        carpeta_win = rf"C:\users\{self.yo.nombre}\AppData\Local\Programs\TELV Scanner"
        self.launcher_igual_que(carpeta, self.version, ademas=["desinstalar.exe"])
        firmado, informe = verificar(carpeta / "desinstalar.exe", self.firma / "ca.crt")
        self.assertTrue(firmado, "the uninstaller is signed: " + informe)

        entrada = self.yo.registro(DESINSTALACION)
        self.assertIsNotNone(entrada)
        lanzador = carpeta_win + r"\zevuderudado.exe"
        desinstalador = carpeta_win + r"\desinstalar.exe"
        kib = (sum(p.stat().st_size for p in (self.publicacion(self.version) / "launcher").rglob("*")
                   if p.is_file()) + 1023) // 1024
        self.assertEqual(entrada, {
            "DisplayName": ("REG_SZ", "TELV Scanner"),
            "DisplayVersion": ("REG_SZ", self.version),
            "Publisher": ("REG_SZ", "TELV"),
            "DisplayIcon": ("REG_SZ", lanzador + ",0"),
            "InstallLocation": ("REG_SZ", carpeta_win),
            "UninstallString": ("REG_SZ", f'"{desinstalador}"'),
            "QuietUninstallString": ("REG_SZ", f'"{desinstalador}" /S'),
            "EstimatedSize": ("REG_DWORD", hex(kib)),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
        })

        menu = self.yo.perfil("AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                              "Programs", "TELV Scanner.lnk")
        escritorio = self.yo.perfil("Desktop", "TELV Scanner.lnk")
        for lnk in (menu, escritorio):
            self.assertEqual(acceso_directo(lnk),
                             {"destino": lanzador, "carpeta": carpeta_win, "icono": lanzador}, lnk)

        # The shortcut, opened as the user opens it, starts the launcher: its window comes up
        # and searches the server.
        antes = len(self.pedidas())
        self.yo.lanzar("start", self.yo.windows(menu), TELV_ACTUALIZACIONES=self.base).wait(60)
        self.assertTrue(self.esperar_ventana(self.yo), "no launcher window: " + self.yo.salida()[-3000:])
        self.assertTrue(esperar(lambda: "/f/estable.json" in self.pedidas()[antes:], 60))
        self.yo.correr(ARGS.ventanas, "cerrar", TITULO)
        self.yo.parar()
        datos = self.yo.perfil("AppData", "Local", "VARUVavoduv")
        self.assertTrue((datos / "launcher.log").exists())

        (carpeta / "mis notas.txt").write_text("del usuario\n")
        # What a self-update leaves beside the folder until the next start: the new launcher,
        # and the launcher files it replaced, with a file of the user's that an older launcher
        # moved there.
        nuevo = carpeta.parent / "TELV Scanner.nuevo"
        viejo = carpeta.parent / "TELV Scanner.viejo"
        relevo = carpeta.parent / "TELV Scanner.relevo"
        shutil.copytree(self.publicacion(self.version) / "launcher", nuevo)
        # And the journal of a swap that a relay left half done.
        relevo.mkdir()
        (relevo / "diario").write_text("telv-relevo 1\nintentos 1\nfin 0\n")
        (relevo / "archivo.999999999-1.copia").write_bytes(b"MZ")
        (viejo / "assets").mkdir(parents=True)
        shutil.copy(carpeta / "zevuderudado.exe", viejo / "zevuderudado.exe")
        shutil.copy(carpeta / "assets" / "telv.ico", viejo / "assets" / "telv.ico")
        (viejo / "de antes.txt").write_text("del usuario\n")
        self.desinstalar_de_usuario()
        self.assertEqual(sorted(p.name for p in carpeta.iterdir()), ["mis notas.txt"])
        self.assertFalse(nuevo.exists())
        self.assertFalse(relevo.exists())
        self.assertEqual(sorted(p.name for p in viejo.iterdir()), ["de antes.txt"])
        shutil.rmtree(viejo)
        self.assertFalse(menu.exists())
        self.assertFalse(escritorio.exists())
        self.assertIsNone(self.yo.registro(DESINSTALACION))
        self.assertTrue((datos / "launcher.log").exists(), "the silent removal keeps the data")
        shutil.rmtree(carpeta)

    def test_b_un_instalador_mas_nuevo_actualiza_en_su_sitio_y_conserva_los_datos(self):
        self.instalar_de_usuario(self.version)
        carpeta = self.carpeta_de_usuario(self.yo)
        datos = self.yo.perfil("AppData", "Local", "VARUVavoduv")
        (datos / "versiones" / "1.0.0").mkdir(parents=True, exist_ok=True)
        (datos / "versiones" / "1.0.0" / "varuvavoduv.exe").write_text("escáner 1.0.0")
        (datos / "launcher.json").write_text('{"canal": "pruebas"}\n')
        antes = digestos(datos)
        (carpeta / "mis notas.txt").write_text("del usuario\n")

        inicio = time.monotonic()
        self.instalar_de_usuario(self.siguiente)
        print(f"\nupgrade by the installer: {time.monotonic() - inicio:.1f} s", file=sys.stderr)
        self.launcher_igual_que(carpeta, self.siguiente, ademas=["desinstalar.exe", "mis notas.txt"])
        self.assertEqual((carpeta / "mis notas.txt").read_text(), "del usuario\n")
        firmado, informe = verificar(carpeta / "desinstalar.exe", self.firma / "ca.crt")
        self.assertTrue(firmado, "the newer uninstaller, whole and signed: " + informe)
        entrada = self.yo.registro(DESINSTALACION)
        self.assertEqual(entrada["DisplayVersion"], ("REG_SZ", self.siguiente))
        carpeta_win = self.yo.windows(carpeta)
        lanzador = carpeta_win + r"\zevuderudado.exe"
        menu = self.yo.perfil("AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                              "Programs", "TELV Scanner.lnk")
        self.assertEqual(acceso_directo(menu),
                         {"destino": lanzador, "carpeta": carpeta_win, "icono": lanzador})
        # Through the launcher's own relay, from the new launcher unpacked beside the folder.
        registro = (datos / "launcher.log").read_text(encoding="utf-8")
        self.assertIn("INFO Launcher reemplazado desde " + carpeta_win + ".nuevo", registro)
        # The relay adds its line to the log, and takes the folder's lock for the swap.
        despues = digestos(datos)
        for propio in ("launcher.log", "launcher.cerrojo"):
            despues.pop(propio, None)
            antes.pop(propio, None)
        self.assertEqual(despues, antes, "the data folder is the user's")
        self.assertEqual(sorted(p.name for p in carpeta.parent.iterdir()), ["TELV Scanner"],
                         "nothing left of the unpacking beside it")

        self.desinstalar_de_usuario()
        self.assertEqual(sorted(p.name for p in carpeta.iterdir()), ["mis notas.txt"])
        shutil.rmtree(carpeta)
        shutil.rmtree(datos)

    def test_ba_una_actualizacion_cortada_en_cualquier_punto_deja_un_launcher_entero(self):
        """As tests/motor/prueba_caidas.cpp spreads kills over an installation: the whole upgrade
        timed once, then killed at k/(N+1) of that time, and at points of the relay's swap (from
        the moment its journal appears); each time, the launcher started once afterwards (which
        finishes or undoes a half swap) leaves the whole old or new launcher, and its window
        comes up. Then an upgrade run to its end cleans up what the stopped ones left."""
        self.instalar_de_usuario(self.version)
        carpeta = self.carpeta_de_usuario(self.yo)
        (carpeta / "mis notas.txt").write_text("del usuario\n")
        foto = self.tmp / "instalado-antes"
        shutil.copytree(carpeta, foto)
        diario = carpeta.parent / "TELV Scanner.relevo" / "diario"
        instalador = self.publicacion(self.siguiente) / f"TELV-Scanner-{self.siguiente}-instalador.exe"
        propios = ("instalador.exe", "zevuderudado.exe")
        # What may stand beside the launcher's files in the folder: the user's file, the
        # uninstaller, and the next uninstaller before it is put in place.
        ademas = ["mis notas.txt", "desinstalar.exe", "desinstalar.exe.nuevo"]

        def restaurar():
            for nombre in self.hermanas(carpeta) + [carpeta.name]:
                ruta = carpeta.parent / nombre
                if ruta.is_dir():
                    shutil.rmtree(ruta)
                else:
                    ruta.unlink()
            shutil.copytree(foto, carpeta)

        def cortar(cuando):
            """Runs the newer installer and kills it, with the relay, when `cuando()` says so;
            how long it had run."""
            inicio = time.monotonic()
            proceso = self.yo.lanzar(instalador, "/S")
            while proceso.poll() is None and not cuando(time.monotonic() - inicio):
                time.sleep(0.002)
            self.yo.matar(*propios)
            proceso.wait(60)
            return time.monotonic() - inicio

        def huella():
            """What tells whether the launcher folder changed: each file's identity, size and
            time (a rename puts another file at the path)."""
            r = {}
            for raiz, _, nombres in os.walk(carpeta):
                for nombre in nombres:
                    try:
                        e = os.stat(os.path.join(raiz, nombre))
                    except OSError:
                        continue
                    r[os.path.join(raiz, nombre)] = (e.st_ino, e.st_size, e.st_mtime_ns)
            return r

        # The whole upgrade once, and when the launcher folder itself changes.
        restaurar()
        antes = huella()
        inicio = time.monotonic()
        proceso = self.yo.lanzar(instalador, "/S")
        cambio_desde = cambio_hasta = None
        while proceso.poll() is None:
            if huella() != antes:
                cambio_hasta = time.monotonic() - inicio
                cambio_desde = cambio_desde or cambio_hasta
                antes = huella()
            time.sleep(0.002)
        total = time.monotonic() - inicio
        self.assertEqual(proceso.returncode, 0)
        self.yo.esperar_fin()
        self.assertTrue(self.es_el_launcher(carpeta, self.siguiente, ademas), "the upgrade itself")
        self.assertIsNotNone(cambio_desde)
        print(f"\nthe whole upgrade: {total:.2f} s; the launcher folder changes from "
              f"{cambio_desde:.2f} s to {cambio_hasta:.2f} s", file=sys.stderr)

        puntos = [("tiempo", k / 9) for k in range(1, 9)]
        puntos += [("cambio", f) for f in (0, 0.15, 0.3, 0.5, 0.7, 0.9)]
        resultados = []
        # After a kill that left the swap half done, the user may also run the installer again
        # before any launcher start; and the new launcher it had unpacked may be gone meanwhile,
        # when the installer's own takes its place.
        despues_del_diario = ["lanzador", "instalador", "instalador sin .nuevo"]
        for clase, fraccion in puntos:
            with self.subTest(clase=clase, fraccion=fraccion):
                restaurar()
                if clase == "tiempo":
                    def cuando(t, limite=fraccion * total):
                        return t >= limite
                else:
                    # From the first change that the upgrade makes in the launcher folder on.
                    visto = []
                    tramo = fraccion * (cambio_hasta - cambio_desde)

                    def cuando(t, visto=visto, tramo=tramo, foto=huella()):
                        if not visto and huella() != foto:
                            visto.append(t)
                        return bool(visto) and t >= visto[0] + tramo
                cortado = cortar(cuando)
                a_medias = diario.exists()
                # Neither launcher whole in the folder itself: the kill came while it changed.
                entre = not (self.es_el_launcher(carpeta, self.version, ademas) or
                             self.es_el_launcher(carpeta, self.siguiente, ademas))
                # The executable is whole at every point: old or new.
                ejecutable = hashlib.sha256((carpeta / "zevuderudado.exe").read_bytes()).hexdigest()
                self.assertIn(ejecutable, [
                    digestos(self.publicacion(v) / "launcher")["zevuderudado.exe"]
                    for v in (self.version, self.siguiente)])
                siguiente = "lanzador"
                if a_medias:
                    siguiente = despues_del_diario[0]
                    despues_del_diario = despues_del_diario[1:] + despues_del_diario[:1]
                if siguiente == "instalador sin .nuevo":
                    shutil.rmtree(carpeta.parent / "TELV Scanner.nuevo")
                if siguiente != "lanzador":
                    self.instalar_de_usuario(self.siguiente)
                    self.assertTrue(self.es_el_launcher(carpeta, self.siguiente, ademas),
                                    f"killed at {cortado:.2f} s, then the installer ({siguiente})")
                    self.assertEqual(self.hermanas(carpeta), [])
                self.assertTrue(self.abrir_y_cerrar_launcher(carpeta),
                                f"killed at {cortado:.2f} s: no launcher window: " +
                                self.yo.salida()[-3000:])
                viejo = self.es_el_launcher(carpeta, self.version, ademas)
                nuevo = self.es_el_launcher(carpeta, self.siguiente, ademas)
                resultados.append((clase, round(cortado, 2), entre, a_medias, siguiente,
                                   "viejo" if viejo else "nuevo" if nuevo else "mezcla"))
                del_viejo = digestos(self.publicacion(self.version) / "launcher")
                del_nuevo = digestos(self.publicacion(self.siguiente) / "launcher")
                propios_del_nuevo = sorted(n for n, d in digestos(carpeta).items()
                                           if d == del_nuevo.get(n) != del_viejo.get(n))
                self.assertTrue(viejo or nuevo,
                                f"killed at {cortado:.2f} s, the folder mixes both launchers; "
                                f"these are the new one's: {propios_del_nuevo}")
                self.assertEqual((carpeta / "mis notas.txt").read_text(), "del usuario\n")
                self.assertFalse(diario.exists(), "the launcher's start finished the swap")
        print("\n".join(map(str, resultados)), file=sys.stderr)
        self.assertTrue(any(r[2] for r in resultados),
                        f"no kill landed while the launcher folder was changing: {resultados}")

        # Over what the last one left, an upgrade run to its end: nothing left beside it.
        self.instalar_de_usuario(self.siguiente)
        self.launcher_igual_que(carpeta, self.siguiente, ademas=["desinstalar.exe", "mis notas.txt"])
        self.assertEqual(self.hermanas(carpeta), [])
        self.desinstalar_de_usuario()
        shutil.rmtree(carpeta)
        shutil.rmtree(self.yo.perfil("AppData", "Local", "VARUVavoduv"), ignore_errors=True)

    def test_bb_con_el_launcher_abierto_la_actualizacion_no_toca_nada(self):
        """A launcher window holds the data folder: the relay gives up before it changes
        anything, and the silent installer stops with status 2 (interactive: a box asks to close
        it and retry)."""
        self.instalar_de_usuario(self.version)
        carpeta = self.carpeta_de_usuario(self.yo)
        ventana = self.yo.lanzar(self.yo.windows(carpeta / "zevuderudado.exe"),
                                 TELV_ACTUALIZACIONES=self.base)
        self.assertTrue(self.esperar_ventana(self.yo), "no launcher window: " + self.yo.salida()[-3000:])
        instalador = self.publicacion(self.siguiente) / f"TELV-Scanner-{self.siguiente}-instalador.exe"
        r = self.yo.correr(instalador, "/S")
        self.assertEqual(r.returncode, 2, r.stderr)
        self.launcher_igual_que(carpeta, self.version, ademas=["desinstalar.exe"])
        self.assertEqual(self.hermanas(carpeta), [], "nothing of the new launcher left beside it")
        self.assertEqual(self.yo.registro(DESINSTALACION)["DisplayVersion"], ("REG_SZ", self.version))
        registro = (self.yo.perfil("AppData", "Local", "VARUVavoduv") / "launcher.log").read_text(
            encoding="utf-8")
        self.assertIn("telv::ErrorRelevo: La carpeta de datos sigue en uso por otro launcher", registro)
        self.yo.correr(ARGS.ventanas, "cerrar", TITULO)
        self.yo.parar()
        ventana.wait(60)
        # Closed, the same installer goes through.
        self.instalar_de_usuario(self.siguiente)
        self.launcher_igual_que(carpeta, self.siguiente, ademas=["desinstalar.exe"])
        self.desinstalar_de_usuario()
        shutil.rmtree(carpeta, ignore_errors=True)

    def test_c_tras_el_relevo_la_entrada_dice_la_version_del_launcher_nuevo(self):
        self.instalar_de_usuario(self.version)
        carpeta = self.carpeta_de_usuario(self.yo)
        carpeta_win = self.yo.windows(carpeta)
        nuevo = carpeta.parent / "TELV Scanner.nuevo"
        shutil.copytree(self.publicacion(self.siguiente) / "launcher", nuevo)
        # As the old launcher hands over when it ends: the relay waits for a process that has
        # gone already, swaps the files and starts the new launcher.
        self.yo.lanzar(self.yo.windows(nuevo / "zevuderudado.exe"), "--relevar", "4000000",
                       carpeta_win, TELV_ACTUALIZACIONES=self.base)
        self.assertTrue(esperar(lambda: (self.yo.registro(DESINSTALACION) or {}).get(
            "DisplayVersion") == ("REG_SZ", self.siguiente), 120))
        registro = (self.yo.perfil("AppData", "Local", "VARUVavoduv") / "launcher.log").read_text()
        self.assertIn("INFO Launcher reemplazado desde " + self.yo.windows(nuevo), registro)
        self.assertTrue(esperar(lambda: not nuevo.exists() and
                                not (carpeta.parent / "TELV Scanner.viejo").exists(), 30))
        self.yo.parar()
        self.launcher_igual_que(carpeta, self.siguiente, ademas=["desinstalar.exe"])

        self.desinstalar_de_usuario()
        self.assertFalse(carpeta.exists(), "no launcher file left, and so no folder")
        self.assertEqual(list(carpeta.parent.iterdir()), [])

    # ---- The MSI -----------------------------------------------------------------------------

    def test_d_msi_para_todo_el_equipo_se_actualiza_y_se_quita(self):
        carpeta = self.yo.c / "Program Files" / "TELV Scanner"
        lanzador = r"C:\Program Files\TELV Scanner\zevuderudado.exe"
        msi = {v: self.yo.windows(self.publicacion(v) / f"TELV-Scanner-{v}.msi")
               for v in (self.version, self.siguiente)}
        r = self.yo.correr("msiexec", "/i", msi[self.version], "/qn")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.launcher_igual_que(carpeta, self.version)
        entradas = self.yo.entradas_de_agregar_quitar()
        self.assertEqual(len(entradas), 1, entradas)
        self.assertEqual(entradas[0]["DisplayVersion"], self.version)
        self.assertEqual(entradas[0]["Publisher"], "TELV")
        # Windows puts it in the Start menu of every user (ALLUSERS=1); Wine's msi, in the
        # installing user's ("FIXME: set to AllUsers profile path if ALLUSERS is set").
        menu = self.yo.perfil("AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                              "Programs", "TELV Scanner.lnk")
        comun = self.yo.c / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "TELV Scanner.lnk"
        enlace = comun if comun.exists() else menu
        self.assertEqual(acceso_directo(enlace)["destino"], lanzador)
        (carpeta / "mis notas.txt").write_text("del administrador\n")

        r = self.yo.correr("msiexec", "/i", msi[self.siguiente], "/qn")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.launcher_igual_que(carpeta, self.siguiente, ademas=["mis notas.txt"])
        entradas = self.yo.entradas_de_agregar_quitar()
        self.assertEqual([e["DisplayVersion"] for e in entradas], [self.siguiente],
                         "the newer MSI replaces the older one")

        r = self.yo.correr("msiexec", "/x", msi[self.siguiente], "/qn")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(sorted(p.name for p in carpeta.iterdir()), ["mis notas.txt"])
        self.assertFalse(enlace.exists())
        self.assertEqual(self.yo.entradas_de_agregar_quitar(), [])
        shutil.rmtree(carpeta)

    def test_e_el_launcher_del_msi_sin_permiso_de_escritura_actualiza_solo_el_escaner(self):
        self.publicar()
        self.hilo_nadie.join()
        nadie = self.nadie
        # What the user runs, inside its own prefix: the build's folder may be closed to it.
        msi = nadie.c / "TELV-Scanner.msi"
        shutil.copy(self.publicacion(self.version) / f"TELV-Scanner-{self.version}.msi", msi)
        ventanas = nadie.c / "ventanas.exe"
        shutil.copy(ARGS.ventanas, ventanas)
        for archivo in (msi, ventanas):
            archivo.chmod(0o755)
        r = nadie.correr("msiexec", "/i", r"C:\TELV-Scanner.msi", "/qn")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        archivos = nadie.c / "Program Files"
        carpeta = archivos / "TELV Scanner"
        self.assertTrue((carpeta / "zevuderudado.exe").exists())
        # As an administrator leaves it for the users: the launcher's folder, and the one that
        # holds it, read-only to them.
        subprocess.run(["chmod", "-R", "a-w", str(carpeta)], check=True)
        subprocess.run(["chmod", "a-w", str(archivos)], check=True)

        antes = len(self.pedidas())
        nadie.lanzar(r"C:\Program Files\TELV Scanner\zevuderudado.exe",
                     TELV_ACTUALIZACIONES=self.base)
        self.assertTrue(self.esperar_ventana(nadie, r"C:\ventanas.exe"),
                        "no launcher window: " + nadie.salida()[-3000:])
        self.assertTrue(esperar(lambda: "/f/estable.json" in self.pedidas()[antes:], 60))
        # The offer, once the search has shown for its moment; then the keyboard, as a user
        # takes it: Tab to the window's button and the space bar.
        datos = nadie.perfil("AppData", "Local", "VARUVavoduv")
        for _ in range(5):
            time.sleep(3)
            nadie.correr(r"C:\ventanas.exe", "teclas", TITULO, "tab", "espacio")
            if esperar(lambda: "/f/escaner-1.1.0.zip" in self.pedidas()[antes:], 10):
                break
        self.assertTrue(esperar(lambda: (datos / "versiones" / "1.1.0" / "varuvavoduv.exe").exists(),
                                60), "the scanner's update")
        nadie.parar()
        self.assertNotIn(f"/f/launcher-{self.siguiente}.zip", self.pedidas()[antes:])
        self.assertFalse((archivos / "TELV Scanner.nuevo").exists())
        avisos = [l for l in (datos / "launcher.log").read_text(encoding="utf-8").splitlines()
                  if "INFO No se ofrecen actualizaciones del launcher" in l]
        self.assertEqual(len(avisos), 1, avisos)
        self.assertRegex(avisos[0], r"INFO No se ofrecen actualizaciones del launcher: este "
                                    r"usuario no puede escribir en C:\\Program Files\\TELV "
                                    r"Scanner \(.+\)$")


def main():
    global ARGS
    lector = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for opcion in ["--build", "--raiz", "--version", "--version-siguiente", "--siguiente",
                   "--modulo-siguiente", "--escaner", "--publicar", "--ventanas", "--clave"]:
        lector.add_argument(opcion, required=True)
    ARGS, resto = lector.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + resto, verbosity=2)


if __name__ == "__main__":
    main()
