// Packages made by the zip tools that publishers really use, made by the tools themselves in
// each test: the ones the launcher reads install with their tree byte for byte, and
// telv-publicar publishes them; the ones no launcher can read (methods other than Stored,
// Deflate and BZip2, encrypted entries) are refused by telv-publicar with the entry and the
// reason, and by the engine as damaged, with that reason chained to its refusal.

#include "soporte/publicacion_de_prueba.h"

#include "launcher/actualizador.h"
#include "launcher/paquete_zip.h"
#include "launcher/servidor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telv {
namespace {

namespace fs = std::filesystem;
using pruebas::CarpetaTemporal;
using pruebas::ejecutar;
using pruebas::leer_archivo;
using pruebas::manifiesto_de;
using pruebas::PublicacionDePrueba;
using pruebas::VariableDeEntorno;
using ::testing::HasSubstr;

const char *const DANADO = "El paquete descargado está dañado";

// A scanner as a publisher has it in a folder: the program, a helper that must stay
// executable, libraries, data that compresses well, a name beyond ASCII and an empty folder.
void crear_fuente(const fs::path &carpeta)
{
    std::string biblioteca(300000, '\0');
    std::uint32_t x = 12345;
    for (auto &c : biblioteca) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    std::string notas;
    for (int i = 0; i < 20000; ++i)
        notas += "línea " + std::to_string(i) + " de las notas\n";
    pruebas::escribir_archivo(carpeta / "varuvavoduv.exe", "MZ\x90 programa del escáner");
    pruebas::escribir_archivo(carpeta / "bin" / "ayudante", "#!/bin/sh\necho hola\n");
    pruebas::escribir_archivo(carpeta / "lib" / "Qt6Core.dll", biblioteca);
    pruebas::escribir_archivo(carpeta / "datos" / "notas.txt", notas);
    pruebas::escribir_archivo(carpeta / plataforma::ruta_de_texto("datos/señal ñ.txt"), "ñ");
    fs::create_directories(carpeta / "registros");
    fs::permissions(carpeta / "varuvavoduv.exe", fs::perms(0755));
    fs::permissions(carpeta / "bin" / "ayudante", fs::perms(0755));
    fs::permissions(carpeta / "datos" / "notas.txt", fs::perms(0644));
}

// Files with their content; folders only when they are empty (not every tool records a
// folder that holds files).
std::map<std::string, std::string> arbol(const fs::path &carpeta)
{
    std::map<std::string, std::string> r;
    for (const auto &[ruta, contenido] : pruebas::contenido_de(carpeta))
        if (contenido != "<carpeta>" || fs::is_empty(carpeta / ruta))
            r[ruta] = contenido;
    return r;
}

struct CasoHerramienta
{
    const char *nombre;
    const char *programa;                // looked up on PATH
    std::vector<std::string> argumentos; // run in the source folder; {zip} is the package
    const char *motivo = nullptr;        // nullptr: the launcher reads it
    const char *entrada = nullptr;       // the entry that a refusal names
};

void PrintTo(const CasoHerramienta &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class HerramientasZip : public ::testing::TestWithParam<CasoHerramienta>
{
protected:
    CarpetaTemporal tmp;
    PublicacionDePrueba pub;
    CarpetaTemporal datos;
    VariableDeEntorno base{TELV_ACTUALIZACIONES, pub.base()};
    Actualizador act{datos.ruta(), pub.clave()};

    fs::path fuente() const { return tmp / "fuente"; }
    fs::path zip() const { return tmp / "escaner-2.0.0.zip"; }

    // The package, made by the row's tool from the source folder.
    void empaquetar()
    {
        const auto &caso = GetParam();
        const auto programa = pruebas::buscar_programa(caso.programa);
        if (!programa)
            GTEST_SKIP() << caso.programa
                         << " no está instalado (scripts/dependencias.sh base lo instala)";
        crear_fuente(fuente());
        std::vector<std::string> argumentos;
        for (std::string a : caso.argumentos) {
            for (std::size_t d; (d = a.find("{zip}")) != std::string::npos;)
                a.replace(d, 5, plataforma::texto_de_ruta(zip()));
            for (std::size_t d; (d = a.find("{fuentes}")) != std::string::npos;)
                a.replace(d, 9, plataforma::texto_de_ruta(pruebas::raiz_fuentes()));
            argumentos.push_back(a);
        }
        const auto r = ejecutar(*programa, argumentos, fuente());
        ASSERT_EQ(r.codigo, 0) << caso.programa << ": " << r.errores;
        ASSERT_TRUE(fs::is_regular_file(zip()));
    }

    pruebas::Salida publicar_con_la_herramienta()
    {
        CarpetaTemporal sitio;
        const auto claves =
            ejecutar(pruebas::programa_publicar(),
                     {"claves", "--privada", "clave.pem", "--sin-frase"}, sitio.ruta());
        EXPECT_EQ(claves.codigo, 0) << claves.errores;
        return ejecutar(pruebas::programa_publicar(),
                        {"publicar", "--privada", "clave.pem", "--destino", "sitio", "--nueva",
                         "--canal", "estable", "--version", "2.0.0", "--paquete",
                         plataforma::texto_de_ruta(zip())},
                        sitio.ruta());
    }
};

class ZipsQueSeLeen : public HerramientasZip
{
};

TEST_P(ZipsQueSeLeen, SePublicanYSeInstalanConSuArbolExacto)
{
    empaquetar();
    if (IsSkipped() || HasFatalFailure())
        return;
    const auto publicado = publicar_con_la_herramienta();
    EXPECT_EQ(publicado.codigo, 0) << publicado.errores;

    const Paquete p = pub.paquete("2.0.0", "escaner-2.0.0.zip", leer_archivo(zip()));
    ASSERT_EQ(pruebas::mensaje_de([&] { act.instalar(manifiesto_de(p)); }), "(sin fallo)");
    const fs::path instalada = datos / "versiones" / "2.0.0";
    std::map<std::string, std::string> esperado = arbol(fuente());
    if (!fs::exists(instalada / "registros"))
        esperado.erase("registros"); // this tool records no empty folder
    EXPECT_EQ(arbol(instalada), esperado);

    // Executable bits where the archive recorded them.
    if (fs::path::preferred_separator == '\\')
        return;
    const ArchivoZip archivo(zip());
    for (const auto &e : archivo.entradas()) {
        if (!e.modo_unix || e.es_carpeta)
            continue;
        const auto permisos =
            fs::status(instalada / plataforma::ruta_de_texto(e.nombre)).permissions();
        const bool ejecutable = (permisos & fs::perms::owner_exec) != fs::perms::none;
        const bool se_pidio = (*e.modo_unix & 0100) != 0 || e.nombre == "varuvavoduv.exe";
        EXPECT_EQ(ejecutable, se_pidio) << e.nombre;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ZipsQueSeLeen,
    ::testing::Values(
        // Windows 10 and 11 carry bsdtar as tar.exe: tar -a -cf paquete.zip *
        CasoHerramienta{"bsdtar",
                        "bsdtar",
                        {"--format", "zip", "-cf", "{zip}", "varuvavoduv.exe", "bin", "datos",
                         "lib", "registros"}},
        CasoHerramienta{
            "bsdtar_por_su_extension",
            "bsdtar",
            {"-a", "-cf", "{zip}", "varuvavoduv.exe", "bin", "datos", "lib", "registros"}},
        CasoHerramienta{"info_zip", "zip", {"-qr", "{zip}", "."}},
        // Written into a pipe, Info-ZIP cannot go back: every entry has a data descriptor.
        CasoHerramienta{"info_zip_a_una_tuberia", "sh", {"-c", "zip -qr - . | cat > '{zip}'"}},
        CasoHerramienta{"info_zip_fz", "zip", {"-qr", "-fz", "{zip}", "."}},
        CasoHerramienta{"siete_zip_deflate", "7z", {"a", "-tzip", "{zip}", "."}},
        CasoHerramienta{"siete_zip_bzip2", "7z", {"a", "-tzip", "-mm=BZip2", "{zip}", "."}},
        CasoHerramienta{"zipfile_de_python",
                        "python3",
                        {"{fuentes}/tests/motor/zip_con_python.py", "normal", "{zip}", "."}},
        // PowerShell's Compress-Archive: names with backslashes.
        CasoHerramienta{
            "barras_invertidas",
            "python3",
            {"{fuentes}/tests/motor/zip_con_python.py", "barras-invertidas", "{zip}", "."}}),
    [](const auto &info) { return std::string(info.param.nombre); });

class ZipsQueNoSeLeen : public HerramientasZip
{
};

TEST_P(ZipsQueNoSeLeen, NoSePublicanYElMotorLosRechazaConElMotivo)
{
    empaquetar();
    if (IsSkipped() || HasFatalFailure())
        return;
    const auto &caso = GetParam();
    const auto publicado = publicar_con_la_herramienta();
    EXPECT_EQ(publicado.codigo, 1) << publicado.errores;
    EXPECT_THAT(publicado.errores, HasSubstr(caso.motivo));
    if (caso.entrada) {
        EXPECT_THAT(publicado.errores, HasSubstr(std::string("'") + caso.entrada + "'"));
    }

    act.instalar(manifiesto_de(pub.escaner("1.0.0")));
    const Paquete p = pub.paquete("2.0.0", "escaner-2.0.0.zip", leer_archivo(zip()));
    const auto antes = pruebas::contenido_de(datos.ruta());
    try {
        act.instalar(manifiesto_de(p));
        ADD_FAILURE() << "installed";
    } catch (const ErrorActualizacion &e) {
        EXPECT_STREQ(e.what(), DANADO);
        try {
            std::rethrow_if_nested(e);
            ADD_FAILURE() << "no cause chained";
        } catch (const std::exception &causa) {
            EXPECT_THAT(causa.what(), HasSubstr(caso.motivo));
        }
    }
    EXPECT_EQ(pruebas::contenido_de(datos.ruta()), antes);
}

const char *const LZMA = "usa el método LZMA, que el launcher no lee; comprima con Deflate";

INSTANTIATE_TEST_SUITE_P(
    Casos, ZipsQueNoSeLeen,
    ::testing::Values(
        CasoHerramienta{"siete_zip_deflate64",
                        "7z",
                        {"a", "-tzip", "-mm=Deflate64", "{zip}", "."},
                        "usa el método Deflate64, que el launcher no lee; comprima con Deflate",
                        "datos/notas.txt"},
        CasoHerramienta{"siete_zip_lzma",
                        "7z",
                        {"a", "-tzip", "-mm=LZMA", "{zip}", "."},
                        LZMA,
                        "datos/notas.txt"},
        CasoHerramienta{"siete_zip_ppmd",
                        "7z",
                        {"a", "-tzip", "-mm=PPMd", "{zip}", "."},
                        "usa el método PPMd, que el launcher no lee; comprima con Deflate",
                        "datos/notas.txt"},
        CasoHerramienta{"siete_zip_xz",
                        "7z",
                        {"a", "-tzip", "-mm=XZ", "{zip}", "."},
                        "usa el método XZ, que el launcher no lee; comprima con Deflate",
                        "datos/notas.txt"},
        CasoHerramienta{
            "siete_zip_zipcrypto", "7z", {"a", "-tzip", "-pclave", "{zip}", "."}, "está cifrada"},
        CasoHerramienta{"siete_zip_aes256",
                        "7z",
                        {"a", "-tzip", "-mem=AES256", "-pclave", "{zip}", "."},
                        "está cifrada"},
        CasoHerramienta{
            "info_zip_con_clave", "zip", {"-qr", "-P", "clave", "{zip}", "."}, "está cifrada"}),
    [](const auto &info) { return std::string(info.param.nombre); });

// telv-motor, the support engineers' view: the engine's sentence, then its cause.
TEST(TelvMotorConUnPaqueteIlegible, DiceElMotivoTrasLaFraseDelMotor)
{
    const auto siete = pruebas::buscar_programa("7z");
    if (!siete)
        GTEST_SKIP() << "7z no está instalado (scripts/dependencias.sh base lo instala)";
    CarpetaTemporal tmp;
    crear_fuente(tmp / "fuente");
    ASSERT_EQ(ejecutar(*siete,
                       {"a", "-tzip", "-mm=LZMA", plataforma::texto_de_ruta(tmp / "e.zip"), "."},
                       tmp / "fuente")
                  .codigo,
              0);
    PublicacionDePrueba pub;
    pub.publicar(pub.paquete("2.0.0", "e.zip", leer_archivo(tmp / "e.zip")), 1);
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.base());
    const fs::path motor = pruebas::programa_publicar().parent_path() / "telv-motor";
    const auto r = ejecutar(motor, {"--datos", plataforma::texto_de_ruta(tmp / "datos"), "--clave",
                                    pub.clave(), "instalar"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_THAT(r.errores, HasSubstr(std::string(DANADO) +
                                     "\nCausado por: la entrada 'datos/notas.txt' " + LZMA + "\n"));
}

} // namespace
} // namespace telv
