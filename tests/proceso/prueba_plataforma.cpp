/*
 * Tests the platform layer with real processes, files and locks on a POSIX system. The process
 * tests start a helper program, the sonda, which appends JSON records to the file named by
 * SONDA_SALIDA; the tests wait for it and then read those records to learn what the child saw. The
 * lock tests build on the same fixture, using a sonda as the rival process. The remaining tests
 * cover renaming, error codes, environment, paths, new files and links without any child. Time
 * limits are chosen well apart, so that an early return and an expired wait can be told from each
 * other.
 */
#include "core/plataforma.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

namespace telv::plataforma {
namespace {

using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::VariableDeEntorno;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Starts the sonda with SONDA_SALIDA pointing into `tmp`.
class ProcesoIniciado : public ::testing::Test
{
protected:
    // The order of these three members matters: salida is built from tmp and entorno from salida,
    // and they are destroyed in reverse.
    CarpetaTemporal tmp;
    fs::path salida = tmp / "sonda.jsonl";
    VariableDeEntorno entorno{"SONDA_SALIDA", salida.string()};

    // Reads the records afresh at each call, so it can serve as the condition of a polling wait.
    std::vector<nlohmann::json> inicios()
    {
        return pruebas::inicios_de(salida, pruebas::programa_sonda());
    }
};

TEST_F(ProcesoIniciado, CadaArgumentoLlegaEnteroConSuCarpetaDeTrabajo)
{
    // These are texts that joining and splitting a command line tends to spoil: spaces, quotes, an
    // empty argument, a final backslash, letters outside ASCII, a double space and a tab.
    const std::vector<std::string> argumentos{
        "Mi Launcher", "con \"comillas\"", "", "barra\\", "ñandú", "--iniciar", "a  b\tc"};
    fs::create_directories(tmp / "carpeta con espacios");
    auto proceso =
        iniciar_proceso(pruebas::programa_sonda(), argumentos, tmp / "carpeta con espacios");
    // Waiting for the end first makes sure that the record is complete before it is read.
    ASSERT_EQ(pruebas::esperar_hijo(*proceso, 10s), 0);

    const auto registros = inicios();
    ASSERT_EQ(registros.size(), 1u);
    EXPECT_EQ(registros[0]["args"].get<std::vector<std::string>>(), argumentos);
    EXPECT_EQ(fs::path(registros[0]["cwd"].get<std::string>()), tmp / "carpeta con espacios");
    // The handle must report the id of the program itself, not that of some process in between.
    EXPECT_EQ(registros[0]["pid"].get<std::int64_t>(), proceso->pid());
}

TEST_F(ProcesoIniciado, NoHeredaNingunDescriptor)
{
    // A descriptor without close-on-exec, as a library may leave one, and a pipe.
    const int suelto = ::open(salida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int tubo[2];
    ASSERT_EQ(::pipe(tubo), 0);
    auto proceso = iniciar_proceso(pruebas::programa_sonda(), {}, tmp.ruta());
    ASSERT_EQ(pruebas::esperar_hijo(*proceso, 10s), 0);
    ::close(suelto);
    ::close(tubo[0]);
    ::close(tubo[1]);

    const auto registros = inicios();
    ASSERT_EQ(registros.size(), 1u);
    // Only the three standard streams, and those on /dev/null.
    EXPECT_THAT(registros[0]["fds"].get<std::vector<int>>(),
                ::testing::UnorderedElementsAre(0, 1, 2));
}

TEST_F(ProcesoIniciado, SeSondeaSinEsperarYDaElCodigoDeSalida)
{
    // The 400 ms of sleep leave time for the first sondear to find it running and answer nullopt;
    // the exit code 3 cannot be mistaken for plain success.
    auto proceso =
        iniciar_proceso(pruebas::programa_sonda(), {"--dormir", "400", "--salir", "3"}, tmp.ruta());
    EXPECT_EQ(proceso->sondear(), std::nullopt);
    EXPECT_EQ(pruebas::esperar_hijo(*proceso, 10s), 3);
    EXPECT_EQ(proceso->sondear(), 3) << "the status stays readable";
}

TEST_F(ProcesoIniciado, SobreviveAQuienLoInicio)
{
    // The first sonda starts a second one that sleeps, and leaves at once.
    auto primero = iniciar_proceso(pruebas::programa_sonda(), {"--lanzar", "600"}, tmp.ruta());
    ASSERT_EQ(pruebas::esperar_hijo(*primero, 10s), 0);
    // The second sonda may record its start after the first has ended, so this polls instead of
    // reading once. It also guards the index 1 used below.
    ASSERT_TRUE(pruebas::esperar_hasta([&] { return inicios().size() == 2; }, 10s));
    const auto segundo = inicios()[1]["pid"].get<std::int64_t>();
    EXPECT_THAT(inicios()[1]["args"].get<std::vector<std::string>>(),
                ElementsAre("--dormir", "600"));
    // It ends on its own, after its parent, and says so.
    EXPECT_TRUE(pruebas::esperar_hasta(
        [&] {
            // The pid must match too, or an end recorded by another sonda would count.
            for (const auto &r : pruebas::registros_sonda(salida))
                if (r["evento"] == "fin" && r["pid"] == segundo)
                    return true;
            return false;
        },
        10s));
}

TEST_F(ProcesoIniciado, UnEjecutableQueNoExisteEsUnFalloDelSistema)
{
    // A try block instead of EXPECT_THROW, because the code and the text are checked as well. The
    // text must be the system's message alone; a std::system_error built with a text of its own
    // would put that in front.
    try {
        iniciar_proceso(tmp / "no-existe.exe", {}, tmp.ruta());
        FAIL() << "started a program that does not exist";
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(std::string(e.what()), e.code().message());
    }
    // A missing working folder must also reach the caller as an exception, although the program
    // itself exists. The empty record list then shows that neither attempt ran a sonda.
    EXPECT_THROW(iniciar_proceso(pruebas::programa_sonda(), {}, tmp / "no-existe"),
                 std::system_error);
    EXPECT_TRUE(inicios().empty());
}

TEST_F(ProcesoIniciado, EsperarUnProcesoQueYaTerminoVuelveEnSeguida)
{
    auto proceso = iniciar_proceso(pruebas::programa_sonda(), {}, tmp.ruta());
    ASSERT_EQ(pruebas::esperar_hijo(*proceso, 10s), 0);
    const auto antes = std::chrono::steady_clock::now();
    // The limit is 30 s and the check allows 5 s, so a wait that ran to its limit would fail.
    esperar_fin_de_proceso(proceso->pid(), 30s);
    EXPECT_LT(std::chrono::steady_clock::now() - antes, 5s);
}

TEST_F(ProcesoIniciado, EsperarUnProcesoVivoEsperaHastaQueTermina)
{
    auto proceso = iniciar_proceso(pruebas::programa_sonda(), {"--dormir", "700"}, tmp.ruta());
    // Waits until the sonda has recorded its start, so that the next call meets a process already
    // running its 700 ms sleep.
    ASSERT_TRUE(pruebas::esperar_hasta([&] { return inicios().size() == 1; }, 10s));
    EXPECT_TRUE(esperar_fin_de_proceso(proceso->pid(), 30s));
    // The wait returned because the process ended: its status is there already.
    EXPECT_EQ(proceso->sondear(), 0);
}

TEST_F(ProcesoIniciado, EsperarSeRindeAlCumplirseElLimite)
{
    auto proceso = iniciar_proceso(pruebas::programa_sonda(), {"--dormir", "5000"}, tmp.ruta());
    const auto antes = std::chrono::steady_clock::now();
    // The sonda sleeps for 5 s against a limit of 300 ms: the answer must be false, and not before
    // the limit has passed.
    EXPECT_FALSE(esperar_fin_de_proceso(proceso->pid(), 300ms));
    EXPECT_GE(std::chrono::steady_clock::now() - antes, 300ms);
    EXPECT_EQ(proceso->sondear(), std::nullopt) << "still running";
    pruebas::esperar_hijo(*proceso, 0ms);
}

TEST(Esperar, IdentificadoresQueNoSonDeUnProcesoVuelvenEnSeguida)
{
    // To POSIX calls such as kill, 0 and -1 mean a group or many processes, not one. The third
    // value is 1099511627776, whose low 32 bits are zero, so cutting it down to a 32-bit pid would
    // turn it into 0. The shift needs the 64-bit type, as an int has no bit 40.
    for (std::int64_t pid : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1} << 40})
        EXPECT_FALSE(esperar_fin_de_proceso(pid, 30s)) << pid;
}

TEST(Renombrar, NuncaReemplazaLoQueYaExiste)
{
    CarpetaTemporal tmp;
    fs::create_directories(tmp / "origen");
    // Empty on purpose: a plain POSIX rename replaces an empty folder without complaint.
    fs::create_directories(tmp / "destino");
    try {
        renombrar_sin_reemplazar(tmp / "origen", tmp / "destino");
        FAIL() << "replaced an existing folder";
    } catch (const fs::filesystem_error &e) {
        // A taken name has to be distinguishable from a refusal of access.
        EXPECT_FALSE(es_acceso_denegado(e.code()));
    }
    EXPECT_TRUE(fs::is_directory(tmp / "origen"));

    renombrar_sin_reemplazar(tmp / "origen", tmp / "otro");
    EXPECT_TRUE(fs::is_directory(tmp / "otro"));
    EXPECT_FALSE(fs::exists(tmp / "origen"));
}

TEST(Renombrar, ReemplazarArchivoEsAtomicoYSustituye)
{
    CarpetaTemporal tmp;
    // The counterpart of the test above: here the existing target must give way, and the source
    // name must be gone afterwards.
    pruebas::escribir_archivo(tmp / "estado.json.tmp", "nuevo");
    pruebas::escribir_archivo(tmp / "estado.json", "viejo");
    reemplazar_archivo(tmp / "estado.json.tmp", tmp / "estado.json");
    EXPECT_EQ(pruebas::leer_archivo(tmp / "estado.json"), "nuevo");
    EXPECT_FALSE(fs::exists(tmp / "estado.json.tmp"));
}

TEST(Errores, AccesoDenegadoSoloParaLasNegativasDeAcceso)
{
    EXPECT_TRUE(es_acceso_denegado(std::error_code(EACCES, std::system_category())));
    EXPECT_TRUE(es_acceso_denegado(std::error_code(EPERM, std::system_category())));
    // This code belongs to the generic category, those above to the system one; both kinds must be
    // recognised.
    EXPECT_TRUE(es_acceso_denegado(std::make_error_code(std::errc::permission_denied)));
    EXPECT_FALSE(es_acceso_denegado(std::error_code(ENOENT, std::system_category())));
    EXPECT_FALSE(es_acceso_denegado(std::error_code(EEXIST, std::system_category())));
    EXPECT_FALSE(es_acceso_denegado(std::error_code(ENOSPC, std::system_category())));
    EXPECT_EQ(describir_error(std::error_code(ENOSPC, std::system_category())),
              "No space left on device");
}

TEST(Entorno, VaciaNoEsLoMismoQueSinDefinir)
{
    VariableDeEntorno vacia("TELV_PRUEBA_ENTORNO", std::string());
    EXPECT_EQ(leer_entorno("TELV_PRUEBA_ENTORNO"), std::string());
    // std::nullopt leaves the variable undefined, while the empty string above defines it with no
    // content. This object is destroyed before vacia, so the two changes nest.
    VariableDeEntorno sin("TELV_PRUEBA_ENTORNO", std::nullopt);
    EXPECT_EQ(leer_entorno("TELV_PRUEBA_ENTORNO"), std::nullopt);
}

TEST(Rutas, TextoUtf8YVuelta)
{
    const std::string texto = "/datos/Año Ñandú/versiones";
    EXPECT_EQ(texto_de_ruta(ruta_de_texto(texto)), texto);
}

TEST(Ejecutable, EsElProgramaQueCorre)
{
    const fs::path propio = ejecutable_actual();
    EXPECT_TRUE(propio.is_absolute());
    // Ties the test to the name of the test program; renaming that target means changing this too.
    EXPECT_EQ(propio.filename(), "pruebas_proceso");
}

TEST_F(ProcesoIniciado, UnProgramaConRutaRelativaSeBuscaDesdeLaCarpetaDelQueLoInicia)
{
    // The child changes folder first; the program's path must still mean what it meant here.
    fs::create_directories(tmp / "otra");
    // Worked out from the current folder, so the same text read from tmp / "otra" would normally
    // lead elsewhere.
    const fs::path relativa = fs::relative(pruebas::programa_sonda(), fs::current_path());
    ASSERT_TRUE(relativa.is_relative());
    auto proceso = iniciar_proceso(relativa, {}, tmp / "otra");
    ASSERT_EQ(pruebas::esperar_hijo(*proceso, 10s), 0);
    ASSERT_EQ(inicios().size(), 1u);
    EXPECT_EQ(fs::path(inicios()[0]["cwd"].get<std::string>()), tmp / "otra");
}

TEST(ArchivoNuevo, NadaConSuNombreSePisaNiSeSigue)
{
    CarpetaTemporal tmp;
    pruebas::escribir_archivo(tmp / "valioso.txt", "no tocar");
    fs::create_symlink(tmp / "valioso.txt", tmp / "enlace");
    // The case that a prior check with fs::exists would miss: it follows the link, finds no target
    // and reports the name as free.
    fs::create_symlink(tmp / "no-existe", tmp / "roto");
    // An ordinary file, a link to a file and a dangling link: all three occupy the name and must
    // give the same file_exists error.
    for (const char *nombre : {"valioso.txt", "enlace", "roto"}) {
        try {
            ArchivoNuevo archivo(tmp / nombre);
            ADD_FAILURE() << "opened " << nombre;
        } catch (const fs::filesystem_error &e) {
            EXPECT_EQ(e.code(), std::errc::file_exists) << nombre;
        }
    }
    EXPECT_EQ(pruebas::leer_archivo(tmp / "valioso.txt"), "no tocar");
    EXPECT_FALSE(fs::exists(tmp / "no-existe"))
        << "a dangling link is not followed to create its target";

    ArchivoNuevo nuevo(tmp / "nuevo.bin");
    nuevo.escribir("datos");
    // Closed before reading back, so that the check sees the finished file.
    nuevo.cerrar();
    EXPECT_EQ(pruebas::leer_archivo(tmp / "nuevo.bin"), "datos");
}

TEST(EsEnlace, SoloLosEnlacesMismos)
{
    CarpetaTemporal tmp;
    pruebas::escribir_archivo(tmp / "archivo", "a");
    fs::create_directory(tmp / "carpeta");
    fs::create_symlink(tmp / "archivo", tmp / "a-archivo");
    fs::create_directory_symlink(tmp / "carpeta", tmp / "a-carpeta");
    fs::create_symlink(tmp / "nada", tmp / "roto");
    EXPECT_FALSE(es_enlace(tmp / "archivo"));
    EXPECT_FALSE(es_enlace(tmp / "carpeta"));
    // A missing path is a plain no, not an error. The dangling link below is a yes, so the answer
    // depends on the entry itself and not on its target.
    EXPECT_FALSE(es_enlace(tmp / "nada"));
    EXPECT_TRUE(es_enlace(tmp / "a-archivo"));
    EXPECT_TRUE(es_enlace(tmp / "a-carpeta"));
    EXPECT_TRUE(es_enlace(tmp / "roto"));
}

// Base members are built first, so tmp is ready when archivo takes its path from it.
class CerrojoDeArchivo : public ProcesoIniciado
{
protected:
    fs::path archivo = tmp / "launcher.cerrojo";

    // Whether a sonda could take the lock.
    bool lo_toma_otro_proceso()
    {
        // Records pile up in one file for the whole test. Starting from the old count keeps the
        // answer of an earlier sonda from being taken for this one's.
        const std::size_t antes = pruebas::registros_sonda(salida).size();
        auto sonda =
            iniciar_proceso(pruebas::programa_sonda(), {"--cerrojo", archivo.string()}, tmp.ruta());
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function returning bool.
        EXPECT_EQ(pruebas::esperar_hijo(*sonda, 10s), 0);
        const auto registros = pruebas::registros_sonda(salida);
        for (std::size_t i = antes; i < registros.size(); ++i)
            if (registros[i]["evento"] == "cerrojo")
                return registros[i]["tomado"].get<bool>();
        // Sets a sonda that said nothing apart from one that was refused the lock, since both
        // return false.
        ADD_FAILURE() << "the sonda recorded no lock";
        return false;
    }
};

TEST_F(CerrojoDeArchivo, UnoALaVezEntreProcesosYDentroDeUno)
{
    // With 0 ms the lock is either free now or not obtained. The holder tests as false when it was
    // not, and reset() lets the lock go.
    auto mio = tomar_cerrojo(archivo, 0ms);
    ASSERT_TRUE(mio);
    EXPECT_FALSE(lo_toma_otro_proceso());
    EXPECT_FALSE(tomar_cerrojo(archivo, 0ms)) << "a second holder in this process";
    mio.reset();
    EXPECT_TRUE(lo_toma_otro_proceso());
    EXPECT_TRUE(tomar_cerrojo(archivo, 0ms));
}

TEST_F(CerrojoDeArchivo, EsperaAQueSeSuelte)
{
    auto mio = tomar_cerrojo(archivo, 0ms);
    ASSERT_TRUE(mio);
    // The thread frees the lock after 300 ms, well inside the 10 s wait. It works on mio by
    // reference, so this thread leaves mio alone until the join.
    std::thread soltar([&] {
        std::this_thread::sleep_for(300ms);
        mio.reset();
    });
    // Not an ASSERT: returning here would destroy a joinable thread and end the program. The lock
    // obtained is a temporary released at the end of the check, which is why the next attempt can
    // succeed with 0 ms.
    EXPECT_TRUE(tomar_cerrojo(archivo, 10s));
    soltar.join();
    auto otro = tomar_cerrojo(archivo, 0ms);
    ASSERT_TRUE(otro);
    const auto antes = std::chrono::steady_clock::now();
    EXPECT_FALSE(tomar_cerrojo(archivo, 200ms));
    EXPECT_GE(std::chrono::steady_clock::now() - antes, 200ms);
}

TEST_F(CerrojoDeArchivo, SeSueltaAlTerminarElProcesoYNingunHijoLoHereda)
{
    // A sonda takes it and starts one that lives on: its end frees the lock all the same.
    auto sonda = iniciar_proceso(pruebas::programa_sonda(),
                                 {"--cerrojo", archivo.string(), "--lanzar", "3000"}, tmp.ruta());
    // The first sonda has ended, while the one it started sleeps for 3 s. If the sleeper had
    // inherited the lock, the 0 ms attempt below would fail.
    ASSERT_EQ(pruebas::esperar_hijo(*sonda, 10s), 0);
    EXPECT_TRUE(tomar_cerrojo(archivo, 0ms));

    // Nor does a child of this process keep the lock that this process holds.
    auto mio = tomar_cerrojo(archivo, 0ms);
    ASSERT_TRUE(mio);
    // Started while mio is held and still asleep after the reset, so an inherited descriptor would
    // keep the other process out.
    auto hijo = iniciar_proceso(pruebas::programa_sonda(), {"--dormir", "3000"}, tmp.ruta());
    mio.reset();
    EXPECT_TRUE(lo_toma_otro_proceso());
    pruebas::esperar_hijo(*hijo, 0ms);
    // The sleeper started by the sonda is not a child of this process and has no handle here, so
    // its pid comes from its own record. Waiting for it lets it finish before the fixture's folder
    // goes.
    for (const auto &r : pruebas::registros_sonda(salida))
        if (r["evento"] == "inicio" && r["args"] == nlohmann::json({"--dormir", "3000"}))
            esperar_fin_de_proceso(r["pid"].get<std::int64_t>(), 10s);
}

} // namespace
} // namespace telv::plataforma
