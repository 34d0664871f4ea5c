#include "zips.h"

#include <zip.h>

#include <stdexcept>

namespace telv::pruebas {

void crear_zip(const std::filesystem::path &archivo, const std::vector<EntradaDePrueba> &entradas)
{
    std::filesystem::create_directories(archivo.parent_path());
    int error = 0;
    zip_t *zip = zip_open(archivo.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr)
        throw std::runtime_error("zip_open " + archivo.string());
    for (const auto &e : entradas) {
        zip_int64_t indice;
        if (!e.nombre.empty() && e.nombre.back() == '/') {
            indice = zip_dir_add(zip, e.nombre.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t *fuente = zip_source_buffer(zip, e.contenido.data(), e.contenido.size(), 0);
            indice = zip_file_add(zip, e.nombre.c_str(), fuente, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            if (indice < 0)
                zip_source_free(fuente);
        }
        if (indice < 0)
            throw std::runtime_error("zip_file_add " + e.nombre + ": " + zip_strerror(zip));
        const auto i = static_cast<zip_uint64_t>(indice);
        zip_set_file_compression(zip, i, e.comprimir ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        if (e.modo_unix)
            zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, *e.modo_unix << 16);
    }
    if (zip_close(zip) != 0) {
        const std::string mensaje = zip_strerror(zip);
        zip_discard(zip);
        throw std::runtime_error("zip_close: " + mensaje);
    }
}

} // namespace telv::pruebas
