// The Win32 side of what the launcher reads from the system: environment variables through the
// wide API, the data folder from LOCALAPPDATA or the profile folder, the running executable,
// error codes, and renames that must not replace.

#include "core/plataforma.h"
#include "core/rutas.h"
#include "soporte/soporte.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shlobj.h>

namespace telv {
namespace {

namespace fs = std::filesystem;
using pruebas::CarpetaTemporal;
using pruebas::VariableDeEntorno;

fs::path carpeta_conocida(REFKNOWNFOLDERID carpeta)
{
    PWSTR ruta = nullptr;
    const HRESULT r = ::SHGetKnownFolderPath(carpeta, 0, nullptr, &ruta);
    fs::path resultado = SUCCEEDED(r) ? fs::path(ruta) : fs::path();
    ::CoTaskMemFree(ruta);
    return resultado;
}

TEST(Entorno, DefinidaVaciaYSinDefinirSeDistinguen)
{
    VariableDeEntorno vacia("TELV_PRUEBA_ENTORNO", std::string());
    EXPECT_EQ(plataforma::leer_entorno("TELV_PRUEBA_ENTORNO"), std::string());
    VariableDeEntorno sin("TELV_PRUEBA_ENTORNO", std::nullopt);
    EXPECT_EQ(plataforma::leer_entorno("TELV_PRUEBA_ENTORNO"), std::nullopt);
}

TEST(Entorno, ValoresNoAsciiYLargosLleganEnteros)
{
    // The ANSI code page cannot hold these; the wide API can.
    const std::string no_ascii = "C:\\Users\\Ñandú 日本\\AppData\\Local";
    VariableDeEntorno corta("TELV_PRUEBA_ENTORNO", no_ascii);
    EXPECT_EQ(plataforma::leer_entorno("TELV_PRUEBA_ENTORNO"), no_ascii);
    // Built in place: with the precompiled headers, MinGW's GCC 12 at -O1 warns wrongly of an
    // overflow in `std::string(5000, 'a') + "ñ"`.
    std::string larga(5000, 'a');
    larga += "ñ";
    VariableDeEntorno otra("TELV_PRUEBA_ENTORNO", larga);
    EXPECT_EQ(plataforma::leer_entorno("TELV_PRUEBA_ENTORNO"), larga);
}

struct CasoLocalappdata
{
    const char *nombre;
    std::optional<std::string> valor; // "{tmp}" stands for a scratch folder
    bool del_perfil;                  // the fallback inside the profile folder
};

void PrintTo(const CasoLocalappdata &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CarpetaDeDatos : public ::testing::TestWithParam<CasoLocalappdata>
{
};

TEST_P(CarpetaDeDatos, SaleDeLocalappdataODelPerfil)
{
    const auto &caso = GetParam();
    CarpetaTemporal tmp;
    const fs::path local = tmp / "Datos ñ" / "Local";
    std::optional<std::string> valor = caso.valor;
    if (valor == "{tmp}")
        valor = plataforma::texto_de_ruta(local);
    VariableDeEntorno variable("LOCALAPPDATA", valor);

    const fs::path carpeta = rutas::detalle::carpeta_datos_instalada(
        plataforma::leer_entorno("LOCALAPPDATA"), plataforma::carpeta_personal());
    if (caso.del_perfil) {
        // The fallback lands where Windows itself keeps the per-user local application data.
        EXPECT_EQ(carpeta, plataforma::carpeta_personal() / "AppData" / "Local" / "VARUVavoduv");
        EXPECT_TRUE(fs::equivalent(carpeta.parent_path(), carpeta_conocida(FOLDERID_LocalAppData)));
    } else {
        EXPECT_EQ(carpeta, local / "VARUVavoduv");
        // Only the scratch folder is created; the fallback would be the user's real data folder.
        EXPECT_EQ(rutas::directorio_datos(), carpeta);
        EXPECT_TRUE(fs::is_directory(carpeta));
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, CarpetaDeDatos,
                         ::testing::Values(CasoLocalappdata{"definida", "{tmp}", false},
                                           CasoLocalappdata{"vacia", std::string(), true},
                                           CasoLocalappdata{"sin_definir", std::nullopt, true}),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST(CarpetaPersonal, EsLaDelPerfilDelUsuario)
{
    EXPECT_TRUE(fs::is_directory(plataforma::carpeta_personal()));
    EXPECT_TRUE(fs::equivalent(plataforma::carpeta_personal(), carpeta_conocida(FOLDERID_Profile)));
}

TEST(Rutas, LaCarpetaDeBinariosSeReconoceSinMirarMayusculasNiBarras)
{
    CarpetaTemporal tmp;
    fs::create_directories(tmp / "build" / "bin");
    const std::string bin = plataforma::texto_de_ruta(tmp / "build" / "bin");
    std::string otra_forma = bin;
    for (char &c : otra_forma)
        c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(rutas::detalle::es_desarrollo(plataforma::ruta_de_texto(otra_forma),
                                              tmp / "build" / "bin"));
    EXPECT_FALSE(rutas::detalle::es_desarrollo(tmp / "build", tmp / "build" / "bin"));
    // The test programs live outside the build's bin folder.
    EXPECT_TRUE(rutas::empaquetado());
}

TEST(Ejecutable, EsElProgramaQueCorreConSuRutaCompleta)
{
    const fs::path propio = plataforma::ejecutable_actual();
    EXPECT_TRUE(propio.is_absolute());
    EXPECT_TRUE(propio.has_root_name()) << "a drive, not a path relative to the current one";
    EXPECT_EQ(propio.filename(), "pruebas_proceso_windows.exe");
    wchar_t modulo[MAX_PATH];
    ASSERT_GT(::GetModuleFileNameW(nullptr, modulo, MAX_PATH), 0u);
    EXPECT_TRUE(fs::equivalent(propio, fs::path(modulo)));
}

struct CasoError
{
    const char *nombre;
    DWORD codigo;
    bool acceso_denegado;
    bool reintentable_al_renombrar;
};

void PrintTo(const CasoError &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ErrorDeWindows : public ::testing::TestWithParam<CasoError>
{
};

TEST_P(ErrorDeWindows, SoloLasNegativasDeAccesoCuentanComoTales)
{
    const std::error_code codigo(static_cast<int>(GetParam().codigo), std::system_category());
    EXPECT_EQ(plataforma::es_acceso_denegado(codigo), GetParam().acceso_denegado);
    EXPECT_EQ(plataforma::es_reintentable_al_renombrar(codigo),
              GetParam().reintentable_al_renombrar);
    const std::string texto = plataforma::describir_error(codigo);
    EXPECT_FALSE(texto.empty());
    EXPECT_EQ(texto.find_last_not_of(" \r\n"), texto.size() - 1) << "no line break at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ErrorDeWindows,
    ::testing::Values(CasoError{"acceso_denegado", ERROR_ACCESS_DENIED, true, true},
                      CasoError{"violacion_de_uso_compartido", ERROR_SHARING_VIOLATION, true, true},
                      CasoError{"violacion_de_bloqueo", ERROR_LOCK_VIOLATION, true, true},
                      CasoError{"no_encontrado", ERROR_FILE_NOT_FOUND, false, false},
                      CasoError{"ruta_no_encontrada", ERROR_PATH_NOT_FOUND, false, false},
                      CasoError{"ya_existe", ERROR_ALREADY_EXISTS, false, true},
                      CasoError{"archivo_ya_existe", ERROR_FILE_EXISTS, false, true},
                      CasoError{"carpeta_no_vacia", ERROR_DIR_NOT_EMPTY, false, false},
                      CasoError{"disco_lleno", ERROR_DISK_FULL, false, false}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST(CondicionSinEquivalente, ConservaElTextoDeLaBiblioteca)
{
    const auto codigo = std::make_error_code(std::errc::invalid_argument);
    EXPECT_EQ(plataforma::describir_error(codigo), codigo.message());
}

TEST(ErrorDeWindows, LasCondicionesGenericasDeAccesoTambienCuentan)
{
    EXPECT_TRUE(plataforma::es_acceso_denegado(std::make_error_code(std::errc::permission_denied)));
    EXPECT_FALSE(plataforma::es_acceso_denegado(std::make_error_code(std::errc::file_exists)));
}

struct CasoCondicion
{
    const char *nombre;
    std::errc condicion;
    DWORD windows;
};

void PrintTo(const CasoCondicion &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CondicionPortatil : public ::testing::TestWithParam<CasoCondicion>
{
};

// Whether the system has a text of its own for `error` (Wine lacks some).
bool el_sistema_lo_describe(DWORD error)
{
    wchar_t texto[512];
    return ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                            error, 0, texto, 512, nullptr) != 0;
}

// The C++ library describes a portable condition in English only (or not at all: "Unknown
// error"); the system has the text in the user's language, and that is the one the user reads.
TEST_P(CondicionPortatil, SeDescribeConElTextoDelSistema)
{
    const std::error_code portatil = std::make_error_code(GetParam().condicion);
    const std::string texto = plataforma::describir_error(portatil);
    if (el_sistema_lo_describe(GetParam().windows)) {
        EXPECT_EQ(texto, plataforma::describir_error(std::error_code(
                             static_cast<int>(GetParam().windows), std::system_category())));
    } else {
        EXPECT_EQ(texto, portatil.message()) << "the library's text, failing the system's";
    }
    EXPECT_FALSE(texto.empty());
    EXPECT_EQ(texto.find_last_not_of(" \r\n"), texto.size() - 1) << "no line break at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CondicionPortatil,
    ::testing::Values(
        CasoCondicion{"tiempo_agotado", std::errc::timed_out, WSAETIMEDOUT},
        CasoCondicion{"conexion_reiniciada", std::errc::connection_reset, WSAECONNRESET},
        CasoCondicion{"conexion_rechazada", std::errc::connection_refused, WSAECONNREFUSED},
        CasoCondicion{"disco_lleno", std::errc::no_space_on_device, ERROR_DISK_FULL},
        CasoCondicion{"acceso_denegado", std::errc::permission_denied, ERROR_ACCESS_DENIED}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST(Renombrar, NuncaReemplazaNiCarpetaNiArchivo)
{
    CarpetaTemporal tmp;
    pruebas::escribir_archivo(tmp / "origen" / "a.txt", "a");
    fs::create_directories(tmp / "destino");
    pruebas::escribir_archivo(tmp / "archivo.txt", "uno");
    pruebas::escribir_archivo(tmp / "otro.txt", "dos");
    for (const auto &[origen, destino] : {std::pair{tmp / "origen", tmp / "destino"},
                                          std::pair{tmp / "archivo.txt", tmp / "otro.txt"}}) {
        try {
            plataforma::renombrar_sin_reemplazar(origen, destino);
            ADD_FAILURE() << "replaced " << destino;
        } catch (const fs::filesystem_error &e) {
            EXPECT_EQ(e.code(), std::errc::file_exists);
            EXPECT_FALSE(plataforma::es_acceso_denegado(e.code())) << "not worth retrying";
        }
    }
    EXPECT_EQ(pruebas::leer_archivo(tmp / "origen" / "a.txt"), "a");
    EXPECT_EQ(pruebas::leer_archivo(tmp / "otro.txt"), "dos");

    plataforma::renombrar_sin_reemplazar(tmp / "origen", tmp / "nueva ñ");
    EXPECT_EQ(pruebas::leer_archivo(tmp / "nueva ñ" / "a.txt"), "a");
}

TEST(Renombrar, ReemplazarArchivoSustituye)
{
    CarpetaTemporal tmp;
    pruebas::escribir_archivo(tmp / "estado.json.tmp", "nuevo");
    pruebas::escribir_archivo(tmp / "estado.json", "viejo");
    plataforma::reemplazar_archivo(tmp / "estado.json.tmp", tmp / "estado.json");
    EXPECT_EQ(pruebas::leer_archivo(tmp / "estado.json"), "nuevo");
    EXPECT_FALSE(fs::exists(tmp / "estado.json.tmp"));
}

TEST(Renombrar, ReemplazarUnArchivoAbiertoSinPermisoDeBorrarEsUnaNegativaDeAcceso)
{
    CarpetaTemporal tmp;
    pruebas::escribir_archivo(tmp / "estado.json.tmp", "nuevo");
    pruebas::escribir_archivo(tmp / "estado.json", "viejo");
    HANDLE lector = ::CreateFileW((tmp / "estado.json").c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(lector, INVALID_HANDLE_VALUE);
    try {
        plataforma::reemplazar_archivo(tmp / "estado.json.tmp", tmp / "estado.json");
        ADD_FAILURE() << "replaced a file held open without FILE_SHARE_DELETE";
    } catch (const fs::filesystem_error &e) {
        EXPECT_TRUE(plataforma::es_acceso_denegado(e.code())) << e.code().value();
    }
    ::CloseHandle(lector);
    EXPECT_EQ(pruebas::leer_archivo(tmp / "estado.json"), "viejo");
    EXPECT_EQ(pruebas::leer_archivo(tmp / "estado.json.tmp"), "nuevo");
}

} // namespace
} // namespace telv
