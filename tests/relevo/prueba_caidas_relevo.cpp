// A relay that dies at any step of its swap: killed at each change it makes on disk, in turn,
// the launcher folder afterwards holds a whole executable, and once the next start has come (the
// old or new launcher from the user's shortcut, or another relay) it holds the whole old
// launcher or the whole new one, which then starts, with the user's files where they were. The
// launchers are built for these tests from the launcher's own entry point with one unit more,
// which ends the process at the step named in its environment (ayudantes/relevo_con_caidas.cpp).

#include "core/plataforma.h"
#include "launcher/relevo.h"
#include "launcher/relevo_p.h"
#include "relevo/anterior/limpieza_anterior.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::escribir_archivo;
using pruebas::leer_archivo;
using pruebas::VariableDeEntorno;
using Contenido = std::map<std::string, std::string>;

fs::path programa_con_caidas()
{
    return TELV_PROGRAMA_RELEVO_CON_CAIDAS;
}

// What comes after the dead relay.
enum class Siguiente {
    lanzador, // the user's shortcut: the launcher in the launcher folder, whichever it is now
    relevo,   // a relay from .nuevo, as the old launcher would start again
    // The shortcut, after .nuevo changed meanwhile: the old launcher goes back.
    otro_nuevo,     // another launcher was installed there
    nuevo_a_medias, // an older launcher's clean-up removed part of it (it knows no journal)
};

class CaidasDelRelevo : public ::testing::TestWithParam<Siguiente>
{
protected:
    CarpetaTemporal tmp;
    fs::path actual = tmp / "Mi Launcher ñ";
    fs::path nuevo = tmp / "Mi Launcher ñ.nuevo";
    fs::path viejo = tmp / "Mi Launcher ñ.viejo";
    fs::path registro = tmp / "datos" / "VARUVavoduv" / "launcher.log";
    VariableDeEntorno datos{"LOCALAPPDATA", plataforma::texto_de_ruta(tmp / "datos")};
    const std::string modulo = plataforma::nombre_de_modulo("telv_motor");
    // The two launchers' executables: the same program, told apart by what follows its end.
    const std::string programa = leer_archivo(programa_con_caidas());
    const std::string exe_viejo = programa + "launcher 1.0.1";
    const std::string exe_nuevo = programa + "launcher 1.0.2";
    const Contenido del_usuario{{"informe.docx", "informe"}, {"assets/mio.txt", "mío"}};

    Contenido launcher_viejo() const
    {
        Contenido c{{"zevuderudado.exe", "<ejecutable 1.0.1>"},
                    {modulo, "módulo 1.0.1"},
                    {"assets", "<carpeta>"},
                    {"assets/iconos", "<carpeta>"},
                    {"assets/iconos/check.svg", "<svg 1.0.1/>"},
                    {"lib", "<carpeta>"},
                    {"lib/qt.dll", "qt 1.0.1"},
                    {"libviejo.dll", "solo en la 1.0.1"}};
        c.insert(del_usuario.begin(), del_usuario.end());
        return c;
    }

    Contenido launcher_nuevo() const
    {
        Contenido c{{"zevuderudado.exe", "<ejecutable 1.0.2>"},
                    {modulo, "módulo 1.0.2"},
                    {"assets", "<carpeta>"},
                    {"assets/iconos", "<carpeta>"},
                    {"assets/iconos/check.svg", "<svg 1.0.2/>"},
                    {"lib", "<carpeta>"},
                    {"lib/qt.dll", "qt 1.0.2"},
                    {"lib/nueva.dll", "solo en la 1.0.2"},
                    {"plugins", "<carpeta>"},
                    {"plugins/qwindows.dll", "plataforma 1.0.2"}};
        // A file that the new launcher no longer has stays: nobody can tell it from the user's.
        c["libviejo.dll"] = "solo en la 1.0.1";
        c.insert(del_usuario.begin(), del_usuario.end());
        return c;
    }

    static void llenar(const fs::path &carpeta, const Contenido &contenido)
    {
        for (const auto &[ruta, bytes] : contenido)
            if (bytes == "<carpeta>")
                fs::create_directories(carpeta / plataforma::ruta_de_texto(ruta));
            else
                escribir_archivo(carpeta / plataforma::ruta_de_texto(ruta), bytes);
    }

    void preparar()
    {
        // Wine lets go of a program's file a moment after the program has ended.
        for (const fs::path &carpeta :
             {actual, nuevo, viejo, detalle::carpeta_del_relevo(actual), tmp / "datos"})
            ASSERT_TRUE(pruebas::esperar_hasta(
                [&] {
                    std::error_code ec;
                    fs::remove_all(carpeta, ec);
                    return !ec;
                },
                20s))
                << carpeta;
        llenar(actual, launcher_viejo());
        escribir_archivo(actual / "zevuderudado.exe", exe_viejo);
        fs::permissions(actual / "zevuderudado.exe", fs::perms::owner_all, fs::perm_options::add);
        llenar_nuevo();
    }

    // The new launcher in .nuevo, as the engine extracts its package.
    void llenar_nuevo()
    {
        Contenido paquete = launcher_nuevo();
        paquete.erase("libviejo.dll");
        for (const auto &[ruta, bytes] : del_usuario)
            paquete.erase(ruta);
        llenar(nuevo, paquete);
        escribir_archivo(nuevo / "zevuderudado.exe", exe_nuevo);
        fs::permissions(nuevo / "zevuderudado.exe", fs::perms::owner_all, fs::perm_options::add);
    }

    // Starts `programa` with `argumentos` and waits until it and every process it started from
    // the scratch folder have ended. The environment gets `caida` for the child alone.
    void correr(const fs::path &programa, const std::vector<std::string> &argumentos,
                const std::optional<std::string> &caida = std::nullopt)
    {
        std::unique_ptr<plataforma::Proceso> proceso;
        {
            VariableDeEntorno paso("TELV_PRUEBAS_CAIDA", caida);
            proceso = plataforma::iniciar_proceso(programa, argumentos, programa.parent_path());
        }
        ASSERT_TRUE(pruebas::esperar_hijo(*proceso, 120s).has_value());
        ASSERT_TRUE(
            pruebas::esperar_hasta([&] { return pruebas::procesos_en(tmp.ruta()).empty(); }, 120s))
            << "the relay and the launchers it started did not end";
    }

    std::vector<std::string> relevar_desde_nuevo() const
    {
        return {"--relevar", "999999999", plataforma::texto_de_ruta(actual)};
    }

    // Every step of a whole swap, in the order taken.
    void pasos(std::vector<std::string> &todos)
    {
        ASSERT_NO_FATAL_FAILURE(preparar());
        const fs::path archivo = tmp / "pasos.txt";
        {
            VariableDeEntorno anotar("TELV_PRUEBAS_PASOS", plataforma::texto_de_ruta(archivo));
            correr(nuevo / "zevuderudado.exe", relevar_desde_nuevo());
        }
        EXPECT_EQ(contenido(actual), launcher_nuevo());
        todos = pruebas::lineas(leer_archivo(archivo));
        fs::remove(archivo);
    }

    // Every file and folder below `carpeta`, its path written with / and in UTF-8; the two
    // executables by their names, anything else large by its size, so that a failure prints
    // little.
    Contenido contenido(const fs::path &carpeta) const
    {
        Contenido c;
        for (const auto &[ruta, bytes] : pruebas::contenido_de(carpeta)) {
            const std::u8string generica = fs::path(ruta).generic_u8string();
            c[std::string(generica.begin(), generica.end())] = resumen(bytes);
        }
        return c;
    }

    std::string resumen(const std::string &bytes) const
    {
        if (bytes == exe_viejo)
            return "<ejecutable 1.0.1>";
        if (bytes == exe_nuevo)
            return "<ejecutable 1.0.2>";
        if (bytes.size() > 100)
            return "<" + std::to_string(bytes.size()) + " bytes>";
        return bytes;
    }

    void lo_del_usuario_sigue_ahi() const
    {
        for (const auto &[ruta, contenido] : del_usuario)
            EXPECT_EQ(leer_archivo(actual / plataforma::ruta_de_texto(ruta)), contenido) << ruta;
    }
};

TEST_P(CaidasDelRelevo, MatarloEnCadaPasoDejaElLauncherViejoOElNuevoEnteroYQueArranca)
{
    std::vector<std::string> todos;
    ASSERT_NO_FATAL_FAILURE(pasos(todos));
    ASSERT_GE(todos.size(), 15u) << ::testing::PrintToString(todos);
    EXPECT_EQ(todos.front(), "diario");
    for (const auto &paso : todos) {
        SCOPED_TRACE("muerte en «" + paso + "»");
        ASSERT_NO_FATAL_FAILURE(preparar());
        correr(nuevo / "zevuderudado.exe", relevar_desde_nuevo(), paso);
        ASSERT_TRUE(fs::exists(detalle::diario_del_relevo(actual)) || paso == "sin diario");
        // The folder's executable is always a whole one.
        ASSERT_TRUE(fs::is_regular_file(actual / "zevuderudado.exe")) << "no executable";
        const std::string exe = resumen(leer_archivo(actual / "zevuderudado.exe"));
        EXPECT_THAT(exe, ::testing::AnyOf("<ejecutable 1.0.1>", "<ejecutable 1.0.2>"));
        lo_del_usuario_sigue_ahi();

        switch (GetParam()) {
        case Siguiente::lanzador:
            correr(actual / "zevuderudado.exe", {});
            break;
        case Siguiente::relevo:
            correr(nuevo / "zevuderudado.exe", relevar_desde_nuevo());
            break;
        case Siguiente::otro_nuevo:
            escribir_archivo(nuevo / "assets" / "iconos" / "check.svg", "<svg 1.0.3 más largo/>");
            escribir_archivo(nuevo / "plugins" / "qoffscreen.dll", "plataforma 1.0.3");
            correr(actual / "zevuderudado.exe", {});
            break;
        case Siguiente::nuevo_a_medias:
            fs::remove(nuevo / "lib" / "nueva.dll");
            correr(actual / "zevuderudado.exe", {});
            break;
        }
        EXPECT_FALSE(fs::exists(detalle::diario_del_relevo(actual)));
        const Contenido despues = contenido(actual);
        const bool cambiado =
            GetParam() == Siguiente::otro_nuevo || GetParam() == Siguiente::nuevo_a_medias;
        if (cambiado && paso != "sin diario")
            EXPECT_EQ(despues, launcher_viejo());
        else
            EXPECT_EQ(despues, launcher_nuevo());

        // It starts: the launcher's window role (of a build without a window) runs.
        const auto inicio = pruebas::ejecutar(actual / "zevuderudado.exe", {}, actual);
        EXPECT_EQ(inicio.codigo, 1);
        EXPECT_EQ(inicio.errores, "zevuderudado.exe: esta compilación no tiene ventana\n");
        // And the clean-up that its window would run leaves it whole.
        limpiar_restos(actual);
        EXPECT_EQ(contenido(actual), despues);
        EXPECT_FALSE(fs::exists(viejo));
        EXPECT_FALSE(fs::exists(nuevo));
        EXPECT_FALSE(fs::exists(detalle::carpeta_del_relevo(actual)));
        if (HasFailure())
            return;
    }
}

class CaidasAnteUnLauncherAnterior : public CaidasDelRelevo
{
};

TEST_F(CaidasAnteUnLauncherAnterior, SuLimpiezaNoLoRompeYElRelevoSiguienteLoTermina)
{
    // Until the relay replaces the executable, the launcher that the user's shortcut starts is
    // the old one, which may be older than the journal: its clean-up removes from .viejo every
    // file that has a counterpart in the folder, and .nuevo, and knows nothing of .relevo. Its
    // executable and the module it loads are still its own then, so it starts and works; its
    // next update puts the same package in .nuevo again, and that relay finishes the swap.
    std::vector<std::string> todos;
    ASSERT_NO_FATAL_FAILURE(pasos(todos));
    for (const auto &paso : todos) {
        if (paso == "reemplazo zevuderudado.exe")
            break;
        SCOPED_TRACE("muerte en «" + paso + "»");
        ASSERT_NO_FATAL_FAILURE(preparar());
        correr(nuevo / "zevuderudado.exe", relevar_desde_nuevo(), paso);
        anterior::limpiar_restos(actual);
        const Contenido tras_la_limpieza = contenido(actual);
        EXPECT_EQ(tras_la_limpieza.at("zevuderudado.exe"), "<ejecutable 1.0.1>");
        EXPECT_EQ(tras_la_limpieza.at(modulo), "módulo 1.0.1") << "the module of its executable";
        lo_del_usuario_sigue_ahi();
        EXPECT_TRUE(fs::exists(detalle::diario_del_relevo(actual)))
            << "it never touches the journal";

        llenar_nuevo();
        correr(nuevo / "zevuderudado.exe", relevar_desde_nuevo());
        EXPECT_EQ(contenido(actual), launcher_nuevo());
        EXPECT_FALSE(fs::exists(detalle::diario_del_relevo(actual)));
        limpiar_restos(actual);
        EXPECT_EQ(contenido(actual), launcher_nuevo());
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, CaidasDelRelevo,
                         ::testing::Values(Siguiente::lanzador, Siguiente::relevo,
                                           Siguiente::otro_nuevo, Siguiente::nuevo_a_medias),
                         [](const auto &info) {
                             switch (info.param) {
                             case Siguiente::lanzador:
                                 return "y_despues_el_lanzador";
                             case Siguiente::relevo:
                                 return "y_despues_otro_relevo";
                             case Siguiente::otro_nuevo:
                                 return "y_despues_otro_nuevo";
                             case Siguiente::nuevo_a_medias:
                                 return "y_despues_nuevo_a_medias";
                             }
                             return "";
                         });

} // namespace
} // namespace telv
