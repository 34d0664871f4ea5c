// The installation of a package: streamed download with size and digest checks, then the
// extraction under size and path limits into a hidden temporary folder and the swap into place
// (launcher/paquete_zip). Until the swap nothing but the download file and the temporary folder
// changes, so an installation that fails or is cancelled leaves every installed version as it
// was.

#include "launcher/actualizador.h"

#include "core/archivos.h"
#include "launcher/paquete_zip.h"
#include "launcher/servidor_p.h"
#include "launcher/sha256.h"
#include "launcher/version_texto.h"

#include <algorithm>
#include <vector>

namespace telv {

namespace fs = std::filesystem;

namespace {

// Package names hold only characters that need no escaping; anything else is escaped all the
// same, so that a name can never reach into another part of the URL.
std::string en_porcentaje(std::string_view nombre)
{
    std::string r;
    for (const unsigned char c : nombre) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'
            || c == '_' || c == '-' || c == '~') {
            r += static_cast<char>(c);
        } else {
            constexpr char hex[] = "0123456789ABCDEF";
            r += '%';
            r += hex[c >> 4];
            r += hex[c & 0xF];
        }
    }
    return r;
}

// Streams the package into `archivo`, checking size and digest against the manifest.
void _descargar(const Paquete &p, const fs::path &archivo, const ProgresoCb &al_progresar,
                const Cancelado &cancelado)
{
    Sha256 huella;
    std::int64_t cuenta = 0;
    // The cancel is also asked while the request waits for the server, so that a server that
    // trickles never holds it up.
    const auto respuesta = _abrir(_url_base() + en_porcentaje(p.archivo), LimitesDePeticion{cancelado, {}});
    archivos::Escritura salida(archivo);
    std::vector<char> bloque(BLOQUE);
    for (;;) {
        if (cancelado && cancelado())
            throw ErrorActualizacion("Descarga cancelada");
        const std::size_t n = respuesta->leer(bloque.data(), bloque.size());
        if (n == 0)
            break;
        cuenta += static_cast<std::int64_t>(n);
        // Checked before the block is hashed or written: the file never holds more than the
        // manifest announced.
        if (cuenta > p.tamano)
            throw ErrorActualizacion("El paquete descargado es más grande de lo anunciado");
        huella.anadir(bloque.data(), n);
        salida.escribir({bloque.data(), n});
        if (al_progresar)
            al_progresar(static_cast<std::int32_t>(cuenta), static_cast<std::int32_t>(p.tamano));
    }
    salida.cerrar();
    if (cuenta != p.tamano || huella.hex() != p.sha256)
        throw ErrorActualizacion("El paquete descargado no coincide con el publicado: se descarta");
}

} // namespace

void Actualizador::instalar(const Manifiesto &m, const ProgresoCb &al_progresar, const Cancelado &cancelado)
{
    _bajar_y_extraer(m.escaner(), dir_versiones() / plataforma::ruta_de_texto(m.version), EJECUTABLE,
                     al_progresar, cancelado);
    bool reiniciado = false;
    EstadoLocal e;
    {
        const std::lock_guard bloqueo(cerrojo_);
        e = leer_estado_con_cerrojo(&reiniciado);
        if (e.actual != m.version) {
            e.anterior = e.actual;
            e.actual = m.version;
        }
        e.fallidas.erase(std::remove_if(e.fallidas.begin(), e.fallidas.end(),
                                        [&](const std::string &v) { return misma_version(v, m.version); }),
                         e.fallidas.end());
        guardar_estado_con_cerrojo(e);
    }
    _limpiar(e, reiniciado);
}

fs::path Actualizador::instalar_launcher(const Paquete &p, const fs::path &dir_launcher,
                                         const ProgresoCb &al_progresar, const Cancelado &cancelado)
{
    const fs::path destino = archivos::hermana(dir_launcher, SUFIJO_NUEVO);
    // What an earlier launcher installation left beside the launcher folder.
    archivos::quitar_restos(destino.parent_path(), "." + plataforma::texto_de_ruta(destino.filename()) + ".",
                            ".instalando");
    _bajar_y_extraer(p, destino, EJECUTABLE_LAUNCHER, al_progresar, cancelado);
    return destino;
}

void Actualizador::_bajar_y_extraer(const Paquete &p, const fs::path &destino, std::string_view ejecutable,
                                    const ProgresoCb &al_progresar, const Cancelado &cancelado) const
{
    fs::create_directories(dir_descargas());
    // What installations that no longer run left, of this package or any other.
    quitar_restos();
    // This installation's own name: two installations of one package never share a file, and a
    // process that ends without unwinding (the window's close) removes it first.
    const archivos::TemporalPropio parcial(dir_descargas(), p.archivo, ".parcial", true);
    try {
        _descargar(p, parcial.ruta(), al_progresar, cancelado);
        extraer_paquete(parcial.ruta(), destino, ejecutable, renombrar_);
    } catch (const std::system_error &e) {
        // A full disk, access denied, a file in use, the rename's last refusal, and also a
        // network read that fails while the package streams.
        std::throw_with_nested(ErrorActualizacion("No se pudo guardar la actualización en el disco ("
                                                  + plataforma::describir_error(e.code()) + ")"));
    }
}

} // namespace telv
