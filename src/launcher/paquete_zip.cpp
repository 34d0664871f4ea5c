#include "launcher/paquete_zip.h"

#include "core/plataforma.h"
#include "launcher/manifiesto.h"

#include <algorithm>
#include <system_error>

namespace telv {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t TIPO_DE_ARCHIVO = 0170000;
constexpr std::uint32_t ENLACE_SIMBOLICO = 0120000;

} // namespace

[[noreturn]] void fallo_de_zip(zip_error_t *error)
{
    if (zip_error_system_type(error) == ZIP_ET_SYS) {
        const int codigo = zip_error_code_system(error);
        throw std::system_error(codigo, std::system_category());
    }
    throw ErrorActualizacion("El paquete descargado está dañado");
}

ArchivoZip::ArchivoZip(const fs::path &ruta)
{
    int codigo = 0;
    zip_ = zip_open(plataforma::texto_de_ruta(ruta).c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &codigo);
    if (zip_ == nullptr) {
        // Taken at once: the error of a failed open of the file is in errno.
        zip_error_t error;
        zip_error_init_with_code(&error, codigo);
        try {
            fallo_de_zip(&error);
        } catch (...) {
            zip_error_fini(&error);
            throw;
        }
    }
    try {
        const zip_int64_t n = zip_get_num_entries(zip_, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(zip_, static_cast<zip_uint64_t>(i), 0, &st) != 0)
                fallo_de_zip(zip_get_error(zip_));
            EntradaZip e;
            e.indice = static_cast<zip_uint64_t>(i);
            e.nombre = (st.valid & ZIP_STAT_NAME) ? st.name : "";
            e.tamano = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
            e.es_carpeta = !e.nombre.empty() && (e.nombre.back() == '/' || e.nombre.back() == '\\');
            zip_uint8_t sistema = 0;
            zip_uint32_t atributos = 0;
            if (zip_file_get_external_attributes(zip_, e.indice, 0, &sistema, &atributos) == 0
                && sistema == ZIP_OPSYS_UNIX) {
                const std::uint32_t modo = atributos >> 16;
                e.es_enlace = (modo & TIPO_DE_ARCHIVO) == ENLACE_SIMBOLICO;
                if (modo != 0)
                    e.modo_unix = modo & 07777;
            }
            entradas_.push_back(std::move(e));
        }
    } catch (...) {
        zip_discard(zip_);
        throw;
    }
}

ArchivoZip::~ArchivoZip()
{
    zip_discard(zip_);
}

std::optional<fs::path> ruta_relativa_dentro(std::string_view nombre)
{
    if (!nombre.empty() && (nombre.front() == '/' || nombre.front() == '\\'))
        return std::nullopt;
    // "C:x" is relative to the current folder of drive C, "C:\x" absolute: both leave ours.
    if (nombre.size() >= 2 && nombre[1] == ':'
        && ((nombre[0] >= 'A' && nombre[0] <= 'Z') || (nombre[0] >= 'a' && nombre[0] <= 'z')))
        return std::nullopt;
    std::vector<std::string_view> partes;
    std::size_t inicio = 0;
    while (inicio <= nombre.size()) {
        const std::size_t fin = std::min(nombre.find_first_of("/\\", inicio), nombre.size());
        const std::string_view parte = nombre.substr(inicio, fin - inicio);
        if (parte == "..") {
            if (partes.empty())
                return std::nullopt;
            partes.pop_back();
        } else if (!parte.empty() && parte != ".") {
            partes.push_back(parte);
        }
        inicio = fin + 1;
    }
    fs::path ruta;
    for (const auto parte : partes)
        ruta /= plataforma::ruta_de_texto(parte);
    return ruta;
}

void comprobar_entradas(const ArchivoZip &archivo)
{
    std::uint64_t total = 0;
    for (const auto &e : archivo.entradas()) {
        total += e.tamano;
        // Declared sizes are 64-bit: a sum that wraps around is too large as well.
        if (total > TAMANO_MAX_EXTRAIDO || total < e.tamano)
            throw ErrorActualizacion("El paquete descomprimido es demasiado grande");
    }
    for (const auto &e : archivo.entradas())
        if (!ruta_relativa_dentro(e.nombre))
            throw ErrorActualizacion("El paquete trae rutas fuera de su carpeta");
}

bool tiene_ejecutable_en_la_cima(const ArchivoZip &archivo, std::string_view ejecutable)
{
    for (const auto &e : archivo.entradas()) {
        if (e.es_carpeta || e.es_enlace)
            continue;
        const auto ruta = ruta_relativa_dentro(e.nombre);
        if (ruta && *ruta == plataforma::ruta_de_texto(ejecutable))
            return true;
    }
    return false;
}

} // namespace telv
