#pragma once

// A download kept for the next installation of its package. When a download fails for the
// network, what it had stays in descargas/ as <archivo>.reanudable, beside its record
// <archivo>.reanudable.json: the package it is of (file name, digest and size from the signed
// manifest), how many bytes it holds and the validator those bytes were fetched with (a strong
// ETag or a Last-Modified), which the next download sends in If-Range. Nothing of it is trusted
// beyond what the signed manifest allows: a record for another package or of another form, more
// bytes than the package has, a file of another size than its record says, or a link where the
// file should be, and both go; the digest of the whole file is still checked at the end, and the
// bytes are used for nothing but that package's download.
//
// Only one process uses a data folder at a time (its lock), and a process installs one package
// at a time: the kept file is read, never written in place. A download copies it into a file of
// its own and leaves it until it succeeds (then it goes) or fails again (then what it has
// replaces it), so that an installation killed at any point leaves the kept file as it was.

#include "launcher/manifiesto.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace telv::detalle {

// What a kept download holds.
struct Reanudable
{
    std::filesystem::path datos;
    std::int64_t bytes = 0;
    std::string validador;
};

// The kept download of `p` in `carpeta` (descargas/), when there is one that may be used for it;
// anything kept under its name that may not is removed.
std::optional<Reanudable> leer_reanudable(const std::filesystem::path &carpeta, const Paquete &p);

// Keeps the first `bytes` of `parcial` (a file of exactly that size, which is moved) as the
// download of `p` fetched with `validador`, in place of whatever was kept for it. Fails as the
// file system does; what it leaves then is removed by the next clean-up.
void guardar_reanudable(const std::filesystem::path &carpeta, const Paquete &p,
                        const std::filesystem::path &parcial, std::int64_t bytes,
                        const std::string &validador);

// Removes what is kept of the package file `archivo`, as far as it can.
void quitar_reanudable(const std::filesystem::path &carpeta, const std::string &archivo);

// The clean-up: removes kept downloads that are incomplete (a file without its record, a record
// without its file) or older than `antiguedad`, as far as it can. Never fails.
void quitar_reanudables_viejos(const std::filesystem::path &carpeta, std::chrono::hours antiguedad);

// Removes the kept downloads of every package file but `archivos` (those a channel publishes
// now), as far as it can. Never fails.
void quitar_reanudables_salvo(const std::filesystem::path &carpeta,
                              const std::vector<std::string> &archivos);

} // namespace telv::detalle
