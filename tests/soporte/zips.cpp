/*
 * Builds the zip archives that tests feed to the program. Ordinary ones go through libzip; others
 * are patched afterwards in their raw bytes, or written record by record, so that headers can
 * disagree with contents and names can repeat. A table lists difficult entry names, con_fuera
 * fills in the path marks that some of them carry, and crear_zip_de turns a list of names into an
 * archive by writing it with libzip and then renaming entries. The last functions make the version
 * marks and the entries of a launcher package.
 */
#include "zips.h"

#include "core/plataforma.h"

#include <zip.h>

#include <set>
#include <stdexcept>

namespace telv::pruebas {

// Queues the entries in libzip and writes them all in zip_close, so the archive is complete only
// when this returns. An archive already at that path is replaced.
void crear_zip(const std::filesystem::path &archivo, const std::vector<EntradaDePrueba> &entradas)
{
    std::filesystem::create_directories(archivo.parent_path());
    int error = 0;
    // libzip takes file names as UTF-8 on every system.
    zip_t *zip =
        zip_open(plataforma::texto_de_ruta(archivo).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr)
        throw std::runtime_error("zip_open " + plataforma::texto_de_ruta(archivo));
    for (const auto &e : entradas) {
        zip_int64_t indice;
        // A name ending in '/' becomes a folder entry, and its contenido is ignored.
        if (!e.nombre.empty() && e.nombre.back() == '/') {
            indice = zip_dir_add(zip, e.nombre.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 leaves the buffer with the caller: libzip reads it during zip_close, so
            // entradas must stay alive and unchanged until then.
            zip_source_t *fuente =
                zip_source_buffer(zip, e.contenido.data(), e.contenido.size(), 0);
            // With ZIP_FL_OVERWRITE a repeated name replaces the earlier entry instead of failing,
            // so this function cannot produce duplicates.
            indice =
                zip_file_add(zip, e.nombre.c_str(), fuente, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            // libzip takes over the source only when the add succeeds; after a failure it is still
            // ours to free.
            if (indice < 0)
                zip_source_free(fuente);
        }
        if (indice < 0)
            throw std::runtime_error("zip_file_add " + e.nombre + ": " + zip_strerror(zip));
        const auto i = static_cast<zip_uint64_t>(indice);
        zip_set_file_compression(zip, i, e.comprimir ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        // The Unix mode goes in the upper 16 bits of the attributes: 0100755, an executable
        // regular file, becomes 0x81ED0000.
        if (e.modo_unix)
            zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, *e.modo_unix << 16);
    }
    if (zip_close(zip) != 0) {
        // The message is copied first because zip_discard frees the handle that owns it. A failed
        // zip_close leaves that handle open.
        const std::string mensaje = zip_strerror(zip);
        zip_discard(zip);
        throw std::runtime_error("zip_close: " + mensaje);
    }
}

} // namespace telv::pruebas

#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

namespace telv::pruebas {

namespace {

// Reads four bytes, lowest first, as zip stores its numbers: 50 4B 05 06 gives 0x06054B50. The
// casts to unsigned char stop bytes from 0x80 up from being sign-extended into the higher ones.
// The caller must make sure that i + 3 lies inside b.
std::uint32_t leer32(const std::string &b, std::size_t i)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[i + 3])) << 24;
}

std::uint16_t leer16(const std::string &b, std::size_t i)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[i]) |
                                      static_cast<unsigned char>(b[i + 1]) << 8);
}

// Overwrites four bytes in place, lowest first, so nothing after them moves and the offsets stored
// in the archive stay valid.
void poner32(std::string &b, std::size_t i, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[i + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

} // namespace

// Walks the central directory and rewrites the uncompressed size, the CRC or both for each entry
// called nombre. The compressed data stays as it was, so the headers can be made to lie about it.
// An empty optional leaves its field alone.
void cambiar_cabeceras(const std::filesystem::path &archivo, const std::string &nombre,
                       std::optional<std::uint32_t> tamano, std::optional<std::uint32_t> crc)
{
    std::string b;
    {
        // The block closes the file before it is opened again for writing.
        std::ifstream entrada(archivo, std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>());
    }
    // The end record comes last, so searching backwards avoids taking the same four bytes inside
    // an earlier entry's data.
    const std::size_t fin = b.rfind(std::string("PK\x05\x06", 4));
    if (fin == std::string::npos)
        throw std::runtime_error("no es un zip");
    // In the end record, offset 16 holds where the central directory starts and offset 10 how many
    // entries it has.
    std::size_t c = leer32(b, fin + 16);
    const std::size_t entradas = leer16(b, fin + 10);
    bool hallada = false;
    for (std::size_t k = 0; k < entradas; ++k) {
        const std::size_t largo = leer16(b, c + 28);
        // A central record has 46 fixed bytes followed by name, extra field and comment. With the
        // name lib/x.dll and neither of the others it takes 46 + 9 = 55 bytes.
        const std::size_t total = 46 + largo + leer16(b, c + 30) + leer16(b, c + 32);
        if (b.compare(c + 46, largo, nombre) == 0) {
            // Offset 42 points to the entry's local header, which repeats the size and the CRC at
            // other offsets. Both copies are changed so that they agree with each other.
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
    // Thrown before the file is reopened, so a wrong name leaves the archive untouched.
    if (!hallada)
        throw std::runtime_error("no hay entrada " + nombre);
    std::ofstream salida(archivo, std::ios::binary | std::ios::trunc);
    salida.write(b.data(), static_cast<std::streamsize>(b.size()));
}

} // namespace telv::pruebas

namespace telv::pruebas {

// Renames entries by overwriting the name in both the central record and the local header. Equal
// lengths, counted in bytes, are required because a longer or shorter name would shift the data
// and break the stored offsets. Every entry called de is renamed, and the new name may already
// exist in the archive, which is how duplicates are made.
void cambiar_nombre(const std::filesystem::path &archivo, const std::string &de,
                    const std::string &a)
{
    if (de.size() != a.size())
        throw std::runtime_error("cambiar_nombre: los nombres deben tener el mismo largo");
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
        if (largo == de.size() && b.compare(c + 46, largo, de) == 0) {
            const std::size_t local = leer32(b, c + 42);
            b.replace(c + 46, largo, a);
            // The name follows the 30 fixed bytes of the local header.
            b.replace(local + 30, largo, a);
            hallada = true;
        }
        c += total;
    }
    if (!hallada)
        throw std::runtime_error("no hay entrada " + de);
    std::ofstream salida(archivo, std::ios::binary | std::ios::trunc);
    salida.write(b.data(), static_cast<std::streamsize>(b.size()));
}

namespace {

// The CRC-32 that zip uses, worked out bit by bit without a table; "123456789" gives 0xCBF43926.
std::uint32_t _crc32(std::string_view datos)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : datos) {
        crc ^= static_cast<unsigned char>(c);
        // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied only for a set bit.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Appends the lowest bytes of valor, lowest first: 0x0800 in 2 bytes becomes 00 08. Higher bits
// are dropped silently, so the caller must choose a width that holds the value.
void _anadir(std::string &b, std::uint64_t valor, int bytes)
{
    for (int k = 0; k < bytes; ++k)
        b += static_cast<char>((valor >> (8 * k)) & 0xFF);
}

} // namespace

// Writes each local header with its data into b while collecting the matching central records
// apart, since the directory must follow all the entries. Contents are stored uncompressed, and
// names go in as given, repeated or not.
void crear_zip_crudo(const std::filesystem::path &archivo,
                     const std::vector<EntradaCruda> &entradas)
{
    // This value in a 32-bit size field sends the reader to the ZIP64 extra field for the real
    // number.
    constexpr std::uint32_t ZIP64 = 0xFFFFFFFFu;
    std::string b;
    std::string central;
    for (const auto &e : entradas) {
        // Taken before the local header is appended, because the central record must point to its
        // first byte.
        const std::uint64_t desplazamiento = b.size();
        const std::uint32_t crc = _crc32(e.contenido);
        std::string extra;
        // The extra field has id 0x0001 and 16 bytes of data: the uncompressed size, then the
        // compressed one. The first is whatever the test claims: 10 bytes of content with
        // tamano_zip64 at 5000000000 are recorded as 5000000000 and 10.
        if (e.tamano_zip64) {
            _anadir(extra, 0x0001, 2);
            _anadir(extra, 16, 2);
            _anadir(extra, *e.tamano_zip64, 8);
            _anadir(extra, e.contenido.size(), 8);
        }
        // The format version a reader needs: 45 means 4.5, which brought ZIP64, and 20 means 2.0.
        const std::uint32_t version = e.tamano_zip64 ? 45 : 20;
        const std::uint32_t comprimido =
            e.tamano_zip64 ? ZIP64 : static_cast<std::uint32_t>(e.contenido.size());
        const std::uint32_t tamano =
            e.tamano_zip64 ? ZIP64 : static_cast<std::uint32_t>(e.contenido.size());
        // What the local header and the central directory share, from the flags on: UTF-8
        // names, stored, 1980-01-01 00:00.
        std::string comun;
        _anadir(comun, 0x0800, 2);
        _anadir(comun, 0, 2);
        _anadir(comun, 0, 2);
        // Date fields are packed as year since 1980, month and day: (0 << 9) | (1 << 5) | 1 =
        // 0x0021.
        _anadir(comun, 0x0021, 2);
        _anadir(comun, crc, 4);
        _anadir(comun, comprimido, 4);
        _anadir(comun, tamano, 4);
        _anadir(comun, e.nombre.size(), 2);
        _anadir(comun, extra.size(), 2);

        _anadir(b, 0x04034b50, 4);
        _anadir(b, version, 2);
        b += comun;
        b += e.nombre;
        b += extra;
        b += e.contenido;

        _anadir(central, 0x02014b50, 4);
        _anadir(central, 0x0300 | version, 2); // made on UNIX
        _anadir(central, version, 2);
        central += comun;
        _anadir(central, 0, 2); // no comment
        _anadir(central, 0, 2); // disk 0
        _anadir(central, 0, 2);
        // A regular file with mode 0644, in the upper half as Unix attributes are kept. The u
        // suffix matters: the shifted value, 0x81A40000, does not fit in a signed 32-bit int.
        _anadir(central, 0100644u << 16, 4);
        _anadir(central, desplazamiento, 4);
        central += e.nombre;
        central += extra;
    }
    const std::uint64_t inicio_central = b.size();
    b += central;
    _anadir(b, 0x06054b50, 4);
    _anadir(b, 0, 2);
    _anadir(b, 0, 2);
    // The count is written twice, for this disk and for the whole archive. Two bytes limit it to
    // 65535 entries.
    _anadir(b, entradas.size(), 2);
    _anadir(b, entradas.size(), 2);
    _anadir(b, central.size(), 4);
    _anadir(b, inicio_central, 4);
    _anadir(b, 0, 2);
    std::filesystem::create_directories(archivo.parent_path());
    std::ofstream salida(archivo, std::ios::binary | std::ios::trunc);
    salida.write(b.data(), static_cast<std::streamsize>(b.size()));
    // Flushing here brings out write errors that the destructor would swallow.
    if (!salida.flush())
        throw std::runtime_error("crear_zip_crudo: no se pudo escribir el zip");
}

// Each row gives a case name, the entry names to put in the archive, the group it belongs to and
// the entry at fault. In rows with two names that is the second, which clashes with the first.
// Rows that repeat the executable or change its case need only one name, because crear_zip_de puts
// varuvavoduv.exe in first.
const std::vector<NombreHostil> &nombres_hostiles()
{
    static const std::vector<NombreHostil> filas = {
        // A drive or a ':' anywhere: on Windows a component with a drive replaces the path
        // joined so far, and a ':' after a name opens a data stream of that file.
        {"unidad_en_una_subcarpeta", {"a/{fuera}/x.dll"}, RUTAS_FUERA, "a/{fuera}/x.dll"},
        {"unidad_tras_barras_invertidas",
         {"sub\\{fuera_invertida}\\x.exe"},
         RUTAS_FUERA,
         "sub\\{fuera_invertida}\\x.exe"},
        {"unidad_d_en_medio", {"a/D:/Windows/x.dll"}, RUTAS_FUERA, "a/D:/Windows/x.dll"},
        {"unidad_e_con_barras_invertidas",
         {"sub\\E:\\Users\\Public\\x.exe"},
         RUTAS_FUERA,
         "sub\\E:\\Users\\Public\\x.exe"},
        {"unidad_relativa_en_medio", {"sub/E:x.exe"}, RUTAS_FUERA, "sub/E:x.exe"},
        {"flujo_de_datos", {"x.dll:flujo"}, RUTAS_FUERA, "x.dll:flujo"},
        {"flujo_por_defecto", {"a::$DATA"}, RUTAS_FUERA, "a::$DATA"},
        {"flujo_del_ejecutable",
         {"varuvavoduv.exe:Zone.Identifier"},
         RUTAS_FUERA,
         "varuvavoduv.exe:Zone.Identifier"},
        {"dos_puntos_en_una_carpeta", {"datos:ocultos/x.txt"}, RUTAS_FUERA, "datos:ocultos/x.txt"},
        {"unidad_que_retira_un_punto_punto", {"a/D:/../x.dll"}, RUTAS_FUERA, "a/D:/../x.dll"},
        {"dispositivo_que_retira_un_punto_punto",
         {"CON/../x.dll"},
         NOMBRES_DE_WINDOWS,
         "CON/../x.dll"},
        // Devices, with or without extension, in any case, as any component.
        {"dispositivo_con", {"CON"}, NOMBRES_DE_WINDOWS, "CON"},
        {"dispositivo_nul_en_minusculas", {"nul"}, NOMBRES_DE_WINDOWS, "nul"},
        {"dispositivo_con_extension", {"AUX.dll"}, NOMBRES_DE_WINDOWS, "AUX.dll"},
        {"dispositivo_con_dos_extensiones", {"prn.tar.gz"}, NOMBRES_DE_WINDOWS, "prn.tar.gz"},
        {"dispositivo_en_una_subcarpeta", {"sub/COM1"}, NOMBRES_DE_WINDOWS, "sub/COM1"},
        {"dispositivo_como_carpeta", {"Lpt1/x.txt"}, NOMBRES_DE_WINDOWS, "Lpt1/x.txt"},
        {"dispositivo_lpt9_con_extension", {"lpt9.txt"}, NOMBRES_DE_WINDOWS, "lpt9.txt"},
        {"dispositivo_com0", {"COM0.log"}, NOMBRES_DE_WINDOWS, "COM0.log"},
        {"dispositivo_con_espacio_antes_del_punto", {"NUL .txt"}, NOMBRES_DE_WINDOWS, "NUL .txt"},
        {"dispositivo_conin", {"CONIN$"}, NOMBRES_DE_WINDOWS, "CONIN$"},
        {"dispositivo_conout_con_extension", {"conout$.log"}, NOMBRES_DE_WINDOWS, "conout$.log"},
        {"dispositivo_com_superindice_1", {"COM\xC2\xB9"}, NOMBRES_DE_WINDOWS, "COM\xC2\xB9"},
        {"dispositivo_com_superindice_2",
         {"bin/com\xC2\xB2.txt"},
         NOMBRES_DE_WINDOWS,
         "bin/com\xC2\xB2.txt"},
        {"dispositivo_lpt_superindice_3", {"LPT\xC2\xB3"}, NOMBRES_DE_WINDOWS, "LPT\xC2\xB3"},
        // Endings that Windows strips, so that two names become one.
        {"acaba_en_punto", {"varuvavoduv.exe."}, NOMBRES_DE_WINDOWS, "varuvavoduv.exe."},
        {"acaba_en_espacio", {"lib/x.dll "}, NOMBRES_DE_WINDOWS, "lib/x.dll "},
        {"carpeta_que_acaba_en_punto", {"datos./x.txt"}, NOMBRES_DE_WINDOWS, "datos./x.txt"},
        {"solo_puntos", {"a/.../x.txt"}, NOMBRES_DE_WINDOWS, "a/.../x.txt"},
        {"caracter_prohibido", {"informe?.txt"}, NOMBRES_DE_WINDOWS, "informe?.txt"},
        // Two entries that are one file on Windows: the second would replace the first.
        {"mayusculas_distintas", {"Qt6Core.dll", "qt6core.DLL"}, NOMBRES_DE_WINDOWS, "qt6core.DLL"},
        {"el_ejecutable_en_mayusculas", {"VARUVAVODUV.EXE"}, NOMBRES_DE_WINDOWS, "VARUVAVODUV.EXE"},
        {"mayusculas_fuera_de_ascii",
         {"datos/Ñandú.txt", "datos/ñANDÚ.txt"},
         NOMBRES_DE_WINDOWS,
         "datos/ñANDÚ.txt"},
        {"mayusculas_griegas",
         {"\xCE\xA3.txt", "\xCF\x83.txt"},
         NOMBRES_DE_WINDOWS,
         "\xCF\x83.txt"},
        {"carpeta_y_archivo_en_otra_caja", {"a/", "A/x"}, NOMBRES_DE_WINDOWS, "A/x"},
        {"carpetas_vacias_en_otra_caja", {"datos/", "Datos/"}, NOMBRES_DE_WINDOWS, "Datos/"},
        {"carpetas_en_otra_caja", {"Lib/x.dll", "lib/y.dll"}, NOMBRES_DE_WINDOWS, "lib/y.dll"},
        {"archivo_y_carpeta_del_mismo_nombre",
         {"datos", "datos/x.txt"},
         NOMBRES_DE_WINDOWS,
         "datos/x.txt"},
        {"repetida", {"lib/x.dll", "lib/x.dll"}, NOMBRES_DE_WINDOWS, "lib/x.dll"},
        {"repetida_con_barra_invertida",
         {"lib/x.dll", "lib\\x.dll"},
         NOMBRES_DE_WINDOWS,
         "lib\\x.dll"},
        {"repetida_con_punto", {"x.dll", "./x.dll"}, NOMBRES_DE_WINDOWS, "./x.dll"},
        {"el_ejecutable_repetido", {"varuvavoduv.exe"}, NOMBRES_DE_WINDOWS, "varuvavoduv.exe"},
    };
    return filas;
}

// Replaces the marks with the absolute path of fuera, with forward or inverted slashes. For
// /tmp/x, which has no drive, Z: is used: a/{fuera}/x.dll becomes a/Z:/tmp/x/x.dll, and
// {fuera_invertida} becomes Z:\tmp\x.
std::string con_fuera(std::string nombre, const std::filesystem::path &fuera)
{
    std::string unidad = plataforma::texto_de_ruta(fuera.root_name());
    if (unidad.empty())
        unidad = "Z:";
    std::string resto = plataforma::texto_de_ruta(fuera.relative_path());
    std::string adelante = unidad + "/" + resto;
    std::string invertida = unidad + "\\" + resto;
    for (auto &c : adelante)
        if (c == '\\')
            c = '/';
    for (auto &c : invertida)
        if (c == '/')
            c = '\\';
    for (const auto &[marca, valor] :
         {std::pair<std::string, std::string>{"{fuera_invertida}", invertida},
          std::pair<std::string, std::string>{"{fuera}", adelante}}) {
        // The search restarts from the beginning after each replacement, so fuera must not contain
        // either mark.
        for (std::size_t donde; (donde = nombre.find(marca)) != std::string::npos;)
            nombre.replace(donde, marca.size(), valor);
    }
    return nombre;
}

std::vector<std::string> con_fuera(const std::vector<std::string> &nombres,
                                   const std::filesystem::path &fuera)
{
    std::vector<std::string> resultado;
    for (const auto &n : nombres)
        resultado.push_back(con_fuera(n, fuera));
    return resultado;
}

void crear_zip_de(const std::filesystem::path &archivo, const std::vector<std::string> &nombres)
{
    // libzip writes one entry per name: a repeated name is written under a stand-in of the same
    // length first and renamed afterwards.
    std::vector<EntradaDePrueba> entradas{{"varuvavoduv.exe", "programa"}};
    std::vector<std::pair<std::string, std::string>> renombres;
    // The executable counts as seen from the start, so a list that names it again yields a real
    // second entry, written first as varuvavoduv.ex#.
    std::set<std::string> vistos{"varuvavoduv.exe"};
    for (const auto &n : nombres) {
        std::string escrito = n;
        if (vistos.count(escrito) != 0)
            escrito.back() = escrito.back() == '#' ? '%' : '#';
        if (escrito != n)
            renombres.emplace_back(escrito, n);
        vistos.insert(escrito);
        entradas.emplace_back(escrito, n.back() == '/' ? std::string() : "contenido de " + n);
    }
    crear_zip(archivo, entradas);
    // Renaming works on the finished file, so it has to wait until crear_zip has closed the
    // archive.
    for (const auto &[de, a] : renombres)
        cambiar_nombre(archivo, de, a);
}

} // namespace telv::pruebas

namespace telv::pruebas {

// GoogleTest finds this by its name and namespace, and shows the case name instead of the raw
// bytes of the row.
void PrintTo(const NombreHostil &fila, std::ostream *os)
{
    *os << fila.caso;
}

} // namespace telv::pruebas

namespace telv::pruebas {

// The closing zero byte is part of the string and marks where the text ends once it is embedded
// among other bytes.
std::string marca_de_launcher(const std::string &version, const std::string &modulo)
{
    return std::string("TELV-MARCA:launcher=") + version + ";modulo=" + modulo + '\0';
}

std::string marca_de_modulo(const std::string &version)
{
    return std::string("TELV-MARCA:modulo=") + version + '\0';
}

std::string modulo_de_este_sistema()
{
    return plataforma::nombre_de_modulo("telv_motor");
}

// The launcher's mark names the same module file that is packed beside it, and both marks carry
// the same version, so the pair is consistent. A test that needs a mismatch must alter the
// returned entries.
std::vector<EntradaDePrueba> entradas_de_launcher(const std::string &version,
                                                  const std::string &ejecutable)
{
    const std::string modulo = modulo_de_este_sistema();
    return {{"zevuderudado.exe", ejecutable + marca_de_launcher(version, modulo)},
            {modulo, "el motor " + marca_de_modulo(version)}};
}

} // namespace telv::pruebas
