"""What the Windows release's tests share: a certificate authority of their own that issues a
code-signing certificate, osslsigncode's verification against it, and the PE facts they read."""

import subprocess
from pathlib import Path

# The passphrase of the tests' certificate, which no command line may ever show.
FRASE = "la frase del certificado de prueba"


def ejecutar(orden, entorno=None, **otros):
    return subprocess.run([str(o) for o in orden], env=entorno, capture_output=True, text=True,
                          **otros)


def autoridad_de_prueba(carpeta):
    """ca.crt, and firma.p12: a code-signing certificate that ca.crt issued, with its key and the
    chain, protected by FRASE (also in frase.txt)."""
    carpeta = Path(carpeta)

    def openssl(*argumentos):
        r = ejecutar(["openssl", *argumentos], cwd=carpeta)
        assert r.returncode == 0, r.stderr

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt",
            "-days", "30", "-subj", "/CN=Autoridad de prueba de TELV",
            "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "firma.key", "-out", "firma.csr",
            "-subj", "/CN=TELV (pruebas)/O=TELV")
    (carpeta / "ext.cnf").write_text("basicConstraints=CA:FALSE\n"
                                     "keyUsage=critical,digitalSignature\n"
                                     "extendedKeyUsage=codeSigning\n")
    openssl("x509", "-req", "-in", "firma.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "firma.crt", "-days", "30", "-extfile", "ext.cnf")
    (carpeta / "frase.txt").write_text(FRASE)
    openssl("pkcs12", "-export", "-inkey", "firma.key", "-in", "firma.crt", "-certfile", "ca.crt",
            "-out", "firma.p12", "-passout", "file:frase.txt")


def verificar(archivo, ca):
    """Whether osslsigncode verifies the file's Authenticode signature against `ca`, and what it
    said."""
    r = ejecutar(["osslsigncode", "verify", "-CAfile", ca, "-in", archivo])
    return r.returncode == 0 and "\nSucceeded" in "\n" + r.stdout, r.stdout + r.stderr
