// The launcher package's own check: the version marks that the build writes into the
// executable and the module, read from bytes alone, and the engine's refusal of a package whose
// executable, module and announced version do not belong together, through telv-motor, before
// anything is relayed.

#include "soporte/publicacion_de_prueba.h"

#include "launcher/actualizador.h"
#include "launcher/paquete_launcher.h"
#include "launcher/servidor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace telv {
namespace {

namespace fs = std::filesystem;
using pruebas::CarpetaTemporal;
using pruebas::EntradaDePrueba;
using pruebas::marca_de_launcher;
using pruebas::marca_de_modulo;
using pruebas::modulo_de_este_sistema;
using pruebas::PublicacionDePrueba;
using pruebas::VariableDeEntorno;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Launcher = LectorDeMarcas::Launcher;

struct CasoMarcas
{
    const char *nombre;
    std::string bytes;
    std::vector<Launcher> launchers;
    std::vector<std::string> modulos;
};

void PrintTo(const CasoMarcas &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Marcas : public ::testing::TestWithParam<CasoMarcas>
{
};

// Given in pieces of every size, so that a mark is cut at every place between two pieces.
TEST_P(Marcas, SeLeenEnteraSeaCualSeaElTrozoEnQueLleguen)
{
    const auto &caso = GetParam();
    for (std::size_t pieza = 1; pieza <= caso.bytes.size(); ++pieza) {
        LectorDeMarcas lector;
        for (std::size_t i = 0; i < caso.bytes.size(); i += pieza)
            lector.anadir(std::string_view(caso.bytes).substr(i, pieza));
        lector.terminar();
        EXPECT_THAT(lector.launchers(), ElementsAreArray(caso.launchers)) << "pieza " << pieza;
        EXPECT_THAT(lector.modulos(), ElementsAreArray(caso.modulos)) << "pieza " << pieza;
    }
}

const std::string BINARIO("\x7f"
                          "ELF\x02\x01\x01\0\0\0TELV-\0MARCA",
                          22);

INSTANTIATE_TEST_SUITE_P(
    Casos, Marcas,
    ::testing::Values(
        CasoMarcas{"la_del_launcher",
                   BINARIO + marca_de_launcher("1.0.3", "telv_motor.dll") + BINARIO,
                   {{"1.0.3", "telv_motor.dll"}},
                   {}},
        CasoMarcas{"la_del_modulo", BINARIO + marca_de_modulo("12.0.7") + BINARIO, {}, {"12.0.7"}},
        CasoMarcas{"al_final_del_archivo", BINARIO + marca_de_modulo("1.0.3"), {}, {"1.0.3"}},
        // The prefix alone is what the code that reads marks holds among its texts.
        CasoMarcas{"el_prefijo_solo", BINARIO + std::string("TELV-MARCA:\0", 12) + BINARIO, {}, {}},
        CasoMarcas{"sin_su_nul", BINARIO + "TELV-MARCA:modulo=1.0.3", {}, {}},
        CasoMarcas{"una_version_que_no_lo_es",
                   marca_de_modulo("1.0") + marca_de_modulo("1.0.3.4") + marca_de_modulo("1.0.a"),
                   {},
                   {}},
        CasoMarcas{"un_modulo_fuera_de_la_carpeta",
                   marca_de_launcher("1.0.3", "../telv_motor.dll") +
                       marca_de_launcher("1.0.3", "sub/telv_motor.dll"),
                   {},
                   {}},
        CasoMarcas{"algo_mas_antes_del_nul", std::string("TELV-MARCA:modulo=1.0.3 \0", 25), {}, {}},
        CasoMarcas{"un_prefijo_dentro_de_otro",
                   "TELV-MARCA:TELV-MARCA:modulo=1.0.3" + std::string(1, '\0'),
                   {},
                   {"1.0.3"}},
        CasoMarcas{"repetida_cuenta_una",
                   marca_de_modulo("1.0.3") + BINARIO + marca_de_modulo("1.0.3"),
                   {},
                   {"1.0.3"}},
        CasoMarcas{"dos_versiones",
                   marca_de_launcher("1.0.3", "telv_motor.so") + marca_de_modulo("1.0.3") +
                       marca_de_launcher("1.0.4", "telv_motor.so"),
                   {{"1.0.3", "telv_motor.so"}, {"1.0.4", "telv_motor.so"}},
                   {"1.0.3"}}),
    [](const auto &info) { return std::string(info.param.nombre); });

// The marks in a whole file.
LectorDeMarcas marcas_de(const fs::path &archivo)
{
    LectorDeMarcas lector;
    lector.anadir(pruebas::leer_archivo(archivo));
    lector.terminar();
    return lector;
}

// The version that the build's launcher says it is: "zevuderudado.exe 1.0.2".
std::string version_del_launcher()
{
    const auto r = pruebas::ejecutar(pruebas::programa_launcher(), {"--version"});
    EXPECT_EQ(r.codigo, 0) << r.errores;
    return r.salida.substr(r.salida.find(' ') + 1, r.salida.size() - r.salida.find(' ') - 2);
}

// What the build itself writes: the executable names its version and this system's module, the
// module its version; neither holds the other's mark, and the code in the module that reads
// marks is no mark.
TEST(MarcasDeLaCompilacion, ElLauncherYSuMotorDicenLaMismaVersion)
{
    const std::string version = version_del_launcher();
    // The standard library's regular expressions: GoogleTest's have no classes on Windows.
    ASSERT_TRUE(std::regex_match(version, std::regex("\\d+\\.\\d+\\.\\d+"))) << version;
    const LectorDeMarcas launcher = marcas_de(pruebas::programa_launcher());
    EXPECT_THAT(launcher.launchers(), ElementsAre(Launcher{version, modulo_de_este_sistema()}));
    EXPECT_THAT(launcher.modulos(), IsEmpty());
    if (pruebas::modulo_motor().empty())
        GTEST_SKIP() << "esta compilación no tiene el módulo del motor";
    const LectorDeMarcas modulo = marcas_de(pruebas::modulo_motor());
    EXPECT_THAT(modulo.modulos(), ElementsAre(version));
    EXPECT_THAT(modulo.launchers(), IsEmpty());
}

// The other system's module name: what a package made for it holds.
std::string modulo_del_otro_sistema()
{
    return modulo_de_este_sistema() == "telv_motor.dll" ? "telv_motor.so" : "telv_motor.dll";
}

struct CasoPaquete
{
    const char *nombre;
    std::vector<EntradaDePrueba> entradas; // the package, announced as launcher 1.0.3
    std::string mensaje;                   // the engine's; empty: installed
    std::string causa;                     // the "Causado por:" line's text
};

void PrintTo(const CasoPaquete &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class PaqueteDelLauncher : public ::testing::TestWithParam<CasoPaquete>
{
};

// Through telv-motor, with the scanner already at the published version: only the launcher is
// on offer. A refused package leaves no .nuevo to relay, and the launcher folder and the data
// folder as they were.
TEST_P(PaqueteDelLauncher, SeRechazaAntesDeQueHayaNadaQueRelevar)
{
    const auto &caso = GetParam();
    PublicacionDePrueba pub;
    CarpetaTemporal trabajo;
    const fs::path datos = trabajo / "datos";
    const fs::path launcher = trabajo / "TELV Launcher";
    pruebas::escribir_archivo(launcher / "zevuderudado.exe", "launcher en uso");
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.base());
    const Paquete escaner = pub.escaner("2.0.0");
    const Paquete paquete = pub.paquete_zip("1.0.3", "launcher-1.0.3.zip", caso.entradas);
    pub.publicar(escaner, 3, "estable",
                 [&](nlohmann::ordered_json &m) { m["launcher"] = pruebas::como_json(paquete); });
    {
        // The scanner installed and the publication's sequence seen, as a launcher leaves them.
        Actualizador act(datos, pub.clave());
        act.instalar(pruebas::manifiesto_de(escaner));
        ASSERT_TRUE(act.buscar(std::string("1.0.2")));
    }
    // What the log records and the lock that telv-motor takes are no part of the installation.
    const auto sin_registro = [&] {
        auto contenido = pruebas::contenido_de(datos);
        contenido.erase("launcher.log");
        contenido.erase("launcher.cerrojo");
        return contenido;
    };
    const auto datos_antes = sin_registro();
    const auto launcher_antes = pruebas::contenido_de(launcher);

    const auto r =
        pruebas::ejecutar(pruebas::programa_motor(),
                          {"--datos", datos.string(), "--clave", pub.clave(), "instalar",
                           "--launcher", launcher.string(), "--version-launcher", "1.0.2"});
    EXPECT_EQ(pruebas::contenido_de(launcher), launcher_antes);
    std::vector<std::string> junto_al_launcher;
    for (const auto &e : fs::directory_iterator(trabajo.ruta()))
        junto_al_launcher.push_back(e.path().filename().string());
    if (caso.mensaje.empty()) {
        ASSERT_EQ(r.codigo, 0) << r.errores;
        const fs::path nuevo = trabajo / "TELV Launcher.nuevo";
        for (const auto &e : caso.entradas)
            EXPECT_EQ(pruebas::leer_archivo(nuevo / e.nombre), e.contenido) << e.nombre;
        EXPECT_THAT(junto_al_launcher, ::testing::UnorderedElementsAre("datos", "TELV Launcher",
                                                                       "TELV Launcher.nuevo"));
        return;
    }
    EXPECT_EQ(r.codigo, 1);
    // After the progress of the download, which was whole.
    EXPECT_THAT(r.errores,
                ::testing::EndsWith("\n" + caso.mensaje + "\nCausado por: " + caso.causa + "\n"));
    EXPECT_EQ(r.salida, "");
    EXPECT_THAT(junto_al_launcher, ::testing::UnorderedElementsAre("datos", "TELV Launcher"))
        << "neither .nuevo nor an extraction folder";
    EXPECT_EQ(sin_registro(), datos_antes);
}

std::vector<EntradaDePrueba> con_el_motor(const std::string &motor)
{
    auto e = pruebas::entradas_de_launcher("1.0.3");
    e[1].contenido = motor;
    return e;
}

INSTANTIATE_TEST_SUITE_P(
    Casos, PaqueteDelLauncher,
    ::testing::Values(
        CasoPaquete{"completo", pruebas::entradas_de_launcher("1.0.3"), "", ""},
        CasoPaquete{"sin_el_motor",
                    {pruebas::entradas_de_launcher("1.0.3")[0], {"assets/iconos/a.svg", "<svg/>"}},
                    "El paquete no contiene " + modulo_de_este_sistema(),
                    "zevuderudado.exe carga a su lado " + modulo_de_este_sistema() +
                        ", el motor de actualizaciones, y el paquete no lo trae en su raíz"},
        CasoPaquete{"con_el_motor_del_otro_sistema",
                    {pruebas::entradas_de_launcher("1.0.3")[0],
                     {modulo_del_otro_sistema(), marca_de_modulo("1.0.3")}},
                    "El paquete no contiene " + modulo_de_este_sistema(),
                    "zevuderudado.exe carga a su lado " + modulo_de_este_sistema() +
                        ", el motor de actualizaciones, y el paquete no lo trae en su raíz"},
        CasoPaquete{"con_el_motor_de_otra_version", con_el_motor(marca_de_modulo("1.0.2")),
                    "El paquete no es el del launcher 1.0.3",
                    modulo_de_este_sistema() +
                        " es del launcher 1.0.2 y zevuderudado.exe es el 1.0.3: los dos salen de "
                        "la misma compilación"},
        CasoPaquete{"con_un_motor_sin_marca", con_el_motor("motor"),
                    "El paquete no es el del launcher 1.0.3",
                    modulo_de_este_sistema() +
                        " no lleva la marca de versión que su compilación escribe en el motor: no "
                        "es el motor de este launcher"},
        // A 1.0.2 launcher announced as 1.0.3 would be installed, relayed, and offered again at
        // every start.
        CasoPaquete{"un_launcher_de_otra_version", pruebas::entradas_de_launcher("1.0.2"),
                    "El paquete no es el del launcher 1.0.3",
                    "zevuderudado.exe es el launcher 1.0.2, no el 1.0.3 que se publica (se compila "
                    "con -DTELV_VERSION_LAUNCHER=1.0.3)"},
        CasoPaquete{
            "un_launcher_sin_marca",
            {{"zevuderudado.exe", "launcher 1.0.2"}, pruebas::entradas_de_launcher("1.0.3")[1]},
            "El paquete no es el del launcher 1.0.3",
            "zevuderudado.exe no lleva la marca de versión que su compilación escribe en "
            "el launcher: es de un launcher anterior a ella, o no es el launcher"}),
    [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv
