// The Win32 platform layer through real processes: the command line a child receives, its
// working directory, the handles it does not inherit, its exit status, and waiting for a
// process that is not necessarily our child with OpenProcess and WaitForSingleObject.

#include "core/plataforma.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <stdexcept>
#include <string>

namespace telv::plataforma {
namespace {

using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::VariableDeEntorno;
using ::testing::ElementsAre;

class ProcesoIniciado : public ::testing::Test
{
protected:
    CarpetaTemporal tmp;
    fs::path salida = tmp / "sonda.jsonl";
    VariableDeEntorno entorno{"SONDA_SALIDA", texto_de_ruta(salida)};

    std::vector<nlohmann::json> inicios(const fs::path &programa = pruebas::programa_sonda())
    {
        return pruebas::inicios_de(salida, programa);
    }

    bool termino(std::int64_t pid)
    {
        for (const auto &r : pruebas::registros_sonda(salida))
            if (r["evento"] == "fin" && r["pid"] == pid)
                return true;
        return false;
    }
};

struct CasoArgumentos
{
    const char *nombre;
    std::vector<std::string> argumentos;
};

void PrintTo(const CasoArgumentos &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ArgumentosDelHijo : public ProcesoIniciado,
                          public ::testing::WithParamInterface<CasoArgumentos>
{
};

// The child splits one command-line string again (CommandLineToArgvW); each row holds the kind
// of argument that a naive quoting breaks.
TEST_P(ArgumentosDelHijo, LleganEnterosUnoAUno)
{
    const auto &argumentos = GetParam().argumentos;
    auto proceso = iniciar_proceso(pruebas::programa_sonda(), argumentos, tmp.ruta());
    ASSERT_EQ(pruebas::esperar_hijo(*proceso, 20s), 0);
    const auto registros = inicios();
    ASSERT_EQ(registros.size(), 1u);
    EXPECT_EQ(registros[0]["args"].get<std::vector<std::string>>(), argumentos);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ArgumentosDelHijo,
    ::testing::Values(
        CasoArgumentos{"blancos", {"Mi Launcher", "a  b\tc", " ", "  al principio y al final  "}},
        CasoArgumentos{"comillas", {"con \"comillas\"", "\"", "\"\"", "\"delante", "detrás\""}},
        CasoArgumentos{"barras_finales",
                       {"barra\\", "C:\\Program Files\\", "con blanco\\\\", "C:\\", "\\"}},
        CasoArgumentos{"barras_ante_comillas", {"a\\\"b", "\\\\\"", "x \\\"\\\\ y", "\\\\\\"}},
        CasoArgumentos{"vacios", {"", "x", "", ""}}, CasoArgumentos{"solo_vacio", {""}},
        CasoArgumentos{"no_ascii", {"ñandú", "Größe", "日本語", "𝄞 clave de sol", "€"}},
        CasoArgumentos{"saltos_de_linea", {"dos\nlíneas", "\r\n"}},
        CasoArgumentos{"carpeta_con_barra_final",
                       {"4242", "C:\\Users\\Ana María\\Programas\\Mi Launcher\\", "--iniciar"}}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(ProcesoIniciado, ArrancaEnSuCarpetaDeTrabajoDesdeUnaRutaNoAscii)
{
    const fs::path carpeta = tmp / "carpeta de trabajo ñandú";
    const fs::path programa = tmp / "Programas ñ" / "sonda copia.exe";
    fs::create_directories(carpeta);
    pruebas::copiar_programa(pruebas::programa_sonda(), programa);

    auto proceso = iniciar_proceso(programa, {"--iniciar"}, carpeta);
    ASSERT_EQ(pruebas::esperar_hijo(*proceso, 20s), 0);
    const auto registros = inicios(programa);
    ASSERT_EQ(registros.size(), 1u) << "the sonda records its own path as it sees it";
    EXPECT_EQ(ruta_de_texto(registros[0]["cwd"].get<std::string>()), carpeta);
    EXPECT_EQ(registros[0]["pid"].get<std::int64_t>(), proceso->pid());
}

TEST_F(ProcesoIniciado, NoHeredaNiLosManejadoresHeredables)
{
    // An inheritable handle, as a library or the C runtime may leave one behind.
    const fs::path testigo = tmp / "testigo.txt";
    SECURITY_ATTRIBUTES heredable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE manejador =
        ::CreateFileW(testigo.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      &heredable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(manejador, INVALID_HANDLE_VALUE);
    const std::string valor = std::to_string(reinterpret_cast<std::uintptr_t>(manejador));

    // The control: a child started with inheritance writes through it, so the sonda's check
    // tells an inherited handle from none.
    std::wstring linea = L"\"" + pruebas::programa_sonda().wstring() + L"\" --manejador " +
                         std::wstring(valor.begin(), valor.end());
    STARTUPINFOW inicio{};
    inicio.cb = sizeof(inicio);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(pruebas::programa_sonda().c_str(), linea.data(), nullptr, nullptr,
                                 TRUE, 0, nullptr, tmp.ruta().c_str(), &inicio, &info));
    EXPECT_EQ(::WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    ASSERT_EQ(pruebas::leer_archivo(testigo), "heredado");
    ASSERT_TRUE(inicios().at(0)["manejador"]["escrito"].get<bool>());

    auto proceso = iniciar_proceso(pruebas::programa_sonda(), {"--manejador", valor}, tmp.ruta());
    EXPECT_EQ(pruebas::esperar_hijo(*proceso, 20s), 0);
    ::CloseHandle(manejador);
    EXPECT_EQ(pruebas::leer_archivo(testigo), "heredado") << "the child wrote through our handle";
    ASSERT_EQ(inicios().size(), 2u);
    EXPECT_FALSE(inicios()[1]["manejador"]["escrito"].get<bool>());
}

struct CasoSalida
{
    const char *nombre;
    std::vector<std::string> argumentos;
    int codigo;
};

void PrintTo(const CasoSalida &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CodigoDeSalida : public ProcesoIniciado, public ::testing::WithParamInterface<CasoSalida>
{
};

TEST_P(CodigoDeSalida, SeSondeaSinEsperarYQuedaLeible)
{
    std::vector<std::string> argumentos{"--dormir", "400"};
    argumentos.insert(argumentos.end(), GetParam().argumentos.begin(), GetParam().argumentos.end());
    auto proceso = iniciar_proceso(pruebas::programa_sonda(), argumentos, tmp.ruta());
    EXPECT_EQ(proceso->sondear(), std::nullopt);
    EXPECT_EQ(pruebas::esperar_hijo(*proceso, 20s), GetParam().codigo);
    EXPECT_EQ(proceso->sondear(), GetParam().codigo);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, CodigoDeSalida,
    ::testing::Values(CasoSalida{"cero", {}, 0}, CasoSalida{"tres", {"--salir", "3"}, 3},
                      // A crash status (0xC0000005) is a DWORD above INT_MAX.
                      CasoSalida{"estado_de_fallo", {"--salir", "-1073741819"}, -1073741819}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(ProcesoIniciado, SobreviveAQuienLoInicio)
{
    auto primero = iniciar_proceso(pruebas::programa_sonda(), {"--lanzar", "600"}, tmp.ruta());
    ASSERT_EQ(pruebas::esperar_hijo(*primero, 20s), 0);
    ASSERT_TRUE(pruebas::esperar_hasta([&] { return inicios().size() == 2; }, 20s));
    const auto segundo = inicios()[1]["pid"].get<std::int64_t>();
    EXPECT_THAT(inicios()[1]["args"].get<std::vector<std::string>>(),
                ElementsAre("--dormir", "600"));
    EXPECT_TRUE(pruebas::esperar_hasta([&] { return termino(segundo); }, 20s));
}

TEST_F(ProcesoIniciado, LoQueNoSePuedeIniciarEsUnFalloDelSistema)
{
    try {
        iniciar_proceso(tmp / "no-existe.exe", {}, tmp.ruta());
        FAIL() << "started a program that does not exist";
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(e.code().category(), std::system_category());
    }
    EXPECT_THROW(iniciar_proceso(pruebas::programa_sonda(), {}, tmp / "no-existe"),
                 std::system_error);
    EXPECT_TRUE(inicios().empty());
}

// esperar_fin_de_proceso opens the process by its id, as the relay does with the old launcher,
// which is not its child.
class Esperar : public ProcesoIniciado
{
};

TEST_F(Esperar, UnProcesoTerminadoVuelveEnSeguida)
{
    auto proceso = iniciar_proceso(pruebas::programa_sonda(), {}, tmp.ruta());
    ASSERT_EQ(pruebas::esperar_hijo(*proceso, 20s), 0);
    // Our handle keeps the ended process's object alive: the wait sees its end.
    auto antes = std::chrono::steady_clock::now();
    EXPECT_TRUE(esperar_fin_de_proceso(proceso->pid(), 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 5s);

    // Once no handle is left the id names no process any more (OpenProcess fails), and the
    // end is as certain.
    const auto pid = proceso->pid();
    proceso.reset();
    ASSERT_TRUE(pruebas::esperar_hasta(
        [&] {
            HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
            if (h != nullptr)
                ::CloseHandle(h);
            return h == nullptr;
        },
        20s));
    antes = std::chrono::steady_clock::now();
    EXPECT_TRUE(esperar_fin_de_proceso(pid, 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 5s);
}

TEST_F(Esperar, UnProcesoVivoSeEsperaHastaQueTermina)
{
    auto proceso = iniciar_proceso(pruebas::programa_sonda(), {"--dormir", "700"}, tmp.ruta());
    ASSERT_TRUE(pruebas::esperar_hasta([&] { return inicios().size() == 1; }, 20s));
    EXPECT_TRUE(esperar_fin_de_proceso(proceso->pid(), 30s));
    EXPECT_TRUE(termino(proceso->pid())) << "returned before the process ended";
    EXPECT_EQ(proceso->sondear(), 0);
}

TEST_F(Esperar, SeRindeAlCumplirseElLimite)
{
    auto proceso = iniciar_proceso(pruebas::programa_sonda(), {"--dormir", "5000"}, tmp.ruta());
    const auto antes = std::chrono::steady_clock::now();
    EXPECT_FALSE(esperar_fin_de_proceso(proceso->pid(), 300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - antes, 300ms);
    EXPECT_EQ(proceso->sondear(), std::nullopt) << "still running";
    pruebas::esperar_hijo(*proceso, 0ms);
}

TEST(EsperarSinProceso, IdentificadoresQueNoSonDeUnProcesoVuelvenEnSeguida)
{
    const auto antes = std::chrono::steady_clock::now();
    for (std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40})
        EXPECT_FALSE(esperar_fin_de_proceso(pid, 30s)) << pid;
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 5s);
}

struct CasoModulo
{
    const char *nombre;
    // What the module's own folder holds.
    bool con_el_modulo;
    bool con_su_biblioteca;
    bool basura;
    // Asked for by a path relative to the current folder instead of its full path.
    bool relativa;
    // The loaded module's function answers; otherwise the load fails with this text.
    const char *fallo;
};

void PrintTo(const CasoModulo &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CargaDeModulo : public ::testing::TestWithParam<CasoModulo>
{
};

// A copy of the library the module needs sits in the current folder and on PATH, as one that
// someone planted there would: it is never what the module gets.
TEST_P(CargaDeModulo, SusBibliotecasSoloDeSuCarpetaYNuncaDeLaActualNiDelPath)
{
    const CasoModulo &caso = GetParam();
    CarpetaTemporal suya;
    CarpetaTemporal ajena;
    const fs::path modulo = fs::path(TELV_MODULO_DE_PRUEBA);
    const fs::path dependencia = fs::path(TELV_DEPENDENCIA_DE_PRUEBA);
    fs::copy_file(dependencia, ajena / dependencia.filename());
    fs::copy_file(modulo, ajena / modulo.filename());
    if (caso.con_el_modulo)
        fs::copy_file(modulo, suya / modulo.filename());
    if (caso.con_su_biblioteca)
        fs::copy_file(dependencia, suya / dependencia.filename());
    if (caso.basura)
        pruebas::escribir_archivo(suya / modulo.filename(), std::string(4096, 'Z'));
    VariableDeEntorno path("PATH", texto_de_ruta(ajena.ruta()) + ";" +
                                       leer_entorno("PATH").value_or(std::string()));
    const fs::path antes = fs::current_path();
    fs::current_path(ajena.ruta());
    const fs::path ruta = caso.relativa ? modulo.filename() : suya / modulo.filename();

    std::string fallo;
    int respuesta = 0;
    try {
        const Modulo cargado(ruta);
        respuesta = reinterpret_cast<int (*)()>(cargado.simbolo("telv_modulo_de_prueba"))();
    } catch (const std::runtime_error &e) {
        fallo = e.what();
    }
    fs::current_path(antes);
    if (!caso.fallo) {
        EXPECT_EQ(fallo, "");
        EXPECT_EQ(respuesta, 42);
        return;
    }
    EXPECT_EQ(respuesta, 0) << "loaded with the planted library";
    EXPECT_THAT(fallo, ::testing::HasSubstr(texto_de_ruta(ruta)));
    EXPECT_THAT(fallo, ::testing::HasSubstr(caso.fallo));
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, CargaDeModulo,
    ::testing::Values(CasoModulo{"con_su_biblioteca_al_lado", true, true, false, false, nullptr},
                      CasoModulo{"su_biblioteca_solo_fuera", true, false, false, false, ": "},
                      CasoModulo{"por_ruta_relativa", true, true, false, true,
                                 "no es una ruta completa"},
                      CasoModulo{"basura", false, false, true, false, ": "},
                      CasoModulo{"falta", false, false, false, false, ": "}),
    [](const auto &info) { return std::string(info.param.nombre); });

// A named pipe's server and its user: the launcher's second start believes only a first window
// of the same user (a pipe's name is anybody's to make first).
TEST(ServidorDelUsuario, UnaTuberiaPropiaSiYUnManejadorQueNoEsDeTuberiaNo)
{
    const std::wstring nombre =
        L"\\\\.\\pipe\\telv-prueba-" + std::to_wstring(::GetCurrentProcessId());
    HANDLE servidor =
        ::CreateNamedPipeW(nombre.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    ASSERT_NE(servidor, INVALID_HANDLE_VALUE);
    HANDLE cliente = ::CreateFileW(nombre.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(cliente, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(el_servidor_es_del_usuario(reinterpret_cast<std::intptr_t>(cliente)));
    ::CloseHandle(cliente);
    ::CloseHandle(servidor);

    CarpetaTemporal tmp;
    pruebas::escribir_archivo(tmp / "archivo", "x");
    HANDLE archivo = ::CreateFileW((tmp / "archivo").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(archivo, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(el_servidor_es_del_usuario(reinterpret_cast<std::intptr_t>(archivo)));
    ::CloseHandle(archivo);
    EXPECT_FALSE(carpeta_de_sockets()) << "pipes live in no folder";
}

// CTest gives a test program a pipe for its standard error, never a console: a console mode is
// asked of a pipe, which has none.
TEST(ErrorEstandar, UnaTuberiaNoEsUnaTerminal)
{
    EXPECT_FALSE(plataforma::error_estandar_es_terminal());
}

} // namespace
} // namespace telv::plataforma
