#pragma once

// The organisation's managed settings of a test: a JSON file of the test's own that the platform
// layer reads instead of the build's, through the seam that only code linked into the program
// reaches (POSIX systems; Windows tests write the registry).

#include "core/plataforma.h"
#include "soporte/soporte.h"

#include <nlohmann/json.hpp>

#include <string>

namespace telv::pruebas {

class PoliticasDePrueba final
{
public:
    // No file at all until escribir: no setting is managed.
    PoliticasDePrueba()
        : anterior_(plataforma::detalle::archivo_administrado())
    {
        plataforma::detalle::usar_archivo_administrado(archivo_);
    }
    explicit PoliticasDePrueba(const nlohmann::ordered_json &contenido)
        : PoliticasDePrueba()
    {
        escribir(contenido);
    }
    ~PoliticasDePrueba() { plataforma::detalle::usar_archivo_administrado(anterior_); }
    PoliticasDePrueba(const PoliticasDePrueba &) = delete;
    PoliticasDePrueba &operator=(const PoliticasDePrueba &) = delete;

    void escribir(const nlohmann::ordered_json &contenido) { escribir_bytes(contenido.dump(2)); }
    void escribir_bytes(const std::string &bytes) { escribir_archivo(archivo_, bytes); }
    void quitar() { fs::remove(archivo_); }
    const fs::path &archivo() const { return archivo_; }

private:
    CarpetaTemporal carpeta_;
    fs::path archivo_ = carpeta_ / "politicas.json";
    fs::path anterior_;
};

} // namespace telv::pruebas
