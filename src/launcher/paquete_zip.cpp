#include "launcher/paquete_zip.h"

#include "core/archivos.h"
#include "core/plataforma.h"
#include "launcher/manifiesto.h"
#include "launcher/nombres_windows.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace telv {

namespace fs = std::filesystem;

namespace {

const char *const DANADO = "El paquete descargado está dañado";
const char *const FUERA = "El paquete trae rutas fuera de su carpeta";
const char *const NOMBRES = "El paquete trae nombres que Windows no admite";
const char *const GRANDE = "El paquete descomprimido es demasiado grande";

constexpr std::uint32_t TIPO_DE_ARCHIVO = 0170000;
constexpr std::uint32_t ENLACE_SIMBOLICO = 0120000;

// What one read of an entry takes at most: memory stays bounded whatever an entry holds.
constexpr std::size_t PIEZA_DE_ENTRADA = 262144;

// The methods that every launcher reads: its libzip is built with zlib and bzip2 on every
// system. Another build of libzip may read more (LZMA, zstd), so the list is the engine's own,
// and a package is judged the same by every launcher and by the publishing tool.
bool _metodo_que_se_lee(std::uint16_t metodo)
{
    return metodo == ZIP_CM_STORE || metodo == ZIP_CM_DEFLATE || metodo == ZIP_CM_BZIP2;
}

std::string _nombre_de_metodo(std::uint16_t metodo)
{
    switch (metodo) {
    case 1:
        return "Shrink";
    case 2:
    case 3:
    case 4:
    case 5:
        return "Reduce";
    case 6:
        return "Implode";
    case 9:
        return "Deflate64";
    case 10:
        return "PKWARE DCL Implode";
    case 14:
        return "LZMA";
    case 18:
        return "IBM TERSE";
    case 19:
        return "IBM LZ77";
    case 20:
    case 93:
        return "Zstandard";
    case 94:
        return "MP3";
    case 95:
        return "XZ";
    case 96:
        return "JPEG";
    case 97:
        return "WavPack";
    case 98:
        return "PPMd";
    default:
        return "de compresión " + std::to_string(metodo);
    }
}

// An entry's name between single quotes, with control characters as \xNN.
std::string _citar(std::string_view nombre)
{
    std::string r = "'";
    for (const char c : nombre) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", u);
            r += hex;
        } else {
            r += c;
        }
    }
    return r + "'";
}

std::string _gib(double bytes)
{
    char texto[64];
    std::snprintf(texto, sizeof texto, "%.1f GiB", bytes / 1073741824.0);
    std::string r = texto;
    std::replace(r.begin(), r.end(), '.', ',');
    return r;
}

// The user's sentence, with the cause chained to it.
[[noreturn]] void _rechazar(const char *mensaje, const std::string &causa)
{
    try {
        throw std::runtime_error(causa);
    } catch (const std::runtime_error &) {
        std::throw_with_nested(ErrorActualizacion(mensaje));
    }
}

// Damage as "El paquete descargado está dañado" with libzip's reason for `entrada` (or for the
// archive), a failure of the system (reading, seeking) as std::system_error with its code.
[[noreturn]] void _fallo_de_zip(zip_error_t *error, const EntradaZip *entrada)
{
    if (zip_error_system_type(error) == ZIP_ET_SYS) {
        const int codigo = zip_error_code_system(error);
        throw std::system_error(codigo, std::system_category());
    }
    const int codigo = zip_error_code_zip(error);
    if (entrada == nullptr)
        _rechazar(DANADO, std::string("no es un archivo zip que se pueda leer: ") +
                              zip_error_strerror(error));
    const std::string quien = "la entrada " + _citar(entrada->nombre);
    switch (codigo) {
    case ZIP_ER_CRC:
        _rechazar(DANADO, "el contenido de " + quien + " no coincide con su CRC");
    case ZIP_ER_COMPNOTSUPP:
        _rechazar(DANADO, quien + " usa el método " + _nombre_de_metodo(entrada->metodo) +
                              ", que el launcher no lee; comprima con Deflate");
    case ZIP_ER_INCONS:
        _rechazar(DANADO, "los datos de " + quien + " no concuerdan con los tamaños que declara");
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_NOPASSWD:
    case ZIP_ER_WRONGPASSWD:
        _rechazar(DANADO, quien + " está cifrada; el launcher no lee entradas cifradas");
    default:
        _rechazar(DANADO, quien + " no se puede leer: " + zip_error_strerror(error));
    }
}

// One entry of the archive being read; closed in every case.
class EntradaAbierta final
{
public:
    EntradaAbierta(const ArchivoZip &zip, const EntradaZip &e)
        : e_(e)
        , f_(zip_fopen_index(zip.zip(), e.indice, 0))
    {
        if (f_ == nullptr)
            _fallo_de_zip(zip_get_error(zip.zip()), &e_);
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
            _fallo_de_zip(zip_file_get_error(f_), &e_);
        return n;
    }

    // libzip reports a CRC that does not match when the entry is closed.
    void cerrar()
    {
        const int r = zip_fclose(f_);
        f_ = nullptr;
        if (r != 0) {
            zip_error_t error;
            zip_error_init_with_code(&error, r);
            try {
                _fallo_de_zip(&error, &e_);
            } catch (...) {
                zip_error_fini(&error);
                throw;
            }
        }
    }

private:
    const EntradaZip &e_;
    zip_file_t *f_;
};

// Reads entry `e` to its end into `salida`, with exactly its declared size.
void _leer_entrada(const ArchivoZip &zip, const EntradaZip &e, std::vector<char> &pieza,
                   const std::function<void(std::string_view)> &salida)
{
    EntradaAbierta entrada(zip, e);
    std::uint64_t leidos = 0;
    while (const zip_int64_t n = entrada.leer(pieza)) {
        // The reader does not stop at the declared size: an entry whose data is longer than it
        // says is caught here, before the excess is written.
        if (leidos + static_cast<std::uint64_t>(n) > e.tamano)
            _rechazar(DANADO, "la entrada " + _citar(e.nombre) + " trae más datos de los " +
                                  std::to_string(e.tamano) + " bytes que declara");
        salida({pieza.data(), static_cast<std::size_t>(n)});
        leidos += static_cast<std::uint64_t>(n);
    }
    entrada.cerrar();
    if (leidos != e.tamano)
        _rechazar(DANADO, "la entrada " + _citar(e.nombre) + " trae " + std::to_string(leidos) +
                              " bytes y declara " + std::to_string(e.tamano));
}

// The components of an entry's name, "." and ".." collapsed; nothing when it is absolute or
// climbs out. Only the path's own syntax: what Windows makes of each component comes after.
std::optional<std::vector<std::string_view>> _componentes(std::string_view nombre)
{
    if (!nombre.empty() && (nombre.front() == '/' || nombre.front() == '\\'))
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
    return partes;
}

// Entry by entry, in the archive's order: where its path goes, then what Windows makes of each
// of its components as written, also of one that a later ".." takes back ("a/D:/../x").
void _comprobar_nombre(const EntradaZip &e)
{
    const std::string quien = "la entrada " + _citar(e.nombre);
    if (!_componentes(e.nombre)) {
        if (!e.nombre.empty() && (e.nombre.front() == '/' || e.nombre.front() == '\\'))
            _rechazar(FUERA, quien + " es una ruta absoluta");
        _rechazar(FUERA, quien + " sube por encima de la carpeta del paquete");
    }
    std::vector<std::string_view> escritas;
    for (std::size_t inicio = 0; inicio <= e.nombre.size();) {
        const std::size_t fin = std::min(e.nombre.find_first_of("/\\", inicio), e.nombre.size());
        const std::string_view parte = std::string_view(e.nombre).substr(inicio, fin - inicio);
        if (!parte.empty() && parte != "." && parte != "..")
            escritas.push_back(parte);
        inicio = fin + 1;
    }
    using nombres_windows::Defecto;
    for (const auto parte : escritas)
        if (nombres_windows::defecto_de_componente(parte) == Defecto::tiene_dos_puntos)
            _rechazar(FUERA, quien + " tiene ':' en " + _citar(parte) +
                                 ", que Windows lee como una unidad o un flujo de datos");
    for (const auto parte : escritas) {
        const auto defecto = nombres_windows::defecto_de_componente(parte);
        if (defecto == Defecto::dispositivo)
            _rechazar(NOMBRES,
                      quien + " usa " + _citar(parte) + ", un nombre de dispositivo de Windows");
        if (defecto == Defecto::final_que_se_pierde)
            _rechazar(NOMBRES, quien + " tiene " + _citar(parte) +
                                   ", que acaba en punto o en espacio: Windows se lo quita");
        if (defecto == Defecto::caracter_prohibido)
            _rechazar(
                NOMBRES,
                quien + " tiene en " + _citar(parte) +
                    " un carácter que Windows no admite en nombres (< > \" | ? * o de control)");
    }
}

// The components of a path kept as one text, joined by NUL, which no entry name holds.
class Componentes final
{
public:
    explicit Componentes(const std::string &texto)
        : texto_(texto)
    {}
    // The next component, or nothing at the end.
    std::optional<std::string_view> siguiente()
    {
        if (inicio_ > texto_.size())
            return std::nullopt;
        const std::size_t fin = std::min(texto_.find('\0', inicio_), texto_.size());
        const std::string_view parte = std::string_view(texto_).substr(inicio_, fin - inicio_);
        inicio_ = fin + 1;
        return parte;
    }

private:
    const std::string &texto_;
    std::size_t inicio_ = 0;
};

// Two entries that Windows takes for one file or folder: the later one would replace the
// earlier one, or land in a folder of another spelling. Each entry's path is kept twice, as
// spelled and without regard to case, its components joined by NUL so that sorting by the
// second puts every entry beside those that share its folders. Comparing each entry with the
// one before it is then enough, and memory grows with the names' length only, however deep
// they are.
void _comprobar_coincidencias(const std::vector<EntradaZip> &entradas)
{
    struct Ruta
    {
        std::string clave;
        std::string escrito;
        std::size_t componentes;
        const EntradaZip *entrada;
    };
    std::vector<Ruta> rutas;
    for (const auto &e : entradas) {
        const auto partes = *_componentes(e.nombre);
        if (partes.empty())
            continue;
        Ruta r{{}, {}, partes.size(), &e};
        for (std::size_t i = 0; i < partes.size(); ++i) {
            if (i > 0) {
                r.clave += '\0';
                r.escrito += '\0';
            }
            r.clave += nombres_windows::clave_sin_mayusculas(partes[i]);
            r.escrito += partes[i];
        }
        rutas.push_back(std::move(r));
    }
    std::stable_sort(rutas.begin(), rutas.end(),
                     [](const Ruta &a, const Ruta &b) { return a.clave < b.clave; });
    for (std::size_t k = 1; k < rutas.size(); ++k) {
        const Ruta &a = rutas[k - 1];
        const Ruta &b = rutas[k];
        const bool a_antes = a.entrada->indice < b.entrada->indice;
        const std::string ambas = "las entradas " + _citar((a_antes ? a : b).entrada->nombre) +
                                  " y " + _citar((a_antes ? b : a).entrada->nombre);
        // The components both paths share without regard to case, and the first of them
        // spelled otherwise.
        Componentes clave_a(a.clave), clave_b(b.clave), escrito_a(a.escrito), escrito_b(b.escrito);
        std::size_t comunes = 0;
        std::optional<std::size_t> distinta;
        std::string_view ultima_a, ultima_b, distinta_a, distinta_b;
        for (;;) {
            const auto ca = clave_a.siguiente();
            const auto cb = clave_b.siguiente();
            if (!ca || !cb || *ca != *cb)
                break;
            ultima_a = *escrito_a.siguiente();
            ultima_b = *escrito_b.siguiente();
            if (!distinta && ultima_a != ultima_b) {
                distinta = comunes;
                distinta_a = ultima_a;
                distinta_b = ultima_b;
            }
            ++comunes;
        }
        const bool misma = comunes == a.componentes && comunes == b.componentes;
        const bool carpetas = a.entrada->es_carpeta && b.entrada->es_carpeta;
        if (distinta && (!misma || *distinta + 1 < comunes || carpetas))
            _rechazar(NOMBRES, ambas + " nombran la misma carpeta, " + _citar(distinta_a) + " y " +
                                   _citar(distinta_b) + ", que en Windows es una");
        if (misma && a.entrada->es_carpeta != b.entrada->es_carpeta)
            _rechazar(NOMBRES, ambas + " hacen de " + _citar(ultima_a) +
                                   " un archivo y una carpeta a la vez");
        if (misma && !carpetas && !distinta)
            _rechazar(NOMBRES,
                      "la entrada " + _citar((a_antes ? b : a).entrada->nombre) + " está repetida");
        if (misma && !carpetas)
            _rechazar(NOMBRES,
                      ambas + " son el mismo archivo en Windows, que no distingue mayúsculas");
        // A file whose path is a folder of the next entry.
        if (!misma && comunes == a.componentes && !a.entrada->es_carpeta)
            _rechazar(NOMBRES, ambas + " hacen de " + _citar(ultima_a) +
                                   " un archivo y una carpeta a la vez");
    }
}

// Whether `ruta`, joined to the folder `carpeta` (a full path without links), stays inside it:
// the components above have already been checked, this is what the file system is given.
bool _dentro_de(const fs::path &carpeta, const fs::path &relativa)
{
    if (relativa.has_root_name() || relativa.has_root_directory())
        return false;
    const fs::path unida = (carpeta / relativa).lexically_normal();
    return std::mismatch(carpeta.begin(), carpeta.end(), unida.begin(), unida.end()).first ==
           carpeta.end();
}

} // namespace

ArchivoZip::ArchivoZip(const fs::path &ruta)
{
    int codigo = 0;
    // Without ZIP_CHECKCONS: it refuses legal archives that real tools write (bsdtar, which is
    // Windows' own tar.exe; Info-ZIP into a pipe; `zip -fz`), whose local headers differ from
    // the central directory in flags, versions or zip64 fields. The engine reads the central
    // directory only; the local header gives no more than where the data begins, and the data
    // is held to the central directory's size and CRC entry by entry.
    zip_ = zip_open(plataforma::texto_de_ruta(ruta).c_str(), ZIP_RDONLY, &codigo);
    if (zip_ == nullptr) {
        // Taken at once: the error of a failed open of the file is in errno.
        zip_error_t error;
        zip_error_init_with_code(&error, codigo);
        try {
            _fallo_de_zip(&error, nullptr);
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
                _fallo_de_zip(zip_get_error(zip_), nullptr);
            EntradaZip e;
            e.indice = static_cast<zip_uint64_t>(i);
            e.nombre = (st.valid & ZIP_STAT_NAME) ? st.name : "";
            e.tamano = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
            e.es_carpeta = !e.nombre.empty() && (e.nombre.back() == '/' || e.nombre.back() == '\\');
            e.metodo = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_STORE;
            e.cifrada =
                (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
            zip_uint8_t sistema = 0;
            zip_uint32_t atributos = 0;
            if (zip_file_get_external_attributes(zip_, e.indice, 0, &sistema, &atributos) == 0 &&
                sistema == ZIP_OPSYS_UNIX) {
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
    const auto partes = _componentes(nombre);
    if (!partes)
        return std::nullopt;
    fs::path ruta;
    for (const auto parte : *partes) {
        if (parte.find(':') != std::string_view::npos)
            return std::nullopt;
        ruta /= plataforma::ruta_de_texto(parte);
    }
    return ruta;
}

void comprobar_entradas(const ArchivoZip &archivo)
{
    std::uint64_t total = 0;
    double declarado = 0;
    for (const auto &e : archivo.entradas())
        declarado += static_cast<double>(e.tamano);
    for (const auto &e : archivo.entradas()) {
        total += e.tamano;
        // Declared sizes are 64-bit: a sum that wraps around is too large as well.
        if (total > TAMANO_MAX_EXTRAIDO || total < e.tamano)
            _rechazar(GRANDE, "sus entradas declaran " + _gib(declarado) +
                                  " descomprimidas y el máximo es 3 GiB");
    }
    comprobar_nombres(archivo.entradas());
    for (const auto &e : archivo.entradas()) {
        if (e.es_carpeta)
            continue;
        if (e.cifrada)
            _rechazar(DANADO, "la entrada " + _citar(e.nombre) +
                                  " está cifrada; el launcher no lee entradas cifradas");
        if (!_metodo_que_se_lee(e.metodo))
            _rechazar(DANADO, "la entrada " + _citar(e.nombre) + " usa el método " +
                                  _nombre_de_metodo(e.metodo) +
                                  ", que el launcher no lee; comprima con Deflate");
    }
}

void comprobar_nombres(const std::vector<EntradaZip> &entradas)
{
    for (const auto &e : entradas)
        _comprobar_nombre(e);
    _comprobar_coincidencias(entradas);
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

void leer_entradas(const ArchivoZip &archivo)
{
    std::vector<char> pieza(PIEZA_DE_ENTRADA);
    for (const auto &e : archivo.entradas())
        if (!e.es_carpeta)
            _leer_entrada(archivo, e, pieza, [](std::string_view) {});
}

void rechazar_con_causa(const char *mensaje, const std::string &causa)
{
    _rechazar(mensaje, causa);
}

std::string citar(std::string_view nombre)
{
    return _citar(nombre);
}

void leer_entrada(const ArchivoZip &archivo, const EntradaZip &e,
                  const std::function<void(std::string_view)> &salida)
{
    std::vector<char> pieza(PIEZA_DE_ENTRADA);
    _leer_entrada(archivo, e, pieza, salida);
}

bool leer_de_la_cima(const ArchivoZip &archivo, std::string_view nombre,
                     const std::function<void(std::string_view)> &destino)
{
    for (const auto &e : archivo.entradas()) {
        if (e.es_carpeta || e.es_enlace)
            continue;
        const auto ruta = ruta_relativa_dentro(e.nombre);
        if (!ruta || *ruta != plataforma::ruta_de_texto(nombre))
            continue;
        std::vector<char> pieza(PIEZA_DE_ENTRADA);
        _leer_entrada(archivo, e, pieza, destino);
        return true;
    }
    return false;
}

std::optional<std::string> causa_del_rechazo(const std::exception &rechazo)
{
    try {
        std::rethrow_if_nested(rechazo);
    } catch (const std::exception &causa) {
        return std::string(causa.what());
    }
    return std::nullopt;
}

std::unique_ptr<archivos::TemporalPropio> carpeta_de_instalacion(const fs::path &destino)
{
    // A name of this installation's own, made here: nothing that already has it (a link left
    // there included) is ever written through, and no other installation removes it. A window
    // that closes while it is being written removes it as the process ends.
    plataforma::crear_carpetas(destino.parent_path());
    auto carpeta = std::make_unique<archivos::TemporalPropio>(
        fs::canonical(destino.parent_path()), "." + plataforma::texto_de_ruta(destino.filename()),
        ".instalando", true);
    if (!plataforma::crear_carpeta(carpeta->ruta()))
        throw fs::filesystem_error("crear carpeta", carpeta->ruta(),
                                   std::make_error_code(std::errc::file_exists));
    return carpeta;
}

void hacer_ejecutable(const fs::path &archivo)
{
    const fs::perms permisos = fs::status(archivo).permissions();
    fs::perms ejecucion = fs::perms::owner_exec;
    if ((permisos & fs::perms::group_read) != fs::perms::none)
        ejecucion |= fs::perms::group_exec;
    if ((permisos & fs::perms::others_read) != fs::perms::none)
        ejecucion |= fs::perms::others_exec;
    fs::permissions(archivo, ejecucion, fs::perm_options::add);
}

void extraer_paquete(const fs::path &archivo, const fs::path &destino, std::string_view ejecutable,
                     const OperacionesRenombrar &operaciones_renombrar,
                     const std::function<void(const fs::path &extraida)> &comprobar)
{
    const auto carpeta_temporal = carpeta_de_instalacion(destino);
    const fs::path &temporal = carpeta_temporal->ruta();

    const ArchivoZip zip(archivo);
    comprobar_entradas(zip);
    std::vector<char> pieza(PIEZA_DE_ENTRADA);
    for (const auto &e : zip.entradas()) {
        const fs::path relativa = *ruta_relativa_dentro(e.nombre);
        if (relativa.empty())
            continue;
        if (!_dentro_de(temporal, relativa))
            _rechazar(FUERA, "la entrada " + _citar(e.nombre) +
                                 " no queda dentro de la carpeta del paquete");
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
        archivos::Escritura salida(ruta);
        _leer_entrada(zip, e, pieza, [&](std::string_view bytes) { salida.escribir(bytes); });
        salida.cerrar();
        // Nobody but the user may change what the launcher starts: group and others never get
        // the right to write.
        if (e.modo_unix && !e.es_enlace)
            fs::permissions(ruta, fs::perms(*e.modo_unix & 0755) | fs::perms::owner_read |
                                      fs::perms::owner_write);
    }
    // The entry itself, not the file system: on Windows VARUVAVODUV.EXE would be found as well,
    // and a package is judged the same everywhere.
    const fs::path programa = temporal / plataforma::ruta_de_texto(ejecutable);
    if (!tiene_ejecutable_en_la_cima(zip, ejecutable) || !fs::is_regular_file(programa))
        throw ErrorActualizacion("El paquete no contiene " + std::string(ejecutable));
    // Whatever the archiver recorded, the program at the top must be runnable by whoever may
    // read it.
    hacer_ejecutable(programa);
    if (comprobar)
        comprobar(temporal);
    poner_carpeta_en_su_sitio(temporal, destino, operaciones_renombrar);
}

} // namespace telv
