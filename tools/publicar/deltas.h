#pragma once

// The deltas of a publication (launcher/delta.h): made by the publishing tool from the scanner
// packages it published earlier on the channel, which stay in its folder, and checked by
// applying them with the launcher's own code to those packages as a launcher extracts them.

#include "launcher/delta.h"
#include "launcher/manifiesto.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telv::archivos {
class TemporalPropio;
}

namespace telv::publicar {

// The deltas a publication gets unless told otherwise: from each of the last versions published
// on the channel.
inline constexpr int DELTAS_POR_DEFECTO = 2;
// The earlier scanner packages a manifest remembers ("anteriores"), and so the most deltas.
inline constexpr int ANTERIORES_MAX = 10;
// A delta is published only when it is smaller than this share of the full package.
inline constexpr int PORCENTAJE_MAX_DELTA = 60;

// Makes `salida`, the delta that builds the package `nuevo` (version `hacia`) from the package
// `anterior` (version `desde`) as launchers install it. Nothing when it would take `maximo` bytes
// or more: it stops there. The entry's name is `salida`'s.
std::optional<Delta> hacer_delta(const std::filesystem::path &anterior, const std::string &desde,
                                 const std::filesystem::path &nuevo, const std::string &hacia,
                                 const std::filesystem::path &salida,
                                 std::uint64_t maximo = UINT64_MAX);

// Applies the delta file `archivo` of entry `d` with the launcher's own code to the package
// `anterior` extracted as a launcher extracts it, and compares what it builds with the package
// `nuevo` (version `hacia`) extracted the same way: every file, its executable bit and every
// folder. Rechazo saying what differs.
void comprobar_delta(const std::filesystem::path &archivo, const Delta &d,
                     const std::filesystem::path &anterior, const std::filesystem::path &nuevo,
                     const std::string &hacia);

// The scanner packages a manifest text names, newest first: its own, then its "anteriores".
std::vector<Paquete> paquetes_de(const std::string &texto_manifiesto);

// The deltas of a new publication of the package `escaner` (the file `zip`) into `destino`: from
// each of the last `cuantos` versions older than it among the packages that the channel's
// published manifest `publicado` names, when its package is still in `destino` as published
// and the delta is smaller than PORCENTAJE_MAX_DELTA % of `escaner`. A delta file already in
// `destino` under its name is used when it checks (comprobar_delta), and refused otherwise: a
// published file never changes. `informar` is told what was made and what was not, and why.
class DeltasDePublicacion final
{
public:
    DeltasDePublicacion(const std::filesystem::path &destino,
                        const std::optional<std::string> &publicado, const Paquete &escaner,
                        const std::filesystem::path &zip, int cuantos,
                        const std::function<void(const std::string &)> &informar);
    ~DeltasDePublicacion();
    DeltasDePublicacion(const DeltasDePublicacion &) = delete;
    DeltasDePublicacion &operator=(const DeltasDePublicacion &) = delete;

    // "anteriores" (the published package and those it remembers) and "deltas", for the new
    // manifest.
    void anadir_a(nlohmann::ordered_json &manifiesto) const;

    struct Hecho
    {
        Delta delta;
        std::filesystem::path archivo; // where it was made; empty when it is already published
    };
    const std::vector<Hecho> &hechos() const { return hechos_; }

private:
    std::vector<Paquete> anteriores_;
    std::vector<Hecho> hechos_;
    std::unique_ptr<archivos::TemporalPropio> trabajo_;
};

// The deltas of a verified manifest `m` (its text `texto`) whose envelope lies in `carpeta`,
// each checked with comprobar_delta against the packages there, as the manifest pins them;
// `informar` is told of each. Rechazo for the first one that does not check.
void verificar_deltas(const std::filesystem::path &carpeta, const Manifiesto &m,
                      const std::string &texto,
                      const std::function<void(const std::string &)> &informar);

// A delta as the manifest lists it.
nlohmann::ordered_json como_json(const Delta &d);

// Bytes as the tool says them: "30,5 MB", "12,3 KB", "878 bytes".
std::string en_bytes(std::uint64_t bytes);

} // namespace telv::publicar
