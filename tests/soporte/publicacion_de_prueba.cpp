/*
 * Writes packages into a temporary folder, records their hash and size, and signs manifests that
 * name them, while a test server serves that folder. Packages come first: deltas read their files
 * from the folder, and manifests copy their records. The remaining helpers build manifests
 * directly, capture update errors, generate noise and shorten or lengthen reconnection pauses.
 */
#include "soporte/publicacion_de_prueba.h"

#include "deltas.h"
#include "publicacion.h"

namespace telv::pruebas {

// raiz_ is declared before servidor_, so the folder exists when the server starts and outlasts it
// on destruction.
PublicacionDePrueba::PublicacionDePrueba()
    : servidor_(std::make_unique<ServidorDePruebas>(raiz_.ruta()))
{}

nlohmann::ordered_json como_json(const Paquete &p)
{
    return {
        {"version", p.version}, {"archivo", p.archivo}, {"sha256", p.sha256}, {"tamano", p.tamano}};
}

Paquete PublicacionDePrueba::paquete(const std::string &version, const std::string &archivo,
                                     const std::string &bytes)
{
    escribir_archivo(raiz_ / archivo, bytes);
    return {version, archivo, publicar::sha256_de_archivo(raiz_ / archivo),
            static_cast<std::int64_t>(bytes.size())};
}

Paquete PublicacionDePrueba::paquete_zip(const std::string &version, const std::string &archivo,
                                         const std::vector<EntradaDePrueba> &entradas)
{
    crear_zip(raiz_ / archivo, entradas);
    // Reading the finished zip back lets paquete derive the record; it writes the same bytes to
    // the same path again.
    return paquete(version, archivo, leer_archivo(raiz_ / archivo));
}

Delta PublicacionDePrueba::delta(const Paquete &desde, const Paquete &hacia)
{
    // Dropping four characters removes ".zip": from 1.0.0 to escaner-2.0.0.zip gives
    // escaner-2.0.0-desde-1.0.0.delta.
    const std::string nombre =
        hacia.archivo.substr(0, hacia.archivo.size() - 4) + "-desde-" + desde.version + ".delta";
    return *publicar::hacer_delta(raiz_ / desde.archivo, desde.version, raiz_ / hacia.archivo,
                                  hacia.version, raiz_ / nombre);
}

nlohmann::ordered_json como_json(const Delta &d)
{
    return publicar::como_json(d);
}

Paquete PublicacionDePrueba::escaner(const std::string &version, const std::string &contenido)
{
    return paquete_zip(version, "escaner-" + version + ".zip",
                       {{"varuvavoduv.exe", contenido.empty() ? "escáner " + version : contenido},
                        {"datos/", ""},
                        {"datos/config.ini", "version=" + version}});
}

void PublicacionDePrueba::publicar(const Paquete &escaner, std::int64_t secuencia,
                                   const std::string &canal,
                                   const std::function<void(nlohmann::ordered_json &)> &cambio)
{
    nlohmann::ordered_json m = {
        {"producto", "varuvavoduv"},  {"canal", canal},
        {"secuencia", secuencia},     {"version", escaner.version},
        {"archivo", escaner.archivo}, {"sha256", escaner.sha256},
        {"tamano", escaner.tamano},   {"obligatoria", false},
        {"notas", {"Mejoras"}},       {"publicado", "2026-12-01T00:00:00Z"}};
    // The change runs before serialising and signing, so the signature covers the altered
    // manifest; an empty function is skipped.
    if (cambio)
        cambio(m);
    escribir_archivo(raiz_ / (canal + ".json"), firmante_.sobre(m.dump(2)));
}

Manifiesto manifiesto_de(const Paquete &escaner, std::optional<Paquete> launcher)
{
    Manifiesto m;
    m.version = escaner.version;
    m.canal = "estable";
    m.secuencia = 1;
    m.archivo = escaner.archivo;
    m.sha256 = escaner.sha256;
    m.tamano = escaner.tamano;
    m.launcher = std::move(launcher);
    return m;
}

std::string mensaje_de(const std::function<void()> &accion)
{
    try {
        accion();
    } catch (const ErrorActualizacion &e) {
        return e.what();
    }
    return "(sin fallo)";
}

std::string ruido(std::size_t n, unsigned semilla)
{
    std::string r(n, '\0');
    // Each byte depends only on i + semilla, so seed 1 yields seed 0's sequence shifted by one
    // position. For a sum of 1, 2654435761 >> 13 is 324027, whose low byte is 187.
    for (std::size_t i = 0; i < n; ++i)
        r[i] = static_cast<char>(((i + semilla) * 2654435761u) >> 13);
    return r;
}

// The previous pauses are saved before the new ones replace them, so nested objects must end in
// reverse order to restore them properly.
PausasDeReconexion::PausasDeReconexion(std::chrono::milliseconds cada_una)
    : anteriores_(detalle::pausas_reconexion())
{
    detalle::PausasReconexion pausas;
    pausas.fill(cada_una);
    detalle::configurar_pausas_reconexion(pausas);
}

PausasDeReconexion::~PausasDeReconexion()
{
    detalle::configurar_pausas_reconexion(anteriores_);
}

} // namespace telv::pruebas
