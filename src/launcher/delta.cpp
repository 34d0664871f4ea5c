/*
 * Builds a new version's folder from an installed earlier version and a delta file, and writes the
 * head of such a file. A delta is a fixed header, a zstd-compressed JSON index and then the
 * pieces, one zstd frame each, in the index's order and without gaps. LecturaDelta checks the
 * header, the index and the total length of the pieces; instalar_delta matches the index with the
 * manifest's digest and the installed files; construir_desde_delta then reads the pieces front to
 * back. Each file written must have the size and SHA-256 that the index gives, or an exception
 * ends the work.
 */
#include "launcher/delta.h"

#include "core/archivos.h"
#include "core/plataforma.h"
#include "launcher/cancelacion.h"
#include "launcher/json_estricto.h"
#include "launcher/paquete_zip.h"
#include "launcher/sha256.h"

#include <nlohmann/json.hpp>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>

namespace telv {

namespace fs = std::filesystem;

namespace {

using json = nlohmann::ordered_json;

// The fixed messages for a delta that is malformed, one meant for other versions, and one whose
// result does not match its index; the detail goes along as the cause.
const char *const DANADO = "El delta descargado está dañado";
const char *const NO_CORRESPONDE = "El delta no corresponde a esta actualización";
const char *const NO_REPRODUCE = "El delta no reproduce la versión publicada";

// What is read or written at a time: memory stays bounded whatever a file holds.
constexpr std::size_t TROZO = 262144;

[[noreturn]] void danado(const std::string &causa)
{
    rechazar_con_causa(DANADO, causa);
}

// For a fault of the installed version and not of the delta: a file missing, added, changed or
// reached through a link.
[[noreturn]] void no_coincide(std::string_view version, const std::string &causa)
{
    const std::string mensaje =
        "La versión " + std::string(version) + " instalada no coincide con la publicada";
    rechazar_con_causa(mensaje.c_str(), causa);
}

// ---- Files read in pieces --------------------------------------------------------------------

class Lector final
{
public:
    explicit Lector(const fs::path &ruta)
        : ruta_(ruta)
    {
        // Cleared first, so that fallo does not report an error left over from an earlier call.
        errno = 0;
        f_.open(ruta, std::ios::binary);
        if (!f_)
            fallo("abrir");
    }

    // Up to `n` bytes; fewer only at the end of the file.
    std::size_t leer(char *destino, std::size_t n)
    {
        errno = 0;
        // A short read at the end sets failbit as well as eofbit, so only badbit counts as an
        // error; callers that need exactly `n` bytes compare the count themselves.
        f_.read(destino, static_cast<std::streamsize>(n));
        if (f_.bad())
            fallo("leer");
        return static_cast<std::size_t>(f_.gcount());
    }

    void ir_a(std::uint64_t posicion)
    {
        f_.seekg(static_cast<std::streamoff>(posicion));
        if (!f_)
            fallo("buscar");
    }

private:
    // The streams keep no error of their own: the system's, when it left one.
    [[noreturn]] void fallo(const char *que)
    {
        // EIO stands in when the stream failed without leaving an errno, so the exception never
        // carries a code that means success.
        const int codigo = errno != 0 ? errno : EIO;
        throw fs::filesystem_error(que, ruta_, std::error_code(codigo, std::generic_category()));
    }

    fs::path ruta_;
    std::ifstream f_;
};

// Lowest byte first, whatever the machine's own order: 2C 01 and six zero bytes give 300. The
// caller must pass at least eight bytes, since b[i] is not range-checked. The cast to unsigned
// char keeps a byte such as F0 from being sign-extended over the higher ones.
std::uint64_t leer_u64(std::string_view b)
{
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i)
        v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[i])) << (8 * i);
    return v;
}

std::uint32_t leer_u32(std::string_view b)
{
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << (8 * i);
    return v;
}

// The inverse of leer_u64: 300 is appended as 2C 01 and six zero bytes.
void poner_u64(std::string &b, std::uint64_t v)
{
    for (std::size_t i = 0; i < 8; ++i)
        b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void poner_u32(std::string &b, std::uint32_t v)
{
    for (std::size_t i = 0; i < 4; ++i)
        b += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// ---- Paths -------------------------------------------------------------------------------------

// The one form a path of the index may have: components joined by "/", none of them empty, "."
// or "..", no "\" or ":" anywhere. What Windows makes of each component is comprobar_nombres's.
bool ruta_canonica(std::string_view ruta)
{
    if (ruta.empty() || ruta.find_first_of("\\:") != std::string_view::npos)
        return false;
    // The test is <= and not <, so that a trailing "/" still gives one last, empty component: for
    // "a/" the second turn starts at 2, equal to the size, finds "" and refuses the path. A
    // leading "/" and a double one fail on their empty component too.
    for (std::size_t inicio = 0; inicio <= ruta.size();) {
        const std::size_t fin = std::min(ruta.find('/', inicio), ruta.size());
        const std::string_view parte = ruta.substr(inicio, fin - inicio);
        if (parte.empty() || parte == "." || parte == "..")
            return false;
        inicio = fin + 1;
    }
    return true;
}

// Only for text that ruta_canonica has accepted, as indice_de makes sure for the paths it keeps:
// the result is dereferenced without a check.
fs::path ruta_de(std::string_view canonica)
{
    return *ruta_relativa_dentro(canonica);
}

// The path of `ruta` below `carpeta` in the index's form.
std::string ruta_en_indice(const fs::path &carpeta, const fs::path &ruta)
{
    // lexically_relative works on the text alone and follows no link. Joining with "/" on every
    // platform lets the result be compared with the index's paths as plain strings.
    std::string texto;
    for (const auto &parte : ruta.lexically_relative(carpeta)) {
        if (!texto.empty())
            texto += '/';
        texto += plataforma::texto_de_ruta(parte);
    }
    return texto;
}

// The earlier version's file `base`, checked on the way: no folder from the version's own down
// to it is a link or junction, so nothing outside the version folder is ever read.
fs::path referencia(const fs::path &origen, std::string_view base, std::string_view version)
{
    fs::path ruta = origen;
    if (plataforma::es_enlace(ruta))
        no_coincide(version, "su carpeta es un enlace");
    for (const auto &parte : ruta_de(base)) {
        ruta /= parte;
        if (plataforma::es_enlace(ruta))
            no_coincide(version, citar(base) + " pasa por un enlace");
    }
    return ruta;
}

// ---- The index -------------------------------------------------------------------------------

const json &miembro(const json &objeto, const char *nombre, const std::string &quien)
{
    const auto it = objeto.find(nombre);
    if (it == objeto.end())
        danado(quien + " no tiene \"" + nombre + "\"");
    return *it;
}

// Limits the names only: an unknown member is refused instead of ignored, while a missing one is
// found by miembro when it is asked for.
void solo_miembros(const json &objeto, std::initializer_list<std::string_view> nombres,
                   const std::string &quien)
{
    if (!objeto.is_object())
        danado(quien + " no es un objeto");
    for (const auto &[clave, valor] : objeto.items())
        if (std::find(nombres.begin(), nombres.end(), clave) == nombres.end())
            danado(quien + " tiene \"" + clave + "\", que este launcher no conoce");
}

// The reference points into `valor`, so it lasts no longer than the parsed document.
const std::string &texto(const json &valor, const std::string &quien)
{
    if (!valor.is_string())
        danado(quien + " no es un texto");
    return valor.get_ref<const std::string &>();
}

// Zero passes. The JSON library marks as unsigned only numbers without sign, fraction or exponent
// that fit in 64 bits, so -1 and 1.0 are refused before the range is looked at.
std::uint64_t entero(const json &valor, std::uint64_t maximo, const std::string &quien)
{
    if (!valor.is_number_unsigned())
        danado(quien + " no es un número entero positivo");
    const auto v = valor.get<std::uint64_t>();
    if (v > maximo)
        danado(quien + " es " + std::to_string(v) + " y el máximo es " + std::to_string(maximo));
    return v;
}

const json &lista(const json &valor, const std::string &quien)
{
    if (!valor.is_array())
        danado(quien + " no es una lista");
    if (valor.size() > ENTRADAS_MAX_DELTA)
        danado(quien + " tiene " + std::to_string(valor.size()) + " elementos y el máximo es " +
               std::to_string(ENTRADAS_MAX_DELTA));
    return valor;
}

std::string ruta_leida(const json &objeto, const std::string &quien)
{
    const std::string &ruta = texto(miembro(objeto, "ruta", quien), quien + ": \"ruta\"");
    if (!ruta_canonica(ruta))
        danado(quien + ": la ruta " + citar(ruta) +
               " no es relativa o no tiene la forma de una ruta del índice");
    return ruta;
}

// Digests are compared as text further on, so a single spelling is accepted: the same digest in
// upper case would match nothing.
std::string huella_leida(const json &objeto, const std::string &quien)
{
    const std::string &h = texto(miembro(objeto, "sha256", quien), quien + ": \"sha256\"");
    if (h.size() != 64 || h.find_first_not_of("0123456789abcdef") != std::string::npos)
        danado(quien + ": \"sha256\" no es una huella SHA-256 en minúsculas");
    return h;
}

// A sum of declared sizes that stays within `maximo`, wrapping included.
void sumar(std::uint64_t &total, std::uint64_t mas, std::uint64_t maximo, const std::string &que)
{
    // Subtracting from the maximum instead of adding first keeps the sum from wrapping, and `mas >
    // maximo` goes first so that the subtraction cannot wrap either. With a maximum of 100 and a
    // total of 70, 30 more is accepted and 31 is refused.
    if (mas > maximo || total > maximo - mas)
        danado(que + " suman más de " + std::to_string(maximo) + " bytes");
    total += mas;
}

// Turns the parsed JSON into an IndiceDelta or throws. The order matters: "origen" is read before
// "archivos", whose entries are looked up in it, and the names are checked last, when both lists
// are complete.
IndiceDelta indice_de(const json &raiz)
{
    solo_miembros(raiz, {"desde", "hacia", "origen", "carpetas", "archivos"}, "el índice");
    IndiceDelta ind;
    ind.desde = texto(miembro(raiz, "desde", "el índice"), "\"desde\"");
    ind.hacia = texto(miembro(raiz, "hacia", "el índice"), "\"hacia\"");

    std::uint64_t total = 0;
    for (const json &o : lista(miembro(raiz, "origen", "el índice"), "\"origen\"")) {
        const std::string quien = "un archivo de \"origen\"";
        solo_miembros(o, {"ruta", "tamano", "sha256"}, quien);
        ArchivoDeOrigen a;
        a.ruta = ruta_leida(o, quien);
        a.tamano = entero(miembro(o, "tamano", quien), TAMANO_MAX_EXTRAIDO, citar(a.ruta));
        a.sha256 = huella_leida(o, citar(a.ruta));
        sumar(total, a.tamano, TAMANO_MAX_EXTRAIDO, "los archivos de \"origen\"");
        // Sorted, which also makes every path appear once.
        if (!ind.origen.empty() && !(ind.origen.back().ruta < a.ruta))
            danado("\"origen\" no está ordenado por ruta o repite " + citar(a.ruta));
        ind.origen.push_back(std::move(a));
    }

    for (const json &c : lista(miembro(raiz, "carpetas", "el índice"), "\"carpetas\"")) {
        const std::string &ruta = texto(c, "una carpeta");
        if (!ruta_canonica(ruta))
            danado("la carpeta " + citar(ruta) + " no tiene la forma de una ruta del índice");
        ind.carpetas.push_back(ruta);
    }

    // Keys and pointers refer into ind.origen, which must not grow or be reordered while this map
    // is in use.
    std::map<std::string_view, const ArchivoDeOrigen *> origen;
    for (const auto &a : ind.origen)
        origen.emplace(a.ruta, &a);
    // Starts again from zero: the earlier version and the new one each have the whole size limit
    // to themselves.
    total = 0;
    for (const json &o : lista(miembro(raiz, "archivos", "el índice"), "\"archivos\"")) {
        const std::string quien = "un archivo de \"archivos\"";
        // Only the type is tested here, because the members allowed depend on "de": each branch
        // below calls solo_miembros with its own list, so an "igual" with pieces or a "nuevo" with
        // a base is refused.
        if (!o.is_object())
            danado(quien + " no es un objeto");
        ArchivoDelta f;
        f.ruta = ruta_leida(o, quien);
        const std::string nombre = citar(f.ruta);
        const std::string &de = texto(miembro(o, "de", nombre), nombre + ": \"de\"");
        if (de == "igual") {
            f.de = Procedencia::igual;
            solo_miembros(o, {"ruta", "tamano", "sha256", "ejecutable", "de", "base"}, nombre);
        } else if (de == "parche") {
            f.de = Procedencia::parche;
            solo_miembros(o, {"ruta", "tamano", "sha256", "ejecutable", "de", "base", "piezas"},
                          nombre);
        } else if (de == "nuevo") {
            f.de = Procedencia::nuevo;
            solo_miembros(o, {"ruta", "tamano", "sha256", "ejecutable", "de", "piezas"}, nombre);
        } else {
            danado(nombre + " viene de " + citar(de) + ", que este launcher no conoce");
        }
        f.tamano = entero(miembro(o, "tamano", nombre), TAMANO_MAX_EXTRAIDO, nombre);
        sumar(total, f.tamano, TAMANO_MAX_EXTRAIDO, "los archivos de \"archivos\"");
        f.sha256 = huella_leida(o, nombre);
        const json &ejecutable = miembro(o, "ejecutable", nombre);
        if (!ejecutable.is_boolean())
            danado(nombre + ": \"ejecutable\" no es true ni false");
        f.ejecutable = ejecutable.get<bool>();
        if (f.de != Procedencia::nuevo) {
            f.base = texto(miembro(o, "base", nombre), nombre + ": \"base\"");
            const auto base = origen.find(f.base);
            // A reference is always one of the listed files of the earlier version: a path
            // that climbs out of its folder, or names anything else, is no file of that list.
            if (base == origen.end())
                danado(nombre + " parte de " + citar(f.base) + ", que no está en \"origen\"");
            // With equal size and digest required here, a copy that later fails its digest can
            // only mean that the installed file has changed, and construir_desde_delta reports it
            // that way.
            if (f.de == Procedencia::igual &&
                (base->second->tamano != f.tamano || base->second->sha256 != f.sha256))
                danado(nombre + " es igual a " + citar(f.base) + " pero no tiene su huella");
            // leer_referencia holds the base of a patch in memory whole, hence a limit of its own;
            // a plain copy is read in blocks and does not need it.
            if (f.de == Procedencia::parche && base->second->tamano > TAMANO_MAX_REFERENCIA)
                danado(nombre + " se parchea desde " + citar(f.base) + ", de " +
                       std::to_string(base->second->tamano) + " bytes, y el máximo es " +
                       std::to_string(TAMANO_MAX_REFERENCIA));
        }
        if (f.de != Procedencia::igual) {
            const json &piezas = miembro(o, "piezas", nombre);
            // The number of pieces follows from the size alone, so a list that is too short or too
            // long is caught here. An empty file has an empty list.
            if (!piezas.is_array() || piezas.size() != piezas_de(f.tamano))
                danado(nombre + " debe tener " + std::to_string(piezas_de(f.tamano)) +
                       " piezas en \"piezas\"");
            for (const json &p : piezas)
                f.piezas.push_back(
                    entero(p, ZSTD_compressBound(PIEZA_DELTA), nombre + ": una pieza"));
            // Even a frame that holds no data has a header, so a stored length of 0 cannot be a
            // piece.
            if (std::find(f.piezas.begin(), f.piezas.end(), 0) != f.piezas.end())
                danado(nombre + " tiene una pieza vacía");
        }
        ind.archivos.push_back(std::move(f));
    }

    // The new version's names, and the earlier version's that are read, as Windows reads them:
    // a reference named CON or "x." would be another file there.
    const auto entrada = [](std::vector<EntradaZip> &entradas, std::string nombre, bool carpeta) {
        // comprobar_nombres works on zip entries, so the paths are put into that form; folders get
        // a closing "/" and the es_carpeta mark.
        EntradaZip e;
        e.indice = entradas.size();
        e.nombre = std::move(nombre);
        e.es_carpeta = carpeta;
        entradas.push_back(std::move(e));
    };
    std::vector<EntradaZip> nuevas;
    for (const auto &c : ind.carpetas)
        entrada(nuevas, c + "/", true);
    for (const auto &f : ind.archivos)
        entrada(nuevas, f.ruta, false);
    comprobar_nombres(nuevas);
    // In a list of their own, because a file that stays from one version to the next has the same
    // path in both.
    std::vector<EntradaZip> leidas;
    for (const auto &a : ind.origen)
        entrada(leidas, a.ruta, false);
    comprobar_nombres(leidas);
    return ind;
}

// ---- Frames ----------------------------------------------------------------------------------

class Descompresor final
{
public:
    Descompresor()
        : ctx_(ZSTD_createDCtx())
    {
        if (ctx_ == nullptr)
            throw std::bad_alloc();
    }
    ~Descompresor() { ZSTD_freeDCtx(ctx_); }
    // The context is owned through a raw pointer, and a copy would free it a second time.
    Descompresor(const Descompresor &) = delete;
    Descompresor &operator=(const Descompresor &) = delete;

    // One frame of `almacenado` bytes from `entrada`, which must give exactly `esperado` bytes
    // after the prefix `prefijo` (empty for new bytes) and nothing after them.
    void pieza(Lector &entrada, std::uint64_t almacenado, std::uint64_t esperado,
               std::string_view prefijo, const std::function<void(std::string_view)> &salida,
               const std::string &quien)
    {
        // One context serves all the pieces, so the window limit and prefix of the piece before
        // are dropped here. Both have to be set after this call, which would wipe them.
        ZSTD_DCtx_reset(ctx_, ZSTD_reset_session_and_parameters);
        // No frame needs a larger window than its prefix and its output: one that asks for
        // more is refused before anything is allocated for it. What bounds the decoder's buffer
        // is the content size below, which the frame must declare.
        comprobar(ZSTD_DCtx_setParameter(ctx_, ZSTD_d_windowLogMax,
                                         ventana_de_pieza(prefijo.size(), esperado)),
                  quien);
        // zstd keeps a reference to the prefix, not a copy, and for one frame only: the bytes must
        // stay in place until the loop below ends, and each piece of a patched file sets the
        // prefix again.
        if (!prefijo.empty())
            comprobar(ZSTD_DCtx_refPrefix(ctx_, prefijo.data(), prefijo.size()), quien);
        // No more than `almacenado` bytes are taken from the body, so that when this piece is done
        // the reader stands at the start of the next one.
        std::uint64_t leidos = rellenar(entrada, almacenado, 0);
        ZSTD_inBuffer in{entrada_.data(), static_cast<std::size_t>(leidos), 0};
        // Frames of the zstd format itself: neither a skippable frame nor one of the legacy
        // formats that the library also reads.
        if (leidos < 4 || leer_u32(std::string_view(entrada_.data(), 4)) != ZSTD_MAGICNUMBER)
            danado(quien + " no empieza por una trama zstd");
        // What the decoder keeps of its output is bounded by the frame's declared size: a frame
        // without one, or with another than the piece's, is refused first.
        const unsigned long long declarado = ZSTD_getFrameContentSize(in.src, in.size);
        if (declarado == ZSTD_CONTENTSIZE_ERROR)
            danado(quien + " no empieza por una trama zstd entera");
        if (declarado == ZSTD_CONTENTSIZE_UNKNOWN)
            danado(quien + " no declara su tamaño");
        if (declarado != esperado)
            danado(quien + " declara " + std::to_string(declarado) + " bytes y son " +
                   std::to_string(esperado));
        if (ZSTD_getDictID_fromFrame(in.src, in.size) != 0)
            danado(quien + " pide un diccionario");
        std::uint64_t hechos = 0;
        // Each turn decodes into the output buffer, hands on what came out, and then ends, refills
        // the input or simply goes round again. A result of 0 means that the frame is complete and
        // fully flushed; any other value that is not an error means there is more to do.
        for (;;) {
            ZSTD_outBuffer out{salida_.data(), salida_.size(), 0};
            const std::size_t r = ZSTD_decompressStream(ctx_, &out, &in);
            comprobar(r, quien);
            if (out.pos > 0) {
                // Counted and tested before the bytes are handed on, so `salida` never receives
                // more than `esperado`.
                hechos += out.pos;
                if (hechos > esperado)
                    danado(quien + " da más de " + std::to_string(esperado) + " bytes");
                salida({salida_.data(), out.pos});
            }
            if (r == 0) {
                // The frame must end exactly where the index says the piece ends: no bytes may be
                // left in the buffer, nor any still unread in the file.
                if (in.pos != in.size || leidos != almacenado)
                    danado(quien + " trae bytes tras su trama");
                break;
            }
            // New input is read only when the old is used up and the output buffer was not filled.
            // A full output buffer may mean that the decoder still holds data, so the loop then
            // goes round without reading.
            if (in.pos == in.size && out.pos < out.size) {
                if (leidos == almacenado)
                    danado(quien + " está cortada");
                const std::uint64_t n = rellenar(entrada, almacenado, leidos);
                in = {entrada_.data(), static_cast<std::size_t>(n), 0};
                leidos += n;
            }
        }
        if (hechos != esperado)
            danado(quien + " da " + std::to_string(hechos) + " bytes y son " +
                   std::to_string(esperado));
    }

private:
    std::uint64_t rellenar(Lector &entrada, std::uint64_t almacenado, std::uint64_t leidos)
    {
        // A piece of 600000 stored bytes is read as 262144, 262144 and 75712.
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(entrada_.size(), almacenado - leidos));
        if (entrada.leer(entrada_.data(), n) != n)
            danado("el delta acaba antes de sus piezas");
        return n;
    }

    void comprobar(std::size_t r, const std::string &quien)
    {
        if (ZSTD_isError(r))
            danado(quien + " no se descomprime: " + ZSTD_getErrorName(r));
    }

    ZSTD_DCtx *ctx_;
    std::vector<char> entrada_ = std::vector<char>(TROZO);
    std::vector<char> salida_ = std::vector<char>(TROZO);
};

std::string pieza_de(std::size_t i, const ArchivoDelta &f)
{
    return "la pieza " + std::to_string(i + 1) + " de " + citar(f.ruta);
}

// The whole earlier file a patch starts from, which must still be the listed one.
std::string leer_referencia(const fs::path &ruta, const ArchivoDeOrigen &listado,
                            std::string_view version)
{
    std::string bytes(static_cast<std::size_t>(listado.tamano), '\0');
    Lector lector(ruta);
    const std::size_t n = lector.leer(bytes.data(), bytes.size());
    // One byte more than listed is asked for: a file that has grown delivers it, one that has
    // shrunk leaves `n` too small, and a change that keeps the length fails the digest.
    char uno = 0;
    Sha256 huella;
    huella.anadir(bytes.data(), n);
    if (n != bytes.size() || lector.leer(&uno, 1) != 0 || huella.hex() != listado.sha256)
        no_coincide(version, citar(listado.ruta) + " ha cambiado desde que se comprobó");
    return bytes;
}

} // namespace

// Rounds up without first adding to `tamano`, which could wrap near the top of the range. Sizes of
// 0, 2 and 2.5 times PIEZA_DELTA give 0, 2 and 3 pieces.
std::uint64_t piezas_de(std::uint64_t tamano)
{
    return tamano / PIEZA_DELTA + (tamano % PIEZA_DELTA != 0 ? 1 : 0);
}

int ventana_de_pieza(std::uint64_t referencia, std::uint64_t pieza)
{
    // The smallest and the largest window of a zstd frame (1 KiB, 2 GiB).
    constexpr int VENTANA_MIN = 10, VENTANA_MAX = 31;
    const std::uint64_t todo = referencia + pieza;
    int ventana = VENTANA_MIN;
    // Finds the smallest exponent whose power of two covers the reference and the piece together.
    // For 1000000 + 500000 bytes it is 21: 2^20 = 1048576 is too small and 2^21 = 2097152 is
    // enough. Small sums stay at 10 and those above 2 GiB at 31.
    while (ventana < VENTANA_MAX && (std::uint64_t{1} << ventana) < todo)
        ++ventana;
    return ventana;
}

std::string huella_de_origen(const std::vector<ArchivoDeOrigen> &origen)
{
    // Pointers are sorted and not the entries, so the digest does not depend on the caller's order
    // and the list itself is neither copied nor changed.
    std::vector<const ArchivoDeOrigen *> orden;
    for (const auto &a : origen)
        orden.push_back(&a);
    std::sort(orden.begin(), orden.end(),
              [](const auto *a, const auto *b) { return a->ruta < b->ruta; });
    // NUL ends each field: no path holds one, so no two lists give the same text.
    Sha256 huella;
    for (const auto *a : orden) {
        // For a file "a/b" of 5 bytes the text is a/b, NUL, 5, NUL, its SHA-256 in hex, NUL.
        // Another layout would give another digest, which would no longer match the one in the
        // manifest.
        const std::string linea =
            a->ruta + '\0' + std::to_string(a->tamano) + '\0' + a->sha256 + '\0';
        huella.anadir(linea.data(), linea.size());
    }
    return huella.hex();
}

// Hashes each regular file below `carpeta` and returns the list sorted by path, as the walk in
// instalar_delta needs it. Folders are entered but not listed. The cancel predicate is asked once
// before each file.
std::vector<ArchivoDeOrigen> arbol_instalado(const fs::path &carpeta, std::string_view version,
                                             const Cancelado &cancelado)
{
    if (plataforma::es_enlace(carpeta))
        no_coincide(version, "su carpeta es un enlace");
    std::vector<ArchivoDeOrigen> archivos;
    std::uint64_t total = 0;
    std::vector<char> trozo(TROZO);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(carpeta, ec), fin; it != fin; it.increment(ec)) {
        if (ec)
            break;
        const fs::path &ruta = it->path();
        const std::string nombre = ruta_en_indice(carpeta, ruta);
        // Looked at before the iterator may go into it: the extraction makes no links, and a
        // junction would lead out of the version folder.
        if (plataforma::es_enlace(ruta))
            no_coincide(version, citar(nombre) + " es un enlace");
        const fs::file_status estado = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_directory(estado))
            continue;
        if (!fs::is_regular_file(estado))
            no_coincide(version, citar(nombre) + " no es un archivo");
        exigir_no_cancelado(cancelado);
        if (archivos.size() == ENTRADAS_MAX_DELTA)
            no_coincide(version,
                        "tiene más de " + std::to_string(ENTRADAS_MAX_DELTA) + " archivos");
        ArchivoDeOrigen a;
        a.ruta = nombre;
        Sha256 huella;
        Lector lector(ruta);
        while (const std::size_t n = lector.leer(trozo.data(), trozo.size())) {
            huella.anadir(trozo.data(), n);
            a.tamano += n;
            // Tested after each block instead of trusting a size asked for beforehand, so that a
            // file that grows while it is read is still stopped at the limit.
            if (a.tamano > TAMANO_MAX_EXTRAIDO || total + a.tamano > TAMANO_MAX_EXTRAIDO)
                no_coincide(version, "sus archivos ocupan más de lo que una versión puede ocupar");
        }
        total += a.tamano;
        a.sha256 = huella.hex();
        archivos.push_back(std::move(a));
    }
    // An error can also turn the iterator into the end one, which leaves the loop without reaching
    // the tests inside. Without this check a folder that cannot be read would pass for a shorter
    // list.
    if (ec)
        throw fs::filesystem_error("recorrer", carpeta, ec);
    // The walk promises no order; this is the same string order that indice_de demands of
    // "origen".
    std::sort(archivos.begin(), archivos.end(),
              [](const auto &a, const auto &b) { return a.ruta < b.ruta; });
    return archivos;
}

// The writing side of LecturaDelta: magic, format, a second format number of 0, the stored and the
// unpacked length of the index, then the index as one frame. The pieces must follow directly, in
// the order of indice.archivos. The index is written as given, without the checks of indice_de.
std::string cabecera_e_indice(const IndiceDelta &indice)
{
    json raiz = {{"desde", indice.desde}, {"hacia", indice.hacia}};
    raiz["origen"] = json::array();
    for (const auto &a : indice.origen)
        raiz["origen"].push_back({{"ruta", a.ruta}, {"tamano", a.tamano}, {"sha256", a.sha256}});
    raiz["carpetas"] = indice.carpetas;
    raiz["archivos"] = json::array();
    for (const auto &f : indice.archivos) {
        json o = {{"ruta", f.ruta},
                  {"tamano", f.tamano},
                  {"sha256", f.sha256},
                  {"ejecutable", f.ejecutable}};
        if (f.de == Procedencia::igual) {
            o["de"] = "igual";
            o["base"] = f.base;
        } else if (f.de == Procedencia::parche) {
            o["de"] = "parche";
            o["base"] = f.base;
            o["piezas"] = f.piezas;
        } else {
            o["de"] = "nuevo";
            o["piezas"] = f.piezas;
        }
        raiz["archivos"].push_back(std::move(o));
    }
    const std::string texto = raiz.dump();
    // Allocated for zstd's worst case and cut to the real length afterwards, which is the one that
    // goes into the header. ZSTD_compress also records the content size in the frame, and
    // LecturaDelta demands it.
    std::string guardado(ZSTD_compressBound(texto.size()), '\0');
    const std::size_t n =
        ZSTD_compress(guardado.data(), guardado.size(), texto.data(), texto.size(), 19);
    if (ZSTD_isError(n))
        throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(n));
    guardado.resize(n);
    std::string r(MAGIA_DELTA);
    poner_u32(r, static_cast<std::uint32_t>(FORMATO_DELTA));
    poner_u32(r, 0);
    poner_u64(r, guardado.size());
    poner_u64(r, texto.size());
    return r + guardado;
}

// Reads the header and the index and leaves the pieces in the file. After the magic come the
// format at byte 8, its second number at 12, the stored length of the index at 16 and its unpacked
// length at 24. Both lengths are checked against their limits before memory is allocated for them.
LecturaDelta::LecturaDelta(const fs::path &archivo)
    : archivo_(archivo)
{
    const std::uint64_t tamano = fs::file_size(archivo);
    Lector lector(archivo);
    std::string cabecera(CABECERA_DELTA, '\0');
    if (lector.leer(cabecera.data(), cabecera.size()) != cabecera.size() ||
        cabecera.compare(0, MAGIA_DELTA.size(), MAGIA_DELTA) != 0)
        danado("no es un archivo delta");
    const std::uint32_t formato = leer_u32(std::string_view(cabecera).substr(8));
    if (formato != FORMATO_DELTA || leer_u32(std::string_view(cabecera).substr(12)) != 0)
        danado("es del formato " + std::to_string(formato) + "." +
               std::to_string(leer_u32(std::string_view(cabecera).substr(12))) +
               ", y este launcher solo lee el " + std::to_string(FORMATO_DELTA) + ".0");
    const std::uint64_t guardado = leer_u64(std::string_view(cabecera).substr(16));
    const std::uint64_t largo = leer_u64(std::string_view(cabecera).substr(24));
    if (largo > TAMANO_MAX_INDICE)
        danado("su índice ocupa " + std::to_string(largo) + " bytes y el máximo es " +
               std::to_string(TAMANO_MAX_INDICE));
    // The subtraction relies on the whole header having been read above, which puts `tamano` at
    // CABECERA_DELTA or more.
    if (guardado == 0 || guardado > tamano - CABECERA_DELTA ||
        guardado > ZSTD_compressBound(TAMANO_MAX_INDICE))
        danado("su índice declara " + std::to_string(guardado) + " bytes guardados");

    std::string comprimido(static_cast<std::size_t>(guardado), '\0');
    if (lector.leer(comprimido.data(), comprimido.size()) != comprimido.size())
        danado("el archivo acaba dentro del índice");
    // The stored bytes must be one single frame that fills them and declares the announced size,
    // so nothing can stand between the index and the pieces. Both functions report a failure as a
    // huge number, which matches neither length.
    if (ZSTD_findFrameCompressedSize(comprimido.data(), comprimido.size()) != guardado ||
        ZSTD_getFrameContentSize(comprimido.data(), comprimido.size()) != largo)
        danado("su índice no es una trama zstd de " + std::to_string(largo) + " bytes");
    std::string texto(static_cast<std::size_t>(largo), '\0');
    const std::size_t n =
        ZSTD_decompress(texto.data(), texto.size(), comprimido.data(), comprimido.size());
    if (ZSTD_isError(n) || n != largo)
        danado(std::string("su índice no se descomprime: ") +
               (ZSTD_isError(n) ? ZSTD_getErrorName(n) : "no tiene el tamaño que declara"));
    const std::optional<json> raiz = parsear_json_estricto(texto);
    if (!raiz)
        danado("su índice no es un texto JSON");
    indice_ = indice_de(*raiz);

    inicio_ = CABECERA_DELTA + guardado;
    std::uint64_t piezas = 0;
    for (const auto &f : indice_.archivos)
        for (const std::uint64_t p : f.piezas)
            sumar(piezas, p, TAMANO_MAX_PAQUETE, "las piezas");
    // The pieces must fill the rest of the file to the byte. That is why the index needs no
    // offsets: reading them one after the other finds each in its place.
    if (piezas != tamano - inicio_)
        danado("sus piezas suman " + std::to_string(piezas) + " bytes y el archivo trae " +
               std::to_string(tamano - inicio_) + " tras el índice");
}

// Expects `instalados` to have been matched with the index already, as instalar_delta does. Base
// files are still checked while they are read, because they may have changed since. A failure
// leaves what was written so far in `nueva`.
void construir_desde_delta(const LecturaDelta &delta, const fs::path &origen,
                           const std::vector<ArchivoDeOrigen> &instalados, const fs::path &nueva)
{
    const IndiceDelta &ind = delta.indice();
    std::map<std::string_view, const ArchivoDeOrigen *> listados;
    for (const auto &a : instalados)
        listados.emplace(a.ruta, &a);
    const auto listado = [&](const std::string &base) {
        const auto it = listados.find(base);
        if (it == listados.end())
            no_coincide(ind.desde, "falta " + citar(base));
        return it->second;
    };
    // Also makes the folders that hold no file, which the loop over the files would not create.
    for (const auto &c : ind.carpetas)
        archivos::crear_carpetas_sin_enlaces(nueva, ruta_de(c));

    Lector cuerpo(delta.archivo());
    // From here the body is read in one forward pass, so the files must be built in the order of
    // ind.archivos and each piece read to its end.
    cuerpo.ir_a(delta.inicio_de_piezas());
    std::vector<char> trozo(TROZO);
    Descompresor descompresor;
    for (const ArchivoDelta &f : ind.archivos) {
        const fs::path relativa = ruta_de(f.ruta);
        archivos::crear_carpetas_sin_enlaces(nueva, relativa.parent_path());
        const fs::path ruta = nueva / relativa;
        archivos::Escritura salida(ruta);
        Sha256 huella;
        std::uint64_t escritos = 0;
        // Copied blocks and decoded pieces both go through here, so the count, the digest and the
        // file see the same bytes. The size is tested before anything is written.
        const auto escribir = [&](std::string_view bytes) {
            escritos += bytes.size();
            if (escritos > f.tamano)
                rechazar_con_causa(NO_REPRODUCE, citar(f.ruta) + " sale más grande de " +
                                                     std::to_string(f.tamano) + " bytes");
            huella.anadir(bytes.data(), bytes.size());
            salida.escribir(bytes);
        };
        const std::string cambiada = citar(f.base) + " ha cambiado desde que se comprobó";
        if (f.de == Procedencia::igual) {
            // Its digest is the listed one (the index says so): the copy's is compared below.
            const ArchivoDeOrigen *base = listado(f.base);
            Lector lector(referencia(origen, f.base, ind.desde));
            std::uint64_t leidos = 0;
            while (const std::size_t n = lector.leer(trozo.data(), trozo.size())) {
                leidos += n;
                // Stops at a base that has grown. Without this test `escribir` would stop it
                // instead, and the message would blame the delta for a change in the installed
                // version.
                if (leidos > base->tamano)
                    no_coincide(ind.desde, cambiada);
                escribir({trozo.data(), n});
            }
        }
        // The whole base file serves as the prefix of each of its pieces, so a piece may draw on
        // any part of it. It stays empty for a new file.
        std::string prefijo;
        if (f.de == Procedencia::parche)
            prefijo =
                leer_referencia(referencia(origen, f.base, ind.desde), *listado(f.base), ind.desde);
        // Each piece gives PIEZA_DELTA bytes except the last, which gives the rest: a file of 2.5
        // times that size asks for 1, 1 and 0.5. The subtraction cannot wrap, because the number
        // of pieces was derived from the size. An "igual" file has no pieces and skips the loop.
        for (std::size_t i = 0; i < f.piezas.size(); ++i)
            descompresor.pieza(cuerpo, f.piezas[i],
                               std::min<std::uint64_t>(PIEZA_DELTA, f.tamano - i * PIEZA_DELTA),
                               prefijo, escribir, pieza_de(i, f));
        salida.cerrar();
        if (escritos != f.tamano || huella.hex() != f.sha256) {
            // The same mismatch has two meanings: a copy comes straight from the installed file,
            // so that file has changed, while a patch started from a base already checked, and a
            // new file from none, so the delta is at fault.
            if (f.de == Procedencia::igual)
                no_coincide(ind.desde, cambiada);
            rechazar_con_causa(NO_REPRODUCE, citar(f.ruta) + " no sale con la huella publicada");
        }
        if (f.ejecutable)
            hacer_ejecutable(ruta);
    }
}

// All the checks on versions, file lists and executable come before the new folder is made, so a
// refusal there leaves the disk as it was.
void instalar_delta(const fs::path &archivo, const Delta &d, std::string_view version,
                    const fs::path &origen, const std::vector<ArchivoDeOrigen> &instalados,
                    const fs::path &destino, std::string_view ejecutable,
                    const OperacionesRenombrar &operaciones_renombrar)
{
    const LecturaDelta delta(archivo);
    const IndiceDelta &ind = delta.indice();
    if (ind.desde != d.desde || ind.hacia != version)
        rechazar_con_causa(NO_CORRESPONDE, "va de " + citar(ind.desde) + " a " + citar(ind.hacia) +
                                               " y la actualización de " + citar(d.desde) + " a " +
                                               citar(version));
    // The index describes the earlier version in its own words; only with the digest from the
    // manifest may ind.origen stand for the published version in the comparison below.
    if (huella_de_origen(ind.origen) != d.huella_desde)
        rechazar_con_causa(NO_CORRESPONDE, "sus archivos de la versión " + d.desde +
                                               " no son los que firma el manifiesto");
    // The installed version must be the published one, file for file, before anything is
    // written: what is missing, changed or added since is named.
    for (std::size_t i = 0, j = 0; i < ind.origen.size() || j < instalados.size();) {
        // Both lists are sorted by path and walked together. With a, b, d in the index and a, c, d
        // on disk, b < c reports b as missing; with a, b, c, d on disk, c < d reports c as extra.
        // Past these two tests both entries exist and have the same path, so only size and digest
        // can differ.
        const bool hay_i = i < ind.origen.size(), hay_j = j < instalados.size();
        if (hay_i && (!hay_j || ind.origen[i].ruta < instalados[j].ruta))
            no_coincide(d.desde, "falta " + citar(ind.origen[i].ruta));
        if (hay_j && (!hay_i || instalados[j].ruta < ind.origen[i].ruta))
            no_coincide(d.desde, "sobra " + citar(instalados[j].ruta));
        if (ind.origen[i] != instalados[j])
            no_coincide(d.desde, citar(ind.origen[i].ruta) + " ha cambiado");
        ++i;
        ++j;
    }
    if (std::none_of(ind.archivos.begin(), ind.archivos.end(),
                     [&](const ArchivoDelta &f) { return f.ruta == ejecutable; }))
        danado("no trae " + std::string(ejecutable) + " en su raíz");

    // The version is built in a folder of its own and goes to `destino` as the last step, once
    // every file has passed its check.
    const auto carpeta = carpeta_de_instalacion(destino);
    construir_desde_delta(delta, origen, instalados, carpeta->ruta());
    hacer_ejecutable(carpeta->ruta() / plataforma::ruta_de_texto(ejecutable));
    poner_carpeta_en_su_sitio(carpeta->ruta(), destino, operaciones_renombrar);
}

// Follows nested exceptions from the outermost inwards: "A" holding "B", which holds "C", gives
// "A: B: C". rethrow_if_nested does nothing when there is no cause, which ends the recursion; a
// cause that is not a std::exception ends it with a fixed text.
std::string fallo_en_una_linea(const std::exception &fallo)
{
    std::string linea = fallo.what();
    try {
        std::rethrow_if_nested(fallo);
    } catch (const std::exception &causa) {
        linea += ": " + fallo_en_una_linea(causa);
    } catch (...) {
        linea += ": (un fallo desconocido)";
    }
    return linea;
}

} // namespace telv
