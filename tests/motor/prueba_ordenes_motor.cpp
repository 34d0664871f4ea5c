// telv-motor's command line as support engineers and scripts use it: --version, the help and the
// exit statuses, one mistake told the same in every order of the arguments, a data folder that
// does not exist, and the progress of an installation on a terminal and off it.

#include "soporte/publicacion_de_prueba.h"
#include "soporte/terminal.h"

#include "launcher/servidor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace telv {
namespace {

namespace fs = std::filesystem;
using pruebas::CarpetaTemporal;
using pruebas::ejecutar;
using pruebas::programa_motor;
using pruebas::PublicacionDePrueba;
using pruebas::VariableDeEntorno;
using ::testing::HasSubstr;

// What follows "zevuderudado.exe " in the build's launcher's --version.
std::string version_de_la_compilacion()
{
    const auto r = ejecutar(pruebas::programa_launcher(), {"--version"});
    return r.salida.substr(r.salida.find(' ') + 1);
}

TEST(OrdenesDelMotor, VersionEsLaDelLauncherDeLaMismaCompilacion)
{
    const auto r = ejecutar(programa_motor(), {"--version"});
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.errores, "");
    EXPECT_EQ(r.salida, "telv-motor " + version_de_la_compilacion());
}

struct CasoUso
{
    const char *nombre;
    std::vector<std::string> argumentos;
    int codigo;
    bool ayuda_en_la_salida; // asked for: on standard output; else on standard error
};

void PrintTo(const CasoUso &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class AyudaDelMotor : public ::testing::TestWithParam<CasoUso>
{
};

TEST_P(AyudaDelMotor, PedidaVaALaSalidaYElMalUsoALosErrores)
{
    const auto &caso = GetParam();
    CarpetaTemporal datos;
    std::vector<std::string> a;
    for (const auto &x : caso.argumentos)
        a.push_back(x == "{datos}" ? datos.ruta().string() : x);
    const auto r = ejecutar(programa_motor(), a);
    EXPECT_EQ(r.codigo, caso.codigo) << r.errores;
    EXPECT_THAT(caso.ayuda_en_la_salida ? r.salida : r.errores, HasSubstr("Uso: telv-motor"));
    EXPECT_EQ(caso.ayuda_en_la_salida ? r.errores : r.salida, "");
}

INSTANTIATE_TEST_SUITE_P(
    Casos, AyudaDelMotor,
    ::testing::Values(
        CasoUso{"ayuda", {"--help"}, 0, true},
        CasoUso{"ayuda_tras_la_orden", {"--datos", "{datos}", "estado", "--help"}, 0, true},
        CasoUso{"nada", {}, 2, false}, CasoUso{"sin_datos", {"estado"}, 2, false},
        CasoUso{"orden_desconocida", {"--datos", "{datos}", "borrar"}, 2, false},
        CasoUso{"dos_ordenes", {"--datos", "{datos}", "estado", "buscar"}, 2, false}),
    [](const auto &info) { return std::string(info.param.nombre); });

struct CasoOrden
{
    const char *nombre;
    std::vector<std::string> una;
    std::vector<std::string> otra; // the same arguments in another order
    int codigo;
    std::string mensaje; // the first line of standard error; "{datos}" the data folder
    bool ocupada;        // another telv-motor holds the data folder meanwhile
};

void PrintTo(const CasoOrden &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class MismoErrorDelMotor : public ::testing::TestWithParam<CasoOrden>
{
};

TEST_P(MismoErrorDelMotor, EnCualquierOrdenDeLosArgumentos)
{
    const auto &caso = GetParam();
    CarpetaTemporal tmp;
    const fs::path datos = tmp / "datos";
    fs::create_directories(datos);
    std::unique_ptr<plataforma::Cerrojo> otro;
    if (caso.ocupada)
        otro =
            plataforma::tomar_cerrojo(datos / NOMBRE_CERROJO_DATOS, std::chrono::milliseconds(0));
    const auto con_datos = [&](std::string texto) {
        for (std::size_t p; (p = texto.find("{datos}")) != std::string::npos;)
            texto.replace(p, 7, datos.string());
        return texto;
    };
    for (const auto &argumentos : {caso.una, caso.otra}) {
        std::vector<std::string> a;
        for (const auto &x : argumentos)
            a.push_back(con_datos(x));
        const auto r = ejecutar(programa_motor(), a);
        EXPECT_EQ(r.codigo, caso.codigo) << r.errores;
        EXPECT_EQ(r.errores.substr(0, r.errores.find('\n')), con_datos(caso.mensaje));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Casos, MismoErrorDelMotor,
    ::testing::Values(
        CasoOrden{"una_opcion_de_otra_orden",
                  {"--datos", "{datos}", "buscar", "--launcher", "x"},
                  {"buscar", "--launcher", "x", "--datos", "{datos}"},
                  2,
                  "Opción desconocida: --launcher",
                  false},
        // Bad usage comes first, whatever the folder's state.
        CasoOrden{"una_opcion_desconocida_con_la_carpeta_ocupada",
                  {"--datos", "{datos}", "estado", "--forzar"},
                  {"--forzar", "estado", "--datos", "{datos}"},
                  2,
                  "Opción desconocida: --forzar",
                  true},
        CasoOrden{"la_carpeta_ocupada",
                  {"--datos", "{datos}", "estado"},
                  {"estado", "--datos", "{datos}"},
                  1,
                  "La carpeta de datos {datos} ya está en uso por un launcher u otro telv-motor",
                  true},
        // The value of an option is never the next option.
        CasoOrden{"clave_sin_valor",
                  {"estado", "--datos", "{datos}", "--clave"},
                  {"--clave", "--datos", "{datos}", "estado"},
                  2,
                  "La opción --clave necesita un valor",
                  false},
        // A key cut short is a bad key, not a signature that does not verify.
        CasoOrden{"una_clave_cortada",
                  {"--datos", "{datos}", "--clave", "MCowBQYDK2VwAyEA", "buscar"},
                  {"buscar", "--clave", "MCowBQYDK2VwAyEA", "--datos", "{datos}"},
                  2,
                  "--clave necesita claves públicas de 44 caracteres en Base64, separadas por "
                  "\";\": 'MCowBQYDK2VwAyEA' no lo es",
                  false},
        CasoOrden{"una_clave_vacia_entre_dos",
                  {"--datos", "{datos}", "--clave",
                   std::string(43, 'A') + "=;;" + std::string(43, 'A') + "=", "estado"},
                  {"estado", "--clave", std::string(43, 'A') + "=;;" + std::string(43, 'A') + "=",
                   "--datos", "{datos}"},
                  2,
                  "--clave necesita claves públicas de 44 caracteres en Base64, separadas por "
                  "\";\": '' no lo es",
                  false}),
    [](const auto &info) { return std::string(info.param.nombre); });

class CarpetaQueNoExiste : public ::testing::TestWithParam<const char *>
{
};

// A mistyped folder is said to be missing, not made and reported as a folder with nothing
// installed.
TEST_P(CarpetaQueNoExiste, SeDiceYNoSeCrea)
{
    CarpetaTemporal tmp;
    const fs::path datos = tmp / "datos-mal-escrito";
    const auto r = ejecutar(programa_motor(), {"--datos", datos.string(), GetParam()});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.errores, "La carpeta de datos " + datos.string() + " no existe\n");
    EXPECT_EQ(r.salida, "");
    EXPECT_FALSE(fs::exists(datos));
}

INSTANTIATE_TEST_SUITE_P(Ordenes, CarpetaQueNoExiste,
                         ::testing::Values("estado", "buscar", "iniciar"));

// A package of 1 MiB that does not compress, served at 64 KiB every 50 ms: long enough for a
// speed and a time left.
class ProgresoDeInstalar : public ::testing::Test
{
protected:
    PublicacionDePrueba pub;
    CarpetaTemporal trabajo;
    fs::path datos = trabajo / "datos";

    void SetUp() override
    {
        std::string ruido(1 << 20, '\0');
        for (std::size_t i = 0; i < ruido.size(); ++i)
            ruido[i] = static_cast<char>((i * 2654435761u) >> 13);
        pub.publicar(pub.paquete_zip("2.0.0", "escaner-2.0.0.zip",
                                     {{"varuvavoduv.exe", "escáner"}, {"ruido.bin", ruido, false}}),
                     1);
    }

    std::vector<std::string> argumentos() const
    {
        return {"--datos", datos.string(), "--clave", pub.clave(), "instalar"};
    }
};

const std::regex LINEA(R"(Escáner 2\.0\.0: ([0-9]+) % · [0-9]+,[0-9] de 1,0 MB)");

// A log of the installation gets at most one line per whole percent, each with its percentage.
TEST_F(ProgresoDeInstalar, SinTerminalUnaLineaPorCadaPorcentajeEntero)
{
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.servidor().url("lento/65536/50/"));
    const auto r = ejecutar(programa_motor(), argumentos(), trabajo.ruta());
    ASSERT_EQ(r.codigo, 0) << r.errores;
    EXPECT_EQ(nlohmann::json::parse(r.salida)["escaner"], "2.0.0");
    EXPECT_TRUE(fs::is_directory(datos)) << "instalar makes the data folder";
    const auto lineas = pruebas::lineas(r.errores);
    ASSERT_FALSE(lineas.empty());
    int anterior = -1;
    for (const auto &linea : lineas) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(linea, m, LINEA)) << linea;
        const int porcentaje = std::stoi(m[1]);
        EXPECT_GT(porcentaje, anterior) << r.errores;
        anterior = porcentaje;
    }
    EXPECT_EQ(anterior, 100);
    EXPECT_GT(lineas.size(), 2u) << "16 reads of 64 KiB";
    EXPECT_EQ(r.errores.find('\r'), std::string::npos);
}

// On a terminal, one line rewritten in place, with the speed and the time left, ended once.
TEST_F(ProgresoDeInstalar, EnUnaTerminalUnaLineaQueSeRehace)
{
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.servidor().url("lento/65536/50/"));
    const auto r = pruebas::en_terminal(programa_motor(), argumentos(), trabajo.ruta());
    ASSERT_EQ(r.codigo, 0) << r.pantalla;
    // The terminal turns each line end into CR LF; a CR alone goes back to the line's start.
    const std::size_t inicio = r.pantalla.find("Escáner 2.0.0: ");
    const std::size_t fin = r.pantalla.find("\r\n", inicio);
    ASSERT_NE(inicio, std::string::npos) << r.pantalla;
    ASSERT_NE(fin, std::string::npos) << r.pantalla;
    const std::string linea = r.pantalla.substr(inicio, fin - inicio);
    std::vector<std::string> vistas;
    for (std::size_t desde = 0;;) {
        const std::size_t cr = linea.find('\r', desde);
        vistas.push_back(linea.substr(desde, cr - desde));
        if (cr == std::string::npos)
            break;
        desde = cr + 1;
    }
    EXPECT_GT(vistas.size(), 2u) << linea;
    EXPECT_THAT(vistas.back(), ::testing::StartsWith("Escáner 2.0.0: 100 % · 1,0 de 1,0 MB · "));
    EXPECT_THAT(vistas.back(), ::testing::MatchesRegex(".* · [0-9]+,[0-9] MB/s *"));
    const bool con_tiempo = std::any_of(vistas.begin(), vistas.end(), [](const std::string &v) {
        return std::regex_search(v, std::regex(R"( · quedan [0-9]+ s *$)"));
    });
    EXPECT_TRUE(con_tiempo) << linea;
    EXPECT_THAT(r.pantalla.substr(fin), HasSubstr("\"escaner\": \"2.0.0\""));
}

} // namespace
} // namespace telv
