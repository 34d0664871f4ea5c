// The road of one update in the build without the window, on Windows: the engine finds a
// scanner and a launcher on the tests' server, installs the scanner into the data folder under
// LOCALAPPDATA and the launcher beside the launcher folder, starts the scanner, and the real
// zevuderudado.exe relays the new launcher into place. Both folders have a blank and accents
// in their names, and launcher.log must name them in UTF-8.
//
// The launcher package is the relay tests' pair: its zevuderudado.exe is a sonda, which hands
// over to the real launcher (lanzador-real.exe beside it) when started with --relevar and,
// once copied into the launcher folder, records how the relay started it.

#include "core/plataforma.h"
#include "core/rutas.h"
#include "launcher/actualizador.h"
#include "launcher/servidor.h"
#include "lineas_del_registro.h"
#include "soporte/publicacion_de_prueba.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::EsRegistro;
using pruebas::leer_archivo;
using pruebas::VariableDeEntorno;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

class Recorrido : public ::testing::Test
{
protected:
    CarpetaTemporal tmp;
    // The folder names as UTF-8 text, written here rather than taken from the platform layer,
    // so that the log is checked against bytes that the launcher did not produce.
    const std::string raiz = plataforma::texto_de_ruta(tmp.ruta());
    const std::string texto_local = raiz + "\\Users\\José Núñez\\AppData\\Local";
    const std::string texto_launcher = raiz + "\\Archivos de programa\\TELV Escáner Ñandú";
    const fs::path local = plataforma::ruta_de_texto(texto_local);
    const fs::path launcher = plataforma::ruta_de_texto(texto_launcher);
    const fs::path salida = tmp / "sonda.jsonl";

    // Set in this process, whose children inherit it: Wine would replace a value given from
    // Linux (see soporte_win.cpp).
    VariableDeEntorno datos_locales{"LOCALAPPDATA", texto_local};
    VariableDeEntorno sonda{"SONDA_SALIDA", plataforma::texto_de_ruta(salida)};
    pruebas::PublicacionDePrueba pub;
    VariableDeEntorno base{TELV_ACTUALIZACIONES, pub.base()};

    std::vector<nlohmann::json> inicios(const fs::path &programa)
    {
        return pruebas::inicios_de(salida, programa);
    }
};

TEST_F(Recorrido, InstalaIniciaYReleva)
{
    // The installed launcher, and the release of a new scanner and a new launcher.
    pruebas::copiar_programa(pruebas::programa_sonda(), launcher / "zevuderudado.exe");
    pruebas::escribir_archivo(launcher / "viejo.txt", "v");
    const std::string sonda = leer_archivo(pruebas::programa_sonda());
    const Paquete escaner = pub.paquete_zip(
        "2.0.0", "escaner-2.0.0.zip",
        {{"varuvavoduv.exe", sonda}, {"datos/", ""}, {"datos/léeme ñ.txt", "datos"}});
    auto entradas = pruebas::entradas_de_launcher("1.0.3", sonda);
    entradas.insert(entradas.end(),
                    {{"lanzador-real.exe", leer_archivo(pruebas::programa_launcher())},
                     {"assets/", ""},
                     {"assets/nuevo.txt", "n"}});
    const Paquete nuevo_launcher = pub.paquete_zip("1.0.3", "launcher-1.0.3.zip", entradas);
    pub.publicar(escaner, 1, "estable", [&](nlohmann::ordered_json &m) {
        m["launcher"] = pruebas::como_json(nuevo_launcher);
    });

    // The data folder comes from LOCALAPPDATA.
    const fs::path datos = rutas::directorio_datos();
    EXPECT_EQ(plataforma::texto_de_ruta(datos), texto_local + "\\VARUVavoduv");
    Actualizador act(datos, pub.clave());
    const auto oferta = act.buscar("1.0.2");
    ASSERT_TRUE(oferta);
    EXPECT_TRUE(oferta->escaner);
    EXPECT_TRUE(oferta->launcher);
    act.instalar(oferta->manifiesto);
    const fs::path nuevo = act.instalar_launcher(*oferta->manifiesto.launcher, launcher);
    EXPECT_EQ(plataforma::texto_de_ruta(nuevo), texto_launcher + ".nuevo");
    EXPECT_EQ(leer_archivo(datos / "versiones" / "2.0.0" / "datos" /
                           plataforma::ruta_de_texto("léeme ñ.txt")),
              "datos");

    // The scanner starts from its version folder.
    const auto version = act.version_para_iniciar();
    ASSERT_EQ(version, "2.0.0");
    auto proceso = act.iniciar(*version);
    EXPECT_EQ(pruebas::esperar_hijo(*proceso, 20s), 0);
    const fs::path programa = datos / "versiones" / "2.0.0" / "varuvavoduv.exe";
    const auto inicio_escaner = inicios(programa);
    ASSERT_THAT(inicio_escaner, SizeIs(1));
    EXPECT_EQ(inicio_escaner[0]["exe"],
              texto_local + "\\VARUVavoduv\\versiones\\2.0.0\\varuvavoduv.exe");
    EXPECT_EQ(inicio_escaner[0]["cwd"], texto_local + "\\VARUVavoduv\\versiones\\2.0.0");

    // The old launcher still runs when the relay starts from .nuevo, as the window would leave
    // it; the relay waits for it, swaps the folders and starts the new launcher.
    auto viejo =
        plataforma::iniciar_proceso(launcher / "zevuderudado.exe", {"--dormir", "1500"}, launcher);
    auto relevo = plataforma::iniciar_proceso(
        nuevo / "zevuderudado.exe",
        {"--relevar", std::to_string(viejo->pid()), texto_launcher, "--iniciar"}, nuevo);
    ASSERT_EQ(pruebas::esperar_hijo(*relevo, 90s), 0);
    EXPECT_EQ(pruebas::esperar_hijo(*viejo, 20s), 0);

    EXPECT_EQ(leer_archivo(launcher / "assets" / "nuevo.txt"), "n");
    // A file that is none of the new launcher's stays where its owner put it.
    EXPECT_EQ(leer_archivo(launcher / "viejo.txt"), "v");
    EXPECT_FALSE(fs::exists(plataforma::ruta_de_texto(texto_launcher + ".viejo\\viejo.txt")));
    // The launcher folder's executable started twice: as the old launcher, then from the
    // relay as the new one.
    const fs::path ejecutable = launcher / "zevuderudado.exe";
    ASSERT_TRUE(pruebas::esperar_hasta([&] { return inicios(ejecutable).size() >= 2; }, 20s));
    const auto inicios_launcher = inicios(ejecutable);
    ASSERT_THAT(inicios_launcher, SizeIs(2));
    const auto &reiniciado = inicios_launcher[1];
    EXPECT_EQ(reiniciado["args"].get<std::vector<std::string>>(),
              std::vector<std::string>{"--iniciar"});
    EXPECT_EQ(reiniciado["cwd"], texto_launcher);
    EXPECT_TRUE(plataforma::esperar_fin_de_proceso(reiniciado["pid"].get<std::int64_t>(), 20s));

    // The relay's record names the folder it came from, byte for byte in UTF-8.
    const std::string registro =
        leer_archivo(plataforma::ruta_de_texto(texto_local + "\\VARUVavoduv\\launcher.log"));
    EXPECT_THAT(
        pruebas::lineas_crlf(registro),
        ElementsAre(EsRegistro("INFO Launcher reemplazado desde " + texto_launcher + ".nuevo")));
    EXPECT_THAT(registro, HasSubstr("\\TELV Esc\xC3\xA1ner \xC3\x91"
                                    "and\xC3\xBA.nuevo"));
}

} // namespace
} // namespace telv
