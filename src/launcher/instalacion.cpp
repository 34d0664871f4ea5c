// The installation of a package: streamed download with size and digest checks, then the
// extraction under size and path limits into a hidden temporary folder and the swap into place
// (launcher/paquete_zip). Until the swap nothing but the download file and the temporary folder
// changes, so an installation that fails or is cancelled leaves every installed version as it
// was.

#include "launcher/actualizador.h"

#include "core/archivos.h"
#include "core/registro.h"
#include "launcher/cancelacion.h"
#include "launcher/instalacion_p.h"
#include "launcher/paquete_zip.h"
#include "launcher/politicas.h"
#include "launcher/servidor_p.h"
#include "launcher/sha256.h"
#include "launcher/version_texto.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <mutex>
#include <vector>

namespace telv {

namespace fs = std::filesystem;

namespace {

const char *const CONEXION_PERDIDA = "Se perdió la conexión con el servidor de actualizaciones";

// Package names hold only characters that need no escaping; anything else is escaped all the
// same, so that a name can never reach into another part of the URL.
std::string en_porcentaje(std::string_view nombre)
{
    std::string r;
    for (const unsigned char c : nombre) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '.' || c == '_' || c == '-' || c == '~') {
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

const char *const NO_COINCIDE = "El paquete descargado no coincide con el publicado: se descarta";

std::mutex cerrojo_pausas;
detalle::PausasReconexion pausas = PAUSAS_RECONEXION;

// What tells the server which file the bytes already here belong to: a strong ETag, or else
// Last-Modified (a weak ETag may not be used for a range). Nothing when it sent neither, or a
// value that no request header may carry, or a body decoded from a coding the server applied
// unasked (a range counts the coded bytes, not the ones written here); the download then starts
// again from zero.
std::string validador_de(const Respuesta &r)
{
    if (r.decodificada())
        return {};
    std::optional<std::string> v = r.cabecera("ETag");
    if (!v || v->rfind("W/", 0) == 0)
        v = r.cabecera("Last-Modified");
    if (!v ||
        std::any_of(v->begin(), v->end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
        return {};
    return *v;
}

// The first byte of a Content-Range "bytes A-B/T" (T may be "*"); nothing for anything else.
std::optional<std::int64_t> inicio_del_rango(const std::optional<std::string> &rango)
{
    if (!rango || rango->rfind("bytes ", 0) != 0)
        return std::nullopt;
    const std::string_view resto = std::string_view(*rango).substr(6);
    std::int64_t inicio = 0, fin = 0;
    const auto [tras_inicio, e1] =
        std::from_chars(resto.data(), resto.data() + resto.size(), inicio);
    if (e1 != std::errc() || tras_inicio == resto.data() + resto.size() || *tras_inicio != '-')
        return std::nullopt;
    const auto [tras_fin, e2] = std::from_chars(tras_inicio + 1, resto.data() + resto.size(), fin);
    if (e2 != std::errc() || tras_fin == resto.data() + resto.size() || *tras_fin != '/' ||
        fin < inicio)
        return std::nullopt;
    return inicio;
}

// How a download went after its first connection, for the log.
struct _Cortes
{
    int veces = 0;          // the body broke off and another connection was opened
    bool reanudada = false; // a later connection went on from where the file ended
};

std::string _texto_de_cortes(const _Cortes &cortes)
{
    if (cortes.veces == 0)
        return "descarga sin cortes";
    const std::string veces =
        std::to_string(cortes.veces) + (cortes.veces == 1 ? " corte" : " cortes");
    return cortes.reanudada ? "descarga reanudada tras " + veces
                            : "descarga empezada de nuevo tras " + veces;
}

// Seconds with two decimals and a decimal comma, as the log's times have.
std::string _segundos(std::chrono::steady_clock::duration duracion)
{
    const auto centesimas =
        std::chrono::duration_cast<std::chrono::milliseconds>(duracion).count() / 10;
    std::string decimales = std::to_string(centesimas % 100);
    if (decimales.size() < 2)
        decimales.insert(0, 1, '0');
    return std::to_string(centesimas / 100) + "," + decimales;
}

// Streams the package into `archivo`, checking size and digest against the manifest. When the
// body breaks off, the same URL is opened again, hop by hop as the first time, asking for the
// bytes that are missing: a 206 from where the file ends goes on with the same file and the
// same running digest; a whole body again (the server ignores ranges, or the file changed)
// starts both from zero. A failure of the last attempt is the download's.
_Cortes _descargar(const Paquete &p, const fs::path &archivo, const ProgresoCb &al_progresar,
                   const Cancelado &cancelado, const ReconexionCb &al_reconectar)
{
    _Cortes cortes;
    std::optional<Sha256> huella;
    huella.emplace();
    std::int64_t cuenta = 0;
    const std::string url = _url_base() + en_porcentaje(p.archivo);
    // The cancel is also asked while a request waits for the server, so that a server that
    // trickles never holds it up.
    const LimitesDePeticion limites{cancelado, {}};
    std::unique_ptr<Respuesta> respuesta = _abrir(url, limites);
    std::string validador = validador_de(*respuesta);
    archivos::Escritura salida(archivo);
    std::vector<char> bloque(BLOQUE);
    const detalle::PausasReconexion esperas = detalle::pausas_reconexion();
    for (int intento = 1;;) {
        std::exception_ptr fallo;
        try {
            for (;;) {
                exigir_no_cancelado(cancelado);
                const std::size_t n = respuesta->leer(bloque.data(), bloque.size());
                if (n == 0)
                    break;
                cuenta += static_cast<std::int64_t>(n);
                // Checked before the block is hashed or written: the file never holds more than
                // the manifest announced.
                if (cuenta > p.tamano)
                    throw ErrorActualizacion("El paquete descargado es más grande de lo anunciado");
                huella->anadir(bloque.data(), n);
                salida.escribir({bloque.data(), n});
                if (al_progresar)
                    al_progresar(static_cast<std::int32_t>(cuenta),
                                 static_cast<std::int32_t>(p.tamano));
            }
        } catch (const ErrorDeLectura &) {
            fallo = std::current_exception();
        }
        // A body that ended by itself is the whole of what the server has, short or not: the
        // check below says whether it is the package.
        if (!fallo && !respuesta->cortada())
            break;

        // Attempts that find no server at all (the network is still down) count as attempts.
        std::unique_ptr<Respuesta> otra;
        std::int64_t desde = 0; // where the asked-for rest begins; 0 when the whole is asked for
        while (!otra) {
            if (intento == INTENTOS_DESCARGA) {
                if (fallo)
                    std::rethrow_exception(fallo);
                break; // ended early on the last attempt: a short download
            }
            respuesta.reset();
            ++intento;
            if (al_reconectar)
                al_reconectar(intento, INTENTOS_DESCARGA);
            pausar(esperas[static_cast<std::size_t>(intento - 2)], cancelado);
            desde = validador.empty() ? 0 : cuenta;
            try {
                otra = desde > 0 ? _abrir(url, Reanudacion{desde, validador}, limites)
                                 : _abrir(url, limites);
            } catch (const ErrorSinRespuesta &) {
                fallo = std::current_exception();
            }
        }
        if (!otra)
            break;
        respuesta = std::move(otra);
        ++cortes.veces;
        const bool parte = respuesta->estado() == 206;
        if (parte && inicio_del_rango(respuesta->cabecera("Content-Range")) != desde)
            throw ErrorActualizacion(NO_COINCIDE);
        if (parte && desde > 0)
            cortes.reanudada = true;
        if (!parte || desde == 0) {
            cuenta = 0;
            huella.emplace();
            salida.vaciar();
            validador = validador_de(*respuesta);
        }
    }
    respuesta.reset();
    salida.cerrar();
    if (cuenta != p.tamano || huella->hex() != p.sha256)
        throw ErrorActualizacion(NO_COINCIDE);
    return cortes;
}

} // namespace

namespace detalle {

void configurar_pausas_reconexion(const PausasReconexion &nuevas)
{
    const std::lock_guard bloqueo(cerrojo_pausas);
    pausas = nuevas;
}

PausasReconexion pausas_reconexion()
{
    const std::lock_guard bloqueo(cerrojo_pausas);
    return pausas;
}

} // namespace detalle

void Actualizador::instalar(const Manifiesto &m, const ProgresoCb &al_progresar,
                            const Cancelado &cancelado, const ReconexionCb &al_reconectar)
{
    // Asked again here, not only by the search: the administrator may have changed them since
    // the offer was made, and what is installed is what a validated environment runs.
    const Politicas politicas = leer_politicas();
    exigir_actualizaciones_permitidas(politicas);
    if (politicas.version_maxima && es_mas_nueva(m.version, *politicas.version_maxima))
        throw ErrorActualizacion("Su organización no permite instalar la versión " + m.version);
    const std::string descarga =
        _bajar_y_extraer(m.escaner(), dir_versiones() / plataforma::ruta_de_texto(m.version),
                         EJECUTABLE, al_progresar, cancelado, al_reconectar);
    bool reiniciado = false;
    EstadoLocal e;
    {
        const std::lock_guard bloqueo(cerrojo_);
        e = leer_estado_con_cerrojo(&reiniciado);
        if (e.actual != m.version) {
            e.anterior = e.actual;
            e.actual = m.version;
        }
        e.fallidas.erase(
            std::remove_if(e.fallidas.begin(), e.fallidas.end(),
                           [&](const std::string &v) { return misma_version(v, m.version); }),
            e.fallidas.end());
        guardar_estado_con_cerrojo(e);
    }
    registro::info("Instalado el escáner " + m.version + ": " + descarga);
    _limpiar(e, reiniciado);
}

fs::path Actualizador::instalar_launcher(const Paquete &p, const fs::path &dir_launcher,
                                         const ProgresoCb &al_progresar, const Cancelado &cancelado,
                                         const ReconexionCb &al_reconectar)
{
    const Politicas politicas = leer_politicas();
    exigir_actualizaciones_permitidas(politicas);
    if (politicas.launcher_sin_actualizar)
        throw ErrorActualizacion(std::string(LAUNCHER_SIN_ACTUALIZAR));
    const fs::path destino = archivos::hermana(dir_launcher, SUFIJO_NUEVO);
    // What an earlier launcher installation left beside the launcher folder.
    archivos::quitar_restos(destino.parent_path(),
                            "." + plataforma::texto_de_ruta(destino.filename()) + ".",
                            ".instalando");
    const std::string descarga =
        _bajar_y_extraer(p, destino, EJECUTABLE_LAUNCHER, al_progresar, cancelado, al_reconectar);
    registro::info("Preparado el launcher " + p.version + " en " +
                   plataforma::texto_de_ruta(destino) + ": " + descarga);
    return destino;
}

std::string Actualizador::_bajar_y_extraer(const Paquete &p, const fs::path &destino,
                                           std::string_view ejecutable,
                                           const ProgresoCb &al_progresar,
                                           const Cancelado &cancelado,
                                           const ReconexionCb &al_reconectar) const
{
    const auto inicio = std::chrono::steady_clock::now();
    fs::create_directories(dir_descargas());
    // What installations that no longer run left, of this package or any other.
    quitar_restos();
    // This installation's own name: two installations of one package never share a file, and a
    // process that ends without unwinding (the window's close) removes it first.
    const archivos::TemporalPropio parcial(dir_descargas(), p.archivo, ".parcial", true);
    try {
        const _Cortes cortes =
            _descargar(p, parcial.ruta(), al_progresar, cancelado, al_reconectar);
        extraer_paquete(parcial.ruta(), destino, ejecutable, renombrar_);
        return std::to_string(p.tamano) + " bytes en " +
               _segundos(std::chrono::steady_clock::now() - inicio) + " s, " +
               _texto_de_cortes(cortes);
    } catch (const ErrorDeLectura &e) {
        // The network, not the disk: a read that failed or waited too long while the package
        // streamed.
        std::throw_with_nested(
            ErrorActualizacion(std::string(CONEXION_PERDIDA) + " (" + e.what() + ")"));
    } catch (const std::system_error &e) {
        // A full disk, access denied, a file in use, the rename's last refusal.
        std::throw_with_nested(
            ErrorActualizacion("No se pudo guardar la actualización en el disco (" +
                               plataforma::describir_error(e.code()) + ")"));
    }
}

} // namespace telv
