// The platform layer's folders and the disk: a folder made or found, anything else of its name
// refused, and a file's content handed to the disk. The same on every system.

#include "core/plataforma.h"
#include "soporte/soporte.h"

#include <gtest/gtest.h>

namespace telv::plataforma {
namespace {

using pruebas::CarpetaTemporal;

TEST(CrearCarpeta, HechaEncontradaORechazada)
{
    CarpetaTemporal tmp;
    EXPECT_TRUE(crear_carpeta(tmp / "nueva"));
    EXPECT_TRUE(fs::is_directory(tmp / "nueva"));
    EXPECT_FALSE(crear_carpeta(tmp / "nueva")) << "a folder of that name is there already";
    pruebas::escribir_archivo(tmp / "archivo", "x");
    EXPECT_THROW(crear_carpeta(tmp / "archivo"), fs::filesystem_error);
    EXPECT_EQ(pruebas::leer_archivo(tmp / "archivo"), "x");
    EXPECT_THROW(crear_carpeta(tmp / "no-esta" / "dentro"), fs::filesystem_error);
}

TEST(CrearCarpeta, ConLasDeEncimaQueFaltan)
{
    CarpetaTemporal tmp;
    crear_carpetas(tmp / "a" / "b" / "c");
    EXPECT_TRUE(fs::is_directory(tmp / "a" / "b" / "c"));
    EXPECT_NO_THROW(crear_carpetas(tmp / "a" / "b")) << "all of them there already";
    pruebas::escribir_archivo(tmp / "a" / "f", "x");
    EXPECT_THROW(crear_carpetas(tmp / "a" / "f" / "g"), fs::filesystem_error);
}

TEST(VolcarArchivo, ElQueEstaSeVuelcaYElQueFaltaEsUnFallo)
{
    CarpetaTemporal tmp;
    pruebas::escribir_archivo(tmp / "diario", "telv-relevo 1\n");
    EXPECT_NO_THROW(volcar_archivo(tmp / "diario"));
    EXPECT_EQ(pruebas::leer_archivo(tmp / "diario"), "telv-relevo 1\n");
    try {
        volcar_archivo(tmp / "no-esta");
        FAIL() << "a missing file handed to the disk";
    } catch (const fs::filesystem_error &e) {
        EXPECT_EQ(e.path1(), tmp / "no-esta");
    }
}

} // namespace
} // namespace telv::plataforma
