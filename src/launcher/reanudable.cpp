/*
 * Keeps the bytes of an interrupted package download beside a small JSON record, so that the next
 * download of the same package can continue from them. Saving moves the partial file into place
 * and writes its record last; reading checks the record against the manifest's package and the
 * file against the record, and removes both if anything differs. The two sweeps work from file
 * names alone, telling record and data apart by suffix. The folder is the only shared state, and
 * data without a matching record is never offered for use.
 */
#include "launcher/reanudable_p.h"

#include "core/archivos.h"
#include "core/plataforma.h"
#include "launcher/json_estricto.h"

#include <algorithm>

namespace telv::detalle {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::string_view SUFIJO_DATOS = ".reanudable";
// Neither suffix is an ending of the other, so a name matches at most one: "a.zip.reanudable.json"
// is the record of "a.zip" and does not count as data.
constexpr std::string_view SUFIJO_REGISTRO = ".reanudable.json";
// The record's form; a record of another one is not read.
constexpr int FORMATO_REGISTRO = 1;
// A record is a few hundred bytes; a larger file is none.
constexpr std::uintmax_t TAMANO_MAX_REGISTRO = 4096;
// As long as a response header the download keeps.
constexpr std::size_t LARGO_MAX_VALIDADOR = 1024;

fs::path datos_de(const fs::path &carpeta, const std::string &archivo)
{
    return carpeta / plataforma::ruta_de_texto(archivo + std::string(SUFIJO_DATOS));
}

fs::path registro_de(const fs::path &carpeta, const std::string &archivo)
{
    return carpeta / plataforma::ruta_de_texto(archivo + std::string(SUFIJO_REGISTRO));
}

bool termina_en(std::string_view texto, std::string_view sufijo)
{
    // Strictly longer, so the package name left after cutting the suffix is never empty; the size
    // test also keeps the subtraction from wrapping round on a shorter name.
    return texto.size() > sufijo.size() && texto.substr(texto.size() - sufijo.size()) == sufijo;
}

// A value that a request header may carry.
bool validador_valido(const std::string &v)
{
    // Control characters such as CR and LF would break the header line. The bytes are compared as
    // unsigned, since as signed chars those from 0x80 up would be negative and fail the test.
    return !v.empty() && v.size() <= LARGO_MAX_VALIDADOR &&
           std::none_of(v.begin(), v.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// The record's member `nombre` when it is a text.
const std::string *texto(const ordered_json &j, const char *nombre)
{
    const auto it = j.find(nombre);
    // The pointer refers to the string inside `j`, so it is valid only while `j` lives unchanged.
    return it != j.end() && it->is_string() ? &it->get_ref<const std::string &>() : nullptr;
}

std::optional<std::int64_t> entero(const ordered_json &j, const char *nombre)
{
    const auto it = j.find(nombre);
    if (it == j.end() || !it->is_number_integer())
        return std::nullopt;
    // The JSON library keeps parsed non-negative integers as unsigned, so this branch takes the
    // negative ones.
    if (!it->is_number_unsigned())
        return it->get<std::int64_t>();
    const auto n = it->get<std::uint64_t>();
    // 9223372036854775808 is one above INT64_MAX: it gives no value here instead of turning
    // negative in the cast.
    if (n > static_cast<std::uint64_t>(INT64_MAX))
        return std::nullopt;
    return static_cast<std::int64_t>(n);
}

std::optional<Reanudable> comprobar(const fs::path &carpeta, const Paquete &p)
{
    const fs::path registro = registro_de(carpeta, p.archivo);
    const fs::path datos = datos_de(carpeta, p.archivo);
    std::error_code ec;
    // The status is taken without following links, and the size is checked before the record is
    // read into memory.
    if (fs::symlink_status(registro, ec).type() != fs::file_type::regular ||
        plataforma::es_enlace(registro) || fs::file_size(registro, ec) > TAMANO_MAX_REGISTRO || ec)
        return std::nullopt;
    const auto bytes_del_registro = archivos::leer_entero(registro);
    if (!bytes_del_registro)
        return std::nullopt;
    const auto j = parsear_json_estricto(*bytes_del_registro);
    if (!j || !j->is_object())
        return std::nullopt;
    // A missing or mistyped member comes back empty or null. An empty optional differs from any
    // number, so `formato` and `tamano` need no separate test below, while `bytes` does before it
    // is dereferenced.
    const auto formato = entero(*j, "formato");
    const std::string *archivo = texto(*j, "archivo");
    const std::string *sha256 = texto(*j, "sha256");
    const std::string *validador = texto(*j, "validador");
    const auto tamano = entero(*j, "tamano");
    const auto bytes = entero(*j, "bytes");
    // Kept for this very package of a signed manifest, and never more of it than it has: a
    // whole file would have been checked and installed, not kept.
    if (formato != FORMATO_REGISTRO || !archivo || *archivo != p.archivo || !sha256 ||
        *sha256 != p.sha256 || tamano != p.tamano || !bytes || *bytes <= 0 || *bytes >= p.tamano ||
        !validador || !validador_valido(*validador))
        return std::nullopt;
    if (fs::symlink_status(datos, ec).type() != fs::file_type::regular ||
        plataforma::es_enlace(datos))
        return std::nullopt;
    const auto tamano_datos = fs::file_size(datos, ec);
    // The sizes must agree exactly: with 5000 in the record and 4096 bytes on disk, a download
    // continued at 5000 would leave a hole.
    if (ec || tamano_datos != static_cast<std::uintmax_t>(*bytes))
        return std::nullopt;
    return Reanudable{datos, *bytes, *validador};
}

} // namespace

std::optional<Reanudable> leer_reanudable(const fs::path &carpeta, const Paquete &p)
{
    std::error_code ec;
    // With neither name present there is nothing to check or remove. If just one exists, the check
    // fails and the leftover is removed.
    if (fs::symlink_status(registro_de(carpeta, p.archivo), ec).type() ==
            fs::file_type::not_found &&
        fs::symlink_status(datos_de(carpeta, p.archivo), ec).type() == fs::file_type::not_found)
        return std::nullopt;
    auto r = comprobar(carpeta, p);
    if (!r)
        quitar_reanudable(carpeta, p.archivo);
    return r;
}

// `bytes` must lie between 1 and the package's size less one, and `validador` must pass
// validador_valido; otherwise the next read refuses the pair and deletes it.
void guardar_reanudable(const fs::path &carpeta, const Paquete &p, const fs::path &parcial,
                        std::int64_t bytes, const std::string &validador)
{
    const fs::path registro = registro_de(carpeta, p.archivo);
    const fs::path datos = datos_de(carpeta, p.archivo);
    // The record goes first: until the new one is in place, no record speaks for the file that
    // is being changed under it, and a process killed in between leaves a file without its
    // record, which the clean-up removes.
    std::error_code ec;
    // A file that does not exist is no error here, so a first save passes both removals.
    fs::remove(registro, ec);
    if (ec)
        throw fs::filesystem_error("quitar", registro, ec);
    fs::remove(datos, ec);
    if (ec)
        throw fs::filesystem_error("quitar", datos, ec);
    // The rename does not replace, which is why the old data had to go first. From here on
    // `parcial` no longer exists under its own name.
    plataforma::renombrar_sin_reemplazar(parcial, datos);
    ordered_json j;
    j["formato"] = FORMATO_REGISTRO;
    j["archivo"] = p.archivo;
    j["sha256"] = p.sha256;
    j["tamano"] = p.tamano;
    j["bytes"] = bytes;
    j["validador"] = validador;
    // Written under a temporary name and then swapped in, so a half-written record never stands
    // under the real name.
    const archivos::TemporalPropio temporal(carpeta, p.archivo + std::string(SUFIJO_REGISTRO),
                                            ".tmp");
    archivos::escribir_entero(temporal.ruta(), j.dump(2, ' ', true));
    plataforma::reemplazar_archivo(temporal.ruta(), registro);
}

void quitar_reanudable(const fs::path &carpeta, const std::string &archivo)
{
    archivos::borrar_lo_posible(registro_de(carpeta, archivo));
    archivos::borrar_lo_posible(datos_de(carpeta, archivo));
}

void quitar_reanudables_viejos(const fs::path &carpeta, std::chrono::hours antiguedad)
{
    // A record being written that a process left.
    archivos::quitar_restos(carpeta, "", ".tmp");
    // Paths are collected first and removed after the loop, because deleting while iterating
    // leaves it unspecified what the iterator still sees.
    std::vector<fs::path> quitar;
    const auto limite = fs::file_time_type::clock::now() - antiguedad;
    std::error_code ec;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
        const std::string nombre = plataforma::texto_de_ruta(it->path().filename());
        std::error_code e;
        if (termina_en(nombre, SUFIJO_REGISTRO)) {
            const std::string archivo = nombre.substr(0, nombre.size() - SUFIJO_REGISTRO.size());
            // The record's time decides for both files, so a pair ages together: with a limit of
            // 48 hours, a record written 50 hours ago takes its data with it, whatever the data's
            // own time.
            const auto cuando = fs::last_write_time(it->path(), e);
            if (e || cuando < limite ||
                fs::symlink_status(datos_de(carpeta, archivo), e).type() ==
                    fs::file_type::not_found)
                quitar.push_back(it->path());
        } else if (termina_en(nombre, SUFIJO_DATOS)) {
            const std::string archivo = nombre.substr(0, nombre.size() - SUFIJO_DATOS.size());
            const auto registro = registro_de(carpeta, archivo);
            const auto cuando = fs::last_write_time(registro, e);
            // An error here includes a record that does not exist, which is how data left alone is
            // found.
            if (e || cuando < limite)
                quitar.push_back(it->path());
        }
    }
    for (const auto &ruta : quitar)
        archivos::borrar_lo_posible(ruta);
}

void quitar_reanudables_salvo(const fs::path &carpeta, const std::vector<std::string> &archivos)
{
    std::vector<fs::path> quitar;
    std::error_code ec;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
        const std::string nombre = plataforma::texto_de_ruta(it->path().filename());
        for (const std::string_view sufijo : {SUFIJO_REGISTRO, SUFIJO_DATOS}) {
            if (!termina_en(nombre, sufijo))
                continue;
            const std::string archivo = nombre.substr(0, nombre.size() - sufijo.size());
            // Names are compared exactly, and an empty list therefore removes every kept download.
            // Files with neither suffix are left alone.
            if (std::find(archivos.begin(), archivos.end(), archivo) == archivos.end())
                quitar.push_back(it->path());
            break;
        }
    }
    for (const auto &ruta : quitar)
        archivos::borrar_lo_posible(ruta);
}

} // namespace telv::detalle
