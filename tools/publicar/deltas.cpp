/*
 * Makes, tries out and lists the deltas that turn an earlier published package into the new one.
 * Both zips are read into trees of entries; each new file is matched with an earlier one and
 * stored as a reference, as patch frames or as new bytes, behind an index that describes them. The
 * constructor of DeltasDePublicacion picks the earlier versions from the published manifest and
 * keeps a delta only after a trial install gives the same tree as the full package. anadir_a
 * writes the results into the new manifest, and verificar_deltas repeats the trial from a folder
 * and its manifest.
 */
#include "deltas.h"

#include "firma.h"
#include "publicacion.h"

#include "core/archivos.h"
#include "core/plataforma.h"
#include "launcher/constantes.h"
#include "launcher/paquete_zip.h"
#include "launcher/sha256.h"
#include "launcher/sobre.h"
#include "launcher/version_texto.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

namespace telv::publicar {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The level of every frame. Patches are mostly long matches into the earlier file, which the
// long-distance matcher finds at any level; the level decides how the new bytes are packed and
// how long loading the earlier file into the match finder takes, which at the highest levels
// grows with the file's size faster than the rest. So the highest level for small files, and a
// lighter one where the earlier file is large.
int nivel_para(std::uint64_t referencia)
{
    // Both limits are inclusive: exactly 8 MiB still gets 19, 20 MiB gets 12 and 65 MiB gets 6.
    // New bytes come with an empty prefix, so their reference size of 0 gives 19 however large the
    // file is.
    if (referencia <= 8 * 1048576)
        return 19;
    if (referencia <= 64 * 1048576)
        return 12;
    return 6;
}

// A file of a package as a launcher extracts it: its path in the index's form, its entry and
// whether it ends up executable there.
struct ArchivoDePaquete
{
    std::string ruta;
    // Points into the entry list of the tree's zip, so it is valid only while that ArchivoZip
    // lives.
    const EntradaZip *entrada = nullptr;
    bool ejecutable = false;
};

struct ArbolDePaquete
{
    // Held by pointer so that the archive stays at one address when the tree is moved, and the
    // `entrada` pointers with it.
    std::unique_ptr<ArchivoZip> zip;
    std::vector<std::string> carpetas;
    std::vector<ArchivoDePaquete> archivos;
};

// Joins the parts with '/' whatever separator the system uses, so that paths compare equal across
// systems: the parts `bin` and `x` give `bin/x`.
std::string en_indice(const fs::path &relativa)
{
    std::string texto;
    for (const auto &parte : relativa) {
        if (!texto.empty())
            texto += '/';
        texto += plataforma::texto_de_ruta(parte);
    }
    return texto;
}

// What a launcher makes of a package: folders for its folder entries, a file for every other
// (a link as a file that holds its target), executable where the archiver recorded a right to
// run and for the program at the top.
ArbolDePaquete arbol_de(const fs::path &zip)
{
    ArbolDePaquete arbol;
    arbol.zip = std::make_unique<ArchivoZip>(zip);
    // Must come before the loop, which takes each entry's path out of an optional without testing
    // it.
    comprobar_entradas(*arbol.zip);
    for (const EntradaZip &e : arbol.zip->entradas()) {
        const fs::path relativa = *ruta_relativa_dentro(e.nombre);
        // An entry for the root itself leaves no path, and the root needs no folder of its own.
        if (relativa.empty())
            continue;
        if (e.es_carpeta) {
            arbol.carpetas.push_back(en_indice(relativa));
            continue;
        }
        ArchivoDePaquete a;
        a.ruta = en_indice(relativa);
        a.entrada = &e;
        // One of the three run bits is enough: 0744 & 0111 is 0100, while 0644 & 0111 is 0. A
        // package that records no Unix modes still gets its main program marked, by its path.
        a.ejecutable =
            a.ruta == EJECUTABLE || (e.modo_unix && !e.es_enlace && (*e.modo_unix & 0111) != 0);
        arbol.archivos.push_back(std::move(a));
    }
    return arbol;
}

// Holds the whole file in memory, because both cutting it into pieces and using it as a prefix
// need its bytes in one block. The declared size only reserves space; the length is that of the
// bytes read.
std::string contenido(const ArbolDePaquete &arbol, const ArchivoDePaquete &a)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(a.entrada->tamano));
    leer_entrada(*arbol.zip, *a.entrada, [&](std::string_view b) { bytes.append(b); });
    return bytes;
}

std::string huella(std::string_view bytes)
{
    Sha256 h;
    h.anadir(bytes.data(), bytes.size());
    return h.hex();
}

std::string nombre_de(const fs::path &ruta)
{
    const std::string texto = plataforma::texto_de_ruta(ruta.filename());
    return texto;
}

// Wraps one zstd context that is reused for all the frames of a delta. It owns the raw pointer, so
// copying is disabled: two copies would free the context twice.
class Compresor final
{
public:
    Compresor()
        : ctx_(ZSTD_createCCtx())
    {
        if (ctx_ == nullptr)
            throw std::bad_alloc();
    }
    ~Compresor() { ZSTD_freeCCtx(ctx_); }
    Compresor(const Compresor &) = delete;
    Compresor &operator=(const Compresor &) = delete;

    // One frame of `pieza` after the prefix `prefijo` (empty for new bytes), with its size in
    // its header, as the launcher's decoder wants it.
    std::string trama(std::string_view pieza, std::string_view prefijo)
    {
        // Clears the parameters as well as the session; otherwise the long-distance settings of a
        // patched file would carry over to the next new one.
        ZSTD_CCtx_reset(ctx_, ZSTD_reset_session_and_parameters);
        comprobar(
            ZSTD_CCtx_setParameter(ctx_, ZSTD_c_compressionLevel, nivel_para(prefijo.size())));
        comprobar(ZSTD_CCtx_setParameter(ctx_, ZSTD_c_contentSizeFlag, 1));
        // No checksum per frame, as the index holds a SHA-256 of each whole file.
        comprobar(ZSTD_CCtx_setParameter(ctx_, ZSTD_c_checksumFlag, 0));
        if (!prefijo.empty()) {
            // A window that holds the whole earlier file and the piece, as zstd asks of a prefix
            // that a blob is diffed against; the frame still declares no more than the piece,
            // which fits in it.
            comprobar(ZSTD_CCtx_setParameter(ctx_, ZSTD_c_enableLongDistanceMatching, 1));
            comprobar(ZSTD_CCtx_setParameter(ctx_, ZSTD_c_windowLog,
                                             ventana_de_pieza(prefijo.size(), pieza.size())));
            // zstd drops the prefix after one frame and does not copy it, so it is referenced
            // again for each piece and its bytes must stay in place until ZSTD_compress2 returns.
            comprobar(ZSTD_CCtx_refPrefix(ctx_, prefijo.data(), prefijo.size()));
        }
        // The bound covers the worst case of input that does not compress, so a single call has
        // room enough; the string is then cut to the real length.
        std::string salida(ZSTD_compressBound(pieza.size()), '\0');
        const std::size_t n =
            ZSTD_compress2(ctx_, salida.data(), salida.size(), pieza.data(), pieza.size());
        comprobar(n);
        salida.resize(n);
        return salida;
    }

private:
    // zstd returns sizes and error codes in the same size_t, so a result has to pass here before
    // it is used as a length.
    static void comprobar(std::size_t r)
    {
        if (ZSTD_isError(r))
            throw Rechazo(std::string("zstd no pudo comprimir: ") + ZSTD_getErrorName(r));
    }

    ZSTD_CCtx *ctx_;
};

// The earlier file a new one is made from: the same bytes anywhere in the earlier version (a file
// moved to another folder, too), else the file of the same path, else the only one of the same
// name in another folder.
struct Base
{
    // Null when no earlier file serves and the bytes go in as new. Otherwise it points into the
    // list given to base_de, which must not change while the Base is in use.
    const ArchivoDeOrigen *origen = nullptr;
    bool igual = false;
};

// Makes up to four passes over the earlier files, and the first hit wins. The same path is tried
// before the same bytes elsewhere, so an unchanged file refers to itself even when a copy of it
// sits in another folder.
Base base_de(const ArchivoDelta &f, const std::vector<ArchivoDeOrigen> &origen)
{
    for (const auto &a : origen)
        if (a.ruta == f.ruta && a.sha256 == f.sha256 && a.tamano == f.tamano)
            return {&a, true};
    for (const auto &a : origen)
        if (a.sha256 == f.sha256 && a.tamano == f.tamano)
            return {&a, true};
    // Only a patch needs this test: an empty file offers nothing to match, and one above the limit
    // is not taken as a prefix. An identical file is merely referred to, so its size does not
    // matter.
    const auto usable = [](const ArchivoDeOrigen &a) {
        return a.tamano > 0 && a.tamano <= TAMANO_MAX_REFERENCIA;
    };
    for (const auto &a : origen)
        if (a.ruta == f.ruta && usable(a))
            return {&a, false};
    const auto nombre = [](std::string_view ruta) {
        const std::size_t barra = ruta.rfind('/');
        return barra == std::string_view::npos ? ruta : ruta.substr(barra + 1);
    };
    const ArchivoDeOrigen *igual_nombre = nullptr;
    for (const auto &a : origen) {
        if (nombre(a.ruta) != nombre(f.ruta) || !usable(a))
            continue;
        // With `a/x.dll` and `b/x.dll` as candidates for a new `c/x.dll`, nothing tells which one
        // fits, so the file is stored as new.
        if (igual_nombre != nullptr)
            return {};
        igual_nombre = &a;
    }
    return {igual_nombre, false};
}

std::string porcentaje(std::uint64_t parte, std::uint64_t todo)
{
    // Such a small share could round to 0,0: 5 of 10000 gives 5000 < 10000 and takes the phrase,
    // while 123 of 1000 goes on and gives `el 12,3 %`. The max below keeps a total of 0 from
    // becoming a division by zero.
    if (parte * 1000 < todo)
        return "menos del 0,1 %";
    char texto[32];
    std::snprintf(texto, sizeof texto, "el %.1f %%",
                  100.0 * static_cast<double>(parte) /
                      static_cast<double>(std::max<std::uint64_t>(todo, 1)));
    std::string r = texto;
    std::replace(r.begin(), r.end(), '.', ',');
    return r;
}

// Every file below `carpeta` with its digest and whether it may run, and every folder: what
// two versions built in different ways must have alike.
struct Contenido
{
    std::vector<ArchivoDeOrigen> archivos;
    std::vector<std::string> ejecutables;
    std::vector<std::string> carpetas;
};

Contenido contenido_de(const fs::path &carpeta, std::string_view version)
{
    Contenido c;
    c.archivos = arbol_instalado(carpeta, version);
    for (const auto &e : fs::recursive_directory_iterator(carpeta)) {
        const std::string ruta = en_indice(e.path().lexically_relative(carpeta));
        // Folders are taken out first, since on Unix they usually carry the run bit as well and
        // would be listed as programs.
        if (e.is_directory())
            c.carpetas.push_back(ruta);
        else if ((e.status().permissions() & fs::perms::owner_exec) != fs::perms::none)
            c.ejecutables.push_back(ruta);
    }
    // Directory iteration has no fixed order, and the two trees are compared position by position.
    std::sort(c.carpetas.begin(), c.carpetas.end());
    std::sort(c.ejecutables.begin(), c.ejecutables.end());
    return c;
}

// Returns the first difference between what the delta made, `a`, and what the package made, `b`,
// or an empty string when they are alike. It walks up to the longer length, so a missing tail
// counts too: if `a` has two names and `b` the same two and a third, i = 2 reports the third as
// missing. Both lists must be in the same order.
template<typename T>
std::string primera_diferencia(const std::vector<T> &a, const std::vector<T> &b,
                               std::string (*nombre)(const T &))
{
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        if (i >= a.size())
            return "le falta " + citar(nombre(b[i]));
        if (i >= b.size() || !(a[i] == b[i]))
            return citar(nombre(a[i])) + " no es como en el paquete";
    }
    return {};
}

std::string ruta_de_archivo(const ArchivoDeOrigen &a)
{
    return a.ruta;
}

std::string ruta_tal_cual(const std::string &r)
{
    return r;
}

} // namespace

// The units go in steps of 1024: 1023 stays `1023 bytes`, 1536 becomes `1,5 KB` and 3145728
// becomes `3,0 MB`.
std::string en_bytes(std::uint64_t bytes)
{
    char texto[32];
    if (bytes < 1024)
        std::snprintf(texto, sizeof texto, "%llu bytes", static_cast<unsigned long long>(bytes));
    else if (bytes < 1048576)
        std::snprintf(texto, sizeof texto, "%.1f KB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(texto, sizeof texto, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    std::string r = texto;
    std::replace(r.begin(), r.end(), '.', ',');
    return r;
}

// ordered_json keeps the fields in the order written here, so the same delta gives the same text.
ordered_json como_json(const Delta &d)
{
    return {{"formato", FORMATO_DELTA}, {"desde", d.desde},   {"huella_desde", d.huella_desde},
            {"archivo", d.archivo},     {"sha256", d.sha256}, {"tamano", d.tamano}};
}

// Builds the delta in `salida` and returns its description, or nullopt once its size reaches
// `maximo`. The earlier files are all hashed first, because matching a new file needs their
// digests; the frames are then compressed into a side file and copied behind the index. Rechazo
// means that the packages exceed what a delta holds, or that compressing or reading back the
// frames failed.
std::optional<Delta> hacer_delta(const fs::path &anterior, const std::string &desde,
                                 const fs::path &nuevo, const std::string &hacia,
                                 const fs::path &salida, std::uint64_t maximo)
{
    const ArbolDePaquete viejo = arbol_de(anterior);
    const ArbolDePaquete nuevo_arbol = arbol_de(nuevo);
    if (viejo.archivos.size() > ENTRADAS_MAX_DELTA ||
        nuevo_arbol.archivos.size() > ENTRADAS_MAX_DELTA ||
        nuevo_arbol.carpetas.size() > ENTRADAS_MAX_DELTA)
        throw Rechazo("los paquetes tienen más de " + std::to_string(ENTRADAS_MAX_DELTA) +
                      " archivos o carpetas, más de lo que un delta lleva");

    IndiceDelta indice;
    indice.desde = desde;
    indice.hacia = hacia;
    // Leads from a path of the index back to its zip entry, so that the bytes of a patch's base
    // can be read. It is filled together with `indice.origen`, so the `at` further down finds each
    // base.
    std::map<std::string, const ArchivoDePaquete *> viejos;
    for (const auto &a : viejo.archivos) {
        ArchivoDeOrigen o;
        o.ruta = a.ruta;
        Sha256 h;
        // Hashed and counted while it streams, so that no earlier file has to be held in memory
        // for this.
        leer_entrada(*viejo.zip, *a.entrada, [&](std::string_view b) {
            h.anadir(b.data(), b.size());
            o.tamano += b.size();
        });
        o.sha256 = h.hex();
        indice.origen.push_back(std::move(o));
        viejos.emplace(a.ruta, &a);
    }
    // Sorting frees the index from the order in which the zip lists its entries. From here on the
    // vector must not change, since base_de returns pointers into it.
    std::sort(indice.origen.begin(), indice.origen.end(),
              [](const auto &a, const auto &b) { return a.ruta < b.ruta; });
    indice.carpetas = nuevo_arbol.carpetas;

    // The frames go to a file of their own while the index, which lists their sizes, is made.
    const fs::path piezas = salida.parent_path() / ("." + nombre_de(salida) + ".piezas");
    std::uint64_t guardado = 0;
    // Removes the side file on each way out, early returns and exceptions included. It is declared
    // outside the block of `cuerpo`, so it runs after that writer is gone; the error_code keeps
    // the removal from throwing inside a destructor.
    struct Quitar
    {
        fs::path ruta;
        ~Quitar()
        {
            std::error_code ec;
            fs::remove(ruta, ec);
        }
    } quitar_piezas{piezas};
    {
        archivos::Escritura cuerpo(piezas);
        Compresor compresor;
        for (const ArchivoDePaquete &a : nuevo_arbol.archivos) {
            const std::string bytes = contenido(nuevo_arbol, a);
            ArchivoDelta f;
            f.ruta = a.ruta;
            f.tamano = bytes.size();
            f.sha256 = huella(bytes);
            f.ejecutable = a.ejecutable;
            const Base base = base_de(f, indice.origen);
            std::string prefijo;
            if (base.igual) {
                f.de = Procedencia::igual;
                f.base = base.origen->ruta;
            } else if (base.origen != nullptr) {
                f.de = Procedencia::parche;
                f.base = base.origen->ruta;
                // The whole earlier file is the prefix of each piece, so content that moved from
                // the range of one piece to that of another is still found.
                prefijo = contenido(viejo, *viejos.at(f.base));
            }
            // An identical file needs no frames, and an empty one gets none because the loop does
            // not run. A file of two and a half times PIEZA_DELTA gives three frames, as substr
            // cuts the last one to the half that is left.
            if (f.de != Procedencia::igual)
                for (std::uint64_t desde_byte = 0; desde_byte < f.tamano;
                     desde_byte += PIEZA_DELTA) {
                    const std::string trama = compresor.trama(
                        std::string_view(bytes).substr(static_cast<std::size_t>(desde_byte),
                                                       static_cast<std::size_t>(PIEZA_DELTA)),
                        prefijo);
                    cuerpo.escribir(trama);
                    // The frames follow one another with nothing in between, so these sizes are
                    // what tells where each one begins.
                    f.piezas.push_back(trama.size());
                    guardado += trama.size();
                    // Gives up without compressing the rest, as the index can only add to the
                    // total.
                    if (guardado >= maximo)
                        return std::nullopt;
                }
            indice.archivos.push_back(std::move(f));
        }
        cuerpo.cerrar();
    }

    const std::string cabecera = cabecera_e_indice(indice);
    // The same limit with the index counted in; a delta of exactly `maximo` bytes is refused as
    // well.
    if (cabecera.size() + guardado >= maximo)
        return std::nullopt;
    {
        archivos::Escritura delta(salida);
        delta.escribir(cabecera);
        std::ifstream entrada(piezas, std::ios::binary);
        std::vector<char> trozo(1 << 20);
        while (entrada) {
            // Copies up to 1 MiB at a time. The read that meets the end comes up short and stops
            // the loop, so gcount and not the buffer's size says how much to write: 2.5 MiB go out
            // as 1, 1 and 0.5.
            entrada.read(trozo.data(), static_cast<std::streamsize>(trozo.size()));
            delta.escribir({trozo.data(), static_cast<std::size_t>(entrada.gcount())});
        }
        // Reaching the end also leaves the stream in a failed state, but only a real read error
        // sets bad.
        if (entrada.bad())
            throw Rechazo("No se puede leer " + piezas.string());
        delta.cerrar();
    }
    Delta d;
    d.desde = desde;
    d.huella_desde = huella_de_origen(indice.origen);
    d.archivo = nombre_de(salida);
    // Digest and size are taken from the closed file, so they describe what is on the disk.
    d.sha256 = sha256_de_archivo(salida);
    d.tamano = static_cast<std::int64_t>(fs::file_size(salida));
    return d;
}

// Extracts the earlier package, applies the delta to it with the launcher's own functions and
// extracts the new package apart, then demands the same files, folders and run rights from both.
// It throws Rechazo at the first difference; a normal return means that the delta reproduces the
// version.
void comprobar_delta(const fs::path &archivo, const Delta &d, const fs::path &anterior,
                     const fs::path &nuevo, const std::string &hacia)
{
    const archivos::TemporalPropio trabajo(fs::temp_directory_path(), "telv-delta",
                                           ".comprobacion");
    fs::create_directories(trabajo.ruta());
    const fs::path versiones = trabajo.ruta() / "versiones";
    const fs::path origen = versiones / plataforma::ruta_de_texto(d.desde);
    const fs::path hecha = versiones / plataforma::ruta_de_texto(hacia);
    // Under a parent of its own, because `hecha` ends in the same version name.
    const fs::path esperada = trabajo.ruta() / "paquete" / plataforma::ruta_de_texto(hacia);
    const std::string quien = "El delta " + d.archivo + " desde " + d.desde;
    try {
        extraer_paquete(anterior, origen, EJECUTABLE);
        const std::vector<ArchivoDeOrigen> instalados = arbol_instalado(origen, d.desde);
        // Compared before the delta is applied, so that one made from other files gets its own
        // message instead of a failure to apply.
        if (huella_de_origen(instalados) != d.huella_desde)
            throw Rechazo(quien + " no parte de " + anterior.string() +
                          ": sus archivos no son los que firma el manifiesto");
        instalar_delta(archivo, d, hacia, origen, instalados, hecha, EJECUTABLE);
        extraer_paquete(nuevo, esperada, EJECUTABLE);
    } catch (const ErrorActualizacion &e) {
        throw Rechazo(quien + " no se aplica (el launcher diría: " + fallo_en_una_linea(e) + ")");
    }
    const Contenido de_delta = contenido_de(hecha, hacia);
    const Contenido de_paquete = contenido_de(esperada, hacia);
    // The files are compared first, then the folders, then the run rights; a later list is looked
    // at only when the earlier ones agree.
    std::string diferencia =
        primera_diferencia(de_delta.archivos, de_paquete.archivos, &ruta_de_archivo);
    if (diferencia.empty())
        diferencia = primera_diferencia(de_delta.carpetas, de_paquete.carpetas, &ruta_tal_cual);
    if (diferencia.empty())
        diferencia =
            primera_diferencia(de_delta.ejecutables, de_paquete.ejecutables, &ruta_tal_cual);
    if (!diferencia.empty())
        throw Rechazo(quien + " no reproduce la versión " + hacia + " de " + nuevo.string() + ": " +
                      diferencia);
}

// Returns the package at the top level and then those under `anteriores`, in the manifest's order.
// Text that is not JSON gives an empty list, since parse is told not to throw and its result is
// then no object. An entry with a field missing or of the wrong type is left out whole, because it
// joins the list only after its last field is read.
std::vector<Paquete> paquetes_de(const std::string &texto_manifiesto)
{
    std::vector<Paquete> paquetes;
    const ordered_json m = ordered_json::parse(texto_manifiesto, nullptr, false);
    const auto uno = [&](const ordered_json &p) {
        if (!p.is_object())
            return;
        Paquete q;
        for (const auto &[campo, destino] :
             {std::pair{"version", &q.version}, {"archivo", &q.archivo}, {"sha256", &q.sha256}}) {
            if (!p.contains(campo) || !p[campo].is_string())
                return;
            *destino = p[campo].get<std::string>();
        }
        if (!p.contains("tamano") || !p["tamano"].is_number_integer())
            return;
        q.tamano = p["tamano"].get<std::int64_t>();
        paquetes.push_back(std::move(q));
    };
    if (!m.is_object())
        return paquetes;
    uno(m);
    if (m.contains("anteriores") && m["anteriores"].is_array())
        for (const auto &p : m["anteriores"])
            uno(p);
    return paquetes;
}

// First gathers the earlier packages that the manifest will list, then tries a delta from up to
// `cuantos` of them. A package that is missing or cannot be used costs only its own delta and is
// reported through `informar`, whereas a delta that fails its trial install throws and ends the
// construction.
DeltasDePublicacion::DeltasDePublicacion(const fs::path &destino,
                                         const std::optional<std::string> &publicado,
                                         const Paquete &escaner, const fs::path &zip, int cuantos,
                                         const std::function<void(const std::string &)> &informar)
{
    // What a tool that was stopped half-way left.
    archivos::quitar_restos(destino, ".deltas.", ".tmp");
    if (publicado)
        for (Paquete &p : paquetes_de(*publicado)) {
            // Of a repeated version the first entry stays. The version being published is left out
            // too: when it is published again, the old manifest already names it, and it must not
            // become its own predecessor.
            const bool repetida =
                std::any_of(anteriores_.begin(), anteriores_.end(),
                            [&](const Paquete &q) { return misma_version(q.version, p.version); });
            if (!repetida && !misma_version(p.version, escaner.version) &&
                anteriores_.size() < static_cast<std::size_t>(ANTERIORES_MAX))
                anteriores_.push_back(std::move(p));
        }

    const auto maximo = static_cast<std::uint64_t>(escaner.tamano) * PORCENTAJE_MAX_DELTA / 100;
    // Drops an extension of four characters: `app-1.1.0.zip` becomes `app-1.1.0`, and its delta
    // from 1.0.0 is named `app-1.1.0-desde-1.0.0.delta`.
    const std::string base = nombre_de(zip).substr(0, nombre_de(zip).size() - 4);
    int hechos = 0;
    for (const Paquete &anterior : anteriores_) {
        if (hechos == cuantos)
            break;
        // Launchers only ever move forward.
        if (!es_mas_nueva(escaner.version, anterior.version))
            continue;
        // Counted before the package is looked for, so `cuantos` limits the versions tried, not
        // the deltas made: with 3 and one package missing, at most two deltas result.
        ++hechos;
        const std::string sin = "Sin delta desde " + anterior.version + ": ";
        const fs::path paquete = destino / plataforma::ruta_de_texto(anterior.archivo);
        if (!fs::is_regular_file(paquete)) {
            informar(sin + "su paquete " + anterior.archivo + " no está en " + destino.string() +
                     " (guarde ahí los paquetes de las últimas versiones publicadas)");
            continue;
        }
        // The size is compared first because it costs nothing; a file of the wrong length is never
        // hashed.
        if (static_cast<std::int64_t>(fs::file_size(paquete)) != anterior.tamano ||
            sha256_de_archivo(paquete) != anterior.sha256) {
            informar(sin + paquete.string() + " no es el paquete que se publicó");
            continue;
        }
        const std::string nombre = base + "-desde-" + anterior.version + ".delta";
        // The launcher's own validation is asked about the name before the costly compression, as
        // a name it refuses would make the delta useless.
        Delta prueba{anterior.version, std::string(64, '0'), nombre, std::string(64, '0'), 1};
        try {
            _validar_delta(prueba);
        } catch (const ErrorActualizacion &) {
            informar(sin + "el nombre " + nombre +
                     " no vale para el launcher; acorte el del paquete");
            continue;
        }
        const fs::path publicado_ya = destino / plataforma::ruta_de_texto(nombre);
        std::optional<Delta> d;
        // Stays empty for a delta that is already published, which is how the message below tells
        // the two cases apart.
        fs::path archivo;
        if (fs::exists(publicado_ya)) {
            // Published already, maybe to launchers that are downloading it now: it stays as it
            // is, and must be the delta it says.
            d = Delta{anterior.version, "", nombre, sha256_de_archivo(publicado_ya),
                      static_cast<std::int64_t>(fs::file_size(publicado_ya))};
            const auto otro = [&](const std::string &motivo) {
                return Rechazo("Ya hay otro " + nombre + " publicado en " + destino.string() +
                               " y no sirve para esta versión (" + motivo +
                               "): un archivo publicado no se cambia; quítelo si nunca se sirvió");
            };
            try {
                // The fingerprint comes from the delta's own index, so it proves nothing yet;
                // comprobar_delta then compares it with the files extracted from the earlier
                // package.
                d->huella_desde = huella_de_origen(LecturaDelta(publicado_ya).indice().origen);
                comprobar_delta(publicado_ya, *d, paquete, zip, escaner.version);
            } catch (const ErrorActualizacion &e) {
                throw otro(fallo_en_una_linea(e));
            } catch (const Rechazo &e) {
                throw otro(e.what());
            }
        } else {
            // Created only when the first new delta needs it, and kept in a member because
            // `hechos_` holds paths inside it after the constructor has ended.
            if (!trabajo_) {
                trabajo_ = std::make_unique<archivos::TemporalPropio>(destino, ".deltas", ".tmp");
                fs::create_directories(trabajo_->ruta());
            }
            archivo = trabajo_->ruta() / plataforma::ruta_de_texto(nombre);
            try {
                d = hacer_delta(paquete, anterior.version, zip, escaner.version, archivo, maximo);
            } catch (const Rechazo &e) {
                // A delta cannot hold these packages: the launchers download the full one.
                informar(sin + e.what());
                continue;
            } catch (const ErrorActualizacion &e) {
                informar(sin + "su paquete no se lee como el launcher lo leería (" +
                         fallo_en_una_linea(e) + ")");
                continue;
            }
            if (!d) {
                informar(sin + "ocuparía el " + std::to_string(PORCENTAJE_MAX_DELTA) +
                         " % o más de los " + en_bytes(static_cast<std::uint64_t>(escaner.tamano)) +
                         " del paquete completo");
                continue;
            }
            // Outside the try on purpose of its effect: a delta that was built but does not
            // reproduce the version is not skipped like the cases above, and its Rechazo leaves
            // the constructor.
            comprobar_delta(archivo, *d, paquete, zip, escaner.version);
        }
        informar("Delta desde " + anterior.version + ": " + nombre + ", " +
                 en_bytes(static_cast<std::uint64_t>(d->tamano)) + ", " +
                 porcentaje(static_cast<std::uint64_t>(d->tamano),
                            static_cast<std::uint64_t>(escaner.tamano)) +
                 " de los " + en_bytes(static_cast<std::uint64_t>(escaner.tamano)) +
                 " del paquete completo" + (archivo.empty() ? " (ya publicado)" : ""));
        hechos_.push_back({std::move(*d), archivo});
    }
}

DeltasDePublicacion::~DeltasDePublicacion() = default;

// Adds the earlier packages even when no delta was made, because the next publication reads them
// back through paquetes_de; the field names here must match the ones read there. With nothing to
// list, the keys are left out instead of being written as empty arrays.
void DeltasDePublicacion::anadir_a(ordered_json &manifiesto) const
{
    if (anteriores_.empty())
        return;
    manifiesto["anteriores"] = ordered_json::array();
    for (const Paquete &p : anteriores_)
        manifiesto["anteriores"].push_back({{"version", p.version},
                                            {"archivo", p.archivo},
                                            {"sha256", p.sha256},
                                            {"tamano", p.tamano}});
    if (hechos_.empty())
        return;
    manifiesto["deltas"] = ordered_json::array();
    for (const Hecho &h : hechos_)
        manifiesto["deltas"].push_back(como_json(h.delta));
}

// Repeats the trial install for each delta of the manifest and throws Rechazo at the first that
// fails, so `informar` hears only of deltas that passed. The text is needed beside the parsed
// manifest because the names, sizes and digests of the earlier packages are read from it.
void verificar_deltas(const fs::path &carpeta, const Manifiesto &m, const std::string &texto,
                      const std::function<void(const std::string &)> &informar)
{
    const std::vector<Paquete> paquetes = paquetes_de(texto);
    // Each file checked against what the manifest pins, before it is read.
    const auto publicado = [&](const std::string &archivo, const std::string &sha256,
                               std::int64_t tamano) {
        const fs::path ruta = carpeta / plataforma::ruta_de_texto(archivo);
        if (!fs::is_regular_file(ruta))
            throw Rechazo("Falta " + ruta.string() + ": no se pueden comprobar los deltas");
        if (static_cast<std::int64_t>(fs::file_size(ruta)) != tamano ||
            sha256_de_archivo(ruta) != sha256)
            throw Rechazo(ruta.string() + " no es el archivo que firma el manifiesto");
        return ruta;
    };
    for (const Delta &d : m.deltas) {
        // The version has to match letter for letter; the entry found says which package the delta
        // starts from.
        const auto anterior = std::find_if(paquetes.begin(), paquetes.end(),
                                           [&](const Paquete &p) { return p.version == d.desde; });
        if (anterior == paquetes.end())
            throw Rechazo("El manifiesto no dice qué paquete es la versión " + d.desde +
                          " del delta " + d.archivo);
        comprobar_delta(publicado(d.archivo, d.sha256, d.tamano), d,
                        publicado(anterior->archivo, anterior->sha256, anterior->tamano),
                        publicado(m.archivo, m.sha256, m.tamano), m.version);
        informar("Delta desde " + d.desde + " (" + d.archivo + "): reproduce la versión " +
                 m.version);
    }
}

} // namespace telv::publicar
