#include "soporte_sistema.h"

#include <signal.h>
#include <stdlib.h>

#include <stdexcept>

namespace telv::pruebas::sistema {

std::filesystem::path crear_carpeta_temporal()
{
    std::string plantilla =
        (std::filesystem::temp_directory_path() / "telv-pruebas-XXXXXX").string();
    if (::mkdtemp(plantilla.data()) == nullptr)
        throw std::runtime_error("mkdtemp");
    return std::filesystem::canonical(plantilla);
}

void fijar_entorno(const std::string &nombre, const std::optional<std::string> &valor)
{
    if (valor)
        ::setenv(nombre.c_str(), valor->c_str(), 1);
    else
        ::unsetenv(nombre.c_str());
}

void terminar_proceso(std::int64_t pid)
{
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace telv::pruebas::sistema
