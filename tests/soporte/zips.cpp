#include "zips.h"

#include "core/plataforma.h"

#include <zip.h>

#include <stdexcept>

namespace telv::pruebas {

void crear_zip(const std::filesystem::path &archivo, const std::vector<EntradaDePrueba> &entradas)
{
    std::filesystem::create_directories(archivo.parent_path());
    int error = 0;
    // libzip takes file names as UTF-8 on every system.
    zip_t *zip = zip_open(plataforma::texto_de_ruta(archivo).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr)
        throw std::runtime_error("zip_open " + plataforma::texto_de_ruta(archivo));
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

#include <cstring>
#include <fstream>
#include <iterator>

namespace telv::pruebas {

namespace {

std::uint32_t leer32(const std::string &b, std::size_t i)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i]))
           | static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 1])) << 8
           | static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 2])) << 16
           | static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 3])) << 24;
}

std::uint16_t leer16(const std::string &b, std::size_t i)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[i])
                                      | static_cast<unsigned char>(b[i + 1]) << 8);
}

void poner32(std::string &b, std::size_t i, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[i + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

} // namespace

void cambiar_cabeceras(const std::filesystem::path &archivo, const std::string &nombre,
                       std::optional<std::uint32_t> tamano, std::optional<std::uint32_t> crc)
{
    std::string b;
    {
        std::ifstream entrada(archivo, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>());
    }
    const std::size_t fin = b.rfind(std::string("PK\x05\x06", 4));
    if (fin == std::string::npos)
        throw std::runtime_error("no es un zip");
    std::size_t c = leer32(b, fin + 16);
    const std::size_t entradas = leer16(b, fin + 10);
    bool hallada = false;
    for (std::size_t k = 0; k < entradas; ++k) {
        const std::size_t largo = leer16(b, c + 28);
        const std::size_t total = 46 + largo + leer16(b, c + 30) + leer16(b, c + 32);
        if (b.compare(c + 46, largo, nombre) == 0) {
            const std::size_t local = leer32(b, c + 42);
            if (tamano) {
                poner32(b, c + 24, *tamano);
                poner32(b, local + 22, *tamano);
            }
            if (crc) {
                poner32(b, c + 16, *crc);
                poner32(b, local + 14, *crc);
            }
            hallada = true;
        }
        c += total;
    }
    if (!hallada)
        throw std::runtime_error("no hay entrada " + nombre);
    std::ofstream salida(archivo, std::ios::binary | std::ios::trunc);
    salida.write(b.data(), static_cast<std::streamsize>(b.size()));
}

} // namespace telv::pruebas
