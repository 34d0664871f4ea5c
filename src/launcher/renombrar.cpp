/*
 * Moves folders and files into place on disk when other programs may briefly hold them open. One
 * retry loop does the renaming, and the pair of operations handed to it decides whether an
 * existing target is refused or replaced. A folder swap goes through that loop up to three times:
 * old folder aside, new one in, and the old one back if the second step fails. A process that dies
 * between those steps leaves the old folder under a marked hidden name, which the recovery
 * function at the end turns back into the original name.
 */
#include "renombrar.h"

#include "core/archivos.h"
#include "core/plataforma.h"

#include <exception>
#include <string>
#include <thread>
#include <vector>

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
            // The last attempt rethrows without pausing, so N attempts have N - 1 pauses between
            // them.
            if (!plataforma::es_reintentable_al_renombrar(e.code()) ||
                intento == REINTENTOS_RENOMBRAR)
                throw;
        }
        operaciones.pausar(PAUSA_RENOMBRAR);
    }
}

void _reemplazar_con_reintentos(const std::filesystem::path &origen,
                                const std::filesystem::path &destino)
{
    // Only the rename differs from the system pair: this one overwrites the target, while the
    // pause and the retry loop stay shared.
    static const OperacionesRenombrar reemplazo{
        [](const std::filesystem::path &o, const std::filesystem::path &d) {
            plataforma::reemplazar_archivo(o, d);
        },
        operaciones_del_sistema().pausar};
    _renombrar_con_reintentos(origen, destino, reemplazo);
}

namespace fs = std::filesystem;

void poner_carpeta_en_su_sitio(const fs::path &nueva, const fs::path &destino,
                               const OperacionesRenombrar &operaciones)
{
    std::error_code ec;
    // The status is that of a link itself, not of its target, so a dangling link still counts as
    // occupying the place and is moved aside.
    if (fs::symlink_status(destino, ec).type() == fs::file_type::not_found &&
        !plataforma::es_enlace(destino)) {
        _renombrar_con_reintentos(nueva, destino, operaciones);
        return;
    }
    // Removing the old folder first would lose it whenever the new one then cannot go in: on
    // Windows a file in use (a scanner still running from it) stops both the removal half-way
    // and the rename.
    archivos::TemporalPropio apartada(destino.parent_path(),
                                      "." + plataforma::texto_de_ruta(destino.filename()),
                                      SUFIJO_APARTADA);
    _renombrar_con_reintentos(destino, apartada.ruta(), operaciones);
    try {
        _renombrar_con_reintentos(nueva, destino, operaciones);
    } catch (...) {
        // Kept before the roll-back, whose own handler would otherwise make the first failure
        // unreachable.
        const std::exception_ptr fallo = std::current_exception();
        try {
            _renombrar_con_reintentos(apartada.ruta(), destino, operaciones);
        } catch (...) {
            // The aside folder is now the only copy of the old one, so its owner must not remove
            // it on leaving.
            apartada.conservar();
            throw;
        }
        std::rethrow_exception(fallo);
    }
}

void recuperar_carpetas_apartadas(const fs::path &carpeta, std::string_view inicio)
{
    std::vector<std::pair<fs::path, fs::path>> apartadas;
    std::error_code ec;
    // Names are gathered first because the renames and removals below change the directory being
    // listed. A listing error ends the loop, but what was found is still handled.
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
        const std::string nombre = plataforma::texto_de_ruta(it->path().filename());
        const auto marca = archivos::marca_de(nombre, SUFIJO_APARTADA);
        // ".<nombre>.<marca>.apartada", <nombre> not empty.
        const std::size_t resto = 1 + marca.value_or("").size() + SUFIJO_APARTADA.size();
        if (!marca || nombre.size() <= 1 + resto || nombre.front() != '.' ||
            nombre.compare(0, inicio.size(), inicio) != 0 || archivos::marca_en_uso(*marca))
            continue;
        // With a five-character mark, ".datos.<marca>.apartada" has 21 characters and resto is 1 +
        // 5 + 9 = 15, which leaves 21 - 1 - 15 = 5: "datos".
        const std::string original = nombre.substr(1, nombre.size() - 1 - resto);
        apartadas.emplace_back(it->path(), carpeta / plataforma::ruta_de_texto(original));
    }
    for (const auto &[apartada, original] : apartadas) {
        std::error_code estado;
        // A status that cannot be read gives file_type::none, and then neither branch below
        // touches the aside folder.
        const fs::file_type tipo = fs::symlink_status(original, estado).type();
        if (tipo == fs::file_type::not_found && !plataforma::es_enlace(original)) {
            try {
                plataforma::renombrar_sin_reemplazar(apartada, original);
            } catch (const fs::filesystem_error &) {
                // It is the only copy: it waits for the next call.
            }
        } else if (tipo != fs::file_type::none) {
            // The new folder took the place: the old one is what its removal left.
            archivos::borrar_lo_posible(apartada);
        }
    }
}

} // namespace telv
