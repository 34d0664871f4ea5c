#include "core/archivos.h"
#include "soporte/soporte.h"

#include <gtest/gtest.h>

namespace telv::archivos {
namespace {

using pruebas::CarpetaTemporal;
using pruebas::escribir_archivo;
using pruebas::leer_archivo;

TEST(BorrarLoPosible, QuitaElArbolEnteroSinSeguirEnlaces)
{
    CarpetaTemporal tmp;
    escribir_archivo(tmp / "arbol" / "a" / "b" / "c.txt", "c");
    escribir_archivo(tmp / "arbol" / "d.txt", "d");
    escribir_archivo(tmp / "fuera" / "valioso.txt", "no tocar");
    fs::create_directory_symlink(tmp / "fuera", tmp / "arbol" / "enlace");

    borrar_lo_posible(tmp / "arbol");
    EXPECT_FALSE(fs::exists(tmp / "arbol"));
    EXPECT_EQ(leer_archivo(tmp / "fuera" / "valioso.txt"), "no tocar");
}

TEST(BorrarLoPosible, LoQueNoExisteNoEsFallo)
{
    CarpetaTemporal tmp;
    EXPECT_NO_THROW(borrar_lo_posible(tmp / "nada"));
    escribir_archivo(tmp / "suelto.txt", "x");
    borrar_lo_posible(tmp / "suelto.txt");
    EXPECT_FALSE(fs::exists(tmp / "suelto.txt"));
}

TEST(CopiarArbol, CopiaContenidoPermisosYFechas)
{
    CarpetaTemporal tmp;
    escribir_archivo(tmp / "o" / "zevuderudado.exe", "programa");
    fs::permissions(tmp / "o" / "zevuderudado.exe", fs::perms::owner_all);
    escribir_archivo(tmp / "o" / "sub" / "dato.bin", std::string("\0\1\2", 3));
    escribir_archivo(tmp / "destino-del-enlace.txt", "apuntado");
    fs::create_symlink(tmp / "destino-del-enlace.txt", tmp / "o" / "enlace.txt");
    const auto fecha = fs::last_write_time(tmp / "o" / "sub" / "dato.bin") - std::chrono::hours(48);
    fs::last_write_time(tmp / "o" / "sub" / "dato.bin", fecha);

    copiar_arbol(tmp / "o", tmp / "d");
    EXPECT_EQ(leer_archivo(tmp / "d" / "zevuderudado.exe"), "programa");
    EXPECT_EQ(fs::status(tmp / "d" / "zevuderudado.exe").permissions(), fs::perms::owner_all);
    EXPECT_EQ(leer_archivo(tmp / "d" / "sub" / "dato.bin"), std::string("\0\1\2", 3));
    EXPECT_EQ(fs::last_write_time(tmp / "d" / "sub" / "dato.bin"), fecha);
    EXPECT_FALSE(fs::is_symlink(tmp / "d" / "enlace.txt"));
    EXPECT_EQ(leer_archivo(tmp / "d" / "enlace.txt"), "apuntado");
}

TEST(CopiarArbol, NoCopiaSobreUnaCarpetaQueYaExiste)
{
    CarpetaTemporal tmp;
    escribir_archivo(tmp / "o" / "a.txt", "a");
    fs::create_directory(tmp / "d");
    EXPECT_THROW(copiar_arbol(tmp / "o", tmp / "d"), fs::filesystem_error);
}

TEST(CopiarArbol, UnEnlaceRotoEsUnFallo)
{
    CarpetaTemporal tmp;
    escribir_archivo(tmp / "o" / "a.txt", "a");
    fs::create_symlink(tmp / "no-existe", tmp / "o" / "roto");
    EXPECT_THROW(copiar_arbol(tmp / "o", tmp / "d"), fs::filesystem_error);
}

struct CasoHermana
{
    fs::path carpeta;
    fs::path esperada;
};

void PrintTo(const CasoHermana &caso, std::ostream *os)
{
    *os << caso.carpeta;
}

class Hermana : public ::testing::TestWithParam<CasoHermana>
{};

TEST_P(Hermana, AnadeElSufijoAlNombre)
{
    EXPECT_EQ(hermana(GetParam().carpeta, ".nuevo"), GetParam().esperada);
}

INSTANTIATE_TEST_SUITE_P(Casos, Hermana,
                         ::testing::Values(CasoHermana{"/opt/launcher", "/opt/launcher.nuevo"},
                                           CasoHermana{"/opt/launcher/", "/opt/launcher.nuevo"},
                                           CasoHermana{"/opt/Mi Launcher", "/opt/Mi Launcher.nuevo"},
                                           CasoHermana{"relativa", "relativa.nuevo"}));

} // namespace
} // namespace telv::archivos
