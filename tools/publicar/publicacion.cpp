#include "publicacion.h"

#include "core/archivos.h"
#include "core/plataforma.h"
#include "launcher/base64.h"
#include "launcher/constantes.h"
#include "launcher/manifiesto_p.h"
#include "launcher/paquete_zip.h"
#include "launcher/servidor.h"
#include "launcher/sha256.h"
#include "launcher/sobre.h"
#include "launcher/version_texto.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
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

// A package as the manifest will name it, once its archive passes the launcher's own checks.
Paquete preparar(const PaqueteLocal &local, std::string_view ejecutable)
{
    parsear_version(local.version);
    if (!fs::is_regular_file(local.zip))
        throw Rechazo("No existe el paquete " + local.zip.string());
    Paquete p;
    p.version = local.version;
    p.archivo = plataforma::texto_de_ruta(local.zip.filename());
    p.tamano = static_cast<std::int64_t>(fs::file_size(local.zip));
    p.sha256 = sha256_de_archivo(local.zip);
    _validar_paquete(p);
    const ArchivoZip zip(local.zip);
    comprobar_entradas(zip);
    if (!tiene_ejecutable_en_la_cima(zip, ejecutable))
        throw ErrorActualizacion("El paquete no contiene " + std::string(ejecutable));
    return p;
}

ordered_json como_json(const Paquete &p)
{
    return {{"version", p.version}, {"archivo", p.archivo}, {"sha256", p.sha256}, {"tamano", p.tamano}};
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
            throw Rechazo("Ya hay otro " + p.archivo + " publicado en " + destino.string()
                          + ": un paquete publicado no se cambia, use otro nombre");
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
    ordered_json j = {{"version", m.version},     {"canal", m.canal},   {"secuencia", m.secuencia},
                      {"archivo", m.archivo},     {"sha256", m.sha256}, {"tamano", m.tamano},
                      {"obligatoria", m.obligatoria}, {"notas", m.notas},
                      {"publicado", m.publicado}};
    j["launcher"] = m.launcher ? como_json(*m.launcher) : ordered_json(nullptr);
    j["caduca"] = m.caduca ? ordered_json(escribir_hora_utc(*m.caduca)) : ordered_json(nullptr);
    return j.dump(2);
}

Manifiesto publicar(std::span<const ClavePrivada> claves, const Publicacion &publicacion,
                    std::chrono::system_clock::time_point ahora)
{
    const std::string &canal = publicacion.canal;
    if (std::find(CANALES.begin(), CANALES.end(), canal) == CANALES.end())
        throw ErrorActualizacion("Canal desconocido: " + canal);

    const Paquete escaner = preparar(publicacion.escaner, EJECUTABLE);
    std::optional<Paquete> launcher;
    if (publicacion.launcher) {
        launcher = preparar(*publicacion.launcher, EJECUTABLE_LAUNCHER);
        if (launcher->archivo == escaner.archivo)
            throw Rechazo("El paquete del launcher y el del escáner se llaman igual: "
                          + escaner.archivo);
    }

    const fs::path destino = publicacion.destino;
    const fs::path ruta_sobre = destino / (canal + ".json");
    std::int64_t secuencia = 1;
    if (fs::exists(ruta_sobre)) {
        secuencia = publicado_en(ruta_sobre, canal, claves).secuencia + 1;
        exigir_la_de_siempre_primero(ruta_sobre, claves);
    }
    if (publicacion.secuencia) {
        if (*publicacion.secuencia < secuencia)
            throw Rechazo("La secuencia " + std::to_string(*publicacion.secuencia) + " no es mayor que la ya publicada en "
                          + ruta_sobre.string() + "; la siguiente es " + std::to_string(secuencia));
        secuencia = *publicacion.secuencia;
    }
    CopiaDePaquetes::comprobar(destino, escaner);
    if (launcher)
        CopiaDePaquetes::comprobar(destino, *launcher);

    ordered_json manifiesto = {
        {"producto", PRODUCTO},       {"canal", canal},
        {"secuencia", secuencia},     {"version", escaner.version},
        {"archivo", escaner.archivo}, {"sha256", escaner.sha256},
        {"tamano", escaner.tamano},   {"obligatoria", publicacion.obligatoria},
        {"notas", publicacion.notas}, {"publicado", escribir_hora_utc(ahora)}};
    manifiesto["launcher"] = launcher ? como_json(*launcher) : ordered_json(nullptr);
    if (publicacion.dias_de_vigencia)
        manifiesto["caduca"] = caducidad(*publicacion.dias_de_vigencia, ahora);
    const std::string sobre = sobre_firmado(claves, manifiesto.dump(2));
    const Manifiesto verificado = sobre_comprobado(sobre, canal, claves);

    const bool carpeta_nueva = !fs::exists(destino);
    try {
        fs::create_directories(destino);
        CopiaDePaquetes copia(destino);
        copia.copiar(publicacion.escaner.zip, escaner);
        if (launcher)
            copia.copiar(publicacion.launcher->zip, *launcher);
        escribir_de_una_vez(ruta_sobre, sobre);
        copia.confirmar();
    } catch (...) {
        std::error_code ec;
        if (carpeta_nueva)
            fs::remove(destino, ec); // only when nothing was left in it
        throw;
    }
    return verificado;
}

Manifiesto renovar(std::span<const ClavePrivada> claves, const fs::path &destino,
                   const std::string &canal, std::optional<int> dias_de_vigencia,
                   std::chrono::system_clock::time_point ahora)
{
    if (std::find(CANALES.begin(), CANALES.end(), canal) == CANALES.end())
        throw ErrorActualizacion("Canal desconocido: " + canal);
    const fs::path ruta_sobre = destino / (canal + ".json");
    if (!fs::exists(ruta_sobre))
        throw Rechazo("No hay ninguna publicación que renovar en " + ruta_sobre.string());
    const Manifiesto anterior = publicado_en(ruta_sobre, canal, claves);
    exigir_la_de_siempre_primero(ruta_sobre, claves);
    // Every member as it was, in its place; only these three change (caduca goes last when
    // it is new).
    ordered_json manifiesto = ordered_json::parse(leer_sobre(leer_archivo(ruta_sobre))->manifiesto);
    manifiesto["secuencia"] = anterior.secuencia + 1;
    manifiesto["publicado"] = escribir_hora_utc(ahora);
    if (dias_de_vigencia)
        manifiesto["caduca"] = caducidad(*dias_de_vigencia, ahora);
    else
        manifiesto.erase("caduca");
    const std::string sobre = sobre_firmado(claves, manifiesto.dump(2));
    const Manifiesto verificado = sobre_comprobado(sobre, canal, claves);
    escribir_de_una_vez(ruta_sobre, sobre);
    return verificado;
}

} // namespace telv::publicar
