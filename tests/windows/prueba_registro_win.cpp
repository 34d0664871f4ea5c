// launcher.log on Windows: every line ends with CR LF, messages keep their UTF-8 bytes, and the
// file is shared with other writers the way the relay and the failure hook need.

#include "core/plataforma.h"
#include "core/registro.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <stdexcept>

namespace telv::registro {
namespace {

namespace fs = std::filesystem;
using pruebas::CarpetaTemporal;
using pruebas::leer_archivo;
using ::testing::ElementsAre;

// A record line: the date and time, then exactly " " + resto. (GoogleTest's own regular
// expressions on Windows know no repetition counts.)
MATCHER_P(EsRegistro, resto, "is a record line ending in \"" + std::string(resto) + "\"")
{
    static const std::regex fecha("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3}");
    const std::string linea = arg;
    return linea.size() > 23 && std::regex_match(linea.substr(0, 23), fecha)
           && linea.substr(23) == " " + std::string(resto);
}

// The file's lines split at CR LF; fails the test on any other line end.
std::vector<std::string> lineas_crlf(const std::string &texto)
{
    std::vector<std::string> lineas;
    std::size_t inicio = 0;
    for (std::size_t fin; (fin = texto.find("\r\n", inicio)) != std::string::npos; inicio = fin + 2)
        lineas.push_back(texto.substr(inicio, fin - inicio));
    EXPECT_EQ(inicio, texto.size()) << "the last line has no CR LF";
    for (const auto &linea : lineas)
        EXPECT_EQ(linea.find_first_of("\r\n"), std::string::npos) << "a bare CR or LF in: " << linea;
    return lineas;
}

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
    EXPECT_THAT(lineas_crlf(leer_archivo(archivo)),
                ElementsAre("anterior", EsRegistro("INFO primero"), "informe",
                            EsRegistro("INFO tercero")));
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
