/*
 * Gives the tool its POSIX behaviour, with a shell script standing in for the scanner.
 */
#include "sistema_capturas.h"

#include "core/plataforma.h"

#include <fstream>
#include <string>

namespace telv::capturas {

bool usar_politicas(const std::filesystem::path &archivo)
{
    plataforma::detalle::usar_archivos_administrados({archivo});
    return true;
}

bool pantalla_propia_por_omision()
{
    return true;
}

void escribir_escaner(const std::filesystem::path &carpeta, int codigo)
{
    namespace fs = std::filesystem;
    fs::create_directories(carpeta);
    const fs::path programa = carpeta / "varuvavoduv.exe";
    std::ofstream(programa, std::ios::binary) << "#!/bin/sh\nexit " << codigo << "\n";
    // Replaces the whole mode with 0744: without the owner's execute bit the script could not be
    // started by its path.
    fs::permissions(programa,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

} // namespace telv::capturas
