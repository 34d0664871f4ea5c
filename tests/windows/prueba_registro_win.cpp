// launcher.log on Windows: every line ends with CR LF, messages keep their UTF-8 bytes, and the
// file is shared with other writers the way the relay and the failure hook need.

#include "core/plataforma.h"
#include "core/registro.h"
#include "lineas_del_registro.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <stdexcept>

namespace telv::registro {
namespace {

namespace fs = std::filesystem;
using pruebas::CarpetaTemporal;
using pruebas::EsRegistro;
using pruebas::leer_archivo;
using pruebas::lineas_crlf;
using ::testing::ElementsAre;

std::exception_ptr fallo_de_varias_lineas()
{
    try {
        try {
            throw std::runtime_error("primera\nsegunda\r\ntercera");
        } catch (...) {
            std::throw_with_nested(std::logic_error("no se pudo copiar «roto.dll»"));
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(RegistroWindows, CadaLineaTerminaEnCrLf)
{
    CarpetaTemporal tmp;
    const fs::path archivo = tmp / "launcher.log";
    configurar(archivo);
    info("Launcher reemplazado desde C:\\Mi Launcher ñ.nuevo");
    error("Falló el relevo del launcher", fallo_de_varias_lineas());
    info("uno\ndos\r\ntres");

    EXPECT_THAT(lineas_crlf(leer_archivo(archivo)),
                ElementsAre(EsRegistro("INFO Launcher reemplazado desde C:\\Mi Launcher ñ.nuevo"),
                            EsRegistro("ERROR Falló el relevo del launcher"),
                            "std::logic_error: no se pudo copiar «roto.dll»",
                            "Causado por std::runtime_error: primera", "segunda", "tercera",
                            EsRegistro("INFO uno"), "dos", "tres"));
}

TEST(RegistroWindows, OtroEscritorAnadeMientrasElRegistroLoTieneAbierto)
{
    CarpetaTemporal tmp;
    const fs::path archivo = tmp / "launcher.log";
    pruebas::escribir_archivo(archivo, "anterior\r\n");
    configurar(archivo);
    // As the window role's failure hook does: the same file opened a second time.
    plataforma::ArchivoCompartido segundo(archivo);
    info("primero");
    segundo.escribir("informe\r\n");
    info("tercero");
    // A reader that shares reading and writing can look at it meanwhile.
    EXPECT_THAT(
        lineas_crlf(leer_archivo(archivo)),
        ElementsAre("anterior", EsRegistro("INFO primero"), "informe", EsRegistro("INFO tercero")));
}

TEST(RegistroWindows, UnArchivoQueOtroTieneEnExclusivaEsUnFalloDelSistema)
{
    CarpetaTemporal tmp;
    const fs::path archivo = tmp / "launcher.log";
    HANDLE exclusivo = ::CreateFileW(archivo.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusivo, INVALID_HANDLE_VALUE);
    try {
        plataforma::ArchivoCompartido abierto(archivo);
        ADD_FAILURE() << "opened a file that another handle holds without sharing";
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code().value(), ERROR_SHARING_VIOLATION);
        EXPECT_THAT(e.what(), ::testing::HasSubstr("launcher.log"));
    }
    ::CloseHandle(exclusivo);
}

} // namespace
} // namespace telv::registro
