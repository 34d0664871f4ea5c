#include "renombrar.h"

#include "core/archivos.h"
#include "core/plataforma.h"

#include <thread>

namespace telv {

const OperacionesRenombrar &operaciones_del_sistema()
{
    static const OperacionesRenombrar sistema{
        [](const std::filesystem::path &o, const std::filesystem::path &d) {
            plataforma::renombrar_sin_reemplazar(o, d);
        },
        [](std::chrono::milliseconds pausa) { std::this_thread::sleep_for(pausa); }};
    return sistema;
}

void _renombrar_con_reintentos(const std::filesystem::path &origen,
                               const std::filesystem::path &destino)
{
    _renombrar_con_reintentos(origen, destino, operaciones_del_sistema());
}

void _renombrar_con_reintentos(const std::filesystem::path &origen,
                               const std::filesystem::path &destino,
                               const OperacionesRenombrar &operaciones)
{
    for (int intento = 1;; ++intento) {
        try {
            operaciones.renombrar(origen, destino);
            return;
        } catch (const std::filesystem::filesystem_error &e) {
            if (!plataforma::es_reintentable_al_renombrar(e.code()) ||
                intento == REINTENTOS_RENOMBRAR)
                throw;
        }
        operaciones.pausar(PAUSA_RENOMBRAR);
    }
}

void poner_carpeta_en_su_sitio(const std::filesystem::path &nueva,
                               const std::filesystem::path &destino,
                               const OperacionesRenombrar &operaciones)
{
    // The rename replaces nothing.
    archivos::borrar_lo_posible(destino);
    _renombrar_con_reintentos(nueva, destino, operaciones);
}

} // namespace telv
