// A launcher that its user cannot replace, as one that an administrator installed for every user:
// the window offers the scanner's update and installs it, offers no launcher, and says why once
// in the log, naming the folder. The window runs in a copy of this test program placed in a
// launcher folder of a scratch folder, as an ordinary user (usuario_posix.h): root writes through
// every permission bit.

#include "soporte_ventana.h"

#include "core/registro.h"
#include "soporte/usuario_posix.h"

#include <gmock/gmock.h>

#include <QLabel>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace pruebas;
using tema::pruebas::correr_hija;
using ::testing::HasSubstr;

constexpr const char *_REGISTRO = "SIN_ESCRITURA_REGISTRO";

PRUEBA_HIJA(sin_escritura_en_la_ventana)
{
    registro::configurar(plataforma::ruta_de_texto(*plataforma::leer_entorno(_REGISTRO)));
    EscenaVentana escena;
    escena.instalar("1.0.0");
    escena.con_estado("1.0.0");
    auto entradas = entradas_de_launcher("1.0.3", leer_archivo(programa_sonda()));
    entradas[0].modo_unix = 0100755u;
    const Paquete launcher = escena.pub.paquete_zip("1.0.3", "launcher-1.0.3.zip", entradas);
    escena.publicar("1.1.0", {0, 60000},
                    [&](nlohmann::ordered_json &m) { m["launcher"] = como_json(launcher); });
    VentanaLauncher &v = escena.abrir();
    const AccesoVentana a(v);
    ASSERT_TRUE(escena.esperar_estado(QStringLiteral("Hay una versión nueva")));
    EXPECT_EQ(a.lbl_nueva()->text(), QStringLiteral("NOVEDADES DE LA VERSIÓN 1.1.0"));
    escena.pulsar(a.btn_primario());
    ASSERT_TRUE(escena.esperar_estado(QStringLiteral("Abriendo TELV Scanner 1.1.0…")));
    EXPECT_EQ(escena.estado_local().actual, "1.1.0") << "the data folder is the user's";
    for (const auto &[ruta, agente] : escena.pub.servidor().peticiones())
        EXPECT_THAT(ruta, ::testing::Not(HasSubstr("launcher-1.0.3.zip")));
    const fs::path carpeta = plataforma::ejecutable_actual().parent_path();
    EXPECT_FALSE(fs::exists(carpeta.string() + ".nuevo"));
}

struct CasoVentanaSinEscritura
{
    const char *nombre;
    bool carpeta_escribible;
};

void PrintTo(const CasoVentanaSinEscritura &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class VentanaSinEscritura : public ::testing::TestWithParam<CasoVentanaSinEscritura>
{
};

TEST_P(VentanaSinEscritura, OfreceSoloElEscanerYLoDiceUnaVez)
{
    const UsuarioSinPrivilegios usuario;
    if (usuario.falta())
        GTEST_SKIP() << *usuario.falta();

    CarpetaTemporal tmp;
    const auto abierta = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
    const auto solo_lectura = abierta & ~fs::perms::owner_write;
    fs::permissions(tmp.ruta(), abierta);
    const fs::path junto = tmp / "Archivos de programa";
    const fs::path carpeta = junto / "TELV Scanner";
    const fs::path programa = carpeta / plataforma::ejecutable_actual().filename();
    copiar_programa(plataforma::ejecutable_actual(), programa);
    // What the child writes: its scratch folders, its settings, the log.
    const fs::path suyo = tmp / "del usuario";
    fs::create_directories(suyo / "tmp");
    fs::create_directories(suyo / "ajustes");
    fs::create_directories(suyo / "local");
    usuario.dar(suyo);
    const fs::path registro = suyo / "launcher.log";
    VariableDeEntorno temporal("TMPDIR", (suyo / "tmp").string());
    // The settings and the offscreen screen of this test program's children
    // (tests/tema/principal.cpp), which this program's own, readable by it alone, would be.
    VariableDeEntorno ajustes("TELV_AJUSTES_DE_PRUEBA", (suyo / "ajustes").string());
    VariableDeEntorno pantalla("QT_QPA_PLATFORM", std::string("offscreen"));
    VariableDeEntorno local("LOCALAPPDATA", (suyo / "local").string());
    VariableDeEntorno donde(_REGISTRO, registro.string());
    if (GetParam().carpeta_escribible) {
        usuario.dar(carpeta);
        fs::permissions(junto, solo_lectura);
    } else {
        fs::permissions(carpeta, solo_lectura);
        usuario.dar(junto);
    }

    EXPECT_EQ(correr_hija("sin_escritura_en_la_ventana", programa, std::chrono::seconds(60),
                          [&](const fs::path &p) { return usuario.orden(p, {}); }),
              "");

    const fs::path culpable = GetParam().carpeta_escribible ? junto : carpeta;
    std::vector<std::string> avisos;
    for (const std::string &l : lineas(leer_archivo(registro)))
        if (l.find("INFO No se ofrecen actualizaciones del launcher") != std::string::npos)
            avisos.push_back(l.substr(l.find(" INFO ") + 6));
    EXPECT_THAT(avisos, ::testing::ElementsAre(
                            "No se ofrecen actualizaciones del launcher: este usuario no puede "
                            "escribir en " +
                            culpable.string() + " (" +
                            texto_del_sistema(std::errc::permission_denied) + ")"));
}

INSTANTIATE_TEST_SUITE_P(Casos, VentanaSinEscritura,
                         ::testing::Values(CasoVentanaSinEscritura{"CarpetaDeSoloLectura", false},
                                           CasoVentanaSinEscritura{"SoloLecturaLaDeFuera", true}),
                         [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv
