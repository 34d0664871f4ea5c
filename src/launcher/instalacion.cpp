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
#include "launcher/paquete_launcher.h"
#include "launcher/paquete_zip.h"
#include "launcher/politicas.h"
#include "launcher/reanudable_p.h"
#include "launcher/servidor_p.h"
#include "launcher/sha256.h"
#include "launcher/version_texto.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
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
std::chrono::milliseconds espera_maxima = ESPERA_MAXIMA_SERVIDOR;
std::chrono::milliseconds limite = LIMITE_DESCARGA;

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

// How soon a read returns with what it has: a slow link still reports its progress at least
// twice a second, whatever the block size.
constexpr std::chrono::milliseconds ENTREGA_PRONTA{250};

// Bytes that a package's response may bring over the network beyond the package's own, before a
// coding the server applied unasked is undone: gzip's few bytes of framing, and one piece of the
// HTTP client that may arrive with the last bytes of a body. A stream of empty gzip members,
// which decodes to nothing, ends there.
std::int64_t margen_de_bytes(std::int64_t tamano)
{
    return tamano / 64 + (1 << 20);
}

const char *const MAS_GRANDE = "El paquete descargado es más grande de lo anunciado";

using Reloj = std::chrono::steady_clock;

// How a download went, for the log.
struct _Cortes
{
    int veces = 0;          // the body broke off and another connection was opened
    bool reanudada = false; // a later connection went on from where the file ended
    // The bytes that an earlier installation had kept and that this download went on from.
    std::int64_t previos = 0;
};

std::string _texto_de_cortes(const _Cortes &cortes)
{
    std::string texto;
    if (cortes.veces == 0) {
        texto = "descarga sin cortes";
    } else {
        const std::string veces =
            std::to_string(cortes.veces) + (cortes.veces == 1 ? " corte" : " cortes");
        texto = cortes.reanudada ? "descarga reanudada tras " + veces
                                 : "descarga empezada de nuevo tras " + veces;
    }
    if (cortes.previos > 0)
        texto += ", continuada desde los " + std::to_string(cortes.previos) +
                 " bytes de una descarga anterior";
    return texto;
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

// The package's bytes from an earlier installation that failed for the network, copied into
// this download's own file and fed to its digest; how many. A kept file that cannot be read
// whole starts the download from zero.
std::int64_t retomar(const detalle::Reanudable &guardada, archivos::Escritura &salida,
                     Sha256 &huella, std::vector<char> &bloque, const Cancelado &cancelado)
{
    std::ifstream entrada(guardada.datos, std::ios::binary);
    std::int64_t copiados = 0;
    while (entrada && copiados < guardada.bytes) {
        exigir_no_cancelado(cancelado);
        const auto pedir = static_cast<std::streamsize>(std::min<std::int64_t>(
            static_cast<std::int64_t>(bloque.size()), guardada.bytes - copiados));
        entrada.read(bloque.data(), pedir);
        const auto n = static_cast<std::size_t>(entrada.gcount());
        if (n == 0)
            break;
        huella.anadir(bloque.data(), n);
        salida.escribir({bloque.data(), n});
        copiados += static_cast<std::int64_t>(n);
    }
    return copiados;
}

// Streams the package into `archivo` (a file of this download's own in descargas/), checking
// size and digest against the manifest. It goes on from what an earlier installation of the
// same package kept, asking for the rest. When the body breaks off, the same URL is opened
// again, hop by hop as the first time, asking for the bytes that are missing: a 206 from where
// the file ends goes on with the same file and the same running digest; a whole body again (the
// server ignores ranges, or the file changed) starts both from zero. A busy server is asked
// again after the wait it asks for. A connection that brought new bytes renews the attempts;
// the failure of the last one in a row, or of the first one after LIMITE_DESCARGA, is the
// download's, and what it had is kept for the next installation when the network failed it.
_Cortes _descargar(const Paquete &p, const fs::path &archivo, const ProgresoCb &al_progresar,
                   const Cancelado &cancelado, const ReconexionCb &al_reconectar,
                   const EsperaCb &al_esperar)
{
    _Cortes cortes;
    const fs::path carpeta = archivo.parent_path();
    const auto inicio = Reloj::now();
    const auto limite = detalle::limite_descarga();
    const detalle::PausasReconexion esperas = detalle::pausas_reconexion();
    const std::string url = _url_base() + en_porcentaje(p.archivo);
    const auto informar = [&](std::int64_t cuenta) {
        if (al_progresar)
            al_progresar(static_cast<std::int32_t>(cuenta), static_cast<std::int32_t>(p.tamano));
    };

    std::optional<Sha256> huella;
    huella.emplace();
    std::int64_t cuenta = 0;
    std::string validador;
    archivos::Escritura salida(archivo);
    std::vector<char> bloque(BLOQUE);

    // The end of a download that the network failed: what it had stays for the next
    // installation. Keeping it is no part of the download: a disk that refuses leaves the
    // network's failure the one reported, and the clean-up removes what was left half kept.
    const auto conservar = [&] {
        try {
            salida.cerrar();
            if (cuenta > 0 && cuenta < p.tamano && !validador.empty())
                detalle::guardar_reanudable(carpeta, p, archivo, cuenta, validador);
            else
                detalle::quitar_reanudable(carpeta, p.archivo);
        } catch (const std::system_error &) {
        }
    };

    try {
        if (const auto guardada = detalle::leer_reanudable(carpeta, p)) {
            cuenta = retomar(*guardada, salida, *huella, bloque, cancelado);
            if (cuenta == guardada->bytes) {
                validador = guardada->validador;
                informar(cuenta);
            } else {
                cuenta = 0;
                huella.emplace();
                salida.vaciar();
            }
        }
        // The most bytes the file has held: a connection that takes it beyond brought something
        // new.
        std::int64_t alcanzado = cuenta;

        for (int intento = 1, conexion = 1;; ++conexion) {
            std::exception_ptr fallo;
            std::optional<ErrorDeEstado> ocupado;
            const std::int64_t desde = validador.empty() ? 0 : cuenta;
            // The cancel is also asked while a request waits for the server, so that a server
            // that trickles never holds it up.
            const LimitesDePeticion limites{
                cancelado,
                {},
                LimiteDeBytes{p.tamano - desde + margen_de_bytes(p.tamano), MAS_GRANDE}};
            try {
                std::unique_ptr<Respuesta> respuesta =
                    desde > 0 ? _abrir(url, Reanudacion{desde, validador}, limites)
                              : _abrir(url, limites);
                const bool parte = respuesta->estado() == 206;
                if (parte && inicio_del_rango(respuesta->cabecera("Content-Range")) != desde)
                    throw ErrorActualizacion(NO_COINCIDE);
                if (parte && desde > 0) {
                    if (conexion == 1)
                        cortes.previos = desde;
                    else
                        cortes.reanudada = true;
                }
                if (!parte || desde == 0) {
                    // A file that holds nothing yet is left as it is: it is this download's own
                    // from its creation on.
                    if (cuenta > 0) {
                        cuenta = 0;
                        huella.emplace();
                        salida.vaciar();
                    }
                    validador = validador_de(*respuesta);
                }
                for (;;) {
                    exigir_no_cancelado(cancelado);
                    // Never more than the package has: the file never holds more than the
                    // manifest announced.
                    const std::size_t n = respuesta->leer(
                        bloque.data(),
                        static_cast<std::size_t>(std::min<std::int64_t>(
                            static_cast<std::int64_t>(bloque.size()), p.tamano - cuenta)),
                        ENTREGA_PRONTA);
                    if (n == 0)
                        break;
                    cuenta += static_cast<std::int64_t>(n);
                    huella->anadir(bloque.data(), n);
                    salida.escribir({bloque.data(), n});
                    informar(cuenta);
                    if (cuenta < p.tamano)
                        continue;
                    // The package's size reached: its digest decides, whatever length the
                    // server announced. A body that goes on is larger than the package.
                    if (huella->hex() == p.sha256) {
                        salida.cerrar();
                        detalle::quitar_reanudable(carpeta, p.archivo);
                        return cortes;
                    }
                    char uno = 0;
                    bool mas = false;
                    try {
                        mas = respuesta->leer(&uno, 1) > 0;
                    } catch (const ErrorDeLectura &) {
                    }
                    throw ErrorActualizacion(mas ? MAS_GRANDE : NO_COINCIDE);
                }
                // A body that ended by itself is the whole of what the server has: short of the
                // package.
                if (!respuesta->cortada())
                    throw ErrorActualizacion(NO_COINCIDE);
                fallo = std::make_exception_ptr(respuesta->corte());
            } catch (const ErrorDeLectura &) {
                fallo = std::current_exception();
            } catch (const ErrorSinRespuesta &) {
                // No server at all (the network is still down): an attempt all the same.
                fallo = std::current_exception();
            } catch (const ErrorDeEstado &e) {
                // Any answer but a busy one ends the download, as the first one would.
                if (!e.ocupado())
                    throw;
                ocupado = e;
                fallo = std::current_exception();
            }

            if (cuenta > alcanzado) {
                alcanzado = cuenta;
                intento = 1;
            }
            if (intento == INTENTOS_DESCARGA || Reloj::now() - inicio >= limite)
                std::rethrow_exception(fallo);
            ++intento;
            if (ocupado) {
                _esperar_al_servidor(*ocupado, intento, cancelado, al_esperar);
            } else {
                ++cortes.veces;
                if (al_reconectar)
                    al_reconectar(intento, INTENTOS_DESCARGA);
                pausar(esperas[static_cast<std::size_t>(intento - 2)], cancelado);
            }
        }
    } catch (const ErrorDeLectura &) {
        conservar();
        throw;
    } catch (const ErrorSinRespuesta &) {
        conservar();
        throw;
    } catch (const ErrorDeEstado &e) {
        if (e.ocupado())
            conservar();
        else
            detalle::quitar_reanudable(carpeta, p.archivo);
        throw;
    } catch (...) {
        // The user's cancel, bytes that are not the package, the disk: nothing stays.
        detalle::quitar_reanudable(carpeta, p.archivo);
        throw;
    }
}

} // namespace

void _esperar_al_servidor(const ErrorDeEstado &ocupado, int intento, const Cancelado &cancelado,
                          const EsperaCb &al_esperar)
{
    using std::chrono::milliseconds;
    const auto i = static_cast<std::size_t>(intento - 2);
    // A wait already over (a date past, a Retry-After of 0) is still a second: five attempts
    // in a row must not come all at once.
    std::optional<milliseconds> pedida;
    if (const auto tras = ocupado.reintentar_tras())
        pedida = std::max<milliseconds>(*tras, std::chrono::seconds(1));
    // The whole seconds the window shows: a pause that a test shortened still shows what the
    // launcher would wait.
    const auto segundos =
        std::chrono::ceil<std::chrono::seconds>(pedida.value_or(PAUSAS_RECONEXION[i]));
    if (al_esperar)
        al_esperar({ocupado.what(), static_cast<int>(segundos.count())});
    pausar(
        std::min(pedida.value_or(detalle::pausas_reconexion()[i]), detalle::espera_real_maxima()),
        cancelado);
}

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

void configurar_espera_real_maxima(std::chrono::milliseconds maxima)
{
    const std::lock_guard bloqueo(cerrojo_pausas);
    espera_maxima = maxima;
}

std::chrono::milliseconds espera_real_maxima()
{
    const std::lock_guard bloqueo(cerrojo_pausas);
    return espera_maxima;
}

void configurar_limite_descarga(std::chrono::milliseconds nuevo)
{
    const std::lock_guard bloqueo(cerrojo_pausas);
    limite = nuevo;
}

std::chrono::milliseconds limite_descarga()
{
    const std::lock_guard bloqueo(cerrojo_pausas);
    return limite;
}

} // namespace detalle

void Actualizador::instalar(const Manifiesto &m, const ProgresoCb &al_progresar,
                            const Cancelado &cancelado, const ReconexionCb &al_reconectar,
                            const EsperaCb &al_esperar)
{
    // Asked again here, not only by the search: the administrator may have changed them since
    // the offer was made, and what is installed is what a validated environment runs.
    const Politicas politicas = leer_politicas();
    exigir_actualizaciones_permitidas(politicas);
    if (politicas.version_maxima && es_mas_nueva(m.version, *politicas.version_maxima))
        throw ErrorActualizacion("Tu organización no permite instalar la versión " + m.version);
    const fs::path destino = dir_versiones() / plataforma::ruta_de_texto(m.version);
    // A delta that served says so in its own record.
    std::optional<std::string> descarga;
    if (!_instalar_por_delta(m, destino, al_progresar, cancelado, al_reconectar, al_esperar))
        descarga = _bajar_y_extraer(m.escaner(), destino, EJECUTABLE, al_progresar, cancelado,
                                    al_reconectar, al_esperar);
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
    if (descarga)
        registro::info("Instalado el escáner " + m.version + ": " + *descarga);
    _limpiar(e, reiniciado);
}

fs::path Actualizador::instalar_launcher(const Paquete &p, const fs::path &dir_launcher,
                                         const ProgresoCb &al_progresar, const Cancelado &cancelado,
                                         const ReconexionCb &al_reconectar,
                                         const EsperaCb &al_esperar)
{
    const Politicas politicas = leer_politicas();
    exigir_actualizaciones_permitidas(politicas);
    if (politicas.launcher_sin_actualizar)
        throw ErrorActualizacion(std::string(LAUNCHER_SIN_ACTUALIZAR));
    const fs::path destino = archivos::hermana(dir_launcher, SUFIJO_NUEVO);
    // What an earlier launcher installation left beside the launcher folder.
    const std::string propios = "." + plataforma::texto_de_ruta(destino.filename()) + ".";
    archivos::quitar_restos(destino.parent_path(), propios, ".instalando");
    recuperar_carpetas_apartadas(destino.parent_path(), propios);
    // Before .nuevo takes its place, so that nothing is relayed: a launcher beside a module of
    // another build, or of another version than announced, could never update that machine
    // again.
    const std::string descarga = _bajar_y_extraer(
        p, destino, EJECUTABLE_LAUNCHER, al_progresar, cancelado, al_reconectar, al_esperar,
        [&](const fs::path &extraida) { comprobar_carpeta_launcher(extraida, p.version); });
    registro::info("Preparado el launcher " + p.version + " en " +
                   plataforma::texto_de_ruta(destino) + ": " + descarga);
    return destino;
}

std::string Actualizador::_bajar_y_extraer(
    const Paquete &p, const fs::path &destino, std::string_view ejecutable,
    const ProgresoCb &al_progresar, const Cancelado &cancelado, const ReconexionCb &al_reconectar,
    const EsperaCb &al_esperar, const std::function<void(const fs::path &)> &comprobar) const
{
    return _bajar_y_usar(
        p,
        [&](const fs::path &descargado) {
            extraer_paquete(descargado, destino, ejecutable, renombrar_, comprobar);
        },
        al_progresar, cancelado, al_reconectar, al_esperar);
}

std::string Actualizador::_bajar_y_usar(const Paquete &p,
                                        const std::function<void(const fs::path &)> &usar,
                                        const ProgresoCb &al_progresar, const Cancelado &cancelado,
                                        const ReconexionCb &al_reconectar,
                                        const EsperaCb &al_esperar) const
{
    const auto inicio = std::chrono::steady_clock::now();
    plataforma::crear_carpetas(dir_descargas());
    // What installations that no longer run left, of this package or any other.
    quitar_restos();
    // This installation's own name: two installations of one package never share a file, and a
    // process that ends without unwinding (the window's close) removes it first.
    const archivos::TemporalPropio parcial(dir_descargas(), p.archivo, ".parcial", true);
    try {
        const _Cortes cortes =
            _descargar(p, parcial.ruta(), al_progresar, cancelado, al_reconectar, al_esperar);
        usar(parcial.ruta());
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
