// The installation of a package: streamed download with size and digest checks, extraction
// under size and path limits into a hidden temporary folder, and the swap into place. Until the
// swap nothing but the download file and the temporary folder changes, so an installation that
// fails or is cancelled leaves every installed version as it was.

#include "launcher/actualizador.h"

#include "core/archivos.h"
#include "launcher/paquete_zip.h"
#include "launcher/servidor.h"
#include "launcher/sha256.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <memory>
#include <vector>

namespace telv {

namespace fs = std::filesystem;

namespace {

const char *const DANADO = "El paquete descargado está dañado";
const char *const CONEXION_PERDIDA = "Se perdió la conexión con el servidor de actualizaciones";

// Package names hold only characters that need no escaping; anything else is escaped all the
// same, so that a name can never reach into another part of the URL.
std::string en_porcentaje(std::string_view nombre)
{
    std::string r;
    for (const unsigned char c : nombre) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'
            || c == '_' || c == '-' || c == '~') {
            r += static_cast<char>(c);
        } else {
            constexpr char hex[] = "0123456789ABCDEF";
            r += '%';
            r += hex[c >> 4];
            r += hex[c & 0xF];
        }
    }
    return r;
}

// A file written block by block straight to the system (no buffer of its own in between);
// every failure carries the system's error code.
class Escritura final
{
public:
    explicit Escritura(const fs::path &ruta)
        : ruta_(ruta)
    {
        salida_.rdbuf()->pubsetbuf(nullptr, 0);
        errno = 0;
        salida_.open(ruta, std::ios::binary | std::ios::trunc);
        comprobar("abrir");
    }

    void escribir(const char *datos, std::size_t n)
    {
        errno = 0;
        salida_.write(datos, static_cast<std::streamsize>(n));
        comprobar("escribir");
    }

    void cerrar()
    {
        errno = 0;
        salida_.close();
        comprobar("cerrar");
    }

private:
    void comprobar(const char *que)
    {
        if (!salida_)
            throw fs::filesystem_error(que, ruta_, std::error_code(errno != 0 ? errno : EIO, std::generic_category()));
    }

    fs::path ruta_;
    std::ofstream salida_;
};

// Removes a file or folder, as far as it can, when the scope ends in whatever way.
class BorrarAlSalir final
{
public:
    explicit BorrarAlSalir(fs::path ruta)
        : ruta_(std::move(ruta))
    {}
    ~BorrarAlSalir() { archivos::borrar_lo_posible(ruta_); }
    BorrarAlSalir(const BorrarAlSalir &) = delete;
    BorrarAlSalir &operator=(const BorrarAlSalir &) = delete;

private:
    fs::path ruta_;
};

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

    zip_int64_t leer(std::vector<char> &bloque)
    {
        const zip_int64_t n = zip_fread(f_, bloque.data(), bloque.size());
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
                     std::vector<char> &bloque)
{
    EntradaAbierta entrada(zip, e.indice);
    Escritura salida(destino);
    std::uint64_t escritos = 0;
    while (const zip_int64_t n = entrada.leer(bloque)) {
        // The reader does not stop at the declared size: an entry whose data is longer than it
        // says is caught here, before the excess is written.
        if (escritos + static_cast<std::uint64_t>(n) > e.tamano)
            throw ErrorActualizacion(DANADO);
        salida.escribir(bloque.data(), static_cast<std::size_t>(n));
        escritos += static_cast<std::uint64_t>(n);
    }
    salida.cerrar();
    if (!entrada.cerrar() || escritos != e.tamano)
        throw ErrorActualizacion(DANADO);
}

} // namespace

void Actualizador::usar_operaciones_renombrar(OperacionesRenombrar operaciones)
{
    renombrar_ = std::move(operaciones);
}

void Actualizador::instalar(const Manifiesto &m, const ProgresoCb &al_progresar, const Cancelado &cancelado)
{
    _bajar_y_extraer(m.escaner(), dir_versiones() / plataforma::ruta_de_texto(m.version), EJECUTABLE,
                     al_progresar, cancelado);
    {
        const std::lock_guard bloqueo(cerrojo_);
        EstadoLocal e = leer_estado_con_cerrojo();
        if (e.actual != m.version) {
            e.anterior = e.actual;
            e.actual = m.version;
        }
        e.fallidas.erase(std::remove(e.fallidas.begin(), e.fallidas.end(), m.version), e.fallidas.end());
        guardar_estado_con_cerrojo(e);
    }
    limpiar();
}

fs::path Actualizador::instalar_launcher(const Paquete &p, const fs::path &dir_launcher,
                                         const ProgresoCb &al_progresar, const Cancelado &cancelado)
{
    const fs::path destino = archivos::hermana(dir_launcher, SUFIJO_NUEVO);
    _bajar_y_extraer(p, destino, EJECUTABLE_LAUNCHER, al_progresar, cancelado);
    return destino;
}

void Actualizador::_bajar_y_extraer(const Paquete &p, const fs::path &destino, std::string_view ejecutable,
                                    const ProgresoCb &al_progresar, const Cancelado &cancelado)
{
    fs::create_directories(dir_descargas());
    const fs::path parcial = dir_descargas() / plataforma::ruta_de_texto(p.archivo + ".parcial");
    const BorrarAlSalir borrar_parcial(parcial);
    try {
        _descargar(p, parcial, al_progresar, cancelado);
        _extraer(parcial, destino, ejecutable);
    } catch (const ErrorDeLectura &e) {
        // The network, not the disk: a read that failed or waited too long while the package
        // streamed.
        std::throw_with_nested(ErrorActualizacion(std::string(CONEXION_PERDIDA) + " (" + e.what() + ")"));
    } catch (const std::system_error &e) {
        // A full disk, access denied, a file in use, the rename's last refusal.
        std::throw_with_nested(ErrorActualizacion("No se pudo guardar la actualización en el disco ("
                                                  + plataforma::describir_error(e.code()) + ")"));
    }
}

void Actualizador::_descargar(const Paquete &p, const fs::path &archivo, const ProgresoCb &al_progresar,
                              const Cancelado &cancelado)
{
    Sha256 huella;
    std::int64_t cuenta = 0;
    const auto respuesta = _abrir(_url_base() + en_porcentaje(p.archivo));
    Escritura salida(archivo);
    std::vector<char> bloque(BLOQUE);
    for (;;) {
        if (cancelado && cancelado())
            throw ErrorActualizacion("Descarga cancelada");
        const std::size_t n = respuesta->leer(bloque.data(), bloque.size());
        if (n == 0)
            break;
        cuenta += static_cast<std::int64_t>(n);
        // Checked before the block is hashed or written: the file never holds more than the
        // manifest announced.
        if (cuenta > p.tamano)
            throw ErrorActualizacion("El paquete descargado es más grande de lo anunciado");
        huella.anadir(bloque.data(), n);
        salida.escribir(bloque.data(), n);
        if (al_progresar)
            al_progresar(static_cast<std::int32_t>(cuenta), static_cast<std::int32_t>(p.tamano));
    }
    salida.cerrar();
    if (cuenta != p.tamano || huella.hex() != p.sha256)
        throw ErrorActualizacion("El paquete descargado no coincide con el publicado: se descarta");
}

void Actualizador::_extraer(const fs::path &archivo, const fs::path &destino, std::string_view ejecutable)
{
    fs::path oculta = ".";
    oculta += destino.filename();
    oculta += ".instalando";
    const fs::path pedida = destino.parent_path() / oculta;
    archivos::borrar_lo_posible(pedida);
    fs::create_directories(pedida);
    const fs::path temporal = fs::canonical(pedida);
    const BorrarAlSalir borrar_temporal(temporal);

    const ArchivoZip zip(archivo);
    comprobar_entradas(zip);
    std::vector<char> bloque(BLOQUE);
    for (const auto &e : zip.entradas()) {
        const fs::path relativa = *ruta_relativa_dentro(e.nombre);
        if (relativa.empty())
            continue;
        const fs::path ruta = temporal / relativa;
        if (e.es_carpeta) {
            fs::create_directories(ruta);
            continue;
        }
        // A symbolic link becomes a plain file that holds its target, as on Windows: no link is
        // ever made, so no later entry can be written through one.
        fs::create_directories(ruta.parent_path());
        extraer_entrada(zip, e, ruta, bloque);
        if (e.modo_unix && !e.es_enlace)
            fs::permissions(ruta, fs::perms(*e.modo_unix & 0777) | fs::perms::owner_read | fs::perms::owner_write);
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
    _renombrar_con_reintentos(temporal, destino, renombrar_);
}

} // namespace telv
