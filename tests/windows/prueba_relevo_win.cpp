// The rename with retries against Windows' own refusals, and the relay role of the real
// zevuderudado.exe end to end: an old launcher that still runs, a launcher folder and its
// .nuevo sibling with blanks and a non-ASCII letter in their names. The launchers in both
// folders are sondas that record how they were started; the .nuevo one hands over to the real
// launcher (lanzador-real.exe beside it) when started with --relevar, so the relay runs from
// .nuevo as in an installed build.

#include "core/plataforma.h"
#include "launcher/relevo.h"
#include "launcher/renombrar.h"
#include "lineas_del_registro.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <iostream>
#include <regex>
#include <thread>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::escribir_archivo;
using pruebas::EsRegistro;
using pruebas::leer_archivo;
using pruebas::VariableDeEntorno;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;

// Puts a raw Win32 code in the system category. Two error codes are equal only when value and
// category both match, so the comparisons below need the category that the thrown filesystem_error
// carries.
std::error_code codigo_windows(DWORD codigo)
{
    return {static_cast<int>(codigo), std::system_category()};
}

// --- The rename with retries ---------------------------------------------------------------

struct CasoReintento
{
    // Becomes the last part of the test's name, so it has to be unique in the table and made of
    // letters, digits and underscores.
    const char *nombre;
    // The Win32 code that the scripted rename throws until `veces` failures have been made.
    DWORD fallo;
    int veces;    // failures before the rename succeeds
    int intentos; // attempts expected
    bool debe_fallar;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const CasoReintento &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ReintentosPorCodigo : public ::testing::TestWithParam<CasoReintento>
{
};

// The retry loop alone, with a scripted rename and a pause that only counts: no file is touched
// and no time passes, so even 40 attempts end at once.
TEST_P(ReintentosPorCodigo, SeReintentanLasNegativasDeAccesoYLosDestinosQueAunExisten)
{
    const auto &caso = GetParam();
    int intentos = 0;
    int pausas = 0;
    const OperacionesRenombrar guion{[&](const fs::path &o, const fs::path &d) {
                                         // The comparison uses the count before the increment.
                                         // With veces = 3, the calls that see 0, 1 and 2 throw,
                                         // and the fourth returns and leaves intentos at 4.
                                         if (intentos++ < caso.veces)
                                             throw fs::filesystem_error("MoveFileExW", o, d,
                                                                        codigo_windows(caso.fallo));
                                     },
                                     [&](std::chrono::milliseconds) { ++pausas; }};
    if (caso.debe_fallar) {
        try {
            _renombrar_con_reintentos("a", "b", guion);
            // ADD_FAILURE does not leave the test, so the counts of attempts and pauses below are
            // still checked and reported.
            ADD_FAILURE() << "the rename should have failed";
        } catch (const fs::filesystem_error &e) {
            // The error that comes out has to be the system's own refusal, with its code
            // unchanged, not a generic "retries exhausted".
            EXPECT_EQ(e.code(), codigo_windows(caso.fallo));
        }
    } else {
        EXPECT_NO_THROW(_renombrar_con_reintentos("a", "b", guion));
    }
    EXPECT_EQ(intentos, caso.intentos);
    // A pause lies between two attempts and none follows the last failure: 40 failed attempts make
    // min(39, 100) = 39 pauses, and a code that is not retried makes min(0, 100) = 0. When the
    // rename succeeds, each failure was followed by one pause.
    EXPECT_EQ(pausas, caso.debe_fallar ? std::min(caso.intentos - 1, caso.veces) : caso.veces);
}

// 39 failures are the most that still end well, since the 40th attempt is the last one. 100 is
// simply more than the limit, for a refusal that does not go away. The two "not found" codes must
// give up on the first attempt, as waiting would not make the source appear.
INSTANTIATE_TEST_SUITE_P(
    Casos, ReintentosPorCodigo,
    ::testing::Values(
        CasoReintento{"acceso_denegado", ERROR_ACCESS_DENIED, 3, 4, false},
        CasoReintento{"violacion_de_uso_compartido", ERROR_SHARING_VIOLATION, 3, 4, false},
        CasoReintento{"violacion_de_bloqueo", ERROR_LOCK_VIOLATION, 3, 4, false},
        CasoReintento{"compartido_hasta_el_ultimo_intento", ERROR_SHARING_VIOLATION, 39, 40, false},
        CasoReintento{"compartido_siempre", ERROR_SHARING_VIOLATION, 100, 40, true},
        CasoReintento{"ya_existe_hasta_el_tercer_intento", ERROR_ALREADY_EXISTS, 2, 3, false},
        CasoReintento{"ya_existe_siempre", ERROR_ALREADY_EXISTS, 100, 40, true},
        CasoReintento{"archivo_ya_existe", ERROR_FILE_EXISTS, 100, 40, true},
        CasoReintento{"no_encontrado", ERROR_FILE_NOT_FOUND, 100, 1, true},
        CasoReintento{"ruta_no_encontrada", ERROR_PATH_NOT_FOUND, 100, 1, true}),
    [](const auto &info) { return std::string(info.param.nombre); });

// A file opened by another party without FILE_SHARE_DELETE, as a virus scanner opens a fresh
// executable, closed again after `durante` (or at the end of the test).
class Ocupante final
{
public:
    // Takes the file at once, so it is already held when the constructor returns. A duration of
    // zero starts no thread and keeps the file until the object is destroyed.
    Ocupante(const fs::path &archivo, std::chrono::milliseconds durante)
        : manejador_(::CreateFileW(archivo.c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr))
    {
        // Thrown before the thread exists and without a handle, so there is nothing to release
        // even though the destructor will not run.
        if (manejador_ == INVALID_HANDLE_VALUE)
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category());
        // The thread uses `this`, so the object must stay where it is until the thread has been
        // joined.
        if (durante.count() > 0)
            hilo_ = std::thread([this, durante] {
                std::this_thread::sleep_for(durante);
                soltar();
            });
    }
    ~Ocupante()
    {
        // Waits for what is left of the duration. Destroying a thread that is still joinable would
        // end the whole program, and with a duration of zero there is no thread to join.
        if (hilo_.joinable())
            hilo_.join();
        soltar();
    }
    // A copy would close the same handle a second time, and the thread would go on working with
    // the first object.
    Ocupante(const Ocupante &) = delete;
    Ocupante &operator=(const Ocupante &) = delete;

private:
    void soltar()
    {
        // The exchange hands the handle to one caller only. The thread and the destructor both
        // call this, and whichever comes second finds INVALID_HANDLE_VALUE and does nothing.
        if (HANDLE h = manejador_.exchange(INVALID_HANDLE_VALUE); h != INVALID_HANDLE_VALUE)
            ::CloseHandle(h);
    }

    std::atomic<HANDLE> manejador_;
    std::thread hilo_;
};

// The system's rename, each failure's code noted; the pause real or none.
struct RenombreAnotado
{
    // Codes of the failed attempts in order. A successful attempt adds none, so the list stays
    // empty when the first rename works.
    std::vector<std::error_code> fallos;
    int intentos = 0;

    // The rename captures `this`, so this object has to outlive the operations it returns. With
    // `pausar` false the attempts are still real but follow each other at once: 39 pauses of half
    // a second would otherwise take 19.5 s.
    OperacionesRenombrar operaciones(bool pausar = true)
    {
        return {[this](const fs::path &o, const fs::path &d) {
                    ++intentos;
                    try {
                        operaciones_del_sistema().renombrar(o, d);
                    } catch (const fs::filesystem_error &e) {
                        fallos.push_back(e.code());
                        // Passed on after being noted: the retry loop knows of a refusal only by
                        // the exception, and would take a swallowed one for a successful rename.
                        throw;
                    }
                },
                [pausar](std::chrono::milliseconds p) {
                    if (pausar)
                        operaciones_del_sistema().pausar(p);
                }};
    }
};

TEST(RenombrarConReintentos, EsperaAQueSeCierreUnArchivoAbiertoSinPermisoDeBorrar)
{
    CarpetaTemporal tmp;
    escribir_archivo(tmp / "lanzador.exe", "MZ");
    RenombreAnotado anotado;
    {
        // With attempts at about 0, 0.5, 1 and 1.5 s, a file held for 1.2 s gives three refusals
        // and succeeds on the fourth. The block ends before the checks, so the holder's thread has
        // been joined by then.
        Ocupante antivirus(tmp / "lanzador.exe", 1200ms);
        _renombrar_con_reintentos(tmp / "lanzador.exe", tmp / "lanzador.viejo",
                                  anotado.operaciones());
    }
    EXPECT_EQ(leer_archivo(tmp / "lanzador.viejo"), "MZ");
    EXPECT_FALSE(fs::exists(tmp / "lanzador.exe"));
    // A real sharing violation, retried 0.5 s apart until the holder let go.
    EXPECT_THAT(anotado.fallos, Each(codigo_windows(ERROR_SHARING_VIOLATION)));
    // At least one refusal and one success. The upper bound is well above the four expected, to
    // leave room for a slow machine.
    EXPECT_GE(anotado.intentos, 2);
    EXPECT_LE(anotado.intentos, 10);
}

TEST(RenombrarConReintentos, UnArchivoQueNuncaSeSueltaAgotaLosCuarentaIntentos)
{
    CarpetaTemporal tmp;
    escribir_archivo(tmp / "lanzador.exe", "MZ");
    // Held until the end of the test. It is declared after `tmp` and therefore destroyed before
    // it, so the file is free when the temporary folder is removed.
    Ocupante antivirus(tmp / "lanzador.exe", 0ms);
    RenombreAnotado anotado;
    try {
        _renombrar_con_reintentos(tmp / "lanzador.exe", tmp / "lanzador.viejo",
                                  anotado.operaciones(false));
        FAIL() << "renamed a file held open without FILE_SHARE_DELETE";
    } catch (const fs::filesystem_error &e) {
        EXPECT_EQ(e.code(), codigo_windows(ERROR_SHARING_VIOLATION));
    }
    // Counts the calls that reached the system's rename, and so ties the real operations to the
    // same limit that the scripted cases expect.
    EXPECT_EQ(anotado.intentos, REINTENTOS_RENOMBRAR);
    EXPECT_TRUE(fs::exists(tmp / "lanzador.exe"));
}

TEST(RenombrarConReintentos, EsperaAQueDesaparezcaUnDestinoQueAunExiste)
{
    // A folder whose removal was held up: its name is still taken for a moment.
    CarpetaTemporal tmp;
    escribir_archivo(tmp / "nuevo" / "varuvavoduv.exe", "MZ nuevo");
    escribir_archivo(tmp / "1.2.0" / "resto.dll", "resto");
    RenombreAnotado anotado;
    // Plays the removal that finishes late. Until it runs, the destination is a folder with a file
    // in it, which the rename cannot take over.
    std::thread limpieza([&] {
        std::this_thread::sleep_for(1200ms);
        fs::remove_all(tmp / "1.2.0");
    });
    _renombrar_con_reintentos(tmp / "nuevo", tmp / "1.2.0", anotado.operaciones());
    limpieza.join();
    EXPECT_EQ(leer_archivo(tmp / "1.2.0" / "varuvavoduv.exe"), "MZ nuevo");
    // The new folder took the name as a whole; it was not merged into what was left of the old
    // one.
    EXPECT_FALSE(fs::exists(tmp / "1.2.0" / "resto.dll"));
    EXPECT_FALSE(fs::exists(tmp / "nuevo"));
    ASSERT_FALSE(anotado.fallos.empty());
    // The exact code for a name still taken is left open here. What matters is that the production
    // rule counts it as one to retry.
    for (const auto &fallo : anotado.fallos)
        EXPECT_TRUE(plataforma::es_reintentable_al_renombrar(fallo)) << fallo.value();
    EXPECT_LE(anotado.intentos, 10);
}

TEST(RenombrarConReintentos, UnDestinoQueSigueAhiAgotaLosIntentosSinReemplazarlo)
{
    CarpetaTemporal tmp;
    escribir_archivo(tmp / "nuevo" / "varuvavoduv.exe", "MZ nuevo");
    escribir_archivo(tmp / "1.2.0" / "varuvavoduv.exe", "MZ viejo");
    RenombreAnotado anotado;
    EXPECT_THROW(
        _renombrar_con_reintentos(tmp / "nuevo", tmp / "1.2.0", anotado.operaciones(false)),
        fs::filesystem_error);
    // The destination is never removed, so the attempts run out. Both folders must then be as they
    // were: a rename that gives up may neither overwrite the old version nor lose the new one.
    EXPECT_EQ(anotado.intentos, REINTENTOS_RENOMBRAR);
    EXPECT_EQ(leer_archivo(tmp / "1.2.0" / "varuvavoduv.exe"), "MZ viejo");
    EXPECT_EQ(leer_archivo(tmp / "nuevo" / "varuvavoduv.exe"), "MZ nuevo");
}

TEST(RenombrarConReintentos, UnaCarpetaConUnArchivoAbiertoSeRenombraSinPerderNada)
{
    // Windows refuses to rename a folder while a file in it is open; Wine does not, and the
    // rename succeeds at once. Either way the folder ends up renamed whole, and every refusal on
    // the way was one that is retried.
    CarpetaTemporal tmp;
    escribir_archivo(tmp / "Mi Launcher" / "zevuderudado.exe", "MZ");
    escribir_archivo(tmp / "Mi Launcher" / "assets" / "logo.svg", "<svg/>");
    RenombreAnotado anotado;
    {
        Ocupante antivirus(tmp / "Mi Launcher" / "zevuderudado.exe", 1200ms);
        _renombrar_con_reintentos(tmp / "Mi Launcher", tmp / "Mi Launcher.viejo",
                                  anotado.operaciones());
    }
    EXPECT_EQ(leer_archivo(tmp / "Mi Launcher.viejo" / "zevuderudado.exe"), "MZ");
    EXPECT_EQ(leer_archivo(tmp / "Mi Launcher.viejo" / "assets" / "logo.svg"), "<svg/>");
    EXPECT_FALSE(fs::exists(tmp / "Mi Launcher"));
    // Checks nothing when the first attempt succeeded, as the list is then empty.
    for (const auto &fallo : anotado.fallos)
        EXPECT_TRUE(plataforma::es_acceso_denegado(fallo)) << fallo.value();
    // The number of attempts depends on the system, so it is put in the test report instead of
    // being asserted.
    RecordProperty("intentos", anotado.intentos);
    std::cout << "Renombrar la carpeta con un archivo abierto: " << anotado.intentos
              << " intento(s)\n";
}

// --- The relay role end to end -------------------------------------------------------------

class RolRelevo : public ::testing::Test
{
protected:
    // Declared first because the paths and variables below are built from it. Being destroyed
    // last, it outlives the environment variables that point into it.
    CarpetaTemporal tmp;
    fs::path actual = tmp / "Mi Launcher ñ";
    fs::path nuevo = tmp / "Mi Launcher ñ.nuevo";
    // Where the relay moves the files it replaces, beside the launcher folder.
    fs::path viejo = tmp / "Mi Launcher ñ.viejo";
    fs::path salida = tmp / "sonda.jsonl";
    fs::path registro = tmp / "datos" / "VARUVavoduv" / "launcher.log";
    // Children inherit this process's environment: the relay and the launcher it starts keep
    // their log here.
    VariableDeEntorno datos{"LOCALAPPDATA", plataforma::texto_de_ruta(tmp / "datos")};
    // Both sondas, the one in .nuevo and the one restarted in the launcher folder, inherit this
    // and write to the same file. Starts therefore have to be told apart by the path of the
    // executable.
    VariableDeEntorno sonda{"SONDA_SALIDA", plataforma::texto_de_ruta(salida)};

    void SetUp() override
    {
        pruebas::copiar_programa(pruebas::programa_sonda(), actual / "zevuderudado.exe");
        // Has no counterpart in .nuevo, which shows what the relay does with files that the new
        // launcher does not bring.
        escribir_archivo(actual / "viejo.txt", "v");
        pruebas::copiar_programa(pruebas::programa_sonda(), nuevo / "zevuderudado.exe");
        pruebas::copiar_programa(pruebas::programa_launcher(), nuevo / "lanzador-real.exe");
        escribir_archivo(nuevo / "nuevo.txt", "n");
        // In a subfolder, so that a copy of the top level alone would be noticed.
        escribir_archivo(nuevo / "sub" / "dato.bin", "d");
    }

    std::unique_ptr<plataforma::Proceso> iniciar_relevo(const std::vector<std::string> &argumentos)
    {
        // The sonda started here waits for the real launcher and ends with its code, so waiting
        // for this process gives the relay's own result.
        return plataforma::iniciar_proceso(nuevo / "zevuderudado.exe", argumentos, nuevo);
    }

    // The start of the launcher in the launcher folder, once the relay has made one.
    nlohmann::json launcher_reiniciado()
    {
        const fs::path ejecutable = actual / "zevuderudado.exe";
        // The relay may end before the launcher it started has written its record, hence the wait.
        // EXPECT is used because the ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(pruebas::esperar_hasta(
            [&] { return !pruebas::inicios_de(salida, ejecutable).empty(); }, 20s));
        const auto inicios = pruebas::inicios_de(salida, ejecutable);
        // One start exactly: the relay must not start the launcher twice.
        EXPECT_THAT(inicios, SizeIs(1));
        return inicios.empty() ? nlohmann::json() : inicios[0];
    }

    std::vector<std::string> lineas_del_registro()
    {
        return pruebas::lineas_crlf(leer_archivo(registro));
    }
};

class RelevoCompleto : public RolRelevo, public ::testing::WithParamInterface<bool>
{
};

TEST_P(RelevoCompleto, EsperaAlViejoIntercambiaRegistraEIniciaElLauncher)
{
    const bool iniciar = GetParam();
    // Stands for the old launcher: a process that runs for 1.5 s and whose id the relay is told to
    // wait for.
    auto viejo_launcher =
        plataforma::iniciar_proceso(pruebas::programa_sonda(), {"--dormir", "1500"}, tmp.ruta());
    std::vector<std::string> argumentos{"--relevar", std::to_string(viejo_launcher->pid()),
                                        plataforma::texto_de_ruta(actual)};
    if (iniciar)
        argumentos.emplace_back("--iniciar");
    auto relevo = iniciar_relevo(argumentos);

    // Nothing is moved while the old launcher still runs: the folder is looked at first, so a
    // process still running afterwards was running when the folder was seen moved.
    for (;;) {
        const bool movida = fs::exists(viejo);
        // An empty result means that the process is still running. Once it has ended, the swap may
        // begin at any moment and there is nothing more to observe.
        if (viejo_launcher->sondear())
            break;
        ASSERT_FALSE(movida) << "the swap began before the old launcher ended";
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(pruebas::esperar_hijo(*relevo, 90s), 0);

    EXPECT_EQ(leer_archivo(actual / "nuevo.txt"), "n");
    EXPECT_EQ(leer_archivo(actual / "sub" / "dato.bin"), "d");
    EXPECT_EQ(leer_archivo(actual / "viejo.txt"), "v") << "no file of the new launcher: it stays";
    EXPECT_EQ(leer_archivo(viejo / "zevuderudado.exe"), leer_archivo(pruebas::programa_sonda()));
    EXPECT_FALSE(fs::exists(viejo / "viejo.txt"));
    EXPECT_TRUE(fs::exists(nuevo / "nuevo.txt"))
        << "the replaced launcher removes .nuevo, not the relay";

    // The log holds this record and nothing else, so a relay that worked but also reported a
    // failure would not pass.
    EXPECT_THAT(lineas_del_registro(), ElementsAre(EsRegistro("INFO Launcher reemplazado desde " +
                                                              plataforma::texto_de_ruta(nuevo))));

    const auto reinicio = launcher_reiniciado();
    // Only --iniciar is handed on. The relay's own arguments must not reach the restarted
    // launcher, or it would start to relay as well.
    EXPECT_EQ(reinicio["args"].get<std::vector<std::string>>(),
              iniciar ? std::vector<std::string>{"--iniciar"} : std::vector<std::string>{});
    // Windows keeps the working folder of a running process from being removed. A launcher started
    // in .nuevo would block the removal of that folder.
    EXPECT_EQ(plataforma::ruta_de_texto(reinicio["cwd"].get<std::string>()), actual);
}

INSTANTIATE_TEST_SUITE_P(ConYSinIniciar, RelevoCompleto, ::testing::Bool(), [](const auto &info) {
    return info.param ? "con_iniciar" : "sin_iniciar";
});

TEST_F(RolRelevo, UnaCopiaQueWindowsNiegaVuelveAtrasRegistraElFalloEIniciaElAnterior)
{
    // A file of the new launcher that another program holds open without sharing it: the copy
    // cannot read it.
    escribir_archivo(nuevo / "bloqueado.dll", "dll");
    // A share mode of 0 refuses every other open of the file, for reading too, while this handle
    // lives.
    HANDLE exclusivo = ::CreateFileW((nuevo / "bloqueado.dll").c_str(), GENERIC_READ, 0, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(exclusivo, INVALID_HANDLE_VALUE);
    // An id that no running process is expected to have, so the relay finds the old launcher
    // already gone and goes straight to the swap.
    auto relevo =
        iniciar_relevo({"--relevar", "999999999", plataforma::texto_de_ruta(actual), "--iniciar"});
    // The code is kept and the handle closed before it is asserted: a failed ASSERT leaves the
    // test at once, and the file would still be held when the folder is removed.
    const auto codigo = pruebas::esperar_hijo(*relevo, 90s);
    ::CloseHandle(exclusivo);
    ASSERT_EQ(codigo, 1) << "the new launcher is not in place";

    EXPECT_EQ(leer_archivo(actual / "viejo.txt"), "v");
    // Whatever had been copied before the refusal is taken out again, and .viejo does not stay
    // behind either.
    EXPECT_FALSE(fs::exists(actual / "nuevo.txt"));
    EXPECT_FALSE(fs::exists(viejo));

    const auto lineas = lineas_del_registro();
    // ASSERT, since the lines are read by index below.
    ASSERT_GE(lineas.size(), 2u) << "an ERROR record followed by the trace";
    EXPECT_THAT(lineas[0], EsRegistro("ERROR Falló el relevo del launcher"));
    EXPECT_THAT(lineas[1], HasSubstr("filesystem_error"));
    EXPECT_THAT(lineas[1], HasSubstr("bloqueado.dll"));

    // Even after a failed swap the user gets a launcher, the earlier one, with the same request to
    // start.
    EXPECT_EQ(launcher_reiniciado()["args"].get<std::vector<std::string>>(),
              std::vector<std::string>{"--iniciar"});
}

TEST_F(RolRelevo, LosArchivosDelUsuarioJuntoAlLauncherSobrevivenAlRelevoYSuLimpieza)
{
    // The launcher folder is the user's Desktop.
    escribir_archivo(actual / "informe.docx", "informe");
    escribir_archivo(actual / "proyecto" / "datos.csv", "1;2;3");
    // `sub` exists in the new launcher too. If folders were swapped whole and not file by file,
    // this file would leave with the old one.
    escribir_archivo(actual / "sub" / "mio.txt", "mío");
    auto relevo = iniciar_relevo({"--relevar", "999999999", plataforma::texto_de_ruta(actual)});
    ASSERT_EQ(pruebas::esperar_hijo(*relevo, 90s), 0);
    EXPECT_THAT(lineas_del_registro(), ElementsAre(EsRegistro("INFO Launcher reemplazado desde " +
                                                              plataforma::texto_de_ruta(nuevo))));
    // Only waits until the restarted launcher has recorded its start, so that the cleanup below
    // comes after it as in real use.
    launcher_reiniciado();
    EXPECT_EQ(pruebas::contenido_de(viejo),
              (std::map<std::string, std::string>{
                  {"zevuderudado.exe", leer_archivo(pruebas::programa_sonda())}}))
        << "only what the new launcher replaced was moved aside";

    // Called from the test because the restarted launcher is a sonda, which does not do the
    // replaced launcher's cleanup.
    limpiar_restos(actual);
    EXPECT_FALSE(fs::exists(viejo));
    EXPECT_FALSE(fs::exists(nuevo));
    EXPECT_EQ(leer_archivo(actual / "informe.docx"), "informe");
    EXPECT_EQ(leer_archivo(actual / "proyecto" / "datos.csv"), "1;2;3");
    EXPECT_EQ(leer_archivo(actual / "sub" / "mio.txt"), "mío");
    EXPECT_EQ(leer_archivo(actual / "sub" / "dato.bin"), "d");
}

class RelevoFueraDeSitio : public RolRelevo, public ::testing::WithParamInterface<bool>
{
};

TEST_P(RelevoFueraDeSitio, NoMueveNada)
{
    // An installed launcher, not in any .nuevo, told to relay onto a folder of the user's, or
    // onto the launcher folder whose real .nuevo is another folder.
    const bool hacia_el_launcher = GetParam();
    // The real launcher itself, in a folder whose name lacks the .nuevo ending, with no sonda in
    // between.
    const fs::path instalado = tmp / "instalado" / "zevuderudado.exe";
    pruebas::copiar_programa(pruebas::programa_launcher(), instalado);
    const fs::path ajena = hacia_el_launcher ? actual : tmp / "Documentos";
    escribir_archivo(ajena / "informe.docx", "informe");
    // Taken after informe.docx is written, so the comparison covers it when Documentos is the
    // target.
    const auto antes = pruebas::contenido_de(tmp / "Documentos");
    const std::string launcher_antes = leer_archivo(actual / "zevuderudado.exe");
    auto relevo = plataforma::iniciar_proceso(
        instalado, {"--relevar", "999999", plataforma::texto_de_ruta(ajena)},
        instalado.parent_path());
    ASSERT_EQ(pruebas::esperar_hijo(*relevo, 90s), 1) << "the new launcher is not in place";
    EXPECT_EQ(pruebas::contenido_de(tmp / "Documentos"), antes);
    EXPECT_EQ(leer_archivo(ajena / "informe.docx"), "informe");
    EXPECT_EQ(leer_archivo(actual / "zevuderudado.exe"), launcher_antes);
    EXPECT_FALSE(fs::exists(viejo));
    EXPECT_FALSE(fs::exists(tmp / "Documentos.viejo"));
    const auto lineas = lineas_del_registro();
    ASSERT_GE(lineas.size(), 2u) << "one ERROR record and its trace";
    EXPECT_THAT(lineas[0], EsRegistro("ERROR Falló el relevo del launcher"));
    // The whole message is compared: it names the folder the relay would have accepted, the target
    // with .nuevo added, and the one it ran from.
    EXPECT_EQ(lineas[1], "telv::ErrorRelevo: El relevo solo se hace desde " +
                             plataforma::texto_de_ruta(ajena) + ".nuevo, no desde " +
                             plataforma::texto_de_ruta(instalado.parent_path()));
    // Documentos holds no launcher that could be started. The arguments are empty because the
    // relay was given no --iniciar.
    if (hacia_el_launcher) {
        EXPECT_TRUE(launcher_reiniciado()["args"].empty()) << "its own launcher is started";
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, RelevoFueraDeSitio, ::testing::Bool(), [](const auto &info) {
    return info.param ? "hacia_el_launcher_desde_otra_carpeta" : "hacia_una_carpeta_de_documentos";
});

TEST_F(RolRelevo, EsperaAQueNadieUseLaCarpetaDeDatos)
{
    // No launcher has run yet, so the data folder does not exist and the lock file could not be
    // made in it.
    fs::create_directories(registro.parent_path());
    auto cerrojo = plataforma::tomar_cerrojo(registro.parent_path() / "launcher.cerrojo", 0ms);
    ASSERT_TRUE(cerrojo);
    auto relevo = iniciar_relevo({"--relevar", "999999999", plataforma::texto_de_ruta(actual)});
    std::this_thread::sleep_for(2s);
    EXPECT_FALSE(fs::exists(viejo)) << "swapped while the data folder was in use";
    // The relay has to be waiting. Ending early would leave the folder just as untouched, so the
    // check above is not enough alone.
    EXPECT_FALSE(relevo->sondear().has_value());
    // Releases the lock, which lets the waiting relay go on with the swap.
    cerrojo.reset();
    ASSERT_EQ(pruebas::esperar_hijo(*relevo, 90s), 0);
    EXPECT_EQ(leer_archivo(actual / "nuevo.txt"), "n");
    launcher_reiniciado();
}

class ArrancarRelevo : public ::testing::TestWithParam<bool>
{
};

TEST_P(ArrancarRelevo, IniciaElLauncherNuevoConLaLineaDelRelevo)
{
    const bool iniciar = GetParam();
    CarpetaTemporal tmp;
    const fs::path nuevo = tmp / "Mi Launcher ñ.nuevo";
    const fs::path salida = tmp / "sonda.jsonl";
    pruebas::copiar_programa(pruebas::programa_sonda(), nuevo / "zevuderudado.exe");
    VariableDeEntorno entorno("SONDA_SALIDA", plataforma::texto_de_ruta(salida));

    // Called in this process, which plays the old launcher: it is this process's id that the new
    // one must be told to wait for.
    arrancar_relevo(nuevo, tmp / "Mi Launcher ñ", iniciar);
    ASSERT_TRUE(pruebas::esperar_hasta(
        [&] { return pruebas::inicios_de(salida, nuevo / "zevuderudado.exe").size() == 1; }, 20s));
    const auto inicio = pruebas::inicios_de(salida, nuevo / "zevuderudado.exe")[0];
    // The order is part of the contract with the relay role: the option, the id to wait for, the
    // launcher folder and, last, the optional --iniciar.
    std::vector<std::string> esperados{"--relevar", std::to_string(plataforma::id_proceso_actual()),
                                       plataforma::texto_de_ruta(tmp / "Mi Launcher ñ")};
    if (iniciar)
        esperados.emplace_back("--iniciar");
    EXPECT_EQ(inicio["args"].get<std::vector<std::string>>(), esperados);
    EXPECT_EQ(plataforma::ruta_de_texto(inicio["cwd"].get<std::string>()), nuevo);
    // No lanzador-real.exe beside it: the sonda ends on its own; wait so the folder can go.
    const auto pid = inicio["pid"].get<std::int64_t>();
    EXPECT_TRUE(plataforma::esperar_fin_de_proceso(pid, 20s));
}

INSTANTIATE_TEST_SUITE_P(ConYSinIniciar, ArrancarRelevo, ::testing::Bool(), [](const auto &info) {
    return info.param ? "con_iniciar" : "sin_iniciar";
});

// No window is made for it, in any build. (GoogleTest's regular expressions on Windows have no
// character classes: the standard library's are used.)
TEST(Launcher, DiceSuVersion)
{
    // `ejecutar` turns CR LF into LF, so the pattern can end in a plain line feed. regex_match
    // covers the whole output: "zevuderudado.exe 1.2.0" and its line end pass, and any further
    // text fails.
    const auto r = pruebas::ejecutar(pruebas::programa_launcher(), {"--version"});
    EXPECT_EQ(r.codigo, 0) << r.errores;
    EXPECT_TRUE(std::regex_match(r.salida, std::regex("zevuderudado\\.exe \\d+\\.\\d+\\.\\d+\n")))
        << r.salida;
}

} // namespace
} // namespace telv
