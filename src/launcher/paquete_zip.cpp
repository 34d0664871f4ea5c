#include "launcher/paquete_zip.h"

#include "core/archivos.h"
#include "core/plataforma.h"
#include "launcher/manifiesto.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace telv {

namespace fs = std::filesystem;

namespace {

const char *const DANADO = "El paquete descargado está dañado";

constexpr std::uint32_t TIPO_DE_ARCHIVO = 0170000;
constexpr std::uint32_t ENLACE_SIMBOLICO = 0120000;

// What one read of an entry takes at most: memory stays bounded whatever an entry holds.
constexpr std::size_t PIEZA_DE_ENTRADA = 262144;

// Damage as "El paquete descargado está dañado", a failure of the system (reading, seeking) as
// std::system_error with its code.
[[noreturn]] void fallo_de_zip(zip_error_t *error)
{
    if (zip_error_system_type(error) == ZIP_ET_SYS) {
        const int codigo = zip_error_code_system(error);
        throw std::system_error(codigo, std::system_category());
    }
    throw ErrorActualizacion(DANADO);
}

// One entry of the archive being read; closed in every case.
class EntradaAbierta final
{
public:
    EntradaAbierta(const ArchivoZip &zip, zip_uint64_t indice)
        : f_(zip_fopen_index(zip.zip(), indice, 0))
    {
        if (f_ == nullptr)
            fallo_de_zip(zip_get_error(zip.zip()));
    }
    ~EntradaAbierta()
    {
        if (f_ != nullptr)
            zip_fclose(f_);
    }
    EntradaAbierta(const EntradaAbierta &) = delete;
    EntradaAbierta &operator=(const EntradaAbierta &) = delete;

    zip_int64_t leer(std::vector<char> &pieza)
    {
        const zip_int64_t n = zip_fread(f_, pieza.data(), pieza.size());
        if (n < 0)
            fallo_de_zip(zip_file_get_error(f_));
        return n;
    }

    // Whether the entry's CRC matched: libzip reports a mismatch when it is closed.
    bool cerrar()
    {
        const int r = zip_fclose(f_);
        f_ = nullptr;
        return r == 0;
    }

private:
    zip_file_t *f_;
};

void extraer_entrada(const ArchivoZip &zip, const EntradaZip &e, const fs::path &destino,
                     std::vector<char> &pieza)
{
    EntradaAbierta entrada(zip, e.indice);
    archivos::Escritura salida(destino);
    std::uint64_t escritos = 0;
    while (const zip_int64_t n = entrada.leer(pieza)) {
        // The reader does not stop at the declared size: an entry whose data is longer than it
        // says is caught here, before the excess is written.
        if (escritos + static_cast<std::uint64_t>(n) > e.tamano)
            throw ErrorActualizacion(DANADO);
        salida.escribir({pieza.data(), static_cast<std::size_t>(n)});
        escritos += static_cast<std::uint64_t>(n);
    }
    salida.cerrar();
    if (!entrada.cerrar() || escritos != e.tamano)
        throw ErrorActualizacion(DANADO);
}

} // namespace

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

void extraer_paquete(const fs::path &archivo, const fs::path &destino, std::string_view ejecutable,
                     const OperacionesRenombrar &operaciones_renombrar)
{
    // A name of this extraction's own, made here: nothing that already has it (a link left
    // there included) is ever written through, and no other installation removes it.
    fs::create_directories(destino.parent_path());
    const archivos::TemporalPropio carpeta_temporal(
        fs::canonical(destino.parent_path()), "." + plataforma::texto_de_ruta(destino.filename()),
        ".instalando");
    const fs::path &temporal = carpeta_temporal.ruta();
    if (!fs::create_directory(temporal))
        throw fs::filesystem_error("crear carpeta", temporal, std::make_error_code(std::errc::file_exists));

    const ArchivoZip zip(archivo);
    comprobar_entradas(zip);
    std::vector<char> pieza(PIEZA_DE_ENTRADA);
    for (const auto &e : zip.entradas()) {
        const fs::path relativa = *ruta_relativa_dentro(e.nombre);
        if (relativa.empty())
            continue;
        const fs::path ruta = temporal / relativa;
        // No folder on the way is a link or junction: the extraction makes none, and one that
        // appeared is not followed.
        if (e.es_carpeta) {
            archivos::crear_carpetas_sin_enlaces(temporal, relativa);
            continue;
        }
        // A symbolic link becomes a plain file that holds its target, as on Windows: no link is
        // ever made, so no later entry can be written through one.
        archivos::crear_carpetas_sin_enlaces(temporal, relativa.parent_path());
        extraer_entrada(zip, e, ruta, pieza);
        // Nobody but the user may change what the launcher starts: group and others never get
        // the right to write.
        if (e.modo_unix && !e.es_enlace)
            fs::permissions(ruta, fs::perms(*e.modo_unix & 0755) | fs::perms::owner_read | fs::perms::owner_write);
    }
    const fs::path programa = temporal / plataforma::ruta_de_texto(ejecutable);
    if (!fs::is_regular_file(programa))
        throw ErrorActualizacion("El paquete no contiene " + std::string(ejecutable));
    // Whatever the archiver recorded, the program at the top must be runnable by whoever may
    // read it.
    const fs::perms permisos = fs::status(programa).permissions();
    fs::perms ejecucion = fs::perms::owner_exec;
    if ((permisos & fs::perms::group_read) != fs::perms::none)
        ejecucion |= fs::perms::group_exec;
    if ((permisos & fs::perms::others_read) != fs::perms::none)
        ejecucion |= fs::perms::others_exec;
    fs::permissions(programa, ejecucion, fs::perm_options::add);
    archivos::borrar_lo_posible(destino);
    _renombrar_con_reintentos(temporal, destino, operaciones_renombrar);
}

} // namespace telv
