#pragma once

// The local server's name, which the single-instance guard's tests reach.

#include <QString>

#include <filesystem>
#include <optional>

namespace telv::detalle {

// One name per data folder and user, a digest of the folder's full path: on POSIX a socket in
// the user's own folder for sockets (plataforma::carpeta_de_sockets), on Windows a pipe's name.
// Nothing, with a WARNING record, when that folder cannot be had (another user took it): then
// no start reaches another.
std::optional<QString> nombre_del_servidor(const std::filesystem::path &datos);

} // namespace telv::detalle
