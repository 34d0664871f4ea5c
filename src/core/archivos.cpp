#include "archivos.h"

#include "plataforma.h"

#include <cerrno>
#include <fstream>
#include <iterator>

namespace telv::archivos {

std::optional<std::string> leer_entero(const fs::path &archivo)
{
    std::ifstream entrada(archivo, std::ios::binary);
    if (!entrada)
        return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
    if (entrada.bad())
        return std::nullopt;
    return bytes;
}

Escritura::Escritura(const fs::path &ruta)
    : ruta_(ruta)
{
    salida_.rdbuf()->pubsetbuf(nullptr, 0);
    errno = 0;
    salida_.open(ruta, std::ios::binary | std::ios::trunc);
    comprobar("abrir");
}

void Escritura::escribir(std::string_view bytes)
{
    errno = 0;
    salida_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    comprobar("escribir");
}

void Escritura::vaciar()
{
    errno = 0;
    salida_.close();
    comprobar("vaciar");
    salida_.rdbuf()->pubsetbuf(nullptr, 0);
    salida_.open(ruta_, std::ios::binary | std::ios::trunc);
    comprobar("vaciar");
}

void Escritura::cerrar()
{
    errno = 0;
    salida_.close();
    comprobar("cerrar");
}

void Escritura::comprobar(const char *que)
{
    // The streams keep no error code of their own: the system's is in errno, when it left one.
    if (!salida_)
        throw fs::filesystem_error(que, ruta_,
                                   std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
}

void escribir_entero(const fs::path &archivo, std::string_view contenido)
{
    Escritura salida(archivo);
    salida.escribir(contenido);
    salida.cerrar();
}

void borrar_lo_posible(const fs::path &ruta)
{
    std::error_code ec;
    const auto estado = fs::symlink_status(ruta, ec);
    if (ec || estado.type() == fs::file_type::not_found)
        return;
    if (estado.type() == fs::file_type::directory) {
        // Children first, one by one, so that one file in use keeps only itself and its
        // parent folders, not its siblings.
        for (fs::directory_iterator it(ruta, ec), fin; !ec && it != fin; it.increment(ec))
            borrar_lo_posible(it->path());
    }
    fs::remove(ruta, ec);
}

void copiar_arbol(const fs::path &origen, const fs::path &destino)
{
    if (!fs::create_directory(destino))
        throw fs::filesystem_error("copiar", origen, destino,
                                   std::make_error_code(std::errc::file_exists));
    for (const auto &entrada : fs::directory_iterator(origen)) {
        const fs::path destino_entrada = destino / entrada.path().filename();
        // status() follows links: a link is copied as the file or folder it points to.
        const auto estado = fs::status(entrada.path());
        if (fs::is_directory(estado)) {
            copiar_arbol(entrada.path(), destino_entrada);
        } else {
            fs::copy_file(entrada.path(), destino_entrada);
            fs::permissions(destino_entrada, estado.permissions());
            fs::last_write_time(destino_entrada, fs::last_write_time(entrada.path()));
        }
    }
}

fs::path hermana(const fs::path &carpeta, std::string_view sufijo)
{
    fs::path limpia = carpeta;
    while (limpia.has_relative_path() && limpia.filename().empty())
        limpia = limpia.parent_path();
    return limpia.parent_path() / (limpia.filename().native() + plataforma::ruta_de_texto(sufijo).native());
}

} // namespace telv::archivos
