#include "ayudantes/sonda_sistema.h"

#include "core/plataforma.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace telv::sonda {

void anotar_lo_heredado(nlohmann::json &inicio, const std::vector<std::string> &argumentos)
{
    const auto opcion = std::find(argumentos.begin(), argumentos.end(), "--manejador");
    if (opcion == argumentos.end() || opcion + 1 == argumentos.end())
        return;
    // An inherited handle keeps its value in the child. A handle of that value may still exist
    // here for some object of our own, so only writing the parent's file through it proves that
    // the parent's handle came along.
    HANDLE manejador =
        reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(opcion[1])));
    DWORD banderas = 0;
    const bool valido = ::GetHandleInformation(manejador, &banderas) != FALSE;
    DWORD escritos = 0;
    const bool escrito =
        valido && ::WriteFile(manejador, "heredado", 8, &escritos, nullptr) && escritos == 8;
    inicio["manejador"] = {{"valido", valido}, {"escrito", escrito}};
}

int convertirse_en(const std::filesystem::path &programa, char **,
                   const std::vector<std::string> &argumentos)
{
    std::unique_ptr<plataforma::Proceso> proceso;
    try {
        proceso =
            plataforma::iniciar_proceso(programa, argumentos, std::filesystem::current_path());
    } catch (const std::system_error &) {
        return 127; // as a failed exec on POSIX
    }
    std::optional<int> codigo;
    while (!(codigo = proceso->sondear()))
        plataforma::esperar_fin_de_proceso(proceso->pid(), std::chrono::minutes(10));
    return *codigo;
}

} // namespace telv::sonda
