// A launcher folder that its user cannot write, as one that an administrator installed for
// every user: telv-motor says that the launcher cannot update itself, names the folder, and
// installs the scanner without the launcher. telv-motor runs as an ordinary user
// (usuario_posix.h): root writes through every permission bit.

#include "launcher/servidor.h"
#include "soporte/publicacion_de_prueba.h"
#include "soporte/usuario_posix.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace pruebas;
using ::testing::HasSubstr;

struct CasoSinEscritura
{
    // The name also becomes the suffix of the generated test, and GoogleTest accepts only letters,
    // digits and underscores there, with no name repeated.
    const char *nombre;
    bool carpeta_escribible; // the launcher folder
    bool junto_escribible;   // the folder that holds it, where <carpeta>.nuevo is made
};

// GoogleTest finds this overload through the argument's namespace and prints the name of the row
// in its reports instead of the raw bytes of the struct.
void PrintTo(const CasoSinEscritura &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class LauncherSinEscritura : public ::testing::TestWithParam<CasoSinEscritura>
{
};

TEST_P(LauncherSinEscritura, EstadoLoDiceEInstalarTraeSoloElEscaner)
{
    // Created first, because the folders are handed to this user further down and both runs of the
    // program go through it. When falta() holds a reason, the machine cannot offer such a user and
    // the test is skipped with that reason.
    const UsuarioSinPrivilegios usuario;
    if (usuario.falta())
        GTEST_SKIP() << *usuario.falta();
    const CasoSinEscritura &caso = GetParam();

    CarpetaTemporal tmp;
    // Mode 0755 on the temporary folder: the other user needs the execute bit on each folder of a
    // path to reach anything beneath it.
    fs::permissions(tmp.ruta(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
    const fs::path motor = tmp / "bin" / "telv-motor";
    copiar_programa(programa_motor(), motor);
    const fs::path datos = tmp / "datos";
    fs::create_directories(datos);
    // The data folder is given to the user in all the cases, so a launcher folder that cannot be
    // written is the only obstacle and the scanner has somewhere to go.
    usuario.dar(datos);
    const fs::path junto = tmp / "Archivos de programa";
    const fs::path carpeta = junto / "TELV Scanner";
    fs::create_directories(carpeta);
    escribir_archivo(carpeta / "zevuderudado.exe", "el launcher instalado");
    // Either hands the folder to the unprivileged user or leaves it at mode 0555, which can be
    // listed and entered but not written, even by its owner.
    const auto permitir = [&](const fs::path &p, bool escribible) {
        if (escribible)
            usuario.dar(p);
        else
            fs::permissions(p, fs::perms::owner_read | fs::perms::owner_exec |
                                   fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    };
    // The permissions come last in the preparation: the folders and the installed file already
    // exist, and nothing more has to be created inside them by the test.
    permitir(carpeta, caso.carpeta_escribible);
    permitir(junto, caso.junto_escribible);

    PublicacionDePrueba pub;
    const auto entradas = pruebas::entradas_de_launcher("1.0.3", "el nuevo");
    const Paquete launcher = pub.paquete_zip("1.0.3", "launcher-1.0.3.zip", entradas);
    // The callback adds the launcher's package to the manifest, so one publication offers both the
    // scanner 1.1.0 and the launcher 1.0.3.
    pub.publicar(pub.escaner("1.1.0", "escáner 1.1.0"), 1, "estable",
                 [&](nlohmann::ordered_json &m) { m["launcher"] = como_json(launcher); });
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.base());

    const auto correr = [&](std::vector<std::string> argumentos) {
        // The common options go in front of the subcommand: {"estado", ...} becomes {"--datos",
        // ..., "--clave", ..., "estado", ...}. Then usuario.orden() turns the program and its
        // arguments into the command that runs as the other user.
        argumentos.insert(argumentos.begin(), {"--datos", datos.string(), "--clave", pub.clave()});
        const auto [programa, todos] = usuario.orden(motor, argumentos);
        return ejecutar(programa, todos);
    };

    const Salida estado = correr({"estado", "--launcher", carpeta.string()});
    ASSERT_EQ(estado.codigo, 0) << estado.errores;
    const auto j = nlohmann::json::parse(estado.salida)["launcher"];
    EXPECT_EQ(j["carpeta"], carpeta.string());
    // Both folders count: the installed one, and the one around it, where the new copy is made as
    // a sibling. One of them closed is enough for a refusal.
    const bool se_actualiza = caso.carpeta_escribible && caso.junto_escribible;
    EXPECT_EQ(j["se_actualiza"], se_actualiza);
    // Only meaningful when there is a refusal. With (false, true) it is the launcher folder, with
    // (true, false) the one that holds it; with both writable the text built from it is not
    // compared.
    const fs::path culpable = !caso.carpeta_escribible ? carpeta : junto;
    const std::string motivo = "No se ofrecen actualizaciones del launcher: este usuario no "
                               "puede escribir en " +
                               culpable.string() + " (" +
                               texto_del_sistema(std::errc::permission_denied) + ")";
    if (se_actualiza)
        EXPECT_TRUE(j["motivo"].is_null());
    else
        EXPECT_EQ(j["motivo"], motivo);

    // The running launcher says it is 1.0.2, older than the published 1.0.3, so a missing update
    // can only come from the permissions and not from having nothing newer.
    const Salida instalar =
        correr({"instalar", "--launcher", carpeta.string(), "--version-launcher", "1.0.2"});
    // Not being able to update the launcher is no failure of the command: it still ends with 0 and
    // installs the scanner.
    ASSERT_EQ(instalar.codigo, 0) << instalar.errores;
    const auto instalado = nlohmann::json::parse(instalar.salida);
    EXPECT_EQ(instalado["escaner"], "1.1.0") << "the data folder is the user's";
    EXPECT_EQ(leer_archivo(datos / "versiones" / "1.1.0" / "varuvavoduv.exe"), "escáner 1.1.0");
    const fs::path nuevo = junto / "TELV Scanner.nuevo";
    // The control case: with both folders writable the same publication does leave the new
    // launcher in the sibling folder, which shows that the refusals below are not due to a bad
    // package.
    if (se_actualiza) {
        EXPECT_EQ(instalado["launcher"], nuevo.string());
        EXPECT_EQ(leer_archivo(nuevo / "zevuderudado.exe"), entradas[0].contenido);
        return;
    }
    EXPECT_TRUE(instalado["launcher"].is_null());
    // The line break is part of the check: the reason that estado gave must appear on the error
    // output and end its line there.
    EXPECT_THAT(instalar.errores, HasSubstr(motivo + "\n"));
    EXPECT_FALSE(fs::exists(nuevo));
    for (const auto &[ruta, agente] : pub.servidor().peticiones())
        EXPECT_THAT(ruta, ::testing::Not(HasSubstr("launcher-1.0.3.zip"))) << "not even downloaded";
    // Lists the outer folder whole, so a probe file or a half-made sibling folder would show up
    // under whatever name it had.
    std::vector<std::string> junto_al_launcher;
    for (const auto &e : fs::directory_iterator(junto))
        junto_al_launcher.push_back(e.path().filename().string());
    EXPECT_THAT(junto_al_launcher, ::testing::ElementsAre("TELV Scanner"))
        << "the check leaves nothing behind";
    // The one entry is the executable written during the preparation; nothing was added to the
    // installed folder.
    EXPECT_THAT(contenido_de(carpeta), ::testing::SizeIs(1));
}

// The first two rows close one folder each, so each permission is shown to be enough by itself to
// stop the update. The third closes none.
INSTANTIATE_TEST_SUITE_P(Casos, LauncherSinEscritura,
                         ::testing::Values(CasoSinEscritura{"CarpetaDeSoloLectura", false, true},
                                           CasoSinEscritura{"SoloLecturaLaDeFuera", true, false},
                                           CasoSinEscritura{"TodoEscribible", true, true}),
                         [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv
