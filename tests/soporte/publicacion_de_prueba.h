#pragma once

// A publication served by the tests' update server: packages put in its folder and envelopes
// signed with a key of the test's own, each member as the test wants it.

#include "soporte/firmas.h"

#include "launcher/instalacion_p.h"
#include "launcher/manifiesto.h"
#include "soporte/servidor.h"
#include "soporte/soporte.h"
#include "soporte/zips.h"

#include <functional>
#include <memory>

namespace telv::pruebas {

class PublicacionDePrueba final
{
public:
    PublicacionDePrueba();

    const std::string &clave() const { return firmante_.publica(); }
    // The base URL to point TELV_ACTUALIZACIONES at.
    std::string base() const { return servidor_->url("f/"); }
    const fs::path &carpeta() const { return raiz_.ruta(); }
    ServidorDePruebas &servidor() { return *servidor_; }

    // A package file with exactly these bytes, and its record.
    Paquete paquete(const std::string &version, const std::string &archivo,
                    const std::string &bytes);
    // A zip package of these entries.
    Paquete paquete_zip(const std::string &version, const std::string &archivo,
                        const std::vector<EntradaDePrueba> &entradas);
    // A scanner package holding varuvavoduv.exe with `contenido`.
    Paquete escaner(const std::string &version, const std::string &contenido = "");

    // The delta from the package `desde` to the package `hacia`, made by the publishing tool
    // into this publication's folder as <hacia without .zip>-desde-<version>.delta.
    Delta delta(const Paquete &desde, const Paquete &hacia);

    // Publishes the envelope of `canal` for this scanner package; `cambio` may alter the
    // manifest before it is signed.
    void publicar(const Paquete &escaner, std::int64_t secuencia,
                  const std::string &canal = "estable",
                  const std::function<void(nlohmann::ordered_json &)> &cambio = {});

private:
    CarpetaTemporal raiz_;
    Firmante firmante_;
    std::unique_ptr<ServidorDePruebas> servidor_;
};

nlohmann::ordered_json como_json(const Paquete &p);
// A delta as a manifest lists it.
nlohmann::ordered_json como_json(const Delta &d);

// `n` bytes that do not compress, the same for the same `semilla`.
std::string ruido(std::size_t n, unsigned semilla);

// The verified manifest of channel "estable", sequence 1, for this scanner package (and
// launcher package), as a search would hand it to an installation.
Manifiesto manifiesto_de(const Paquete &escaner, std::optional<Paquete> launcher = std::nullopt);

// The engine's refusal that `accion` ends with, or "(sin fallo)"; other failures pass.
std::string mensaje_de(const std::function<void()> &accion);

// The pauses before each new attempt of a broken download, for the life of the object.
class PausasDeReconexion final
{
public:
    explicit PausasDeReconexion(std::chrono::milliseconds cada_una);
    ~PausasDeReconexion();
    PausasDeReconexion(const PausasDeReconexion &) = delete;
    PausasDeReconexion &operator=(const PausasDeReconexion &) = delete;

private:
    detalle::PausasReconexion anteriores_;
};

} // namespace telv::pruebas
