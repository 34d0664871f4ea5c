#include "publicacion.h"

#include "deltas.h"

#include "core/archivos.h"
#include "core/plataforma.h"
#include "launcher/base64.h"
#include "launcher/constantes.h"
#include "launcher/manifiesto_p.h"
#include "launcher/paquete_launcher.h"
#include "launcher/paquete_zip.h"
#include "launcher/servidor.h"
#include "launcher/sha256.h"
#include "launcher/sobre.h"
#include "launcher/version_texto.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>

namespace telv::publicar {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

std::string leer_archivo(const fs::path &archivo)
{
    std::optional<std::string> contenido = archivos::leer_entero(archivo);
    if (!contenido)
        throw Rechazo("No se puede leer " + archivo.string());
    return std::move(*contenido);
}

namespace {

std::string caducidad(int dias, std::chrono::system_clock::time_point ahora)
{
    return escribir_hora_utc(ahora + std::chrono::days(dias));
}

// The envelope as each launcher will check it, with its one key or with all of them: a launcher
// built with any one of the keys must accept it.
Manifiesto verificar_con_cada_clave(const std::string &sobre, const std::string &canal,
                                    std::span<const ClavePrivada> claves)
{
    for (const ClavePrivada &clave : claves)
        verificar_manifiesto(sobre, canal, clave.publica_b64());
    return verificar_manifiesto(sobre, canal, claves_publicas(claves));
}

// The envelope already published for `canal` in `destino`, verified with the keys; Rechazo
// when one of them does not verify it. Expired or not.
Manifiesto publicado_en(const fs::path &ruta_sobre, const std::string &canal,
                        std::span<const ClavePrivada> claves)
{
    try {
        return verificar_manifiesto(leer_archivo(ruta_sobre), canal, claves_publicas(claves));
    } catch (const ErrorActualizacion &e) {
        throw Rechazo(ruta_sobre.string() + " no se verifica con esta clave (" + e.what() +
                      "): no se publica encima");
    }
}

// With several keys, the first one signs "firma", the only signature that launchers built
// before "firmas" read. When the published envelope's "firma" is another given key's, putting
// that key second would lock those launchers out: refused.
void exigir_la_de_siempre_primero(const fs::path &ruta_sobre, std::span<const ClavePrivada> claves)
{
    if (claves.size() < 2)
        return;
    const std::optional<Sobre> sobre = leer_sobre(leer_archivo(ruta_sobre));
    const auto firma_de = [&](const ClavePrivada &clave) {
        const auto bruta = base64::decodificar_estricto(clave.publica_b64());
        return bruta && detalle::firma_ed25519_valida(*bruta, sobre->manifiesto, sobre->firma);
    };
    if (firma_de(claves.front()))
        return;
    for (const ClavePrivada &otra : claves.subspan(1))
        if (firma_de(otra))
            throw Rechazo("La primera --privada debe ser la clave que firma \"firma\" en " +
                          ruta_sobre.string() +
                          ": es la única firma que leen los launchers que solo conocen esa clave");
}

// The envelope checked against the engine's limit and as the launchers will check it, before
// anything is published.
Manifiesto sobre_comprobado(const std::string &sobre, const std::string &canal,
                            std::span<const ClavePrivada> claves)
{
    if (sobre.size() > TAMANO_MAX_MANIFIESTO)
        throw Rechazo("El sobre ocupa " + std::to_string(sobre.size()) +
                      " bytes y el launcher admite " + std::to_string(TAMANO_MAX_MANIFIESTO) +
                      ": acorte las notas");
    return verificar_con_cada_clave(sobre, canal, claves);
}

std::string en_gib(std::uint64_t bytes)
{
    char texto[64];
    std::snprintf(texto, sizeof texto, "%.1f GiB", static_cast<double>(bytes) / 1073741824.0);
    std::string r = texto;
    std::replace(r.begin(), r.end(), '.', ',');
    return r;
}

// A name that the launcher accepts, made from one it refuses: the letters of Latin-1 without
// their accents, every other character outside the rule as "-".
std::string nombre_propuesto(std::string_view nombre)
{
    if (nombre.size() >= 4) {
        std::string final(nombre.substr(nombre.size() - 4));
        std::transform(final.begin(), final.end(), final.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        if (final == ".zip")
            nombre.remove_suffix(4);
    }
    static const std::string_view SIN_TILDE =
        "AAAAAAACEEEEIIIIDNOOOOO-OUUUUYTsaaaaaaaceeeeiiiidnooooo-ouuuuyty";
    std::string r;
    for (std::size_t i = 0; i < nombre.size();) {
        const auto c = static_cast<unsigned char>(nombre[i]);
        char puesto = '-';
        std::size_t largo = 1;
        if (std::isalnum(c) || c == '.' || c == '_' || c == '-') {
            puesto = static_cast<char>(c);
        } else if ((c == 0xC3) && i + 1 < nombre.size()) {
            const auto s = static_cast<unsigned char>(nombre[i + 1]);
            if (s >= 0x80 && s <= 0xBF) {
                const char letra = SIN_TILDE[s - 0x80];
                puesto = std::isalpha(static_cast<unsigned char>(letra)) ? letra : '-';
                largo = 2;
            }
        } else if (c >= 0x80) {
            while (i + largo < nombre.size() &&
                   (static_cast<unsigned char>(nombre[i + largo]) & 0xC0) == 0x80)
                ++largo;
        }
        if (!(puesto == '-' && !r.empty() && r.back() == '-'))
            r += puesto;
        i += largo;
    }
    while (!r.empty() && r.back() == '-')
        r.pop_back();
    if (r.empty())
        r = "paquete";
    return r.substr(0, 120) + ".zip";
}

// The publisher is told the rule and the entry; the launcher's own sentence comes after it.
[[noreturn]] void rechazar_paquete(const std::string &archivo, const std::string &motivo,
                                   const std::string &mensaje_del_launcher)
{
    throw Rechazo("'" + archivo + "': " + motivo + " (el launcher diría: " + mensaje_del_launcher +
                  ")");
}

// The shallowest file entry named `ejecutable` below the top: what an archive of the folder
// rather than of its content holds.
std::optional<std::string> ejecutable_en_una_carpeta(const ArchivoZip &zip,
                                                     std::string_view ejecutable)
{
    std::optional<std::string> hallada;
    std::size_t profundidad = 0;
    for (const EntradaZip &e : zip.entradas()) {
        if (e.es_carpeta || e.es_enlace)
            continue;
        const auto ruta = ruta_relativa_dentro(e.nombre);
        if (!ruta || ruta->filename() != plataforma::ruta_de_texto(ejecutable))
            continue;
        const auto componentes =
            static_cast<std::size_t>(std::distance(ruta->begin(), ruta->end()));
        if (!hallada || componentes < profundidad) {
            hallada = e.nombre;
            profundidad = componentes;
        }
    }
    return hallada;
}

// An entry name with letters beyond ASCII and without the zip's UTF-8 flag is in the code page
// of the machine that made the archive (Explorer writes CP850 on a Spanish Windows, the OEM
// code page), which no reader can know. The launcher reads such a name as UTF-8 when its bytes
// are valid UTF-8 (Info-ZIP on Linux writes the locale's UTF-8 without the flag), and otherwise,
// as every launcher has, as CP437: it would install Ayuda/INFORMACIÓN.txt as
// Ayuda/INFORMACIαN.txt. Refused is what the launcher reads as other than its bytes; the name
// is shown as the launcher reads it.
void exigir_nombres_en_utf8(const ArchivoZip &zip, const std::string &archivo)
{
    for (const EntradaZip &e : zip.entradas()) {
        const char *crudo = zip_get_name(zip.zip(), e.indice, ZIP_FL_ENC_RAW);
        if (crudo == nullptr || e.nombre == crudo)
            continue;
        throw Rechazo("'" + archivo + "': la entrada '" + e.nombre +
                      "' tiene letras fuera de ASCII y el zip no la marca como UTF-8, así que su "
                      "nombre está en la página de códigos del Windows que lo comprimió (el "
                      "Explorador escribe CP850 en uno en español), que ningún lector puede "
                      "saber: comprima con 7-Zip o con tar.exe de Windows, que escriben los "
                      "nombres en UTF-8");
    }
}

// A package as the manifest will name it, once its archive passes the launcher's own checks
// and every entry has been read to its end as the launcher will read it.
Paquete preparar(const PaqueteLocal &local, std::string_view ejecutable)
{
    parsear_version(local.version);
    if (!fs::is_regular_file(local.zip))
        throw Rechazo("No existe el paquete " + local.zip.string());
    Paquete p;
    p.version = local.version;
    p.archivo = plataforma::texto_de_ruta(local.zip.filename());
    p.tamano = static_cast<std::int64_t>(fs::file_size(local.zip));
    p.sha256 = std::string(64, '0');
    try {
        _validar_paquete(p);
    } catch (const ErrorActualizacion &e) {
        if (std::string_view(e.what()) == "Nombre de paquete no válido en el manifiesto")
            rechazar_paquete(p.archivo,
                             "el nombre solo puede tener de 1 a 120 letras ASCII sin tilde, "
                             "cifras, '.', '-' y '_', "
                             "y acabar en .zip en minúsculas: pruebe " +
                                 nombre_propuesto(p.archivo),
                             e.what());
        if (std::string_view(e.what()) == "Tamaño de paquete fuera de rango") {
            if (p.tamano == 0)
                rechazar_paquete(p.archivo, "está vacío", e.what());
            rechazar_paquete(p.archivo,
                             "ocupa " + en_gib(static_cast<std::uint64_t>(p.tamano)) + " (" +
                                 std::to_string(p.tamano) +
                                 " bytes) y supera el máximo de 1 GiB (" +
                                 std::to_string(TAMANO_MAX_PAQUETE) + " bytes)",
                             e.what());
        }
        throw;
    }
    p.sha256 = sha256_de_archivo(local.zip);
    _validar_paquete(p);
    try {
        const ArchivoZip zip(local.zip);
        comprobar_entradas(zip);
        exigir_nombres_en_utf8(zip, p.archivo);
        const std::string falta = "El paquete no contiene " + std::string(ejecutable);
        if (!tiene_ejecutable_en_la_cima(zip, ejecutable)) {
            if (const auto en_carpeta = ejecutable_en_una_carpeta(zip, ejecutable))
                rechazar_paquete(p.archivo,
                                 std::string(ejecutable) + " está en '" + *en_carpeta +
                                     "' y no en la raíz del paquete: comprima el contenido de "
                                     "la carpeta, no la carpeta",
                                 falta);
            throw ErrorActualizacion(falta);
        }
        leer_entradas(zip);
        if (ejecutable == EJECUTABLE_LAUNCHER)
            comprobar_paquete_launcher(
                [&](std::string_view nombre, const std::function<void(std::string_view)> &destino) {
                    return leer_de_la_cima(zip, nombre, destino);
                },
                local.version);
    } catch (const ErrorActualizacion &e) {
        if (const auto causa = causa_del_rechazo(e))
            rechazar_paquete(p.archivo, *causa, e.what());
        throw;
    }
    return p;
}

ordered_json como_json(const Paquete &p)
{
    return {
        {"version", p.version}, {"archivo", p.archivo}, {"sha256", p.sha256}, {"tamano", p.tamano}};
}

// Copies the packages that are not there yet; a package of the same name must be the same
// file, because clients of earlier manifests may still be downloading it.
class CopiaDePaquetes final
{
public:
    explicit CopiaDePaquetes(const fs::path &destino)
        : destino_(destino)
    {}
    ~CopiaDePaquetes()
    {
        if (confirmada_)
            return;
        std::error_code ec;
        for (const auto &copiado : copiados_)
            fs::remove(copiado, ec);
    }
    CopiaDePaquetes(const CopiaDePaquetes &) = delete;
    CopiaDePaquetes &operator=(const CopiaDePaquetes &) = delete;

    static void comprobar(const fs::path &destino, const Paquete &p)
    {
        const fs::path publicado = destino / plataforma::ruta_de_texto(p.archivo);
        if (fs::exists(publicado) && sha256_de_archivo(publicado) != p.sha256)
            throw Rechazo("Ya hay otro " + p.archivo + " publicado en " + destino.string() +
                          ": un paquete publicado no se cambia, use otro nombre");
    }

    void copiar(const fs::path &zip, const Paquete &p)
    {
        const fs::path publicado = destino_ / plataforma::ruta_de_texto(p.archivo);
        if (fs::exists(publicado))
            return;
        const fs::path temporal = destino_ / ("." + p.archivo + ".tmp");
        fs::copy_file(zip, temporal, fs::copy_options::overwrite_existing);
        plataforma::renombrar_sin_reemplazar(temporal, publicado);
        copiados_.push_back(publicado);
    }

    void confirmar() { confirmada_ = true; }

private:
    fs::path destino_;
    std::vector<fs::path> copiados_;
    bool confirmada_ = false;
};

} // namespace

std::string sha256_de_archivo(const fs::path &archivo)
{
    std::ifstream entrada(archivo, std::ios::binary);
    if (!entrada)
        throw Rechazo("No se puede leer " + archivo.string());
    Sha256 huella;
    std::vector<char> bloque(1 << 20);
    while (entrada) {
        entrada.read(bloque.data(), static_cast<std::streamsize>(bloque.size()));
        huella.anadir(bloque.data(), static_cast<std::size_t>(entrada.gcount()));
    }
    return huella.hex();
}

void escribir_de_una_vez(const fs::path &archivo, std::string_view contenido)
{
    // Built by appending: for "." + a temporary string, GCC 12 at -O3 warns of an overlapping
    // copy that cannot happen (-Wrestrict).
    std::string nombre = ".";
    nombre += archivo.filename().string();
    nombre += ".tmp";
    const fs::path temporal = archivo.parent_path() / nombre;
    try {
        archivos::escribir_entero(temporal, contenido);
    } catch (const fs::filesystem_error &) {
        std::error_code ec;
        fs::remove(temporal, ec);
        throw Rechazo("No se puede escribir " + temporal.string());
    }
    plataforma::reemplazar_archivo(temporal, archivo);
}

std::string sobre_firmado(std::span<const ClavePrivada> claves, const std::string &manifiesto)
{
    if (claves.empty())
        throw Rechazo("Hace falta al menos una clave privada");
    ordered_json sobre;
    try {
        sobre = {{"manifiesto", manifiesto},
                 {"firma", base64::codificar(claves.front().firmar(manifiesto))}};
        if (claves.size() > 1) {
            sobre["firmas"] = ordered_json::array();
            for (const ClavePrivada &clave : claves)
                sobre["firmas"].push_back({{"clave", clave.publica_b64()},
                                           {"firma", base64::codificar(clave.firmar(manifiesto))}});
        }
        return sobre.dump();
    } catch (const nlohmann::json::type_error &) {
        throw Rechazo("El manifiesto no es texto UTF-8");
    }
}

std::string sobre_firmado(const ClavePrivada &clave, const std::string &manifiesto)
{
    return sobre_firmado(std::span<const ClavePrivada>(&clave, 1), manifiesto);
}

std::string claves_publicas(std::span<const ClavePrivada> claves)
{
    std::string texto;
    for (const ClavePrivada &clave : claves)
        texto += (texto.empty() ? "" : ";") + clave.publica_b64();
    return texto;
}

std::string manifiesto_como_json(const Manifiesto &m)
{
    ordered_json j = {
        {"version", m.version},         {"canal", m.canal},   {"secuencia", m.secuencia},
        {"archivo", m.archivo},         {"sha256", m.sha256}, {"tamano", m.tamano},
        {"obligatoria", m.obligatoria}, {"notas", m.notas},   {"publicado", m.publicado}};
    j["launcher"] = m.launcher ? como_json(*m.launcher) : ordered_json(nullptr);
    j["caduca"] = m.caduca ? ordered_json(escribir_hora_utc(*m.caduca)) : ordered_json(nullptr);
    j["deltas"] = ordered_json::array();
    for (const Delta &d : m.deltas)
        j["deltas"].push_back(como_json(d));
    return j.dump(2);
}

CarpetaDePublicacion::CarpetaDePublicacion(const fs::path &carpeta, bool crear)
    : carpeta_(carpeta)
{
    const std::string nombre = plataforma::texto_de_ruta(carpeta);
    std::error_code ec;
    if (crear) {
        // The folder alone: parents that a mistyped path names are not made either.
        creada_ = fs::create_directory(carpeta, ec);
        if (ec)
            throw Rechazo("No se puede crear la carpeta " + nombre + ": " +
                          plataforma::describir_error(ec));
    } else if (!fs::exists(carpeta, ec)) {
        throw Rechazo("No existe la carpeta " + nombre);
    } else if (!fs::is_directory(carpeta, ec)) {
        throw Rechazo(nombre + " no es una carpeta");
    }
    std::optional<std::string> fallo;
    try {
        cerrojo_ = plataforma::tomar_cerrojo(
            carpeta / plataforma::ruta_de_texto(NOMBRE_CERROJO_PUBLICACION),
            std::chrono::milliseconds(0));
        if (!cerrojo_)
            fallo = "La carpeta " + nombre +
                    " está en uso por otro telv-publicar (publicar, renovar o firmar): espere a "
                    "que termine y repita la orden";
    } catch (const std::system_error &e) {
        fallo = "No se puede escribir en la carpeta " + nombre + ": " +
                plataforma::describir_error(e.code());
    }
    if (fallo) {
        deshacer();
        throw Rechazo(*fallo);
    }
}

CarpetaDePublicacion::~CarpetaDePublicacion()
{
    deshacer();
}

void CarpetaDePublicacion::deshacer()
{
    cerrojo_.reset();
    if (creada_ && !confirmada_) {
        // Only what this order made: the lock's file, then the folder if nothing else is in it.
        std::error_code ec;
        fs::remove(carpeta_ / plataforma::ruta_de_texto(NOMBRE_CERROJO_PUBLICACION), ec);
        fs::remove(carpeta_, ec);
        creada_ = false;
    }
}

void exigir_secuencia_valida(std::int64_t secuencia, const std::string &donde)
{
    if (secuencia < 0)
        throw Rechazo("La secuencia " + std::to_string(secuencia) + " de " + donde +
                      " es negativa, y los launchers la rechazan");
    if (secuencia == std::numeric_limits<std::int64_t>::max())
        throw Rechazo("La secuencia " + std::to_string(secuencia) + " de " + donde +
                      " es la última posible: después ningún launcher aceptaría otra "
                      "publicación del canal");
}

namespace {

// The scanner version must come after the channel's published one, and a launcher package may
// not go back from the published one: launchers that have the published version never install
// an earlier one, so such a publication only helps machines that never had it.
void exigir_posterior(const Manifiesto &publicado, const Paquete &escaner,
                      const std::optional<Paquete> &launcher, const std::string &canal)
{
    const std::string como_hacerlo =
        ": si es lo que quiere, repita la orden con --permitir-anterior";
    if (misma_version(escaner.version, publicado.version))
        throw Rechazo("La versión " + escaner.version + " ya es la publicada en el canal " + canal +
                      ", y los launchers que la tienen no ofrecen nada" + como_hacerlo);
    if (!es_mas_nueva(escaner.version, publicado.version))
        throw Rechazo("La versión " + escaner.version + " es anterior a la " + publicado.version +
                      " ya publicada en el canal " + canal + ", y los launchers que tienen la " +
                      publicado.version + " no la instalan" + como_hacerlo);
    if (launcher && publicado.launcher &&
        es_mas_nueva(publicado.launcher->version, launcher->version))
        throw Rechazo("El launcher " + launcher->version + " es anterior al " +
                      publicado.launcher->version + " ya publicado en el canal " + canal +
                      ", y los launchers " + publicado.launcher->version + " no lo instalan" +
                      como_hacerlo);
}

} // namespace

Manifiesto publicar(std::span<const ClavePrivada> claves, const Publicacion &publicacion,
                    std::chrono::system_clock::time_point ahora)
{
    const std::string &canal = publicacion.canal;
    if (std::find(CANALES.begin(), CANALES.end(), canal) == CANALES.end())
        throw ErrorActualizacion("Canal desconocido: " + canal);

    const fs::path destino = publicacion.destino;
    const bool carpeta_nueva = !fs::exists(destino);
    if (carpeta_nueva && !publicacion.nueva)
        throw Rechazo("No existe la carpeta " + plataforma::texto_de_ruta(destino) +
                      ": si es una publicación nueva, repita la orden con --nueva (un canal "
                      "nuevo empieza en la secuencia 1, o en la de --secuencia)");

    const Paquete escaner = preparar(publicacion.escaner, EJECUTABLE);
    std::optional<Paquete> launcher;
    if (publicacion.launcher) {
        launcher = preparar(*publicacion.launcher, EJECUTABLE_LAUNCHER);
        if (launcher->archivo == escaner.archivo)
            throw Rechazo("El paquete del launcher y el del escáner se llaman igual: " +
                          escaner.archivo);
    }

    // Held from before the published envelope is read until the new one is in place.
    CarpetaDePublicacion carpeta(destino, carpeta_nueva);
    const fs::path ruta_sobre = destino / (canal + ".json");
    std::int64_t secuencia = 1;
    if (fs::exists(ruta_sobre)) {
        const Manifiesto publicado = publicado_en(ruta_sobre, canal, claves);
        exigir_la_de_siempre_primero(ruta_sobre, claves);
        exigir_secuencia_valida(publicado.secuencia, ruta_sobre.string());
        if (!publicacion.permitir_anterior)
            exigir_posterior(publicado, escaner, launcher, canal);
        secuencia = publicado.secuencia + 1;
    }
    if (publicacion.secuencia) {
        exigir_secuencia_valida(*publicacion.secuencia, "--secuencia");
        if (*publicacion.secuencia < secuencia)
            throw Rechazo("La secuencia " + std::to_string(*publicacion.secuencia) +
                          " no es mayor que la ya publicada en " + ruta_sobre.string() +
                          "; la siguiente es " + std::to_string(secuencia));
        secuencia = *publicacion.secuencia;
    }
    CopiaDePaquetes::comprobar(destino, escaner);
    if (launcher)
        CopiaDePaquetes::comprobar(destino, *launcher);
    std::optional<std::string> publicado;
    if (fs::exists(ruta_sobre))
        publicado = leer_sobre(leer_archivo(ruta_sobre))->manifiesto;
    const DeltasDePublicacion deltas(
        destino, publicado, escaner, publicacion.escaner.zip, publicacion.deltas,
        publicacion.al_informar ? publicacion.al_informar : [](const std::string &) {});

    ordered_json manifiesto = {
        {"producto", PRODUCTO},       {"canal", canal},
        {"secuencia", secuencia},     {"version", escaner.version},
        {"archivo", escaner.archivo}, {"sha256", escaner.sha256},
        {"tamano", escaner.tamano},   {"obligatoria", publicacion.obligatoria},
        {"notas", publicacion.notas}, {"publicado", escribir_hora_utc(ahora)}};
    manifiesto["launcher"] = launcher ? como_json(*launcher) : ordered_json(nullptr);
    deltas.anadir_a(manifiesto);
    if (publicacion.dias_de_vigencia)
        manifiesto["caduca"] = caducidad(*publicacion.dias_de_vigencia, ahora);
    const std::string sobre = sobre_firmado(claves, manifiesto.dump(2));
    const Manifiesto verificado = sobre_comprobado(sobre, canal, claves);

    CopiaDePaquetes copia(destino);
    copia.copiar(publicacion.escaner.zip, escaner);
    if (launcher)
        copia.copiar(publicacion.launcher->zip, *launcher);
    for (const auto &hecho : deltas.hechos())
        if (!hecho.archivo.empty())
            copia.copiar(hecho.archivo, {escaner.version, hecho.delta.archivo, hecho.delta.sha256,
                                         hecho.delta.tamano});
    escribir_de_una_vez(ruta_sobre, sobre);
    copia.confirmar();
    carpeta.confirmar();
    return verificado;
}

Manifiesto renovar(std::span<const ClavePrivada> claves, const fs::path &destino,
                   const std::string &canal, const VigenciaRenovada &vigencia,
                   std::chrono::system_clock::time_point ahora)
{
    if (std::find(CANALES.begin(), CANALES.end(), canal) == CANALES.end())
        throw ErrorActualizacion("Canal desconocido: " + canal);
    const fs::path ruta_sobre = destino / (canal + ".json");
    if (!fs::exists(ruta_sobre))
        throw Rechazo("No hay ninguna publicación que renovar en " + ruta_sobre.string());
    const CarpetaDePublicacion carpeta(destino, false);
    const Manifiesto anterior = publicado_en(ruta_sobre, canal, claves);
    exigir_la_de_siempre_primero(ruta_sobre, claves);
    exigir_secuencia_valida(anterior.secuencia, ruta_sobre.string());
    // Every member as it was, in its place; only these three change (caduca goes last when
    // it is new).
    ordered_json manifiesto = ordered_json::parse(leer_sobre(leer_archivo(ruta_sobre))->manifiesto);
    manifiesto["secuencia"] = anterior.secuencia + 1;
    manifiesto["publicado"] = escribir_hora_utc(ahora);
    // A publication that never expired keeps so unless told otherwise.
    std::optional<int> dias = vigencia.dias;
    if (!dias && !vigencia.nunca && anterior.caduca)
        dias = VIGENCIA_DIAS;
    if (dias)
        manifiesto["caduca"] = caducidad(*dias, ahora);
    else
        manifiesto.erase("caduca");
    const std::string sobre = sobre_firmado(claves, manifiesto.dump(2));
    const Manifiesto verificado = sobre_comprobado(sobre, canal, claves);
    escribir_de_una_vez(ruta_sobre, sobre);
    return verificado;
}

} // namespace telv::publicar
