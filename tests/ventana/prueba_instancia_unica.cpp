// A second start over a data folder in use asks the first window, through a local socket, to
// come to the front. Nobody else may answer for that window: not a socket that another program
// made first where the name used to be, not one that another user serves, and a server that
// never finishes its answer holds the second start for a few seconds at most. The servers here
// are the tests' own (par_local.py), each standing where a first window would.

#include "launcher/instancia_unica.h"
#include "launcher/instancia_unica_p.h"
#include "soporte/soporte.h"

#include <gtest/gtest.h>

#include <QDir>

#include <future>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::VariableDeEntorno;

class InstanciaUnicaAjena : public ::testing::Test
{
protected:
    CarpetaTemporal tmp;
    fs::path datos = tmp / "datos";
    // The user's folder for sockets, one of the test's own.
    VariableDeEntorno sin_xdg{"XDG_RUNTIME_DIR", std::nullopt};
    VariableDeEntorno temporal{"TMPDIR", tmp.ruta().string()};
    std::unique_ptr<plataforma::Proceso> par;
    // The first window, held by the test: the data folder is in use.
    std::unique_ptr<plataforma::Cerrojo> cerrojo;

    void SetUp() override
    {
        fs::create_directories(datos);
        cerrojo = plataforma::tomar_cerrojo(datos / "launcher.cerrojo", 0ms);
        ASSERT_TRUE(cerrojo);
    }

    ~InstanciaUnicaAjena() override
    {
        if (par)
            pruebas::esperar_hijo(*par, 0ms);
    }

    // A server of the test's own at `ruta`, listening once this returns; nothing when it
    // cannot be had (another user, for a user other than root).
    bool servir(const fs::path &ruta, const std::string &modo, bool ajeno = false)
    {
        const fs::path marca = tmp / "listo";
        std::vector<std::string> argumentos{
            (pruebas::raiz_fuentes() / "tests" / "ventana" / "par_local.py").string(),
            ruta.string(), marca.string(), modo};
        if (ajeno)
            argumentos.emplace_back("--ajeno");
        par = plataforma::iniciar_proceso("/usr/bin/python3", argumentos, tmp.ruta());
        const bool listo = pruebas::esperar_hasta(
            [&] {
                return (fs::exists(marca) && pruebas::leer_archivo(marca) == "listo") ||
                       par->sondear().has_value();
            },
            20s);
        return listo && !par->sondear().has_value();
    }

    // The second start, as the launcher makes it: what became of it, within `limite`.
    std::optional<CarpetaAjena> segundo_inicio(std::chrono::milliseconds limite)
    {
        auto ocupada = std::async(std::launch::async, [&] {
            auto r = ocupar_carpeta_de_datos(datos, 0);
            const auto *ajena = std::get_if<CarpetaAjena>(&r);
            return ajena ? std::optional<CarpetaAjena>(*ajena) : std::nullopt;
        });
        if (ocupada.wait_for(limite) != std::future_status::ready)
            return std::nullopt;
        return ocupada.get();
    }
};

TEST_F(InstanciaUnicaAjena, UnSocketQueOtroHizoDondeSeLlamabaNoHablaPorLaVentana)
{
    // Where every user's launcher used to name it: the shared temporary folder, which anybody
    // may write in.
    const auto nombre = detalle::nombre_del_servidor(datos);
    ASSERT_TRUE(nombre);
    const fs::path donde_antes =
        fs::path(QDir::tempPath().toStdString()) / fs::path(nombre->toStdString()).filename();
    ASSERT_TRUE(servir(donde_antes, "mostrada"));
    EXPECT_EQ(segundo_inicio(20s), CarpetaAjena::ocupada);
}

TEST_F(InstanciaUnicaAjena, OtroUsuarioQueAtiendeNoHablaPorLaVentana)
{
    // Where the name is now, served by a process of another user.
    const auto nombre = detalle::nombre_del_servidor(datos);
    ASSERT_TRUE(nombre);
    if (!servir(nombre->toStdString(), "mostrada", true))
        GTEST_SKIP() << "solo root puede servir el socket como otro usuario";
    EXPECT_EQ(segundo_inicio(20s), CarpetaAjena::ocupada);
}

TEST_F(InstanciaUnicaAjena, UnServidorQueGoteaNoRetieneElSegundoInicio)
{
    const auto nombre = detalle::nombre_del_servidor(datos);
    ASSERT_TRUE(nombre);
    ASSERT_TRUE(servir(nombre->toStdString(), "gotear"));
    // A byte every 1.5 s, for a minute, and never a line: the answer's bound is a few seconds.
    EXPECT_EQ(segundo_inicio(15s), CarpetaAjena::ocupada) << "still waiting for the answer";
}

struct CasoCarpeta
{
    const char *nombre;
    std::function<void(const fs::path &carpeta)> plantar;
};

void PrintTo(const CasoCarpeta &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CarpetaDeSocketsAjena : public InstanciaUnicaAjena,
                              public ::testing::WithParamInterface<CasoCarpeta>
{
};

TEST_P(CarpetaDeSocketsAjena, NoSeUsaYNadieHablaPorLaVentana)
{
    // The user's folder for sockets in the temporary folder, as another program left it first.
    const auto propia = plataforma::carpeta_de_sockets();
    ASSERT_TRUE(propia);
    EXPECT_EQ(fs::status(*propia).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::remove_all(*propia);
    GetParam().plantar(*propia);
    EXPECT_THROW(plataforma::carpeta_de_sockets(), fs::filesystem_error);
    EXPECT_EQ(detalle::nombre_del_servidor(datos), std::nullopt);
    EXPECT_EQ(segundo_inicio(20s), CarpetaAjena::ocupada);
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, CarpetaDeSocketsAjena,
    ::testing::Values(CasoCarpeta{"abierta_a_todos",
                                  [](const fs::path &c) {
                                      fs::create_directory(c);
                                      fs::permissions(c, fs::perms::all);
                                  }},
                      CasoCarpeta{"un_enlace",
                                  [](const fs::path &c) {
                                      fs::create_directory(c.string() + ".otra");
                                      fs::permissions(c.string() + ".otra", fs::perms::owner_all);
                                      fs::create_directory_symlink(c.string() + ".otra", c);
                                  }},
                      CasoCarpeta{"un_archivo",
                                  [](const fs::path &c) { pruebas::escribir_archivo(c, "x"); }}),
    [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv
