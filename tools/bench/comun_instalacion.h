#pragma once

// What the installation benchmarks share: a child process measured, nginx on 127.0.0.1 serving
// a folder, bytes that do and do not compress, and zips made of them.

#include "core/plataforma.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace telv::bench {

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

inline constexpr std::uint64_t MiB = 1024 * 1024;

struct Medida
{
    double segundos = 0;
    long pico_kib = 0; // peak resident memory of the child
    int codigo = -1;
};

// Runs a program to its end and measures its wall time and peak resident memory.
Medida medir(const std::vector<std::string> &argumentos);

double mediana(std::vector<double> v);

// Bytes that do not compress, made fast: a counter through a multiplicative hash.
void llenar_ruido(std::string &b, std::uint64_t semilla);

// Text-like bytes that deflate about as a program's resources do.
void llenar_texto(std::string &b, std::uint64_t semilla);

struct Entrada
{
    std::string nombre;
    std::string datos;
    bool comprimir;
};

void escribir_zip(const fs::path &archivo, const std::vector<Entrada> &entradas);

// nginx serving the folder `raiz` on 127.0.0.1, its configuration and logs in `trabajo`; stopped
// by its process id when the object goes.
class Nginx final
{
public:
    Nginx(const fs::path &raiz, const fs::path &trabajo);
    ~Nginx();
    Nginx(const Nginx &) = delete;
    Nginx &operator=(const Nginx &) = delete;

    std::string url(const std::string &archivo) const
    {
        return "http://127.0.0.1:" + std::to_string(puerto_) + "/" + archivo;
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(puerto_) + "/"; }
    int puerto() const { return puerto_; }

private:
    int puerto_;
    std::unique_ptr<plataforma::Proceso> proceso_;
};

// The peak resident memory of this process's own address space: after exec, not what the
// parent had (getrusage's figure for a child keeps the larger of the two).
long pico_propio_kib();

} // namespace telv::bench
