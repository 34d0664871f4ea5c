// telv-publicar, run as the release manager runs it.

#include "launcher/manifiesto.h"
#include "launcher/servidor.h"
#include "motor/anterior/verificador_anterior.h"
#include "publicacion.h"
#include "soporte/servidor.h"
#include "soporte/soporte.h"
#include "soporte/terminal.h"
#include "soporte/zips.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace telv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using pruebas::CarpetaTemporal;
using pruebas::crear_zip;
using pruebas::ejecutar;
using pruebas::en_terminal;
using pruebas::leer_archivo;
using pruebas::programa_publicar;
using ::testing::HasSubstr;

// The whole of what verificar writes to standard error for a bad signature, line end included,
// since the tests compare it for equality.
const char *const FIRMA = "La firma de la actualización no es válida: se descarta\n";

// Gives each test a scratch folder of its own with a fresh key pair, two scanner packages, one
// launcher package and an empty publication folder. The tool runs as a separate process inside
// that folder, so the tests see what a user sees: exit code, both output streams and the files
// left behind.
class Publicar : public ::testing::Test
{
protected:
    CarpetaTemporal tmp;
    // Initialized from tmp, so it has to stay declared after it: members are built in the order of
    // their declaration.
    fs::path sitio = tmp / "sitio";
    // The public key that claves printed, in Base64. verificar checks envelopes with it, and
    // FrasesDeDosClaves replaces it with the key it publishes with.
    std::string publica;

    // The key comes first because its printed public half is needed by verificar. A failed ASSERT
    // here makes GoogleTest skip the test body, so no test runs with half of its files.
    void SetUp() override
    {
        const auto r = orden({"claves", "--privada", "clave.pem", "--sin-frase"});
        ASSERT_EQ(r.codigo, 0) << r.errores;
        // claves prints the public key and a line end, nothing else; the last character is cut off
        // so that the text can be passed back as an argument.
        publica = r.salida.substr(0, r.salida.size() - 1);
        crear_zip(tmp / "escaner-1.0.0.zip",
                  {{"varuvavoduv.exe", "escáner 1.0.0"}, {"datos/a.txt", "a"}});
        crear_zip(tmp / "escaner-1.1.0.zip", {{"varuvavoduv.exe", "escáner 1.1.0"}});
        crear_zip(tmp / "launcher-1.0.3.zip", pruebas::entradas_de_launcher("1.0.3"));
        // The publication folder is there, as it is between releases; only --nueva makes one.
        fs::create_directories(sitio);
    }

    // Runs the tool with the scratch folder as its working directory. That is why the arguments
    // can say clave.pem or sitio, and why the expected messages show those short names and not
    // absolute paths.
    pruebas::Salida orden(const std::vector<std::string> &argumentos)
    {
        return ejecutar(programa_publicar(), argumentos, tmp.ruta());
    }

    // Publishes on the stable channel with the fixture's key. The extra options go last, so a
    // second --privada in them is the second key and clave.pem stays the first, an order that the
    // tool checks.
    pruebas::Salida publicar_version(const std::string &version, const std::string &zip,
                                     std::vector<std::string> mas = {})
    {
        std::vector<std::string> a{"publicar", "--privada", "clave.pem", "--destino",
                                   "sitio",    "--canal",   "estable",   "--version",
                                   version,    "--paquete", zip};
        a.insert(a.end(), mas.begin(), mas.end());
        return orden(a);
    }

    // Lets the tool check an envelope with the public key and returns the manifest it prints. The
    // check is an EXPECT because an ASSERT needs a function that returns void; on failure the
    // caller gets a null value and the test goes on, already marked as failed.
    json verificar(const fs::path &sobre, const std::string &canal = "estable")
    {
        const auto r = orden({"verificar", "--clave", publica, "--canal", canal, sobre.string()});
        EXPECT_EQ(r.codigo, 0) << r.errores;
        return r.codigo == 0 ? json::parse(r.salida) : json();
    }
};

TEST_F(Publicar, LaClaveSeGuardaSoloParaSuDuenoYNoSeSobrescribe)
{
    // An Ed25519 public key has 32 bytes, and Base64 writes each started group of 3 as 4
    // characters: 11 groups, 44 characters, the last one a "=".
    EXPECT_EQ(publica.size(), 44u);
    struct stat st
    {
    };
    ASSERT_EQ(::stat((tmp / "clave.pem").c_str(), &st), 0);
    // The mask leaves the nine permission bits without the file type. Reading and writing for the
    // owner is exactly what must remain, whatever the umask of the process that runs the test.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string antes = leer_archivo(tmp / "clave.pem");

    // The same order again, now that the file exists. Losing a private key would leave its
    // launchers without updates, so the file has to come out byte for byte as it was.
    const auto otra = orden({"claves", "--privada", "clave.pem", "--sin-frase"});
    EXPECT_EQ(otra.codigo, 1);
    EXPECT_THAT(otra.errores, HasSubstr("no se sobrescribe"));
    EXPECT_EQ(leer_archivo(tmp / "clave.pem"), antes);
}

TEST_F(Publicar, IdaYVueltaConLaClaveImpresa)
{
    // Uses the options that fill the optional members of the manifest in one publication. The
    // option --nota is given twice and each one adds a note, in the order of the command line.
    const auto r = publicar_version("1.0.0", "escaner-1.0.0.zip",
                                    {"--obligatoria", "--nota", "Nueva cámara", "--nota",
                                     "Más rápido", "--launcher-paquete", "launcher-1.0.3.zip",
                                     "--launcher-version", "1.0.3"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    const json m = verificar(sitio / "estable.json");
    EXPECT_EQ(m["version"], "1.0.0");
    EXPECT_EQ(m["canal"], "estable");
    EXPECT_EQ(m["secuencia"], 1);
    EXPECT_EQ(m["archivo"], "escaner-1.0.0.zip");
    // The expected hash and size come from the package outside the publication folder, not from
    // the copy in it. Together with the comparison of bytes further down, this ties the signed
    // values to the file that was handed in.
    EXPECT_EQ(m["sha256"], publicar::sha256_de_archivo(tmp / "escaner-1.0.0.zip"));
    EXPECT_EQ(m["tamano"], fs::file_size(tmp / "escaner-1.0.0.zip"));
    EXPECT_EQ(m["obligatoria"], true);
    EXPECT_EQ(m["notas"], json({"Nueva cámara", "Más rápido"}));
    EXPECT_THAT(m["publicado"].get<std::string>(),
                ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"));
    EXPECT_EQ(m["launcher"]["version"], "1.0.3");
    EXPECT_EQ(m["launcher"]["archivo"], "launcher-1.0.3.zip");
    EXPECT_EQ(m["launcher"]["sha256"], publicar::sha256_de_archivo(tmp / "launcher-1.0.3.zip"));
    EXPECT_EQ(leer_archivo(sitio / "escaner-1.0.0.zip"), leer_archivo(tmp / "escaner-1.0.0.zip"));
    EXPECT_EQ(leer_archivo(sitio / "launcher-1.0.3.zip"), leer_archivo(tmp / "launcher-1.0.3.zip"));

    // The manifest names product and channel, in the published member order.
    const json sobre = json::parse(leer_archivo(sitio / "estable.json"));
    // The manifest travels as a string inside the envelope. The order is looked up in that text
    // because json sorts members by name when it parses, which would put "canal" before "producto"
    // whatever was written.
    const auto texto = sobre["manifiesto"].get<std::string>();
    EXPECT_LT(texto.find("\"producto\""), texto.find("\"canal\""));
    EXPECT_LT(texto.find("\"publicado\""), texto.find("\"launcher\""));
}

TEST_F(Publicar, CadaPublicacionSubeLaSecuencia)
{
    ASSERT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip").codigo, 0);
    const auto r = publicar_version("1.1.0", "escaner-1.1.0.zip");
    ASSERT_EQ(r.codigo, 0) << r.errores;
    // The first publication of a channel takes number 1 and this one 2. The number comes from the
    // envelope already in the folder, since nothing on the command line gives it.
    EXPECT_EQ(verificar(sitio / "estable.json")["secuencia"], 2);
    EXPECT_EQ(verificar(sitio / "estable.json")["version"], "1.1.0");
    EXPECT_TRUE(fs::exists(sitio / "escaner-1.0.0.zip")) << "earlier packages stay published";

    // Channels count apart.
    const auto pruebas =
        orden({"publicar", "--privada", "clave.pem", "--destino", "sitio", "--canal", "pruebas",
               "--version", "1.1.0", "--paquete", "escaner-1.1.0.zip"});
    ASSERT_EQ(pruebas.codigo, 0) << pruebas.errores;
    // The stable channel is at 2 in the same folder, yet this one starts at 1: each channel has
    // its own envelope, named after it.
    EXPECT_EQ(verificar(sitio / "pruebas.json", "pruebas")["secuencia"], 1);
}

TEST_F(Publicar, UnaCarpetaNuevaPuedeEmpezarPorEncimaDeLoYaVisto)
{
    // The stable channel has nothing published yet, so any valid start is accepted. The next
    // publication goes on from there without the option: 41, then 42.
    const auto r = publicar_version("1.0.0", "escaner-1.0.0.zip", {"--secuencia", "41"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    EXPECT_EQ(verificar(sitio / "estable.json")["secuencia"], 41);
    EXPECT_EQ(publicar_version("1.1.0", "escaner-1.1.0.zip").codigo, 0);
    EXPECT_EQ(verificar(sitio / "estable.json")["secuencia"], 42);

    const auto antes = pruebas::contenido_de(sitio);
    // Asks for number 42 again, which is already published. The option --permitir-anterior is
    // there so that the repeated version 1.1.0 cannot be the reason for the refusal; what remains
    // is the number, and the message names the next free one, 43.
    const auto menor = publicar_version("1.1.0", "escaner-1.1.0.zip",
                                        {"--permitir-anterior", "--secuencia", "42"});
    EXPECT_EQ(menor.codigo, 1);
    EXPECT_THAT(menor.errores, HasSubstr("la siguiente es 43"));
    EXPECT_EQ(pruebas::contenido_de(sitio), antes);
    // A value that is no number is a mistake in the command line and exits with 2, while a number
    // that the folder does not allow exits with 1.
    EXPECT_EQ(publicar_version("1.1.0", "escaner-1.1.0.zip", {"--secuencia", "x"}).codigo, 2);
}

TEST_F(Publicar, UnByteCambiadoRompeLaFirmaYOtroEscapadoNo)
{
    ASSERT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip", {"--nota", "Cámara ñ"}).codigo, 0);
    json sobre = json::parse(leer_archivo(sitio / "estable.json"));

    // The same text escaped otherwise: every non-ASCII character as \u.
    pruebas::escribir_archivo(tmp / "escapado.json", sobre.dump(-1, ' ', true));
    // The signature covers the manifest's text once the envelope has been parsed, so other escapes
    // in the file change nothing. A tool or server that writes the JSON again with the same
    // strings does not invalidate it.
    EXPECT_EQ(verificar(tmp / "escapado.json")["notas"], json({"Cámara ñ"}));

    std::string texto = sobre["manifiesto"].get<std::string>();
    // Turns the first "1.0.0" into "2.0.0". The manifest is still well formed JSON with valid
    // values, so nothing but the signature can give the change away.
    texto[texto.find("1.0.0")] = '2';
    sobre["manifiesto"] = texto;
    pruebas::escribir_archivo(tmp / "cambiado.json", sobre.dump());
    const auto r = orden({"verificar", "--clave", publica, "--canal", "estable", "cambiado.json"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.errores, FIRMA);
    // Nothing of a manifest that fails the check reaches standard output, where a script would
    // take it for a verified one.
    EXPECT_EQ(r.salida, "");
}

// One publication that has to be refused. The code tells two kinds apart: 2 for a command line
// that is wrong in itself, 1 for an order that is well written but cannot be carried out with
// these files.
struct CasoRechazo
{
    const char *nombre;
    // Makes the files that the row needs, or damages existing ones. It runs after the first good
    // publication and may be left empty when the fixture's files are enough.
    std::function<void(const CarpetaTemporal &)> preparar;
    std::vector<std::string> argumentos; // after "publicar --privada clave.pem --destino sitio"
    int codigo;
    std::string mensaje; // part of standard error
};

// GoogleTest finds this function through the type's namespace and uses it to name the case in its
// messages; without it, it would print the bytes of the struct.
void PrintTo(const CasoRechazo &caso, std::ostream *os)
{
    *os << caso.nombre;
}

// Takes the parameter through WithParamInterface and not TestWithParam, since Publicar already
// derives from testing::Test and a second copy of that base would be ambiguous.
class PublicarRechaza : public Publicar, public ::testing::WithParamInterface<CasoRechazo>
{
};

TEST_P(PublicarRechaza, ConUnMensajeClaroYSinTocarElDestino)
{
    const auto &caso = GetParam();
    // A first, good publication, so that there is something to keep.
    ASSERT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip").codigo, 0);
    if (caso.preparar)
        caso.preparar(tmp);
    // Taken after preparar and not before, because some rows change the publication folder
    // themselves, such as the one that puts another key's envelope in it. What is compared is the
    // effect of the refused order alone.
    const auto antes = pruebas::contenido_de(sitio);

    // The part that the rows share. A --privada in a row therefore adds a second key after
    // clave.pem.
    std::vector<std::string> a{"publicar", "--privada", "clave.pem", "--destino", "sitio"};
    a.insert(a.end(), caso.argumentos.begin(), caso.argumentos.end());
    const auto r = orden(a);
    EXPECT_EQ(r.codigo, caso.codigo) << r.errores;
    EXPECT_THAT(r.errores, HasSubstr(caso.mensaje));
    // Covers names and contents, so a refusal may not leave a copied package, a new envelope or a
    // changed one.
    EXPECT_EQ(pruebas::contenido_de(sitio), antes);
}

// 512 bytes and a zip64 entry that declares 2^64 - 256: the sum wraps around to 256 bytes.
void suma_que_da_la_vuelta(const CarpetaTemporal &t)
{
    // The third value is the size that the entry declares, not that of its one byte of data. The
    // row expects 17179869184,0 GiB in the message, which is 2^64 / 2^30: a total that had wrapped
    // around to 256 bytes would pass the limit of 3 GiB.
    pruebas::crear_zip_crudo(t / "vuelta.zip", {{"varuvavoduv.exe", std::string(512, 'p')},
                                                {"enorme.bin", "e", 0xFFFFFFFFFFFFFF00u}});
}

// The options of a publication that would be accepted: a known channel and a version above the
// 1.0.0 already there. Each row adds its own mistake, so the refusal can only come from that.
std::vector<std::string> con(std::vector<std::string> mas)
{
    std::vector<std::string> a{"--canal", "estable", "--version", "1.1.0"};
    a.insert(a.end(), mas.begin(), mas.end());
    return a;
}

// Laid out by hand: one row more makes clang-format lay the whole table out again.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Casos, PublicarRechaza,
    ::testing::Values(CasoRechazo{"paquete_que_no_existe",
                                  {},
                                  con({"--paquete", "no-existe.zip"}),
                                  1,
                                  "No existe el paquete"},
                      CasoRechazo{"version_no_valida",
                                  {},
                                  {"--canal", "estable", "--version", "1.1", "--paquete",
                                   "escaner-1.1.0.zip"},
                                  1,
                                  "Versión con formato no válido: '1.1'"},
                      CasoRechazo{"canal_desconocido",
                                  {},
                                  {"--canal", "beta", "--version", "1.1.0", "--paquete",
                                   "escaner-1.1.0.zip"},
                                  1,
                                  "Canal desconocido: beta"},
                      CasoRechazo{"ejecutable_solo_en_una_subcarpeta",
                                  [](const CarpetaTemporal &t) {
                                      // The executable is in the zip, but one folder down. A
                                      // search by file name alone would accept it.
                                      crear_zip(t / "sub.zip", {{"app/varuvavoduv.exe", "x"}});
                                  },
                                  con({"--paquete", "sub.zip"}), 1,
                                  "El paquete no contiene varuvavoduv.exe"},
                      CasoRechazo{"ruta_fuera_de_su_carpeta",
                                  [](const CarpetaTemporal &t) {
                                      // The executable is in its place, so the refusal has to come
                                      // from the second entry, whose path climbs out of the folder
                                      // it is unpacked in.
                                      crear_zip(t / "fuera.zip",
                                                {{"varuvavoduv.exe", "x"}, {"../../x.dll", "x"}});
                                  },
                                  con({"--paquete", "fuera.zip"}), 1,
                                  "El paquete trae rutas fuera de su carpeta"},
                      CasoRechazo{"no_es_un_zip",
                                  [](const CarpetaTemporal &t) {
                                      // A plain text with the right extension: the name passes and
                                      // the content does not.
                                      pruebas::escribir_archivo(t / "falso.zip", "no soy un zip");
                                  },
                                  con({"--paquete", "falso.zip"}), 1,
                                  "El paquete descargado está dañado"},
                      CasoRechazo{"nombre_de_paquete_no_valido",
                                  [](const CarpetaTemporal &t) {
                                      // A good package whose name has a space in it. The name goes
                                      // into the manifest, and the message is the one for a
                                      // manifest with a package name that is not valid.
                                      crear_zip(t / "mi paquete.zip", {{"varuvavoduv.exe", "x"}});
                                  },
                                  con({"--paquete", "mi paquete.zip"}), 1,
                                  "Nombre de paquete no válido en el manifiesto"},
                      // Explorer names a zip after its folder.
                      CasoRechazo{
                          "nombre_de_carpeta_del_explorador",
                          [](const CarpetaTemporal &t) {
                              // Every space becomes a hyphen in the suggested name, and the dot in
                              // 1.2 stays because dots are allowed.
                              crear_zip(t / "TELV Scanner 1.2.zip", {{"varuvavoduv.exe", "x"}});
                          },
                          con({"--paquete", "TELV Scanner 1.2.zip"}), 1,
                          "'TELV Scanner 1.2.zip': el nombre solo puede tener de 1 a 120 letras "
                          "ASCII sin tilde, cifras, "
                          "'.', '-' y '_', y acabar en .zip en minúsculas: pruebe "
                          "TELV-Scanner-1.2.zip"},
                      CasoRechazo{
                          "extension_en_mayusculas",
                          [](const CarpetaTemporal &t) {
                              // The capitals of the extension are the one thing wrong with this
                              // name, so the suggestion differs from it in those three letters and
                              // nothing else.
                              crear_zip(t / "escaner-1.2.0.ZIP", {{"varuvavoduv.exe", "x"}});
                          },
                          con({"--paquete", "escaner-1.2.0.ZIP"}), 1, "pruebe escaner-1.2.0.zip"},
                      CasoRechazo{"nombre_con_tildes",
                                  [](const CarpetaTemporal &t) {
                                      // The suggestion has to be a name that the tool would
                                      // accept: á and ñ lose their marks and the space becomes a
                                      // hyphen, which gives escaner-n.zip.
                                      crear_zip(t / "escáner ñ.zip", {{"varuvavoduv.exe", "x"}});
                                  },
                                  con({"--paquete", "escáner ñ.zip"}), 1, "pruebe escaner-n.zip"},
                      CasoRechazo{"paquete_de_mas_de_un_gib",
                                  [](const CarpetaTemporal &t) {
                                      pruebas::escribir_archivo(t / "grande.zip", "");
                                      // Grows the empty file without writing its data. 1288490189
                                      // / 1073741824 is 1.2, the figure in the message. The
                                      // content is no zip at all, so the expected text also shows
                                      // that the size is judged before the content.
                                      fs::resize_file(t / "grande.zip",
                                                      1288490189); // sparse: 1,2 GiB
                                  },
                                  con({"--paquete", "grande.zip"}), 1,
                                  "'grande.zip': ocupa 1,2 GiB (1288490189 bytes) y supera el "
                                  "máximo de 1 GiB (1073741824 bytes)"},
                      CasoRechazo{"paquete_vacio",
                                  [](const CarpetaTemporal &t) {
                                      // Zero bytes are no zip either, but the message has to say
                                      // that the file is empty and not that it is damaged.
                                      pruebas::escribir_archivo(t / "vacio.zip", "");
                                  },
                                  con({"--paquete", "vacio.zip"}), 1, "'vacio.zip': está vacío"},
                      // Data that does not match its headers: every launcher would refuse it as
                      // damaged.
                      CasoRechazo{"crc_que_no_coincide",
                                  [](const CarpetaTemporal &t) {
                                      crear_zip(t / "crc.zip",
                                                {{"varuvavoduv.exe", "x"},
                                                 {"lib/x.dll", std::string(500, 'x')}});
                                      // Writes a wrong CRC into the headers of one entry and
                                      // leaves its size alone. The list of entries still reads
                                      // well; the mismatch shows up when the entry's data is
                                      // unpacked.
                                      pruebas::cambiar_cabeceras(t / "crc.zip", "lib/x.dll",
                                                                 std::nullopt, 0x12345678u);
                                  },
                                  con({"--paquete", "crc.zip"}), 1,
                                  "el contenido de la entrada 'lib/x.dll' no coincide con su CRC"},
                      CasoRechazo{
                          "datos_mas_largos_que_lo_declarado",
                          [](const CarpetaTemporal &t) {
                              crear_zip(t / "largo.zip", {{"varuvavoduv.exe", "x"},
                                                          {"lib/x.dll", std::string(1000, 'l')}});
                              // The headers now say 100 bytes while the data still unpacks to
                              // 1000. Trusting the declared size would make a limit on the
                              // unpacked total worthless.
                              pruebas::cambiar_cabeceras(t / "largo.zip", "lib/x.dll", 100u,
                                                         std::nullopt);
                          },
                          con({"--paquete", "largo.zip"}), 1,
                          "la entrada 'lib/x.dll' trae más datos de los 100 bytes que declara"},
                      CasoRechazo{"datos_mas_cortos_que_lo_declarado",
                                  [](const CarpetaTemporal &t) {
                                      crear_zip(t / "corto.zip",
                                                {{"varuvavoduv.exe", "x"},
                                                 {"lib/x.dll", std::string(1000, 'l')}});
                                      // The opposite case: 1000 bytes of data under headers that
                                      // promise 5000. The message gives both numbers.
                                      pruebas::cambiar_cabeceras(t / "corto.zip", "lib/x.dll",
                                                                 5000u, std::nullopt);
                                  },
                                  con({"--paquete", "corto.zip"}), 1,
                                  "la entrada 'lib/x.dll' trae 1000 bytes y declara 5000"},
                      CasoRechazo{
                          "demasiado_grande_descomprimido",
                          [](const CarpetaTemporal &t) {
                              crear_zip(t / "bomba.zip",
                                        {{"varuvavoduv.exe", "x"}, {"1.bin", "1"}, {"2.bin", "2"}});
                              // Each entry declares 4294967280 bytes, so the two add up to
                              // 8589934560, shown as 8,0 GiB against a limit of 3 GiB. The real
                              // data is one byte each: the refusal rests on the declared sizes,
                              // and nothing that large is ever unpacked.
                              for (const char *n : {"1.bin", "2.bin"})
                                  pruebas::cambiar_cabeceras(t / "bomba.zip", n, 0xFFFFFFF0u,
                                                             std::nullopt);
                          },
                          con({"--paquete", "bomba.zip"}), 1,
                          "sus entradas declaran 8,0 GiB descomprimidas y el máximo es 3 GiB"},
                      CasoRechazo{"suma_que_da_la_vuelta_a_los_64_bits",
                                  suma_que_da_la_vuelta,
                                  con({"--paquete", "vuelta.zip"}), 1,
                                  "sus entradas declaran 17179869184,0 GiB descomprimidas y el "
                                  "máximo es 3 GiB"},
                      CasoRechazo{"launcher_sin_su_ejecutable",
                                  {},
                                  con({"--paquete", "escaner-1.1.0.zip", "--launcher-paquete",
                                       "escaner-1.0.0.zip", "--launcher-version", "1.0.3"}),
                                  1,
                                  "El paquete no contiene zevuderudado.exe"},
                      CasoRechazo{"otro_paquete_con_el_mismo_nombre",
                                  [](const CarpetaTemporal &t) {
                                      // Same file name, other content, from another folder.
                                      // Overwriting the published file would break the manifest
                                      // that already names it, because that one holds the hash of
                                      // the old bytes.
                                      crear_zip(t / "otro" / "escaner-1.0.0.zip",
                                                {{"varuvavoduv.exe", "distinto"}});
                                  },
                                  con({"--paquete", "otro/escaner-1.0.0.zip"}), 1,
                                  "Ya hay otro escaner-1.0.0.zip publicado"},
                      CasoRechazo{
                          "sobre_publicado_con_otra_clave",
                          [](const CarpetaTemporal &t) {
                              // An ASSERT inside a lambda leaves the lambda and not the test. The
                              // row still fails, since GoogleTest records the failure.
                              ASSERT_EQ(ejecutar(programa_publicar(),
                                                 {"claves", "--privada", "otra.pem", "--sin-frase"},
                                                 t.ruta())
                                            .codigo,
                                        0);
                              // Makes a complete publication with the other key in a folder of its
                              // own. It needs --nueva because otro-sitio does not exist yet.
                              ASSERT_EQ(
                                  ejecutar(programa_publicar(),
                                           {"publicar", "--privada", "otra.pem", "--destino",
                                            "otro-sitio", "--nueva", "--canal", "estable",
                                            "--version", "1.0.0", "--paquete", "escaner-1.0.0.zip"},
                                           t.ruta())
                                      .codigo,
                                  0);
                              // Puts a valid envelope with a foreign signature where the fixture's
                              // was. The tool reads the published envelope to know its version and
                              // number, and has to refuse one that the given key did not sign.
                              fs::copy_file(t / "otro-sitio" / "estable.json",
                                            t / "sitio" / "estable.json",
                                            fs::copy_options::overwrite_existing);
                          },
                          con({"--paquete", "escaner-1.1.0.zip"}), 1,
                          "no se verifica con esta clave"},
                      CasoRechazo{"clave_que_no_es_una_clave",
                                  [](const CarpetaTemporal &t) {
                                      // Damages the key after the first publication, which needed
                                      // the good one.
                                      pruebas::escribir_archivo(t / "clave.pem",
                                                                "-----BEGIN nada-----\n");
                                  },
                                  con({"--paquete", "escaner-1.1.0.zip"}), 1,
                                  "no es una clave privada Ed25519"},
                      CasoRechazo{"launcher_sin_version",
                                  {},
                                  con({"--paquete", "escaner-1.1.0.zip",
                                       "--launcher-paquete", "launcher-1.0.3.zip"}),
                                  2,
                                  "--launcher-paquete y --launcher-version van juntas"},
                      CasoRechazo{
                          "opcion_desconocida",
                          {},
                          con({"--paquete", "escaner-1.1.0.zip", "--forzar"}),
                          2,
                          "Opción desconocida: --forzar"},
                      CasoRechazo{"falta_el_paquete", {}, con({}), 2, "Falta la opción --paquete"},
                      CasoRechazo{"caduca_en_cero_dias",
                                  {},
                                  con({"--paquete", "escaner-1.1.0.zip", "--caduca-en", "0"}),
                                  2,
                                  "--caduca-en necesita un número de días de 1 a 3650"},
                      CasoRechazo{"caduca_en_diez_anos_y_un_dia",
                                  {},
                                  con({"--paquete", "escaner-1.1.0.zip", "--caduca-en", "3651"}),
                                  2,
                                  "--caduca-en necesita un número de días"},
                      CasoRechazo{"caduca_en_texto",
                                  {},
                                  con({"--paquete", "escaner-1.1.0.zip", "--caduca-en", "30d"}),
                                  2,
                                  "--caduca-en necesita un número de días"},
                      CasoRechazo{"caduca_y_sin_caducidad",
                                  {},
                                  con({"--paquete", "escaner-1.1.0.zip", "--caduca-en", "5",
                                       "--sin-caducidad"}),
                                  2,
                                  "--caduca-en y --sin-caducidad no van juntas"},
                      CasoRechazo{"una_de_las_claves_no_es_una_clave",
                                  [](const CarpetaTemporal &t) {
                                      // A second --privada, while clave.pem is still good: the
                                      // tool has to check each key file and not stop at the first.
                                      pruebas::escribir_archivo(t / "mala.pem",
                                                                "-----BEGIN nada-----\n");
                                      // Owner-only like a real key file, so the content is what is
                                      // refused.
                                      fs::permissions(t / "mala.pem", fs::perms::owner_read |
                                                                          fs::perms::owner_write);
                                  },
                                  con({"--paquete", "escaner-1.1.0.zip", "--privada", "mala.pem"}),
                                  1, "no es una clave privada Ed25519"},
                      CasoRechazo{"una_clave_nueva_sola_sobre_lo_firmado_con_la_vieja",
                                  [](const CarpetaTemporal &t) {
                                      ASSERT_EQ(ejecutar(programa_publicar(),
                                                         {"claves", "--privada", "nueva.pem",
                                                          "--sin-frase"},
                                                         t.ruta())
                                                    .codigo,
                                                0);
                                      // The shared arguments always name clave.pem, so the files
                                      // swap names: the new key takes that name and the old one
                                      // steps aside without being passed at all. The published
                                      // envelope carries the old key's signature alone, so the new
                                      // one cannot verify it.
                                      fs::rename(t / "clave.pem", t / "vieja.pem");
                                      fs::rename(t / "nueva.pem", t / "clave.pem");
                                  },
                                  con({"--paquete", "escaner-1.1.0.zip"}), 1,
                                  "no se verifica con esta clave"},
                      // The new key first would move the old one out of "firma", the one signature
                      // that the launchers of the old key alone read.
                      CasoRechazo{"la_clave_nueva_delante_de_la_vieja",
                                  [](const CarpetaTemporal &t) {
                                      ASSERT_EQ(ejecutar(programa_publicar(),
                                                         {"claves", "--privada", "nueva.pem",
                                                          "--sin-frase"},
                                                         t.ruta())
                                                    .codigo,
                                                0);
                                      // The same swap of names, but this row does pass the old
                                      // key, in second place. Both keys are there, so the order is
                                      // what gets refused.
                                      fs::rename(t / "clave.pem", t / "vieja.pem");
                                      fs::rename(t / "nueva.pem", t / "clave.pem");
                                  },
                                  con({"--paquete", "escaner-1.1.0.zip", "--privada", "vieja.pem"}),
                                  1, "La primera --privada debe ser la clave que firma \"firma\""}),
    [](const auto &info) { return std::string(info.param.nombre); });
// clang-format on

// The release manager's mistakes that a launcher would not refuse, or would refuse only after
// the harm: packages of a folder, names in a code page, launcher packages without their own
// engine, versions and sequence numbers that launchers never move on from.
INSTANTIATE_TEST_SUITE_P(
    Errores, PublicarRechaza,
    ::testing::Values(
        // Explorer's "Send to > Compressed folder" of the folder itself.
        CasoRechazo{"ejecutable_en_la_carpeta_comprimida",
                    [](const CarpetaTemporal &t) {
                        // Two copies of the executable, neither at the root. The message has to
                        // name the one in MiApp/, which tells the user which folder was
                        // compressed, and not the deeper one in datos/.
                        crear_zip(t / "MiApp.zip", {{"MiApp/", ""},
                                                    {"MiApp/varuvavoduv.exe", "x"},
                                                    {"MiApp/datos/varuvavoduv.exe", "y"}});
                    },
                    con({"--paquete", "MiApp.zip"}), 1,
                    "'MiApp.zip': varuvavoduv.exe está en 'MiApp/varuvavoduv.exe' y no en la raíz "
                    "del paquete: comprima el contenido de la carpeta, no la carpeta (el launcher "
                    "diría: El paquete no contiene varuvavoduv.exe)"},
        // A name in CP850 (Ó is 0xE0 there), as Explorer on a Spanish Windows writes it, without
        // the zip's UTF-8 flag: the launcher would read it as CP437, where 0xE0 is α.
        CasoRechazo{"nombre_en_cp850_sin_la_marca_utf8",
                    [](const CarpetaTemporal &t) {
                        crear_zip(t / "explorador.zip",
                                  {{"varuvavoduv.exe", "x"}, {"Ayuda/INFORMACIxN.txt", "ayuda"}});
                        // The zip is first made with an "x" where the letter goes, and then one
                        // byte replaces another. As the length stays the same, the lengths and
                        // offsets in the headers remain right, and the encoding is the one thing
                        // wrong with the name.
                        pruebas::cambiar_nombre(t / "explorador.zip", "Ayuda/INFORMACIxN.txt",
                                                "Ayuda/INFORMACI\xE0N.txt");
                    },
                    con({"--paquete", "explorador.zip"}), 1,
                    "'explorador.zip': la entrada 'Ayuda/INFORMACIαN.txt' tiene letras fuera de "
                    "ASCII y el zip no la marca como UTF-8, así que su nombre está en la página de "
                    "códigos del Windows que lo comprimió (el Explorador escribe CP850 en uno en "
                    "español), que ningún lector puede saber: comprima con 7-Zip o con tar.exe de "
                    "Windows, que escriben los nombres en UTF-8"},
        // The release manager's launcher packages, each a way to leave machines that no later
        // launcher can reach.
        CasoRechazo{"launcher_sin_el_motor",
                    [](const CarpetaTemporal &t) {
                        // Takes the first entry, the launcher's executable with its version mark,
                        // and leaves out the second, the engine. The extra icon shows that other
                        // files do not make up for it.
                        crear_zip(t / "launcher-1.0.3.zip",
                                  {pruebas::entradas_de_launcher("1.0.3")[0],
                                   {"assets/iconos/check.svg", "<svg/>"}});
                    },
                    con({"--paquete", "escaner-1.1.0.zip", "--launcher-paquete",
                         "launcher-1.0.3.zip", "--launcher-version", "1.0.3"}),
                    1,
                    "'launcher-1.0.3.zip': zevuderudado.exe carga a su lado " +
                        pruebas::modulo_de_este_sistema() +
                        ", el motor de actualizaciones, y el paquete no lo trae en su raíz (el "
                        "launcher diría: El paquete no contiene " +
                        pruebas::modulo_de_este_sistema() + ")"},
        CasoRechazo{"launcher_de_otra_version",
                    [](const CarpetaTemporal &t) {
                        // Both files inside agree on 1.0.2 and the order says 1.0.4, so the
                        // difference is between the package and the command line. The file name
                        // says 1.0.4 too, which does not count: the version is read from the mark.
                        crear_zip(t / "launcher-1.0.4.zip", pruebas::entradas_de_launcher("1.0.2"));
                    },
                    con({"--paquete", "escaner-1.1.0.zip", "--launcher-paquete",
                         "launcher-1.0.4.zip", "--launcher-version", "1.0.4"}),
                    1,
                    "'launcher-1.0.4.zip': zevuderudado.exe es el launcher 1.0.2, no el 1.0.4 que "
                    "se publica (se compila con -DTELV_VERSION_LAUNCHER=1.0.4) (el launcher diría: "
                    "El paquete no es el del launcher 1.0.4)"},
        // Built before launchers said their version: 1.0.2 as it is out there.
        CasoRechazo{"launcher_sin_marca",
                    [](const CarpetaTemporal &t) {
                        // The executable contains the text "launcher 1.0.2", yet without the mark
                        // around it that is not taken as a version.
                        crear_zip(t / "launcher-1.0.3.zip",
                                  {{"zevuderudado.exe", "launcher 1.0.2"},
                                   {pruebas::modulo_de_este_sistema(), "motor"}});
                    },
                    con({"--paquete", "escaner-1.1.0.zip", "--launcher-paquete",
                         "launcher-1.0.3.zip", "--launcher-version", "1.0.3"}),
                    1,
                    "'launcher-1.0.3.zip': zevuderudado.exe no lleva la marca de versión que su "
                    "compilación escribe en el launcher: es de un launcher anterior a ella, o no "
                    "es el launcher (el launcher diría: El paquete no es el del launcher 1.0.3)"},
        CasoRechazo{
            "motor_de_otra_version",
            [](const CarpetaTemporal &t) {
                auto e = pruebas::entradas_de_launcher("1.0.3");
                // Keeps the engine's file name and swaps its content for one marked 1.0.2, next to
                // an executable marked 1.0.3. The executable alone would pass the check against
                // --launcher-version.
                e[1] = {e[1].nombre, "motor " + pruebas::marca_de_modulo("1.0.2")};
                crear_zip(t / "launcher-1.0.3.zip", e);
            },
            con({"--paquete", "escaner-1.1.0.zip", "--launcher-paquete", "launcher-1.0.3.zip",
                 "--launcher-version", "1.0.3"}),
            1,
            pruebas::modulo_de_este_sistema() +
                " es del launcher 1.0.2 y zevuderudado.exe es el 1.0.3: los dos salen de la misma "
                "compilación (el launcher diría: El paquete no es el del launcher 1.0.3)"},
        CasoRechazo{"motor_sin_marca",
                    [](const CarpetaTemporal &t) {
                        auto e = pruebas::entradas_de_launcher("1.0.3");
                        // The engine is present under the right name but carries no mark, so its
                        // presence is not enough.
                        e[1] = {e[1].nombre, "un motor de antes"};
                        crear_zip(t / "launcher-1.0.3.zip", e);
                    },
                    con({"--paquete", "escaner-1.1.0.zip", "--launcher-paquete",
                         "launcher-1.0.3.zip", "--launcher-version", "1.0.3"}),
                    1,
                    pruebas::modulo_de_este_sistema() +
                        " no lleva la marca de versión que su compilación escribe en el motor: no "
                        "es el motor de este launcher"},
        // A Windows launcher loads telv_motor.dll, whatever system publishes it.
        CasoRechazo{"launcher_de_windows_con_el_motor_de_linux",
                    [](const CarpetaTemporal &t) {
                        // The executable's own mark says which module it loads. Here that is
                        // telv_motor.dll, so a telv_motor.so beside it does not help, even with
                        // the right version and on a system whose own module has that name.
                        crear_zip(t / "launcher-1.0.3.zip",
                                  {{"zevuderudado.exe",
                                    "MZ" + pruebas::marca_de_launcher("1.0.3", "telv_motor.dll")},
                                   {"telv_motor.so", pruebas::marca_de_modulo("1.0.3")}});
                    },
                    con({"--paquete", "escaner-1.1.0.zip", "--launcher-paquete",
                         "launcher-1.0.3.zip", "--launcher-version", "1.0.3"}),
                    1, "(el launcher diría: El paquete no contiene telv_motor.dll)"},
        // What the channel already has: launchers that have it never install an earlier one, nor
        // the same one again.
        CasoRechazo{
            "version_ya_publicada",
            {},
            {"--canal", "estable", "--version", "1.0.0", "--paquete", "escaner-1.1.0.zip"},
            1,
            "La versión 1.0.0 ya es la publicada en el canal estable, y los launchers que la "
            "tienen no ofrecen nada: si es lo que quiere, repita la orden con --permitir-anterior"},
        CasoRechazo{"version_anterior_a_la_publicada",
                    {},
                    {"--canal", "estable", "--version", "0.9.0", "--paquete", "escaner-1.1.0.zip"},
                    1,
                    "La versión 0.9.0 es anterior a la 1.0.0 ya publicada en el canal estable, y "
                    "los launchers que tienen la 1.0.0 no la instalan: si es lo que quiere, repita "
                    "la orden con --permitir-anterior"},
        // No number after it: the next publication would wrap around to the most negative one,
        // which every launcher refuses as older than one it saw.
        CasoRechazo{"secuencia_sin_siguiente",
                    {},
                    con({"--paquete", "escaner-1.1.0.zip", "--secuencia", "9223372036854775807"}),
                    2,
                    "--secuencia necesita un número entero de 0 a 9223372036854775806"},
        CasoRechazo{"secuencia_negativa",
                    {},
                    con({"--paquete", "escaner-1.1.0.zip", "--secuencia", "-1"}),
                    2,
                    "--secuencia necesita un número entero de 0 a 9223372036854775806"},
        CasoRechazo{
            "publicada_con_la_ultima_secuencia",
            [](const CarpetaTemporal &t) {
                // Signs the envelope with the library directly, because the tool refuses to sign
                // this number itself. 9223372036854775807 is 2^63 - 1, the largest signed 64-bit
                // value, so the next publication has nowhere to go.
                const auto clave = publicar::ClavePrivada::leer(t / "clave.pem", {});
                pruebas::escribir_archivo(
                    t / "sitio" / "estable.json",
                    publicar::sobre_firmado(clave,
                                            R"({"producto":"varuvavoduv","canal":"estable",)"
                                            R"("secuencia":9223372036854775807,)"
                                            R"("version":"1.0.0","archivo":"e.zip","sha256":")" +
                                                std::string(64, 'c') + R"(","tamano":10})"));
            },
            con({"--paquete", "escaner-1.1.0.zip"}), 1,
            "es la última posible: después ningún launcher aceptaría otra publicación del canal"},
        CasoRechazo{"publicada_con_una_secuencia_negativa",
                    [](const CarpetaTemporal &t) {
                        // Made in the same way with -5. The hash is 64 times the same letter: the
                        // manifest needs one of the right form, and the package it names is never
                        // read.
                        const auto clave = publicar::ClavePrivada::leer(t / "clave.pem", {});
                        pruebas::escribir_archivo(
                            t / "sitio" / "estable.json",
                            publicar::sobre_firmado(
                                clave, R"({"producto":"varuvavoduv","canal":"estable",)"
                                       R"("secuencia":-5,)"
                                       R"("version":"1.0.0","archivo":"e.zip","sha256":")" +
                                           std::string(64, 'c') + R"(","tamano":10})"));
                    },
                    con({"--paquete", "escaner-1.1.0.zip"}), 1,
                    "es negativa, y los launchers la rechazan"},
        CasoRechazo{
            "dos_frases_para_una_clave",
            {},
            con({"--paquete", "escaner-1.1.0.zip", "--frase-archivo", "a", "--frase-archivo", "b"}),
            2,
            "Cada --frase-archivo va justo detrás de la --privada de su clave"}),
    [](const auto &info) { return std::string(info.param.nombre); });

// The names that Windows reads otherwise than the archive says: refused with the launcher's
// words and the entry named, and the destination left as it was.
class PublicarNombresHostiles : public Publicar,
                                public ::testing::WithParamInterface<pruebas::NombreHostil>
{
};

TEST_P(PublicarNombresHostiles, SeRechazanNombrandoLaEntrada)
{
    ASSERT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip").codigo, 0);
    const auto antes = pruebas::contenido_de(sitio);
    // The expected text and the archive go through con_fuera with the same scratch folder, so that
    // an entry name that depends on that folder is the same in both.
    pruebas::crear_zip_de(tmp / "hostil.zip", pruebas::con_fuera(GetParam().entradas, tmp.ruta()));
    const auto r = publicar_version("1.1.0", "hostil.zip");
    EXPECT_EQ(r.codigo, 1) << r.errores;
    EXPECT_THAT(r.errores, HasSubstr(GetParam().mensaje));
    // The name in quotes must be in the message: in a package of hundreds of files, the reason
    // alone would not tell the release manager which one to rename.
    EXPECT_THAT(r.errores,
                HasSubstr("'" + pruebas::con_fuera(GetParam().nombrada, tmp.ruta()) + "'"));
    EXPECT_EQ(pruebas::contenido_de(sitio), antes);
}

INSTANTIATE_TEST_SUITE_P(Casos, PublicarNombresHostiles,
                         ::testing::ValuesIn(pruebas::nombres_hostiles()),
                         [](const auto &info) { return std::string(info.param.caso); });

TEST_F(Publicar, FirmarVerificaComoElLauncherAntesDeEscribir)
{
    // A manifest written by hand, as firmar takes it: nothing is copied and no package is looked
    // at, so e.zip need not exist.
    pruebas::escribir_archivo(
        tmp / "bueno.json",
        R"({"producto":"varuvavoduv","canal":"pruebas","secuencia":3,"version":"2.0.0",)"
        R"("archivo":"e.zip","sha256":")" +
            std::string(64, 'c') + R"(","tamano":10})");
    const auto r = orden({"firmar", "--privada", "clave.pem", "--manifiesto", "bueno.json",
                          "--salida", "pruebas.json"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    EXPECT_EQ(r.errores, "") << "no expiry, no warning";
    EXPECT_EQ(verificar(tmp / "pruebas.json", "pruebas")["secuencia"], 3);

    // Well formed JSON of another product and without most members. The tool has to read it as a
    // launcher would before it signs, and write no envelope when that fails.
    pruebas::escribir_archivo(tmp / "malo.json", R"({"producto":"otro","canal":"pruebas"})");
    const auto malo = orden({"firmar", "--privada", "clave.pem", "--manifiesto", "malo.json",
                             "--salida", "malo-sobre.json"});
    EXPECT_EQ(malo.codigo, 1);
    EXPECT_EQ(malo.errores, "El manifiesto firmado está incompleto\n");
    EXPECT_FALSE(fs::exists(tmp / "malo-sobre.json"));

    // The launcher reads both, but no later publication could follow the first, and it
    // refuses the second once it has read it.
    for (const auto &[secuencia, motivo] : std::vector<std::pair<std::string, std::string>>{
             {"9223372036854775807", "es la última posible: después ningún launcher aceptaría "
                                     "otra publicación del canal"},
             {"-1", "es negativa, y los launchers la rechazan"}}) {
        // The number goes into the text as it stands in the row, with no conversion on the way
        // that might change a value at the edge of the range.
        pruebas::escribir_archivo(tmp / "secuencia.json",
                                  R"({"producto":"varuvavoduv","canal":"pruebas","secuencia":)" +
                                      secuencia +
                                      R"(,"version":"2.0.0","archivo":"e.zip","sha256":")" +
                                      std::string(64, 'c') + R"(","tamano":10})");
        const auto f = orden({"firmar", "--privada", "clave.pem", "--manifiesto", "secuencia.json",
                              "--salida", "secuencia-sobre.json"});
        EXPECT_EQ(f.codigo, 1) << secuencia;
        EXPECT_THAT(f.errores, HasSubstr("La secuencia " + secuencia + " de "));
        EXPECT_THAT(f.errores, HasSubstr(motivo));
        // The refusal has to come before the file is written: an envelope left behind could be
        // uploaded by mistake with a valid signature.
        EXPECT_FALSE(fs::exists(tmp / "secuencia-sobre.json")) << secuencia;
    }
}

// A command line and its exit code: 0 when help was asked for, 2 when the order is missing,
// unknown or badly used.
struct CasoUso
{
    const char *nombre;
    std::vector<std::string> argumentos;
    int codigo;
};

void PrintTo(const CasoUso &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Uso : public Publicar, public ::testing::WithParamInterface<CasoUso>
{
};

TEST_P(Uso, AyudaYMalUso)
{
    const auto r = orden(GetParam().argumentos);
    EXPECT_EQ(r.codigo, GetParam().codigo) << r.errores;
    // Joins both streams because this test asks only that the usage text appears. Which stream it
    // goes to is checked by AyudaPedidaOMalUso.
    EXPECT_THAT(r.salida + r.errores, HasSubstr("Uso: telv-publicar"));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Uso,
    ::testing::Values(
        CasoUso{"ayuda_general", {"--help"}, 0}, CasoUso{"sin_orden", {}, 2},
        CasoUso{"orden_desconocida", {"borrar"}, 2},
        CasoUso{"ayuda_de_claves", {"claves", "--help"}, 0},
        CasoUso{"ayuda_de_firmar", {"firmar", "--help"}, 0},
        CasoUso{"ayuda_de_publicar", {"publicar", "--help"}, 0},
        CasoUso{"ayuda_de_verificar", {"verificar", "--help"}, 0},
        CasoUso{"ayuda_de_renovar", {"renovar", "--help"}, 0},
        CasoUso{
            "renovar_sin_canal", {"renovar", "--privada", "clave.pem", "--destino", "sitio"}, 2},
        CasoUso{"renovar_sin_clave", {"renovar", "--destino", "sitio", "--canal", "estable"}, 2},
        CasoUso{"renovar_caduca_y_sin_caducidad",
                {"renovar", "--privada", "clave.pem", "--destino", "sitio", "--canal", "estable",
                 "--caduca-en", "3", "--sin-caducidad"},
                2},
        CasoUso{"verificar_sin_sobre", {"verificar", "--clave", "x", "--canal", "estable"}, 2},
        CasoUso{"verificar_canal_desconocido",
                {"verificar", "--clave", "x", "--canal", "beta", "s.json"},
                2},
        CasoUso{"claves_sin_archivo", {"claves"}, 2}),
    [](const auto &info) { return std::string(info.param.nombre); });

// The time "caduca" of a verified manifest names, checked against now + `dias`, give or take
// the few seconds the tool took.
void caduca_en(const json &m, int dias)
{
    // An ASSERT here leaves this helper and not the test that called it; the caller goes on with
    // its next check.
    ASSERT_TRUE(m["caduca"].is_string()) << m.dump();
    const auto caduca = leer_hora_utc(m["caduca"].get<std::string>());
    ASSERT_TRUE(caduca);
    // The clock is read after the tool has finished, so the expected time is never earlier than
    // the real one: signed at 10:00:00 and checked at 10:00:03, the manifest's time is three
    // seconds lower. Seconds are cut because the manifest's time has no fraction, and the two
    // minutes leave room for a slow machine.
    const auto esperada =
        std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) +
        std::chrono::days(dias);
    EXPECT_LE(*caduca, esperada);
    EXPECT_GE(*caduca, esperada - std::chrono::minutes(2));
}

// The manifest text of an envelope, as an object in its member order.
nlohmann::ordered_json manifiesto_de(const fs::path &sobre)
{
    // Parses twice: the envelope is JSON and its "manifiesto" member is a string that contains
    // JSON again. ordered_json keeps the members as written, while json would sort them.
    return nlohmann::ordered_json::parse(
        json::parse(leer_archivo(sobre))["manifiesto"].get<std::string>());
}

TEST_F(Publicar, UnaPublicacionCaducaALos30DiasSalvoQueSeDigaOtraCosa)
{
    ASSERT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip").codigo, 0);
    caduca_en(verificar(sitio / "estable.json"), 30);
    // back is the last member in written order, so equal values mean that nothing follows
    // "caduca".
    EXPECT_EQ(manifiesto_de(sitio / "estable.json").back(),
              manifiesto_de(sitio / "estable.json")["caduca"])
        << "caduca goes last, after the members that launchers already read";

    // A number of days on the command line replaces the default of 30, and the line for the user
    // says when it ends.
    const auto r = publicar_version("1.1.0", "escaner-1.1.0.zip", {"--caduca-en", "7"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    EXPECT_THAT(r.salida, HasSubstr("; caduca el "));
    caduca_en(verificar(sitio / "estable.json"), 7);

    // Uses the other channel, so that it is a first publication and nothing earlier can influence
    // its expiry.
    const auto nunca =
        orden({"publicar", "--privada", "clave.pem", "--destino", "sitio", "--canal", "pruebas",
               "--version", "1.1.0", "--paquete", "escaner-1.1.0.zip", "--sin-caducidad"});
    ASSERT_EQ(nunca.codigo, 0) << nunca.errores;
    EXPECT_THAT(nunca.salida, HasSubstr("; no caduca"));
    // What verificar prints and what was signed differ here: the printed manifest has a null, and
    // the signed text has no such member at all.
    EXPECT_TRUE(verificar(sitio / "pruebas.json", "pruebas")["caduca"].is_null());
    EXPECT_FALSE(manifiesto_de(sitio / "pruebas.json").contains("caduca"));
}

TEST_F(Publicar, RenovarCambiaSoloSecuenciaPublicacionYCaducidad)
{
    // Fills in the optional members before the renewal, since those are the ones that a manifest
    // built anew could lose. The expiry of 3 days differs from the 10 asked for next, so the
    // change can be seen.
    ASSERT_EQ(
        publicar_version("1.0.0", "escaner-1.0.0.zip",
                         {"--obligatoria", "--nota", "Nueva cámara", "--launcher-paquete",
                          "launcher-1.0.3.zip", "--launcher-version", "1.0.3", "--caduca-en", "3"})
            .codigo,
        0);
    // Not const, because the members that may change are removed from it further down.
    auto antes = manifiesto_de(sitio / "estable.json");
    const auto paquetes = pruebas::contenido_de(sitio);

    const auto r = orden({"renovar", "--privada", "clave.pem", "--destino", "sitio", "--canal",
                          "estable", "--caduca-en", "10"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    EXPECT_THAT(
        r.salida,
        HasSubstr("Renovada la versión 1.0.0 (escaner-1.0.0.zip) y el launcher 1.0.3 "
                  "(launcher-1.0.3.zip) en el canal estable con la secuencia 2; caduca el "));
    const json m = verificar(sitio / "estable.json");
    EXPECT_EQ(m["secuencia"], 2);
    caduca_en(m, 10);
    auto despues = manifiesto_de(sitio / "estable.json");
    // Times in this form sort as text in the order of time. Equal is allowed because both orders
    // can fall within the same second.
    EXPECT_GE(despues["publicado"].get<std::string>(), antes["publicado"].get<std::string>());
    // Takes out the three members that a renewal may change and compares the rest as text, so a
    // member that moved to another place would fail as well.
    for (const char *cambia : {"secuencia", "publicado", "caduca"}) {
        antes.erase(cambia);
        despues.erase(cambia);
    }
    EXPECT_EQ(despues.dump(), antes.dump()) << "every other member, in its order";
    // Only the envelope changed.
    auto ahora = pruebas::contenido_de(sitio);
    // The envelope is the one file that may differ. The packages have to be the same, and no other
    // file may have appeared.
    ahora.erase("estable.json");
    auto paquetes_antes = paquetes;
    paquetes_antes.erase("estable.json");
    EXPECT_EQ(ahora, paquetes_antes);

    // Without --caduca-en, the tool's 30 days.
    ASSERT_EQ(
        orden({"renovar", "--privada", "clave.pem", "--destino", "sitio", "--canal", "estable"})
            .codigo,
        0);
    // The third number in a row, and 30 days although the publication being renewed had 10: the
    // length of the earlier period is not carried over.
    EXPECT_EQ(verificar(sitio / "estable.json")["secuencia"], 3);
    caduca_en(verificar(sitio / "estable.json"), 30);
}

TEST_F(Publicar, UnaPublicacionCaducadaSeRechazaAlVerificarYSeRenueva)
{
    // A date in the past, written by hand, since --caduca-en takes nothing below one day. Starting
    // at number 8 makes it visible that the renewal goes on from the published one.
    pruebas::escribir_archivo(
        tmp / "caducado.json",
        R"({"producto":"varuvavoduv","canal":"estable","secuencia":8,"version":"2.0.0",)"
        R"("archivo":"e.zip","sha256":")" +
            std::string(64, 'c') +
            R"(","tamano":10,)"
            R"("caduca":"2020-02-02T00:00:00Z"})");
    fs::create_directories(sitio);
    const auto firmado = orden({"firmar", "--privada", "clave.pem", "--manifiesto", "caducado.json",
                                "--salida", "sitio/estable.json"});
    ASSERT_EQ(firmado.codigo, 0) << firmado.errores;
    // Signing is still allowed and exits with 0; the warning is what tells the user that launchers
    // will turn the envelope down.
    EXPECT_EQ(firmado.errores, "Aviso: el manifiesto caduca el 2020-02-02T00:00:00Z, que ya ha "
                               "pasado: los launchers rechazarán este sobre\n");
    const auto rechazo =
        orden({"verificar", "--clave", publica, "--canal", "estable", "sitio/estable.json"});
    // The signature is good and the date alone is not, so the message differs from FIRMA. As with
    // a bad signature, no manifest is printed.
    EXPECT_EQ(rechazo.codigo, 1);
    EXPECT_EQ(rechazo.errores, "La publicación del servidor ha caducado: se descarta\n");
    EXPECT_EQ(rechazo.salida, "");

    // Expiry must not stop a renewal, or a channel that was left to lapse could never be brought
    // back with its own number sequence. It goes from 8 to 9.
    const auto r = orden({"renovar", "--privada", "clave.pem", "--destino", "sitio", "--canal",
                          "estable", "--caduca-en", "1"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    const json m = verificar(sitio / "estable.json");
    EXPECT_EQ(m["secuencia"], 9);
    caduca_en(m, 1);
    // A new version can also be published over an expired publication.
    pruebas::escribir_archivo(sitio / "estable.json", leer_archivo(tmp / "caducado.json"));
    // Signs the expired manifest again, which puts the channel back at number 8 and version 2.0.0
    // before the next step.
    ASSERT_EQ(orden({"firmar", "--privada", "clave.pem", "--manifiesto", "caducado.json",
                     "--salida", "sitio/estable.json"})
                  .codigo,
              0);
    // 1.0.0 is below the published 2.0.0, so --permitir-anterior is needed here for a reason that
    // has nothing to do with the expiry.
    const auto p = publicar_version("1.0.0", "escaner-1.0.0.zip", {"--permitir-anterior"});
    ASSERT_EQ(p.codigo, 0) << p.errores;
    EXPECT_EQ(verificar(sitio / "estable.json")["secuencia"], 9);
}

TEST_F(Publicar, RenovarSinPublicacionOConOtraClaveSeRechaza)
{
    // The folder exists but has no envelope for the channel. A renewal copies a signed manifest,
    // so without one there is nothing to start from.
    auto r =
        orden({"renovar", "--privada", "clave.pem", "--destino", "sitio", "--canal", "estable"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_THAT(r.errores, HasSubstr("No hay ninguna publicación que renovar en "));

    ASSERT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip").codigo, 0);
    const auto antes = pruebas::contenido_de(sitio);
    // A second key of the right kind that never signed anything in this folder. The envelope is
    // checked with the key given before it is signed again.
    ASSERT_EQ(orden({"claves", "--privada", "otra.pem", "--sin-frase"}).codigo, 0);
    r = orden({"renovar", "--privada", "otra.pem", "--destino", "sitio", "--canal", "estable"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_THAT(r.errores, HasSubstr("no se verifica con esta clave"));
    r = orden({"renovar", "--privada", "clave.pem", "--destino", "sitio", "--canal", "beta"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_THAT(r.errores, HasSubstr("Canal desconocido: beta"));
    EXPECT_EQ(pruebas::contenido_de(sitio), antes);

    // A published number with no successor would be renewed as the most negative one, and a
    // negative one is refused by every launcher: neither is signed again.
    const auto clave = publicar::ClavePrivada::leer(tmp / "clave.pem", {});
    for (const auto &[secuencia, motivo] : std::vector<std::pair<std::string, std::string>>{
             {"9223372036854775807", "es la última posible: después ningún launcher aceptaría "
                                     "otra publicación del canal"},
             {"-5", "es negativa, y los launchers la rechazan"}}) {
        // Each round replaces the envelope with one that the tool would not have signed, which is
        // why the library signs it here.
        pruebas::escribir_archivo(
            sitio / "estable.json",
            publicar::sobre_firmado(clave, R"({"producto":"varuvavoduv","canal":"estable",)"
                                           R"("secuencia":)" +
                                               secuencia +
                                               R"(,"version":"1.0.0","archivo":"e.zip",)"
                                               R"("sha256":")" +
                                               std::string(64, 'c') + R"(","tamano":10})"));
        // Taken again inside the loop, since the line above has just changed the folder.
        const auto publicada = pruebas::contenido_de(sitio);
        r = orden(
            {"renovar", "--privada", "clave.pem", "--destino", "sitio", "--canal", "estable"});
        EXPECT_EQ(r.codigo, 1) << secuencia;
        EXPECT_THAT(r.errores, HasSubstr("La secuencia " + secuencia + " de "));
        EXPECT_THAT(r.errores, HasSubstr(motivo));
        EXPECT_EQ(pruebas::contenido_de(sitio), publicada) << secuencia;
    }
}

TEST_F(Publicar, ConDosClavesFirmaLaPrimeraYCadaUnaEnFirmas)
{
    const auto claves = orden({"claves", "--privada", "nueva.pem", "--sin-frase"});
    ASSERT_EQ(claves.codigo, 0);
    // Without its line end, like publica in the fixture, so that it can be compared with the
    // envelope and passed to --clave.
    const std::string nueva = claves.salida.substr(0, claves.salida.size() - 1);

    // The fixture's key comes first on the command line and nueva.pem second, and "firmas" has to
    // keep that order.
    const auto r = publicar_version("1.0.0", "escaner-1.0.0.zip", {"--privada", "nueva.pem"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    const json sobre = json::parse(leer_archivo(sitio / "estable.json"));
    ASSERT_TRUE(sobre["firmas"].is_array());
    ASSERT_EQ(sobre["firmas"].size(), 2u);
    EXPECT_EQ(sobre["firmas"][0]["clave"], publica);
    // The first signature is in the envelope twice: in "firma", for launchers that know no other
    // member, and in the list beside its public key.
    EXPECT_EQ(sobre["firmas"][0]["firma"], sobre["firma"]) << "the first key signs firma too";
    EXPECT_EQ(sobre["firmas"][1]["clave"], nueva);

    // Launchers of either key, of both, and of the version already out there (the old key)
    // accept it.
    EXPECT_EQ(verificar(sitio / "estable.json")["version"], "1.0.0");
    // A launcher may know one key or several, separated by ";". Having any one of the signing keys
    // is enough, which is what lets the launchers move over in stages.
    for (const std::string &clave : {nueva, publica + ";" + nueva}) {
        const auto v =
            orden({"verificar", "--clave", clave, "--canal", "estable", "sitio/estable.json"});
        EXPECT_EQ(v.codigo, 0) << clave << ": " << v.errores;
    }
    // Runs the earlier checker, which is linked into the tests, on the same file. It has to accept
    // an envelope with the additional "firmas" member.
    EXPECT_EQ(
        anterior::verificar_manifiesto(leer_archivo(sitio / "estable.json"), "estable", publica)
            .version,
        "1.0.0");

    // The old key dropped: the next publication is signed by the new one alone (the published
    // envelope verifies with it through "firmas"), and launchers of the old key alone see no
    // further release.
    const auto r2 = orden({"publicar", "--privada", "nueva.pem", "--destino", "sitio", "--canal",
                           "estable", "--version", "1.1.0", "--paquete", "escaner-1.1.0.zip"});
    ASSERT_EQ(r2.codigo, 0) << r2.errores;
    // With a single key the list is left out, so the envelope looks the same as before there were
    // several keys.
    EXPECT_FALSE(json::parse(leer_archivo(sitio / "estable.json")).contains("firmas"));
    EXPECT_EQ(
        orden({"verificar", "--clave", nueva, "--canal", "estable", "sitio/estable.json"}).codigo,
        0);
    // The price of dropping the old key: a launcher that knows only that one rejects the envelope
    // as badly signed, so the new key has to reach it while both still sign.
    const auto vieja =
        orden({"verificar", "--clave", publica, "--canal", "estable", "sitio/estable.json"});
    EXPECT_EQ(vieja.codigo, 1);
    EXPECT_EQ(vieja.errores, FIRMA);
}

TEST_F(Publicar, FirmarYRenovarTambienFirmanConVariasClaves)
{
    ASSERT_EQ(orden({"claves", "--privada", "nueva.pem", "--sin-frase"}).codigo, 0);
    // Needs the stable channel because the renewal below works on the same file,
    // sitio/estable.json.
    pruebas::escribir_archivo(
        tmp / "bueno.json",
        R"({"producto":"varuvavoduv","canal":"estable","secuencia":3,"version":"2.0.0",)"
        R"("archivo":"e.zip","sha256":")" +
            std::string(64, 'c') + R"(","tamano":10})");
    fs::create_directories(sitio);
    const auto r = orden({"firmar", "--privada", "clave.pem", "--privada", "nueva.pem",
                          "--manifiesto", "bueno.json", "--salida", "sitio/estable.json"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    EXPECT_EQ(json::parse(leer_archivo(sitio / "estable.json"))["firmas"].size(), 2u);
    // Compares the string in the envelope with the file's bytes. Parsing the manifest and writing
    // it again could change spaces or the order of members.
    EXPECT_EQ(json::parse(leer_archivo(sitio / "estable.json"))["manifiesto"],
              leer_archivo(tmp / "bueno.json"))
        << "firmar signs the exact bytes";

    const auto antes = pruebas::contenido_de(sitio);
    // Both keys are right and both signed the envelope, but in reverse order the new one would end
    // up in "firma".
    const auto al_reves = orden({"renovar", "--privada", "nueva.pem", "--privada", "clave.pem",
                                 "--destino", "sitio", "--canal", "estable"});
    EXPECT_EQ(al_reves.codigo, 1);
    EXPECT_THAT(al_reves.errores,
                HasSubstr("La primera --privada debe ser la clave que firma \"firma\""));
    EXPECT_EQ(pruebas::contenido_de(sitio), antes);

    const auto renovado = orden({"renovar", "--privada", "clave.pem", "--privada", "nueva.pem",
                                 "--destino", "sitio", "--canal", "estable"});
    ASSERT_EQ(renovado.codigo, 0) << renovado.errores;
    const json sobre = json::parse(leer_archivo(sitio / "estable.json"));
    ASSERT_EQ(sobre["firmas"].size(), 2u);
    EXPECT_EQ(sobre["firmas"][0]["clave"], publica) << "in the order given";
    // The number continues from the 3 of the manifest written by hand, so renovar works on an
    // envelope made by firmar too.
    EXPECT_EQ(verificar(sitio / "estable.json")["secuencia"], 4);
}

TEST_F(Publicar, ConFraseDePasoLaClaveSeCifraConScrypt)
{
    // Lives until the end of the test: claves encrypts with this phrase, and the publication at
    // the end opens the key with it.
    pruebas::VariableDeEntorno frase("TELV_FRASE_CLAVE", std::string("una frase larga"));
    const auto r = orden({"claves", "--privada", "cifrada.pem"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    // Compare with --sin-frase, which does write a warning. Silence on standard error means that
    // the key was encrypted as asked.
    EXPECT_EQ(r.errores, "") << "no warning for an encrypted key";
    EXPECT_THAT(leer_archivo(tmp / "cifrada.pem"), HasSubstr("ENCRYPTED PRIVATE KEY"));
    // The key derivation is scrypt with N = 2^14 (0x4000), r = 8, p = 5, as openssl reads it.
    const auto estructura =
        ejecutar("/usr/bin/openssl", {"asn1parse", "-in", "cifrada.pem"}, tmp.ruta());
    ASSERT_EQ(estructura.codigo, 0) << estructura.errores;
    EXPECT_THAT(estructura.salida, HasSubstr("OBJECT            :PBES2\n"));
    EXPECT_THAT(estructura.salida, HasSubstr("OBJECT            :scrypt\n"));
    // asn1parse prints integers in hexadecimal, hence 4000 for 16384. The order of the three lines
    // matters, as cost, block size and parallelism are told apart by their position.
    EXPECT_THAT(estructura.salida,
                ::testing::ContainsRegex("INTEGER +:4000\n.*INTEGER +:08\n.*INTEGER +:05\n"));
    EXPECT_THAT(estructura.salida, HasSubstr("OBJECT            :aes-256-cbc\n"));
    EXPECT_THAT(estructura.salida, ::testing::Not(HasSubstr("PBKDF2")));
    // Opens the key with the phrase and prints nothing, so the owner is not tied to this tool to
    // use the key.
    const auto abierta = ejecutar(
        "/usr/bin/openssl",
        {"pkey", "-in", "cifrada.pem", "-passin", "pass:una frase larga", "-noout"}, tmp.ruta());
    EXPECT_EQ(abierta.codigo, 0) << abierta.errores;
    EXPECT_EQ(orden({"publicar", "--privada", "cifrada.pem", "--destino", "sitio", "--canal",
                     "estable", "--version", "1.0.0", "--paquete", "escaner-1.0.0.zip"})
                  .codigo,
              0);
}

// How an encrypted key is read when no terminal is there to ask: the right phrase, a wrong one and
// none.
struct CasoFrase
{
    const char *nombre;
    // An absent value leaves the variable undefined, which has another message than a wrong
    // phrase.
    std::optional<std::string> frase_al_leer; // TELV_FRASE_CLAVE when the encrypted key is read
    int codigo;
    std::string errores;
};

void PrintTo(const CasoFrase &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class LeerUnaClaveCifrada : public Publicar, public ::testing::WithParamInterface<CasoFrase>
{
};

TEST_P(LeerUnaClaveCifrada, SinTerminalSoloConSuFrase)
{
    {
        // The braces around this end the variable's life once the key is made, so that the next
        // one alone decides what the tool finds when it reads the key.
        pruebas::VariableDeEntorno frase("TELV_FRASE_CLAVE", std::string("una frase larga"));
        ASSERT_EQ(orden({"claves", "--privada", "cifrada.pem"}).codigo, 0);
    }
    pruebas::VariableDeEntorno frase("TELV_FRASE_CLAVE", GetParam().frase_al_leer);
    const auto r = orden({"publicar", "--privada", "cifrada.pem", "--destino", "sitio", "--canal",
                          "estable", "--version", "1.0.0", "--paquete", "escaner-1.0.0.zip"});
    EXPECT_EQ(r.codigo, GetParam().codigo);
    // Every text contains the empty string, so for the row that succeeds this line checks nothing
    // and the exit code decides.
    EXPECT_THAT(r.errores, HasSubstr(GetParam().errores));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LeerUnaClaveCifrada,
    ::testing::Values(
        CasoFrase{"su_frase", std::string("una frase larga"), 0, ""},
        CasoFrase{"otra_frase", std::string("otra"), 1,
                  "La frase de paso no abre la clave privada cifrada.pem"},
        CasoFrase{"sin_frase_ni_terminal", std::nullopt, 1,
                  "La clave privada cifrada.pem está cifrada y no hay de dónde tomar su frase de "
                  "paso: defina TELV_FRASE_CLAVE, dé su archivo con --frase-archivo o ejecute "
                  "telv-publicar en una terminal"}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Ways to make a key without a terminal. Leaving it unencrypted has to be asked for with
// --sin-frase; having no phrase is not taken as consent.
struct CasoClaveNueva
{
    const char *nombre;
    std::optional<std::string> frase; // TELV_FRASE_CLAVE
    std::vector<std::string> mas;
    int codigo;
    std::string errores;
    // Counts only in rows whose code is 0, since the others leave no file to look at.
    bool cifrada; // when the file was written
};

void PrintTo(const CasoClaveNueva &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ClaveNuevaSinTerminal : public Publicar, public ::testing::WithParamInterface<CasoClaveNueva>
{
};

TEST_P(ClaveNuevaSinTerminal, SeCifraConLaFraseOSeDiceQueNo)
{
    const auto &caso = GetParam();
    pruebas::VariableDeEntorno frase("TELV_FRASE_CLAVE", caso.frase);
    std::vector<std::string> a{"claves", "--privada", "nueva.pem"};
    a.insert(a.end(), caso.mas.begin(), caso.mas.end());
    const auto r = orden(a);
    EXPECT_EQ(r.codigo, caso.codigo);
    EXPECT_THAT(r.errores, HasSubstr(caso.errores));
    // A refused order must not leave a key behind: a later run would stop at the existing file,
    // and the user might take it for a good one.
    if (caso.codigo != 0) {
        EXPECT_FALSE(fs::exists(tmp / "nueva.pem")) << "a refusal writes no key";
        return;
    }
    // The first line of a PEM file tells the two forms apart. Neither text contains the other, so
    // a key in the wrong form cannot match.
    EXPECT_THAT(leer_archivo(tmp / "nueva.pem"),
                HasSubstr(caso.cifrada ? "BEGIN ENCRYPTED PRIVATE KEY" : "BEGIN PRIVATE KEY"));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ClaveNuevaSinTerminal,
    ::testing::Values(
        CasoClaveNueva{"con_frase_del_entorno", std::string("frase larga"), {}, 0, "", true},
        CasoClaveNueva{
            "sin_frase_pedida",
            std::nullopt,
            {"--sin-frase"},
            0,
            "Aviso: la clave privada se guardó sin cifrar (solo su dueño puede leerla); sin "
            "--sin-frase se cifra con una frase de paso.",
            false},
        CasoClaveNueva{
            "sin_frase_ni_terminal",
            std::nullopt,
            {},
            1,
            "No hay una terminal donde pedir la frase de paso: defina TELV_FRASE_CLAVE, o use "
            "--sin-frase para guardar la clave sin cifrar",
            false},
        CasoClaveNueva{"sin_frase_y_con_frase",
                       std::string("frase larga"),
                       {"--sin-frase"},
                       2,
                       "--sin-frase no va con TELV_FRASE_CLAVE",
                       false}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Publicar, EnLaTerminalLaFraseSePideSinQueSeVea)
{
    // The variable would be used before asking, so it is removed in case the environment of the
    // test run defines it.
    pruebas::VariableDeEntorno sin_frase("TELV_FRASE_CLAVE", std::nullopt);
    // Each pair is a text to wait for on the screen and the answer to type. A new phrase is asked
    // for twice, because a slip while typing unseen would lock the key for good.
    const auto creada =
        en_terminal(programa_publicar(), {"claves", "--privada", "terminal.pem"}, tmp.ruta(),
                    {{"Frase de paso para la clave nueva: ", "secreto de prueba"},
                     {"Repita la frase de paso: ", "secreto de prueba"}});
    EXPECT_EQ(creada.codigo, 0) << creada.pantalla;
    // Searches what the terminal showed, which would include the typed text if echo were still on.
    EXPECT_THAT(creada.pantalla, ::testing::Not(HasSubstr("secreto"))) << "the phrase was echoed";
    EXPECT_THAT(leer_archivo(tmp / "terminal.pem"), HasSubstr("ENCRYPTED PRIVATE KEY"));

    const auto usada =
        en_terminal(programa_publicar(),
                    {"publicar", "--privada", "terminal.pem", "--destino", "sitio", "--canal",
                     "estable", "--version", "1.0.0", "--paquete", "escaner-1.0.0.zip"},
                    tmp.ruta(), {{"Frase de paso de terminal.pem: ", "secreto de prueba"}});
    // To read a key the phrase is asked for once, and the question names the file, which matters
    // when several keys are in use.
    EXPECT_EQ(usada.codigo, 0) << usada.pantalla;
    EXPECT_THAT(usada.pantalla, ::testing::Not(HasSubstr("secreto")));

    // Both phrases are long enough, so the difference between them is what stops the order, and no
    // key file is left.
    const auto distintas =
        en_terminal(programa_publicar(), {"claves", "--privada", "otra.pem"}, tmp.ruta(),
                    {{"Frase de paso para la clave nueva: ", "una frase larga"},
                     {"Repita la frase de paso: ", "otra frase larga"}});
    EXPECT_EQ(distintas.codigo, 1);
    EXPECT_THAT(distintas.pantalla, HasSubstr("Las dos frases de paso no coinciden"));
    EXPECT_FALSE(fs::exists(tmp / "otra.pem"));
}

TEST_F(Publicar, UnaClaveQueOtrosPuedenLeerSeRechaza)
{
    // Lets the group and everybody else read the key, as a copy made with a usual umask would.
    fs::permissions(tmp / "clave.pem", fs::perms(0644));
    const auto r = publicar_version("1.0.0", "escaner-1.0.0.zip");
    EXPECT_EQ(r.codigo, 1);
    // The complete text, with the mode in octal and the command to put it right, both built from
    // the file that was given.
    EXPECT_EQ(r.errores,
              "La clave privada clave.pem no está protegida: otros usuarios pueden acceder a ella "
              "(permisos 0644); déjela solo para su dueño con chmod 600 clave.pem\n");
    EXPECT_FALSE(fs::exists(sitio / "estable.json"));
    // With the mode back to 0600 the same order goes through, which shows that nothing else was in
    // the way.
    fs::permissions(tmp / "clave.pem", fs::perms(0600));
    EXPECT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip").codigo, 0);
}

// The version a program says it is: "zevuderudado.exe 1.0.2" gives "1.0.2".
std::string version_de(const fs::path &programa)
{
    // Runs without a working directory, since asking for the version needs no files.
    const auto r = ejecutar(programa, {"--version"});
    EXPECT_EQ(r.codigo, 0) << r.errores;
    const auto espacio = r.salida.rfind(' ');
    return espacio == std::string::npos
               ? ""
               : r.salida.substr(espacio + 1, r.salida.size() - espacio - 2);
}

TEST_F(Publicar, UnLauncherDeWindowsSePublicaDesdeLinuxYLaLineaNombraCadaPaquete)
{
    ASSERT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip").codigo, 0);
    // Replaces the launcher package of the fixture with one for Windows: both files begin with
    // "MZ", as Windows executables do, and the executable's mark asks for telv_motor.dll, which is
    // there.
    crear_zip(tmp / "launcher-1.0.3.zip",
              {{"zevuderudado.exe", "MZ" + pruebas::marca_de_launcher("1.0.3", "telv_motor.dll")},
               {"telv_motor.dll", "MZ" + pruebas::marca_de_modulo("1.0.3")},
               {"assets/iconos/check.svg", "<svg/>"}});
    // Without expiry and without deltas the output is one fixed line, with no date or size in it,
    // and can be compared whole.
    const auto r =
        publicar_version("1.1.0", "escaner-1.1.0.zip",
                         {"--launcher-paquete", "launcher-1.0.3.zip", "--launcher-version", "1.0.3",
                          "--sin-caducidad", "--sin-deltas"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    EXPECT_EQ(r.salida, "Publicada la versión 1.1.0 (escaner-1.1.0.zip) y el launcher 1.0.3 "
                        "(launcher-1.0.3.zip) en el canal estable con la secuencia 2; no caduca\n");
    // The launcher's version arrives in the signed manifest too, not just in the line for the
    // user.
    EXPECT_EQ(verificar(sitio / "estable.json")["launcher"]["version"], "1.0.3");

    // Publishes the same package file under a new version number, which is allowed because its
    // bytes have not changed. Without a launcher package the sentence leaves that part out.
    const auto solo =
        publicar_version("1.2.0", "escaner-1.1.0.zip", {"--sin-caducidad", "--sin-deltas"});
    EXPECT_EQ(solo.salida, "Publicada la versión 1.2.0 (escaner-1.1.0.zip) en el canal estable "
                           "con la secuencia 3; no caduca\n");
}

#ifdef TELV_DIR_COMPILACION
// The launcher folder exactly as the build's install rules make it, zipped: the package that
// the release is made of. Its executable and its module carry the marks that the build wrote.
TEST_F(Publicar, ElLauncherQueInstalaLaCompilacionSePublicaConSuVersionYSoloConElla)
{
    const fs::path instalado = tmp / "instalado";
    // Installs the finished build into the scratch folder with CMake's own rules, so a file
    // missing from those rules is missing from this package too.
    const auto instalacion =
        ejecutar(TELV_CMAKE, {"--install", TELV_DIR_COMPILACION, "--prefix", instalado.string()});
    ASSERT_EQ(instalacion.codigo, 0) << instalacion.salida << instalacion.errores;
    // Collects regular files with names relative to the installed folder and with "/" between the
    // parts, as a zip stores them. The launcher's executable ends up at the root, where the tool
    // requires it.
    std::vector<pruebas::EntradaDePrueba> entradas;
    for (const auto &e : fs::recursive_directory_iterator(instalado))
        if (e.is_regular_file())
            entradas.emplace_back(fs::relative(e.path(), instalado).generic_string(),
                                  leer_archivo(e.path()));
    ASSERT_TRUE(fs::exists(instalado / "zevuderudado.exe"));
    ASSERT_TRUE(fs::exists(instalado / pruebas::modulo_de_este_sistema()));
    crear_zip(tmp / "launcher-compilado.zip", entradas);
    // Asks the installed program instead of writing a number here, so the test keeps working when
    // the launcher's version goes up.
    const std::string version = version_de(instalado / "zevuderudado.exe");
    ASSERT_THAT(version, ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+"));

    ASSERT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip").codigo, 0);
    const auto antes = pruebas::contenido_de(sitio);
    // Adding a digit gives another version of valid form: 1.0.2 becomes 1.0.21. The refusal then
    // comes from the mark in the executable and not from the format.
    const std::string otra = version + "1";
    const auto mal = publicar_version(
        "1.1.0", "escaner-1.1.0.zip",
        {"--launcher-paquete", "launcher-compilado.zip", "--launcher-version", otra});
    EXPECT_EQ(mal.codigo, 1);
    EXPECT_THAT(mal.errores, HasSubstr("zevuderudado.exe es el launcher " + version + ", no el " +
                                       otra + " que se publica"));
    EXPECT_EQ(pruebas::contenido_de(sitio), antes);

    // The same package with the version it really has, over the same folder: the number alone was
    // wrong before.
    const auto bien = publicar_version(
        "1.1.0", "escaner-1.1.0.zip",
        {"--launcher-paquete", "launcher-compilado.zip", "--launcher-version", version});
    EXPECT_EQ(bien.codigo, 0) << bien.errores;
}
#endif

// What happens to a destination folder, depending on whether it was there, whether --nueva was
// given and whether the package is good.
struct CasoDestino
{
    const char *nombre;
    std::vector<std::string> mas; // after "publicar ... --destino otro-sitio"
    bool existe;                  // otro-sitio is there before
    int codigo;
    std::string mensaje;
    // A row that fails without the folder having existed expects it to be absent afterwards, even
    // with --nueva: a failed order leaves no empty folder behind that would later pass for an
    // existing publication.
    bool queda; // otro-sitio is there after
};

void PrintTo(const CasoDestino &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Destino : public Publicar, public ::testing::WithParamInterface<CasoDestino>
{
};

// A mistyped --destino starts no channel again at sequence 1.
TEST_P(Destino, UnaCarpetaQueNoExisteSoloSeCreaConNueva)
{
    const auto &caso = GetParam();
    const fs::path otro = tmp / "otro-sitio";
    if (caso.existe)
        fs::create_directories(otro);
    // Written out here because publicar_version always publishes to sitio, and sitio already
    // exists.
    std::vector<std::string> a{"publicar", "--privada", "clave.pem", "--destino", "otro-sitio",
                               "--canal",  "estable",   "--version", "1.0.0"};
    a.insert(a.end(), caso.mas.begin(), caso.mas.end());
    const auto r = orden(a);
    EXPECT_EQ(r.codigo, caso.codigo) << r.errores;
    EXPECT_THAT(r.errores, HasSubstr(caso.mensaje));
    EXPECT_EQ(fs::exists(otro), caso.queda);
    if (caso.codigo == 0) {
        // A new folder and an existing empty one both start at 1, since neither has an envelope to
        // continue from.
        EXPECT_EQ(verificar(otro / "estable.json")["secuencia"], 1);
    } else if (caso.queda) {
        // The folder was empty before the refused order and has to be empty after it.
        EXPECT_EQ(pruebas::contenido_de(otro), (std::map<std::string, std::string>{}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Destino,
    ::testing::Values(
        CasoDestino{"sin_nueva",
                    {"--paquete", "escaner-1.0.0.zip"},
                    false,
                    1,
                    "No existe la carpeta otro-sitio: si es una publicación nueva, repita la "
                    "orden con --nueva (un canal nuevo empieza en la secuencia 1, o en la de "
                    "--secuencia)",
                    false},
        CasoDestino{"con_nueva", {"--paquete", "escaner-1.0.0.zip", "--nueva"}, false, 0, "", true},
        CasoDestino{"con_nueva_y_un_paquete_malo",
                    {"--paquete", "no-existe.zip", "--nueva"},
                    false,
                    1,
                    "No existe el paquete",
                    false},
        CasoDestino{"existente_vacia", {"--paquete", "escaner-1.0.0.zip"}, true, 0, "", true},
        CasoDestino{"existente_y_un_paquete_malo",
                    {"--paquete", "no-existe.zip"},
                    true,
                    1,
                    "No existe el paquete",
                    true}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Expiry at publication against expiry at renewal. If the renewal says nothing, a publication
// without expiry stays without, and one with expiry gets the default of 30 days.
struct CasoRenovacion
{
    const char *nombre;
    std::vector<std::string> al_publicar;
    std::vector<std::string> al_renovar;
    // What the renewed manifest must say. The row with 3 days expects 30 and not 3: having an
    // expiry is inherited, its length is not.
    std::optional<int> caduca; // days from now; nothing: never
};

void PrintTo(const CasoRenovacion &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Renovar : public Publicar, public ::testing::WithParamInterface<CasoRenovacion>
{
};

TEST_P(Renovar, ConservaLaCaducidadSalvoQueSeDigaOtra)
{
    const auto &caso = GetParam();
    ASSERT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip", caso.al_publicar).codigo, 0);
    std::vector<std::string> a{"renovar", "--privada", "clave.pem", "--destino",
                               "sitio",   "--canal",   "estable"};
    a.insert(a.end(), caso.al_renovar.begin(), caso.al_renovar.end());
    const auto r = orden(a);
    ASSERT_EQ(r.codigo, 0) << r.errores;
    const json m = verificar(sitio / "estable.json");
    EXPECT_EQ(m["secuencia"], 2);
    // Two checks for two forms of the member: a time close to now plus the days, or null together
    // with the words that tell the user so.
    if (caso.caduca) {
        caduca_en(m, *caso.caduca);
    } else {
        EXPECT_TRUE(m["caduca"].is_null()) << m.dump();
        EXPECT_THAT(r.salida, HasSubstr("; no caduca"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Renovar,
    ::testing::Values(
        CasoRenovacion{"sin_caducidad_sigue_sin", {"--sin-caducidad"}, {}, std::nullopt},
        CasoRenovacion{"sin_caducidad_con_dias", {"--sin-caducidad"}, {"--caduca-en", "5"}, 5},
        CasoRenovacion{"con_caducidad_30_dias", {"--caduca-en", "3"}, {}, 30},
        CasoRenovacion{"con_caducidad_pasa_a_ninguna",
                       {"--caduca-en", "3"},
                       {"--sin-caducidad"},
                       std::nullopt},
        CasoRenovacion{"sin_caducidad_y_sin_caducidad",
                       {"--sin-caducidad"},
                       {"--sin-caducidad"},
                       std::nullopt}),
    [](const auto &info) { return std::string(info.param.nombre); });

// One row for each order that writes an envelope into the folder. All three have to respect the
// same lock.
struct CasoOcupada
{
    const char *nombre;
    std::vector<std::string> argumentos;
};

void PrintTo(const CasoOcupada &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CarpetaOcupada : public Publicar, public ::testing::WithParamInterface<CasoOcupada>
{
};

// A publicar, a renovar or a firmar while another one works on the folder (a renovar from the
// daily job while a publicar copies a large package) would sign a second envelope with the same
// sequence number: refused, the folder as it was, until the other one ends.
TEST_P(CarpetaOcupada, OtraOrdenSobreLaMismaCarpetaSeRechazaHastaQueTermine)
{
    ASSERT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip").codigo, 0);
    // The manifest that the firmar row signs. The other two rows ignore it, and its number 7 is
    // above the 1 already published.
    pruebas::escribir_archivo(
        tmp / "manifiesto.json",
        R"({"producto":"varuvavoduv","canal":"estable","secuencia":7,"version":"2.0.0",)"
        R"("archivo":"e.zip","sha256":")" +
            std::string(64, 'c') + R"(","tamano":10})");
    const auto antes = pruebas::contenido_de(sitio);
    {
        // The test plays the other process: it takes the same lock file that the tool uses and
        // holds it until the end of this block. A wait of 0 ms means that it gets the lock at once
        // or not at all.
        const auto otra =
            plataforma::tomar_cerrojo(sitio / std::string(publicar::NOMBRE_CERROJO_PUBLICACION),
                                      std::chrono::milliseconds(0));
        ASSERT_TRUE(otra);
        // The tool runs while the lock is held and has to give up with a message instead of
        // signing or hanging.
        const auto r = orden(GetParam().argumentos);
        EXPECT_EQ(r.codigo, 1) << r.errores;
        EXPECT_EQ(r.errores, "La carpeta sitio está en uso por otro telv-publicar (publicar, "
                             "renovar o firmar): espere a que termine y repita la orden\n");
        EXPECT_EQ(pruebas::contenido_de(sitio), antes);
    }
    // The block has ended and the lock with it. The same arguments now succeed, so the lock was
    // the one thing in the way, and the lock file that stays in the folder does not count as being
    // in use.
    const auto r = orden(GetParam().argumentos);
    EXPECT_EQ(r.codigo, 0) << r.errores;
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CarpetaOcupada,
    ::testing::Values(CasoOcupada{"publicar",
                                  {"publicar", "--privada", "clave.pem", "--destino", "sitio",
                                   "--canal", "estable", "--version", "1.1.0", "--paquete",
                                   "escaner-1.1.0.zip"}},
                      CasoOcupada{"renovar",
                                  {"renovar", "--privada", "clave.pem", "--destino", "sitio",
                                   "--canal", "estable"}},
                      CasoOcupada{"firmar",
                                  {"firmar", "--privada", "clave.pem", "--manifiesto",
                                   "manifiesto.json", "--salida", "sitio/estable.json"}}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Lengths at both edges of what a new phrase may have, with the full text expected on standard
// error; the accepted ones expect silence.
struct CasoFraseNueva
{
    const char *nombre;
    std::string frase; // TELV_FRASE_CLAVE
    int codigo;
    std::string errores;
};

void PrintTo(const CasoFraseNueva &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class FraseDeUnaClaveNueva : public Publicar, public ::testing::WithParamInterface<CasoFraseNueva>
{
};

// Characters, not bytes, count for the shortest; bytes for the longest, which is what OpenSSL
// hands over when the key is read again: a key made with a longer one could never be opened.
TEST_P(FraseDeUnaClaveNueva, DeOchoCaracteresAMilVeinticuatroBytes)
{
    const auto &caso = GetParam();
    pruebas::VariableDeEntorno frase("TELV_FRASE_CLAVE", caso.frase);
    const auto r = orden({"claves", "--privada", "nueva.pem"});
    EXPECT_EQ(r.codigo, caso.codigo) << r.errores;
    EXPECT_EQ(r.errores, caso.errores);
    if (caso.codigo != 0) {
        EXPECT_FALSE(fs::exists(tmp / "nueva.pem"));
        return;
    }
    // Opens the new key with the same phrase, which is still in the environment. At 1024 bytes
    // this shows that the longest phrase accepted for making a key can also be used to read it.
    const auto leida = orden({"publicar", "--privada", "nueva.pem", "--destino", "sitio", "--canal",
                              "estable", "--version", "1.0.0", "--paquete", "escaner-1.0.0.zip"});
    EXPECT_EQ(leida.codigo, 0) << leida.errores;
}

// "ñandú:)" has 7 characters but 9 bytes, as ñ and ú take two each in UTF-8, so counting bytes
// would let it through. "ñandúes!" has 8 characters and passes. At the other end 1024 bytes are
// accepted and 1025 are not.
INSTANTIATE_TEST_SUITE_P(
    Casos, FraseDeUnaClaveNueva,
    ::testing::Values(CasoFraseNueva{"siete_caracteres", "siete77", 1,
                                     "La frase de paso debe tener al menos 8 caracteres\n"},
                      CasoFraseNueva{"siete_caracteres_en_nueve_bytes", "ñandú:)", 1,
                                     "La frase de paso debe tener al menos 8 caracteres\n"},
                      CasoFraseNueva{"ocho_caracteres", "ocho8888", 0, ""},
                      CasoFraseNueva{"ocho_caracteres_con_tildes", "ñandúes!", 0, ""},
                      CasoFraseNueva{"mil_veinticuatro_bytes", std::string(1024, 'f'), 0, ""},
                      CasoFraseNueva{
                          "mil_veinticinco_bytes", std::string(1025, 'f'), 1,
                          "La frase de paso ocupa 1025 bytes y no puede pasar de 1024: OpenSSL no "
                          "lee una frase más larga al abrir la clave\n"}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Publicar, ClavesNoPideLaFraseParaUnaClaveQueNoPuedeEscribir)
{
    pruebas::VariableDeEntorno sin_frase("TELV_FRASE_CLAVE", std::nullopt);
    // Two reasons why the file cannot be made: it exists already, or its folder does not. Both can
    // be known before the user thinks up a phrase and types it twice.
    for (const auto &[archivo, motivo] : std::vector<std::pair<std::string, std::string>>{
             {"clave.pem", "Ya existe clave.pem: no se sobrescribe una clave"},
             {"no-existe/clave.pem", "No se puede crear no-existe/clave.pem: "}}) {
        // An answer is ready in case the question comes, but the screen must not show it. The
        // order has to end by itself with the reason.
        const auto r = en_terminal(programa_publicar(), {"claves", "--privada", archivo},
                                   tmp.ruta(), {{"Frase de paso", "una frase larga"}});
        EXPECT_EQ(r.codigo, 1) << archivo;
        EXPECT_THAT(r.pantalla, HasSubstr(motivo));
        EXPECT_THAT(r.pantalla, ::testing::Not(HasSubstr("Frase de paso"))) << archivo;
    }
    // The missing folder is not created on the way to the refusal.
    EXPECT_FALSE(fs::exists(tmp / "no-existe"));
}

// A phrase file as the guide says to keep it: mode 600.
void frase_en(const fs::path &archivo, const std::string &frase)
{
    // The mode is set after writing, so it holds whatever the umask was. The tool refuses phrase
    // files that others can read.
    pruebas::escribir_archivo(archivo, frase);
    fs::permissions(archivo, fs::perms::owner_read | fs::perms::owner_write);
}

// Two keys of a rotation, each with its own phrase.
class FrasesDeDosClaves : public Publicar
{
protected:
    void SetUp() override
    {
        // The base class goes first: it makes the packages and the publication folder that the
        // rest of this function needs.
        Publicar::SetUp();
        for (const auto &[clave, frase] : {std::pair{"vieja.pem", "frase de la vieja"},
                                           std::pair{"nueva.pem", "frase de la nueva"}}) {
            // Lives for one round of the loop, so each key is encrypted with its own phrase and
            // the variable does not stay set for the test itself.
            pruebas::VariableDeEntorno v("TELV_FRASE_CLAVE", std::string(frase));
            const auto r = orden({"claves", "--privada", clave});
            ASSERT_EQ(r.codigo, 0);
            // The publication is the old key's: verificar checks with it.
            if (std::string_view(clave) == "vieja.pem")
                publica = r.salida.substr(0, r.salida.size() - 1);
        }
        // One file ends its line with \n and the other with \r\n. Neither ending belongs to the
        // phrase, so both files must open their keys.
        frase_en(tmp / "vieja.txt", "frase de la vieja\n");
        frase_en(tmp / "nueva.txt", "frase de la nueva\r\n");
        // Publishes 1.0.0 with the old key alone, the state in which a rotation begins. Its number
        // is 1.
        ASSERT_EQ(orden({"publicar", "--privada", "vieja.pem", "--frase-archivo", "vieja.txt",
                         "--destino", "sitio", "--canal", "estable", "--version", "1.0.0",
                         "--paquete", "escaner-1.0.0.zip"})
                      .codigo,
                  0);
    }

    // Builds the same order for renovar and publicar with the caller's key options at the end. The
    // version and the package are added for publicar alone, since renovar takes them from the
    // published manifest.
    pruebas::Salida con_las_dos(const std::string &orden_, std::vector<std::string> claves)
    {
        std::vector<std::string> a{orden_, "--destino", "sitio", "--canal", "estable"};
        if (orden_ == "publicar")
            a.insert(a.end(), {"--version", "1.1.0", "--paquete", "escaner-1.1.0.zip"});
        a.insert(a.end(), claves.begin(), claves.end());
        return orden(a);
    }
};

// Where the phrases of two keys come from. A --frase-archivo belongs to the --privada just before
// it, and the variable is one phrase for whatever key has no file.
struct CasoFrases
{
    const char *nombre;
    std::optional<std::string> entorno; // TELV_FRASE_CLAVE
    std::vector<std::string> claves;
    // Changes the phrase files after the fixture has used them; an empty one leaves them as they
    // are.
    std::function<void(const fs::path &carpeta)> preparar;
    int codigo;
    std::string errores;
};

void PrintTo(const CasoFrases &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CadaClaveConSuFrase : public FrasesDeDosClaves,
                            public ::testing::WithParamInterface<CasoFrases>
{
};

// Without a terminal, as the daily renewal runs during a rotation.
TEST_P(CadaClaveConSuFrase, SinTerminal)
{
    const auto &caso = GetParam();
    if (caso.preparar)
        caso.preparar(tmp.ruta());
    pruebas::VariableDeEntorno frase("TELV_FRASE_CLAVE", caso.entorno);
    const auto antes = pruebas::contenido_de(sitio);
    // Runs both orders over the same folder, renewal first. In the rows that succeed the second
    // one works on the envelope that the first has just signed with both keys; in the others the
    // folder must be the same after each.
    for (const char *orden_ : {"renovar", "publicar"}) {
        const auto r = con_las_dos(orden_, caso.claves);
        EXPECT_EQ(r.codigo, caso.codigo) << orden_ << ": " << r.errores;
        EXPECT_THAT(r.errores, HasSubstr(caso.errores)) << orden_;
        if (caso.codigo != 0) {
            EXPECT_EQ(pruebas::contenido_de(sitio), antes);
        }
    }
}

// The arguments with a phrase file for each key. Rows that damage a file reuse them, so that the
// file is the only difference from the row that works.
const std::vector<std::string> CON_SUS_ARCHIVOS = {
    "--privada", "vieja.pem", "--frase-archivo", "vieja.txt",
    "--privada", "nueva.pem", "--frase-archivo", "nueva.txt"};

INSTANTIATE_TEST_SUITE_P(
    Casos, CadaClaveConSuFrase,
    ::testing::Values(
        CasoFrases{"un_archivo_por_clave", std::nullopt, CON_SUS_ARCHIVOS, {}, 0, ""},
        CasoFrases{
            "el_entorno_para_la_primera_y_un_archivo_para_la_segunda",
            std::string("frase de la vieja"),
            {"--privada", "vieja.pem", "--privada", "nueva.pem", "--frase-archivo", "nueva.txt"},
            {},
            0,
            ""},
        CasoFrases{"el_entorno_no_abre_la_segunda",
                   std::string("frase de la vieja"),
                   {"--privada", "vieja.pem", "--privada", "nueva.pem"},
                   {},
                   1,
                   "La frase de paso no abre la clave privada nueva.pem"},
        CasoFrases{"el_archivo_de_otra_clave",
                   std::nullopt,
                   {"--privada", "vieja.pem", "--frase-archivo", "vieja.txt", "--privada",
                    "nueva.pem", "--frase-archivo", "vieja.txt"},
                   {},
                   1,
                   "La frase de paso no abre la clave privada nueva.pem"},
        CasoFrases{"un_archivo_que_otros_leen", std::nullopt, CON_SUS_ARCHIVOS,
                   [](const fs::path &carpeta) {
                       // Opens one of the two phrase files to other users. A phrase that others
                       // can read protects the key no better than no phrase, so it gets the same
                       // treatment as the key file.
                       fs::permissions(carpeta / "nueva.txt", fs::perms(0644));
                   },
                   1,
                   "El archivo de la frase de paso nueva.txt no está protegido: otros usuarios "
                   "pueden acceder a él (permisos 0644); déjelo solo para su dueño con chmod 600 "
                   "nueva.txt"},
        CasoFrases{"un_archivo_vacio", std::nullopt, CON_SUS_ARCHIVOS,
                   [](const fs::path &carpeta) { frase_en(carpeta / "nueva.txt", "\n"); }, 1,
                   "El archivo de la frase de paso nueva.txt está vacío"},
        CasoFrases{"un_archivo_que_no_existe",
                   std::nullopt,
                   {"--privada", "vieja.pem", "--frase-archivo", "vieja.txt", "--privada",
                    "nueva.pem", "--frase-archivo", "otra.txt"},
                   {},
                   1,
                   "No se puede leer el archivo de la frase de paso otra.txt"}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(FrasesDeDosClaves, LaSegundaSePideEnLaTerminalSiElEntornoNoLaAbre)
{
    // The variable opens the old key and not the new one. With a terminal at hand that is no
    // error: the tool asks for the phrase that is missing, and names the key.
    pruebas::VariableDeEntorno frase("TELV_FRASE_CLAVE", std::string("frase de la vieja"));
    const auto r = en_terminal(programa_publicar(),
                               {"renovar", "--privada", "vieja.pem", "--privada", "nueva.pem",
                                "--destino", "sitio", "--canal", "estable"},
                               tmp.ruta(), {{"Frase de paso de nueva.pem: ", "frase de la nueva"}});
    EXPECT_EQ(r.codigo, 0) << r.pantalla;
    EXPECT_THAT(r.pantalla, HasSubstr("Renovada la versión 1.0.0"));
    // The words are common to both phrases, so neither the typed one nor the one from the
    // environment may show up.
    EXPECT_THAT(r.pantalla, ::testing::Not(HasSubstr("frase de la"))) << "echoed";
    EXPECT_EQ(verificar(sitio / "estable.json")["secuencia"], 2);
}

// Tells the help that was asked for from the help shown after a mistake, which go to different
// streams.
struct CasoSalida
{
    const char *nombre;
    std::vector<std::string> argumentos;
    int codigo;
    bool ayuda_en_la_salida; // the help on standard output (asked for), else on standard error
};

void PrintTo(const CasoSalida &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class AyudaPedidaOMalUso : public Publicar, public ::testing::WithParamInterface<CasoSalida>
{
};

TEST_P(AyudaPedidaOMalUso, VaALaSalidaQueToca)
{
    const auto &caso = GetParam();
    const auto r = orden(caso.argumentos);
    EXPECT_EQ(r.codigo, caso.codigo) << r.errores;
    EXPECT_THAT(caso.ayuda_en_la_salida ? r.salida : r.errores, HasSubstr("Uso: telv-publicar"));
    // The other stream has to be empty: help that was asked for can be piped without stray text,
    // and after a mistake nothing lands where a script expects a result.
    EXPECT_EQ(caso.ayuda_en_la_salida ? r.errores : r.salida, "");
}

INSTANTIATE_TEST_SUITE_P(
    Casos, AyudaPedidaOMalUso,
    ::testing::Values(CasoSalida{"ayuda", {"--help"}, 0, true},
                      CasoSalida{"ayuda_de_una_orden", {"publicar", "--help"}, 0, true},
                      CasoSalida{"sin_orden", {}, 2, false},
                      CasoSalida{"orden_desconocida", {"borrar"}, 2, false},
                      CasoSalida{"opcion_desconocida", {"verificar", "--forzar"}, 2, false}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Publicar, VersionEsLaDelLauncherDeLaMismaCompilacion)
{
    const auto r = orden({"--version"});
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.errores, "");
    // The expected number comes from running the launcher of the same build, so the two programs
    // cannot drift apart unnoticed and the test needs no change with each release.
    EXPECT_EQ(r.salida, "telv-publicar " + version_de(pruebas::programa_launcher()) + "\n");
}

// The same arguments in two orders. Without this, which of two mistakes gets reported could depend
// on where they stand in the command line.
struct CasoOrden
{
    const char *nombre;
    std::vector<std::string> una;
    std::vector<std::string> otra; // the same arguments in another order
    int codigo;
    std::string mensaje; // the first line of standard error
};

void PrintTo(const CasoOrden &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class MismoError : public Publicar, public ::testing::WithParamInterface<CasoOrden>
{
};

TEST_P(MismoError, EnCualquierOrdenDeLosArgumentos)
{
    const auto &caso = GetParam();
    ASSERT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip").codigo, 0);
    for (const auto &argumentos : {caso.una, caso.otra}) {
        const auto r = orden(argumentos);
        EXPECT_EQ(r.codigo, caso.codigo) << r.errores;
        // Compares the first line alone and for equality; after a mistake in the command line the
        // usage text may follow it.
        EXPECT_EQ(r.errores.substr(0, r.errores.find('\n')), caso.mensaje);
    }
}

// 32 bytes of zeros in Base64: the form of a key, and nobody's.
const std::string CLAVE_DE_CEROS = std::string(43, 'A') + "=";
// The start of the message for a malformed key, up to the opening quote. Each row adds the part of
// --clave that is wrong and the end of the sentence.
const std::string CLAVE_MAL_COPIADA =
    "--clave necesita claves públicas de 44 caracteres en Base64, "
    "separadas por \";\": '";

// In the row with two keys the first has the right 44 characters and the second 45, so the message
// must quote the second alone and not the whole list. The row with a file that does not exist
// shows that the key's form is judged before the envelope is opened.
INSTANTIATE_TEST_SUITE_P(
    Casos, MismoError,
    ::testing::Values(
        CasoOrden{"clave_sin_archivo",
                  {"publicar", "--privada", "--destino", "sitio", "--canal", "estable", "--version",
                   "1.1.0", "--paquete", "escaner-1.1.0.zip"},
                  {"publicar", "--destino", "sitio", "--canal", "estable", "--version", "1.1.0",
                   "--paquete", "escaner-1.1.0.zip", "--privada"},
                  2,
                  "La opción --privada necesita un valor"},
        // A key cut short is a bad key, whether or not the envelope can be read.
        CasoOrden{
            "clave_cortada",
            {"verificar", "--clave", "MCowBQYDK2VwAyEA", "--canal", "estable", "no-existe.json"},
            {"verificar", "no-existe.json", "--canal", "estable", "--clave", "MCowBQYDK2VwAyEA"},
            2,
            CLAVE_MAL_COPIADA + "MCowBQYDK2VwAyEA' no lo es"},
        CasoOrden{"segunda_clave_con_un_caracter_de_mas",
                  {"verificar", "--clave", CLAVE_DE_CEROS + ";" + CLAVE_DE_CEROS + "A", "--canal",
                   "estable", "sitio/estable.json"},
                  {"verificar", "sitio/estable.json", "--clave",
                   CLAVE_DE_CEROS + ";" + CLAVE_DE_CEROS + "A", "--canal", "estable"},
                  2,
                  CLAVE_MAL_COPIADA + CLAVE_DE_CEROS + "A' no lo es"},
        // A key of the right form that is not the publisher's: the signature does not verify.
        CasoOrden{
            "clave_de_otro",
            {"verificar", "--clave", CLAVE_DE_CEROS, "--canal", "estable", "sitio/estable.json"},
            {"verificar", "sitio/estable.json", "--canal", "estable", "--clave", CLAVE_DE_CEROS},
            1,
            "La firma de la actualización no es válida: se descarta"}),
    [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv

namespace telv {
namespace {

// ---- Deltas -----------------------------------------------------------------------------------

class PublicarDeltas : public Publicar
{
protected:
    // Two million random bytes hardly shrink in a zip, so a full package stays near 1,9 MB and the
    // saving of a delta is easy to see.
    const std::string biblioteca = pruebas::al_azar(2000000, 1);

    // The library of release number `cambio`: a few bytes differ from the others'.
    std::string biblioteca_de(int cambio) const
    {
        std::string lib = biblioteca;
        // Overwrites 100 bytes at a place of its own and keeps the length: for number 2 it is
        // bytes 2000 to 2099, filled with "c". Two releases therefore differ in at most 200 bytes
        // of the library.
        lib.replace(static_cast<std::size_t>(cambio) * 1000, 100, std::string(100, 'a' + cambio));
        return lib;
    }

    // Writes a package for the version and replaces one of the same name, so the small ones that
    // the fixture made for 1.0.0 and 1.1.0 give way to packages with the library.
    void version(const std::string &v, int cambio)
    {
        crear_zip(tmp / ("escaner-" + v + ".zip"),
                  {{"varuvavoduv.exe", "escáner " + v}, {"lib/grande.dll", biblioteca_de(cambio)}});
    }

    // Reads the signed text directly, without checking the signature, to look at the members as
    // they were written.
    json manifiesto_publicado()
    {
        return json::parse(
            json::parse(leer_archivo(sitio / "estable.json"))["manifiesto"].get<std::string>());
    }
};

TEST_F(PublicarDeltas, DesdeLasDosUltimasVersionesYDiceCuantoOcupan)
{
    // Three earlier releases, one more than the deltas made by default, so that it can be seen
    // where the tool stops.
    for (const auto &[v, n] : {std::pair{"1.0.0", 0}, {"1.1.0", 1}, {"1.2.0", 2}}) {
        version(v, n);
        ASSERT_EQ(publicar_version(v, std::string("escaner-") + v + ".zip").codigo, 0);
    }
    version("1.3.0", 3);
    const auto r = publicar_version("1.3.0", "escaner-1.3.0.zip");
    ASSERT_EQ(r.codigo, 0) << r.errores;
    EXPECT_THAT(r.salida,
                ::testing::ContainsRegex(
                    "Delta desde 1\\.2\\.0: escaner-1\\.3\\.0-desde-1\\.2\\.0\\.delta, "
                    "[0-9]+ bytes, menos del 0,1 % de los 1,9 MB del paquete completo\n"
                    "Delta desde 1\\.1\\.0: escaner-1\\.3\\.0-desde-1\\.1\\.0\\.delta, "));
    EXPECT_THAT(r.salida, ::testing::Not(HasSubstr("desde 1.0.0")))
        << "two versions unless told otherwise";

    // The deltas come newest first: the launchers most likely to ask are one version behind. Size
    // and hash are compared with the file in the folder, which is what a launcher downloads.
    const json m = manifiesto_publicado();
    ASSERT_EQ(m["deltas"].size(), 2u);
    EXPECT_EQ(m["deltas"][0]["desde"], "1.2.0");
    EXPECT_EQ(m["deltas"][0]["formato"], 1);
    EXPECT_EQ(m["deltas"][0]["tamano"], fs::file_size(sitio / "escaner-1.3.0-desde-1.2.0.delta"));
    EXPECT_EQ(m["deltas"][0]["sha256"],
              publicar::sha256_de_archivo(sitio / "escaner-1.3.0-desde-1.2.0.delta"));
    std::vector<std::string> anteriores;
    for (const auto &p : m["anteriores"])
        anteriores.push_back(p["version"]);
    // All three earlier packages are listed, though just two got a delta: the list is what a later
    // publication finds its starting points in.
    EXPECT_EQ(anteriores, (std::vector<std::string>{"1.2.0", "1.1.0", "1.0.0"}));
    // Both sizes are read from the manifest, where a launcher would compare them. A tenth leaves
    // plenty of room: the output above speaks of less than 0,1 %.
    EXPECT_LT(m["deltas"][0]["tamano"].get<std::int64_t>(), m["tamano"].get<std::int64_t>() / 10);

    // verificar applies each to its earlier package and compares with the new one.
    const auto v =
        orden({"verificar", "--clave", publica, "--canal", "estable", "sitio/estable.json"});
    ASSERT_EQ(v.codigo, 0) << v.errores;
    // The progress goes to standard error, so that standard output holds the manifest alone and
    // can be parsed as it is on the next line.
    EXPECT_EQ(v.errores,
              "Delta desde 1.2.0 (escaner-1.3.0-desde-1.2.0.delta): reproduce la versión 1.3.0\n"
              "Delta desde 1.1.0 (escaner-1.3.0-desde-1.1.0.delta): reproduce la versión 1.3.0\n");
    EXPECT_EQ(json::parse(v.salida)["deltas"].size(), 2u);
}

// The options of the last publication and the versions from which it must offer a delta, newest
// first.
struct CasoCuantos
{
    const char *nombre;
    std::vector<std::string> opciones;
    std::vector<std::string> desde;
};

void PrintTo(const CasoCuantos &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CuantosDeltas : public PublicarDeltas, public ::testing::WithParamInterface<CasoCuantos>
{
};

TEST_P(CuantosDeltas, ComoSePide)
{
    for (const auto &[v, n] : {std::pair{"1.0.0", 0}, {"1.1.0", 1}, {"1.2.0", 2}}) {
        version(v, n);
        // The earlier releases are published without deltas, so those found at the end can only
        // come from the last order.
        ASSERT_EQ(
            publicar_version(v, std::string("escaner-") + v + ".zip", {"--sin-deltas"}).codigo, 0);
    }
    version("1.3.0", 3);
    const auto r = publicar_version("1.3.0", "escaner-1.3.0.zip", GetParam().opciones);
    ASSERT_EQ(r.codigo, 0) << r.errores;
    std::vector<std::string> desde;
    // With no delta the member is missing from the manifest, and value gives an empty list in its
    // place. It returns a copy, so the loop does not depend on the temporary manifest.
    for (const auto &d : manifiesto_publicado().value("deltas", json::array()))
        desde.push_back(d["desde"]);
    EXPECT_EQ(desde, GetParam().desde);
    EXPECT_EQ(manifiesto_publicado()["anteriores"].size(), 3u)
        << "the earlier packages are remembered without deltas too";
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CuantosDeltas,
    ::testing::Values(CasoCuantos{"por_defecto", {}, {"1.2.0", "1.1.0"}},
                      CasoCuantos{"una", {"--deltas", "1"}, {"1.2.0"}},
                      CasoCuantos{"tres", {"--deltas", "3"}, {"1.2.0", "1.1.0", "1.0.0"}},
                      CasoCuantos{"cero", {"--deltas", "0"}, {}},
                      CasoCuantos{"sin_deltas", {"--sin-deltas"}, {}}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(PublicarDeltas, LasOpcionesDeDeltasMalUsadas)
{
    version("1.0.0", 0);
    // Two options that contradict each other, a count above what is allowed, a negative one and a
    // word.
    for (const std::vector<std::string> &mal :
         {std::vector<std::string>{"--deltas", "1", "--sin-deltas"},
          {"--deltas", "11"},
          {"--deltas", "-1"},
          {"--deltas", "dos"}}) {
        const auto r = publicar_version("1.0.0", "escaner-1.0.0.zip", mal);
        EXPECT_EQ(r.codigo, 2) << r.errores;
        // Checked with is_empty, which counts hidden files too, so not even the lock file was
        // made: the command line is judged before the folder is touched.
        EXPECT_TRUE(fs::is_empty(sitio)) << "nothing was published";
    }
}

TEST_F(PublicarDeltas, SinDeltaCuandoNoCompensaOFaltaElPaquete)
{
    version("1.0.0", 0);
    ASSERT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip").codigo, 0);
    // Other random bytes of the same length. The new library has nothing in common with the old
    // one, so a delta would have to carry nearly all of it.
    crear_zip(tmp / "escaner-1.1.0.zip", {{"varuvavoduv.exe", "escáner 1.1.0"},
                                          {"lib/grande.dll", pruebas::al_azar(2000000, 2)}});
    auto r = publicar_version("1.1.0", "escaner-1.1.0.zip");
    ASSERT_EQ(r.codigo, 0) << r.errores;
    // Leaving out a delta is not an error: the publication goes ahead with the full package, and
    // the output says why. The limit is 60 % of the full size.
    EXPECT_THAT(r.salida, HasSubstr("Sin delta desde 1.0.0: ocuparía el 60 % o más de los 1,9 MB "
                                    "del paquete completo\n"));
    EXPECT_FALSE(manifiesto_publicado().contains("deltas"));
    EXPECT_FALSE(fs::exists(sitio / "escaner-1.1.0-desde-1.0.0.delta"));

    // The manifest still lists 1.0.0 among the earlier packages, but its file is gone, so there is
    // nothing to compute that delta from. The order has to report it and go on.
    fs::remove(sitio / "escaner-1.0.0.zip");
    version("1.2.0", 2);
    r = publicar_version("1.2.0", "escaner-1.2.0.zip");
    ASSERT_EQ(r.codigo, 0) << r.errores;
    EXPECT_THAT(r.salida,
                HasSubstr("Sin delta desde 1.0.0: su paquete escaner-1.0.0.zip no está en "
                          "sitio (guarde ahí los paquetes de las últimas versiones "
                          "publicadas)\n"));
    // The folder's lock stays, as the data folder's does; nothing else hidden does.
    for (const auto &e : fs::directory_iterator(sitio)) {
        if (e.path().filename() == publicar::NOMBRE_CERROJO_PUBLICACION)
            continue;
        // rfind with position 0 looks at the start of the name alone: it gives 0 for a name that
        // begins with a dot and npos for the others.
        EXPECT_EQ(e.path().filename().string().rfind(".", 0), std::string::npos)
            << "no work file stays: " << e.path();
    }
}

TEST_F(PublicarDeltas, UnDeltaYaPublicadoSeUsaSiSirveYNuncaSeCambia)
{
    version("1.0.0", 0);
    ASSERT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip").codigo, 0);
    version("1.1.0", 1);
    ASSERT_EQ(publicar_version("1.1.0", "escaner-1.1.0.zip").codigo, 0);
    // Keeps the bytes of the delta as first published, to compare after the second order.
    const std::string delta = leer_archivo(sitio / "escaner-1.1.0-desde-1.0.0.delta");

    // The same release again, with a note more: the published delta is the one it lists.
    auto r = publicar_version("1.1.0", "escaner-1.1.0.zip",
                              {"--nota", "Otra vez", "--permitir-anterior"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    // The words in brackets tell that the file was found and used, not made again. Launchers may
    // be downloading it, so its bytes have to stay.
    EXPECT_THAT(r.salida, HasSubstr("del paquete completo (ya publicado)\n"));
    EXPECT_EQ(leer_archivo(sitio / "escaner-1.1.0-desde-1.0.0.delta"), delta);
    EXPECT_EQ(manifiesto_publicado()["deltas"][0]["sha256"],
              publicar::sha256_de_archivo(sitio / "escaner-1.1.0-desde-1.0.0.delta"));

    // A file of that name that is not that delta stays as it is, and nothing is published.
    const std::string sobre = leer_archivo(sitio / "estable.json");
    // Puts other content under the name that the delta would take. It can be neither listed nor
    // replaced, so the order has to fail, and the last lines check that both this file and the
    // envelope are untouched.
    pruebas::escribir_archivo(sitio / "escaner-1.1.0-desde-1.0.0.delta", "otra cosa");
    r = publicar_version("1.1.0", "escaner-1.1.0.zip", {"--permitir-anterior"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_THAT(r.errores, HasSubstr("Ya hay otro escaner-1.1.0-desde-1.0.0.delta publicado en "
                                     "sitio y no sirve para esta versión"));
    EXPECT_EQ(leer_archivo(sitio / "escaner-1.1.0-desde-1.0.0.delta"), "otra cosa");
    EXPECT_EQ(leer_archivo(sitio / "estable.json"), sobre);
}

TEST_F(PublicarDeltas, VerificarRechazaUnDeltaQueNoEsElFirmado)
{
    version("1.0.0", 0);
    ASSERT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip").codigo, 0);
    version("1.1.0", 1);
    ASSERT_EQ(publicar_version("1.1.0", "escaner-1.1.0.zip").codigo, 0);
    const fs::path delta = sitio / "escaner-1.1.0-desde-1.0.0.delta";
    std::string bytes = leer_archivo(delta);
    // Flips one bit in the middle. The size stays the same, so it takes the signed hash to notice
    // the change.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
    pruebas::escribir_archivo(delta, bytes);
    auto v = orden({"verificar", "--clave", publica, "--canal", "estable", "sitio/estable.json"});
    EXPECT_EQ(v.codigo, 1);
    EXPECT_EQ(v.errores, "sitio/escaner-1.1.0-desde-1.0.0.delta no es el archivo que firma el "
                         "manifiesto\n");

    // Now neither the delta nor the package it starts from is there. verificar must not pass over
    // what it could not check, so missing files end in a failure too.
    fs::remove(delta);
    fs::remove(sitio / "escaner-1.0.0.zip");
    v = orden({"verificar", "--clave", publica, "--canal", "estable", "sitio/estable.json"});
    EXPECT_EQ(v.codigo, 1);
    EXPECT_THAT(v.errores, HasSubstr("no se pueden comprobar los deltas"));
}

TEST_F(PublicarDeltas, ElLauncherInstalaConElDeltaQuePublicaLaHerramienta)
{
    const fs::path datos = tmp / "datos";
    // Serves the scratch folder over HTTP, so the publication is found under f/sitio/. The
    // variable below points the engine at that address.
    pruebas::ServidorDePruebas servidor(sitio.parent_path());
    pruebas::VariableDeEntorno base(TELV_ACTUALIZACIONES, servidor.url("f/sitio/"));
    // Runs the update engine as its own process with the publisher's public key. Both calls use
    // the same data folder, which is how the second finds the version that the first installed.
    const auto instalar = [&] {
        return ejecutar(pruebas::programa_motor(),
                        {"--datos", datos.string(), "--clave", publica, "instalar"});
    };
    version("1.0.0", 0);
    ASSERT_EQ(publicar_version("1.0.0", "escaner-1.0.0.zip").codigo, 0);
    // The full package has to be installed first: a delta needs the files of 1.0.0 to start from.
    ASSERT_EQ(instalar().codigo, 0);
    version("1.1.0", 1);
    ASSERT_EQ(publicar_version("1.1.0", "escaner-1.1.0.zip").codigo, 0);
    const auto r = instalar();
    ASSERT_EQ(r.codigo, 0) << r.errores;
    // The installed files would be the same with the full package, so the log is what shows that
    // the delta was used.
    EXPECT_THAT(leer_archivo(datos / "launcher.log"),
                HasSubstr("Instalada la versión 1.1.0 con el delta desde 1.0.0"));
    // Compares the whole installed folder, where a subfolder appears as "<carpeta>". The
    // comparison sits inside EXPECT_TRUE, so a failure does not print the library's two million
    // bytes.
    EXPECT_TRUE(pruebas::contenido_de(datos / "versiones" / "1.1.0") ==
                (std::map<std::string, std::string>{{"varuvavoduv.exe", "escáner 1.1.0"},
                                                    {"lib", "<carpeta>"},
                                                    {"lib/grande.dll", biblioteca_de(1)}}));
}

} // namespace
} // namespace telv
