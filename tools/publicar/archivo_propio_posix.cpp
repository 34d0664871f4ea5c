/*
 * Writes a secret to a file that must not exist yet, and refuses one whose permission bits let the
 * group or others in; either failure is thrown as a Rechazo.
 */
#include "archivo_propio.h"

#include "firma.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace telv::publicar {

void crear_archivo_propio(const std::filesystem::path &archivo, std::string_view bytes)
{
    // O_EXCL makes the test for an existing file and the creation one step, and the mode 0600
    // holds from the start, so the bytes never lie in a file with wider rights.
    const int fd = ::open(archivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            throw Rechazo("Ya existe " + archivo.string() + ": no se sobrescribe una clave");
        throw Rechazo("No se puede crear " + archivo.string() + ": " + std::strerror(errno));
    }
    const auto largo = static_cast<ssize_t>(bytes.size());
    // A short write counts as a failure too, so a truncated key is removed.
    const bool escrito = ::write(fd, bytes.data(), bytes.size()) == largo;
    const bool cerrado = ::close(fd) == 0;
    if (!escrito || !cerrado) {
        ::unlink(archivo.c_str());
        throw Rechazo("No se pudo escribir " + archivo.string());
    }
}

void exigir_archivo_propio(const std::filesystem::path &archivo, Secreto secreto)
{
    struct stat datos
    {
    };
    // 077 covers the group and the others: 0640 leaves 040 and is refused, 0600 leaves 0 and
    // passes.
    if (::stat(archivo.c_str(), &datos) == 0 && (datos.st_mode & 077) != 0) {
        char modo[8];
        std::snprintf(modo, sizeof modo, "%04o", static_cast<unsigned>(datos.st_mode & 07777));
        if (secreto == Secreto::frase_de_paso)
            throw Rechazo("El archivo de la frase de paso " + archivo.string() +
                          " no está protegido: otros usuarios pueden acceder a él (permisos " +
                          modo + "); déjelo solo para su dueño con chmod 600 " + archivo.string());
        throw Rechazo("La clave privada " + archivo.string() +
                      " no está protegida: otros usuarios pueden acceder a ella (permisos " + modo +
                      "); déjela solo para su dueño con chmod 600 " + archivo.string());
    }
}

} // namespace telv::publicar
