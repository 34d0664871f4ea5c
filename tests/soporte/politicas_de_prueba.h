#pragma once

// The organisation's managed settings of a test: a JSON file of the test's own that the platform
// layer reads instead of the build's, through the seam that only code linked into the program
// reaches (POSIX systems; Windows tests write the registry).

#include "core/plataforma.h"
#include "soporte/soporte.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace telv::pruebas {

class PoliticasDePrueba final
{
public:
    // No file at all until escribir: no setting is managed.
    PoliticasDePrueba()
        : PoliticasDePrueba(1)
    {}
    explicit PoliticasDePrueba(const nlohmann::ordered_json &contenido)
        : PoliticasDePrueba()
    {
        escribir(contenido);
    }
    // `lugares` files, read the first first: the most binding place, as the machine's policies
    // are on Windows, then the next.
    explicit PoliticasDePrueba(std::size_t lugares)
        : anterior_(plataforma::detalle::archivos_administrados())
    {
        for (std::size_t i = 0; i < lugares; ++i)
            archivos_.push_back(carpeta_ / (i == 0
                                                ? "politicas.json"
                                                : "politicas-" + std::to_string(i + 1) + ".json"));
        plataforma::detalle::usar_archivos_administrados(archivos_);
    }
    ~PoliticasDePrueba() { plataforma::detalle::usar_archivos_administrados(anterior_); }
    PoliticasDePrueba(const PoliticasDePrueba &) = delete;
    PoliticasDePrueba &operator=(const PoliticasDePrueba &) = delete;

    void escribir(const nlohmann::ordered_json &contenido, std::size_t lugar = 0)
    {
        escribir_bytes(contenido.dump(2), lugar);
    }
    void escribir_bytes(const std::string &bytes, std::size_t lugar = 0)
    {
        escribir_archivo(archivos_.at(lugar), bytes);
    }
    void quitar() { fs::remove(archivos_.front()); }
    const fs::path &archivo(std::size_t lugar = 0) const { return archivos_.at(lugar); }

private:
    CarpetaTemporal carpeta_;
    std::vector<fs::path> archivos_;
    std::vector<fs::path> anterior_;
};

} // namespace telv::pruebas
