// The local version store on real files: the state file's format, its reconciliation with the
// disk, the version to start, failed starts, the removal of old versions and the start of the
// scanner.

#include "launcher/actualizador.h"
#include "launcher/estado_p.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::escribir_archivo;
using pruebas::leer_archivo;
using ::testing::ElementsAre;

class Almacen : public ::testing::Test
{
protected:
    CarpetaTemporal datos;
    Actualizador act{datos.ruta(), "sin-uso"};
    fs::path estado = datos / "versiones" / "estado.json";

    void instalar(const std::string &version)
    {
        escribir_archivo(datos / "versiones" / version / "varuvavoduv.exe", "escáner " + version);
    }
    void escribir_estado(const std::string &texto) { escribir_archivo(estado, texto); }
    EstadoLocal con(std::optional<std::string> actual, std::optional<std::string> anterior,
                    std::vector<std::string> fallidas = {})
    {
        EstadoLocal e;
        e.actual = std::move(actual);
        e.anterior = std::move(anterior);
        e.fallidas = std::move(fallidas);
        return e;
    }
};

// The text with each line ended as the platform ends them: CR LF on Windows.
std::string con_fin_de_linea(const std::string &texto)
{
    std::string resultado;
    for (char c : texto)
        if (c == '\n')
            resultado += plataforma::fin_de_linea();
        else
            resultado += c;
    return resultado;
}

TEST_F(Almacen, ElEstadoPorDefectoSeEscribeEnSeisLineas)
{
    act.guardar_estado(EstadoLocal{});
    EXPECT_EQ(leer_archivo(estado), con_fin_de_linea("{\n"
                                                     "  \"actual\": null,\n"
                                                     "  \"anterior\": null,\n"
                                                     "  \"fallidas\": [],\n"
                                                     "  \"secuencias\": {}\n"
                                                     "}"));
    EXPECT_FALSE(fs::exists(datos / "versiones" / "estado.json.tmp"));
}

TEST_F(Almacen, ElFormatoByteAByte)
{
    EstadoLocal e = con("1.2.3", "1.1.0", {"1.0.0", "2.0.0"});
    e.secuencias = {{"pruebas", 3}, {"estable", 12}};
    act.guardar_estado(e);
    EXPECT_EQ(leer_archivo(estado), con_fin_de_linea("{\n"
                                                     "  \"actual\": \"1.2.3\",\n"
                                                     "  \"anterior\": \"1.1.0\",\n"
                                                     "  \"fallidas\": [\n"
                                                     "    \"1.0.0\",\n"
                                                     "    \"2.0.0\"\n"
                                                     "  ],\n"
                                                     "  \"secuencias\": {\n"
                                                     "    \"pruebas\": 3,\n"
                                                     "    \"estable\": 12\n"
                                                     "  }\n"
                                                     "}"));
}

TEST_F(Almacen, UnTextoNoAsciiEditadoAManoVuelveEnAsciiYSeLeeIgual)
{
    instalar("1.2.3");
    escribir_estado("{\"actual\": \"1.2.3\", \"anterior\": null, \"fallidas\": [\"versión ñ\", "
                    "\"\xF0\x9F\x94\xAC\"],"
                    " \"secuencias\": {\"estable\": 4}}");
    const EstadoLocal leido = act.leer_estado();
    act.guardar_estado(leido);
    const std::string texto = leer_archivo(estado);
    EXPECT_TRUE(std::all_of(texto.begin(), texto.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    EXPECT_THAT(texto, ::testing::HasSubstr("\"versi\\u00f3n \\u00f1\""));
    EXPECT_THAT(texto, ::testing::HasSubstr("\"\\ud83d\\udd2c\""));
    EXPECT_EQ(act.leer_estado(), leido);
    EXPECT_THAT(leido.fallidas, ElementsAre("versión ñ", "\xF0\x9F\x94\xAC"));
}

struct CasoIlegible
{
    const char *nombre;
    std::string texto;
};

void PrintTo(const CasoIlegible &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class EstadoIlegible : public Almacen, public ::testing::WithParamInterface<CasoIlegible>
{
};

TEST_P(EstadoIlegible, DaElEstadoPorDefectoEnSilencioYNoEscribe)
{
    instalar("1.0.0");
    escribir_estado(GetParam().texto);
    const auto fecha = fs::last_write_time(estado);
    EXPECT_EQ(act.leer_estado(), EstadoLocal{});
    EXPECT_EQ(leer_archivo(estado), GetParam().texto);
    EXPECT_EQ(fs::last_write_time(estado), fecha);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, EstadoIlegible,
    ::testing::Values(
        CasoIlegible{"vacio", ""}, CasoIlegible{"truncado", "{\"actual\": \"1.0.0\", \"anter"},
        CasoIlegible{"no_json", "actual=1.0.0"}, CasoIlegible{"lista", "[\"1.0.0\"]"},
        CasoIlegible{"no_utf8", "{\"actual\": \"1.0.0\xff\"}"},
        CasoIlegible{"marca_de_orden", "\xEF\xBB\xBF{\"actual\": \"1.0.0\"}"},
        CasoIlegible{"actual_numero", "{\"actual\": 1}"},
        CasoIlegible{"anterior_lista", "{\"actual\": \"1.0.0\", \"anterior\": []}"},
        CasoIlegible{"fallidas_texto", "{\"actual\": \"1.0.0\", \"fallidas\": \"1.0.0\"}"},
        CasoIlegible{"fallidas_con_numero", "{\"actual\": \"1.0.0\", \"fallidas\": [1]}"},
        CasoIlegible{"secuencias_lista", "{\"actual\": \"1.0.0\", \"secuencias\": [1]}"},
        CasoIlegible{"secuencia_real",
                     "{\"actual\": \"1.0.0\", \"secuencias\": {\"estable\": 1.5}}"},
        CasoIlegible{"secuencia_texto",
                     "{\"actual\": \"1.0.0\", \"secuencias\": {\"estable\": \"1\"}}"},
        CasoIlegible{"nulo_y_basura", std::string("{\"actual\": \"1.0.0\"}\0x", 20)}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Almacen, MiembrosQueFaltanTomanSuValorPorDefecto)
{
    instalar("1.0.0");
    escribir_estado("{\"actual\": \"1.0.0\"}");
    EXPECT_EQ(act.leer_estado(), con("1.0.0", std::nullopt));
}

struct CasoReconciliar
{
    const char *nombre;
    std::vector<std::string> instaladas;
    std::optional<std::string> actual, anterior;
    std::optional<std::string> actual_leido, anterior_leido;
};

void PrintTo(const CasoReconciliar &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Reconciliar : public Almacen, public ::testing::WithParamInterface<CasoReconciliar>
{
};

TEST_P(Reconciliar, ConLoQueHayEnElDiscoSinEscribir)
{
    const auto &caso = GetParam();
    for (const auto &v : caso.instaladas)
        instalar(v);
    EstadoLocal e = con(caso.actual, caso.anterior, {"0.0.1"});
    e.secuencias = {{"estable", 5}};
    act.guardar_estado(e);
    const std::string antes = leer_archivo(estado);

    const EstadoLocal leido = act.leer_estado();
    EXPECT_EQ(leido.actual, caso.actual_leido);
    EXPECT_EQ(leido.anterior, caso.anterior_leido);
    EXPECT_THAT(leido.fallidas, ElementsAre("0.0.1")) << "not reconciled";
    EXPECT_EQ(leido.secuencias, e.secuencias) << "not reconciled";
    EXPECT_EQ(leer_archivo(estado), antes) << "reading never writes";
}

const std::nullopt_t NADA = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Casos, Reconciliar,
    ::testing::Values(
        CasoReconciliar{"ambas_instaladas", {"1.0.0", "2.0.0"}, "2.0.0", "1.0.0", "2.0.0", "1.0.0"},
        CasoReconciliar{"actual_desaparecida", {"1.0.0"}, "2.0.0", "1.0.0", "1.0.0", NADA},
        CasoReconciliar{"ambas_desaparecidas", {}, "2.0.0", "1.0.0", NADA, NADA},
        CasoReconciliar{"anterior_desaparecida", {"2.0.0"}, "2.0.0", "1.0.0", "2.0.0", NADA},
        CasoReconciliar{"solo_actual_desaparecida", {}, "2.0.0", NADA, NADA, NADA},
        CasoReconciliar{"texto_vacio_no_cuenta", {"1.0.0"}, std::string(), "1.0.0", NADA, "1.0.0"},
        CasoReconciliar{"una_ruta_no_es_una_version", {"1.0.0"}, "../1.0.0", NADA, NADA, NADA}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Almacen, InstaladaEsElEjecutableComoArchivo)
{
    fs::create_directories(datos / "versiones" / "1.0.0");
    fs::create_directories(datos / "versiones" / "2.0.0" / "varuvavoduv.exe");
    instalar("3.0.0");
    EXPECT_FALSE(act.esta_instalada("1.0.0"));
    EXPECT_FALSE(act.esta_instalada("2.0.0"));
    EXPECT_TRUE(act.esta_instalada("3.0.0"));
    EXPECT_FALSE(act.esta_instalada("4.0.0"));
}

struct CasoIniciar
{
    const char *nombre;
    std::optional<std::string> actual, anterior;
    std::vector<std::string> fallidas;
    std::optional<std::string> esperada;
};

void PrintTo(const CasoIniciar &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class VersionParaIniciar : public Almacen, public ::testing::WithParamInterface<CasoIniciar>
{
};

TEST_P(VersionParaIniciar, LaActualSalvoQueFallara)
{
    instalar("1.0.0");
    instalar("2.0.0");
    act.guardar_estado(con(GetParam().actual, GetParam().anterior, GetParam().fallidas));
    EXPECT_EQ(act.version_para_iniciar(), GetParam().esperada);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, VersionParaIniciar,
    ::testing::Values(
        CasoIniciar{"actual", "2.0.0", "1.0.0", {}, "2.0.0"},
        CasoIniciar{"actual_fallida_con_anterior", "2.0.0", "1.0.0", {"2.0.0"}, "1.0.0"},
        CasoIniciar{"actual_fallida_sin_anterior", "2.0.0", NADA, {"2.0.0"}, "2.0.0"},
        CasoIniciar{"solo_anterior", NADA, "1.0.0", {}, "1.0.0"},
        CasoIniciar{"ninguna", NADA, NADA, {}, NADA},
        CasoIniciar{"anterior_fallida_no_importa", "2.0.0", "1.0.0", {"1.0.0"}, "2.0.0"},
        CasoIniciar{"actual_fallida_escrita_de_otra_forma", "2.0.0", "1.0.0", {"2.00.0"}, "1.0.0"}),
    [](const auto &info) { return std::string(info.param.nombre); });

struct CasoFallida
{
    const char *nombre;
    std::optional<std::string> actual, anterior;
    std::vector<std::string> fallidas;
    std::string marcada;
    std::optional<std::string> actual_despues, anterior_despues;
    std::optional<std::string> devuelta;
};

void PrintTo(const CasoFallida &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class MarcarFallida : public Almacen, public ::testing::WithParamInterface<CasoFallida>
{
};

TEST_P(MarcarFallida, RegistraYDaLaVersionALaQueVolver)
{
    const auto &caso = GetParam();
    instalar("1.0.0");
    instalar("2.0.0");
    act.guardar_estado(con(caso.actual, caso.anterior, caso.fallidas));
    EXPECT_EQ(act.marcar_fallida(caso.marcada), caso.devuelta);
    const EstadoLocal e = act.leer_estado();
    EXPECT_EQ(e.actual, caso.actual_despues);
    EXPECT_EQ(e.anterior, caso.anterior_despues);
    EXPECT_EQ(std::count(e.fallidas.begin(), e.fallidas.end(), caso.marcada), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, MarcarFallida,
    ::testing::Values(
        CasoFallida{
            "actual_con_anterior", "2.0.0", "1.0.0", {}, "2.0.0", "1.0.0", "2.0.0", "1.0.0"},
        CasoFallida{"actual_sin_anterior", "2.0.0", NADA, {}, "2.0.0", "2.0.0", NADA, NADA},
        CasoFallida{"la_anterior", "2.0.0", "1.0.0", {"2.0.0"}, "1.0.0", "2.0.0", "1.0.0", "2.0.0"},
        CasoFallida{"sin_nada", NADA, NADA, {}, "2.0.0", NADA, NADA, NADA}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Almacen, MarcarDosVecesLaListaUnaVezYEscribeDosVeces)
{
    instalar("2.0.0");
    act.guardar_estado(con("2.0.0", NADA));
    act.marcar_fallida("2.0.0");
    fs::remove(estado);
    act.marcar_fallida("2.0.0");
    ASSERT_TRUE(fs::exists(estado)) << "the second mark wrote the state again";
    EXPECT_THAT(act.leer_estado().fallidas, ElementsAre("2.0.0"));
}

TEST_F(Almacen, UnaFallidaEscritaDeOtraFormaNoSeRepite)
{
    instalar("2.0.0");
    act.guardar_estado(con("2.0.0", NADA, {"02.0.0"}));
    act.marcar_fallida("2.0.0");
    EXPECT_THAT(act.leer_estado().fallidas, ElementsAre("02.0.0"));
}

struct CasoDanado
{
    const char *nombre;
    std::string texto;
};

void PrintTo(const CasoDanado &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class EstadoDanado : public Almacen, public ::testing::WithParamInterface<CasoDanado>
{
};

TEST_P(EstadoDanado, SeGuardaApartaAntesDeEscribirYNoSeQuitaNingunaVersion)
{
    // Two whole versions; a state file that is no state (one member of the wrong kind).
    instalar("1.0.0");
    instalar("2.0.0");
    escribir_archivo(datos / "versiones" / "3.0.0" / "a-medias.dll", "sin programa");
    escribir_estado(GetParam().texto);

    act.limpiar();
    EXPECT_TRUE(act.esta_instalada("1.0.0")) << "a lost state names no version: none whole goes";
    EXPECT_TRUE(act.esta_instalada("2.0.0"));
    EXPECT_FALSE(fs::exists(datos / "versiones" / "3.0.0")) << "an incomplete folder still goes";

    act.marcar_fallida("2.0.0");
    EXPECT_EQ(leer_archivo(datos / "versiones" / "estado.json.danado"), GetParam().texto);
    EXPECT_THAT(act.leer_estado().fallidas, ElementsAre("2.0.0"));
    // Written whole again: it is kept aside no more.
    act.marcar_fallida("1.0.0");
    EXPECT_EQ(leer_archivo(datos / "versiones" / "estado.json.danado"), GetParam().texto);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, EstadoDanado,
    ::testing::Values(
        CasoDanado{"secuencia_como_texto",
                   "{\"actual\": \"2.0.0\", \"anterior\": \"1.0.0\", \"fallidas\": [], "
                   "\"secuencias\": {\"estable\": 7, \"pruebas\": \"40\"}}"},
        CasoDanado{"actual_como_numero", "{\"actual\": 2, \"anterior\": \"1.0.0\"}"},
        CasoDanado{"truncado", "{\"actual\": \"2.0.0\", \"anter"},
        CasoDanado{"no_es_json", "actual=2.0.0"}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Almacen, SinArchivoDeEstadoLimpiarNoQuitaNingunaVersion)
{
    instalar("1.0.0");
    instalar("2.0.0");
    act.limpiar();
    EXPECT_TRUE(act.esta_instalada("1.0.0"));
    EXPECT_TRUE(act.esta_instalada("2.0.0"));
}

TEST_F(Almacen, UnaEscrituraQuitaLosTemporalesDeEscriturasCortadas)
{
    instalar("1.0.0");
    escribir_archivo(datos / "versiones" / "estado.json.tmp", "de un launcher de antes");
    escribir_archivo(datos / "versiones" / "estado.json.999999999-4.tmp",
                     "de un proceso que murió");
    escribir_archivo(datos / "versiones" / "notas.txt", "de alguien");
    act.guardar_estado(con("1.0.0", NADA));
    EXPECT_FALSE(fs::exists(datos / "versiones" / "estado.json.tmp"));
    EXPECT_FALSE(fs::exists(datos / "versiones" / "estado.json.999999999-4.tmp"));
    EXPECT_EQ(leer_archivo(datos / "versiones" / "notas.txt"), "de alguien");
    EXPECT_EQ(act.leer_estado().actual, "1.0.0");
}

TEST_F(Almacen, LimpiarDejaLaActualYLaAnteriorYNingunArchivoSeToca)
{
    instalar("1.0.0");
    instalar("2.0.0");
    instalar("3.0.0");
    escribir_archivo(datos / "versiones" / ".4.0.0.instalando" / "varuvavoduv.exe", "a medias");
    escribir_archivo(datos / "versiones" / "notas.txt", "de alguien");
    act.guardar_estado(con("3.0.0", "2.0.0"));
    escribir_archivo(datos / "versiones" / "estado.json.tmp", "resto");

    act.limpiar();
    EXPECT_FALSE(fs::exists(datos / "versiones" / "1.0.0"));
    EXPECT_FALSE(fs::exists(datos / "versiones" / ".4.0.0.instalando"));
    EXPECT_TRUE(act.esta_instalada("2.0.0"));
    EXPECT_TRUE(act.esta_instalada("3.0.0"));
    EXPECT_EQ(leer_archivo(datos / "versiones" / "notas.txt"), "de alguien");
    EXPECT_EQ(leer_archivo(datos / "versiones" / "estado.json.tmp"), "resto");
    EXPECT_TRUE(fs::exists(estado));
}

TEST_F(Almacen, UnaCarpetaQueNoSePuedeQuitarSeQuedaSinFallo)
{
    instalar("1.0.0");
    instalar("3.0.0");
    const fs::path retenida = datos / "versiones" / "2.0.0";
    fs::create_directories(retenida);
    pruebas::CarpetaRetenida en_uso(retenida);
    if (en_uso.falta())
        GTEST_SKIP() << *en_uso.falta();
    escribir_archivo(retenida / "varuvavoduv.exe", "en uso");
    act.guardar_estado(con("3.0.0", NADA));
    EXPECT_NO_THROW(act.limpiar());
    EXPECT_FALSE(fs::exists(datos / "versiones" / "1.0.0")) << "the others still go";
    EXPECT_TRUE(fs::exists(retenida));
}

TEST_F(Almacen, LimpiarSinCarpetaDeVersionesNoHaceNada)
{
    EXPECT_NO_THROW(act.limpiar());
    EXPECT_FALSE(fs::exists(datos / "versiones"));
}

struct CasoCanal
{
    const char *nombre;
    std::optional<std::string> archivo;
    std::string canal;
};

void PrintTo(const CasoCanal &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Canal : public Almacen, public ::testing::WithParamInterface<CasoCanal>
{
};

TEST_P(Canal, DeLauncherJsonOEstable)
{
    if (GetParam().archivo)
        escribir_archivo(datos / "launcher.json", *GetParam().archivo);
    EXPECT_EQ(act.canal(), GetParam().canal);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Canal,
    ::testing::Values(
        CasoCanal{"pruebas", std::string(R"({"canal": "pruebas"})"), "pruebas"},
        CasoCanal{"estable", std::string(R"({"canal": "estable", "otro": 1})"), "estable"},
        CasoCanal{"sin_archivo", std::nullopt, "estable"},
        CasoCanal{"con_mayuscula", std::string(R"({"canal": "Pruebas"})"), "estable"},
        CasoCanal{"numero", std::string(R"({"canal": 2})"), "estable"},
        CasoCanal{"lista", std::string(R"(["pruebas"])"), "estable"},
        CasoCanal{"marca_de_orden", std::string("\xEF\xBB\xBF{\"canal\": \"pruebas\"}"), "estable"},
        CasoCanal{"no_json", std::string("canal=pruebas"), "estable"},
        CasoCanal{"sin_miembro", std::string("{}"), "estable"},
        CasoCanal{"otro_canal", std::string(R"({"canal": "beta"})"), "estable"}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Almacen, IniciarArrancaElEjecutableEnSuCarpeta)
{
    pruebas::copiar_programa(pruebas::programa_sonda(),
                             datos / "versiones" / "1.0.0" / "varuvavoduv.exe");
    pruebas::VariableDeEntorno salida("SONDA_SALIDA", (datos / "sonda.jsonl").string());
    // Neither the state nor the failed list is looked at.
    act.guardar_estado(con(NADA, NADA, {"1.0.0"}));
    auto proceso = act.iniciar("1.0.0");
    EXPECT_EQ(pruebas::esperar_hijo(*proceso, 10s), 0);
    const auto inicios = pruebas::inicios_de(datos / "sonda.jsonl",
                                             datos / "versiones" / "1.0.0" / "varuvavoduv.exe");
    ASSERT_EQ(inicios.size(), 1u);
    EXPECT_TRUE(inicios[0]["args"].empty());
    EXPECT_EQ(fs::path(inicios[0]["cwd"].get<std::string>()), datos / "versiones" / "1.0.0");
}

TEST_F(Almacen, IniciarUnaVersionQueNoEstaInstalada)
{
    try {
        act.iniciar("9.9.9");
        FAIL();
    } catch (const ErrorActualizacion &e) {
        EXPECT_STREQ(e.what(), "La versión 9.9.9 no está instalada");
    }
}

TEST_F(Almacen, UnEjecutableQueElSistemaNoPuedeArrancarLlegaSinConvertir)
{
    instalar("1.0.0"); // a text file, not a program
    pruebas::hacer_no_ejecutable(datos / "versiones" / "1.0.0" / "varuvavoduv.exe");
    EXPECT_THROW(act.iniciar("1.0.0"), std::system_error);
}

TEST_F(Almacen, UnEstadoQueNoSePuedeEscribirDejaElAnteriorEntero)
{
    act.guardar_estado(con("1.0.0", NADA));
    const std::string antes = leer_archivo(estado);
    const pruebas::Intocable versiones(datos / "versiones");
    if (!versiones.protegida())
        GTEST_SKIP() << "no se puede proteger la carpeta contra escritura aquí";
    EXPECT_THROW(act.guardar_estado(con("2.0.0", "1.0.0")), fs::filesystem_error);
    EXPECT_EQ(leer_archivo(estado), antes);
}

TEST_F(Almacen, DosHilosCambiandoElEstadoNoPierdenNada)
{
    // Two threads mark versions failed, each its own.
    constexpr int VUELTAS = 1500;
    auto marcar = [&](int serie) {
        for (int i = 0; i < VUELTAS; ++i)
            act.marcar_fallida(std::to_string(serie) + ".0." + std::to_string(i));
    };
    std::thread a(marcar, 1);
    std::thread b(marcar, 2);
    a.join();
    b.join();
    EXPECT_EQ(act.leer_estado().fallidas.size(), 2u * VUELTAS);
}

TEST_F(Almacen, QuienLeeElArchivoMientrasCambiaVeSiempreUnEstadoEntero)
{
    if (const auto motivo = pruebas::una_lectura_impide_reemplazar())
        GTEST_SKIP() << *motivo;
    // One thread marks versions failed; another keeps reading the file itself, as another
    // program would.
    constexpr int VUELTAS = 1500;
    std::atomic<bool> fin{false};
    std::atomic<int> lecturas_malas{0};
    std::thread lector([&] {
        while (!fin) {
            std::ifstream f(estado, std::ios::binary);
            if (!f)
                continue;
            const std::string texto{std::istreambuf_iterator<char>(f),
                                    std::istreambuf_iterator<char>()};
            if (!detalle::estado_de_texto(texto))
                ++lecturas_malas;
        }
    });
    for (int i = 0; i < VUELTAS; ++i)
        act.marcar_fallida("1.0." + std::to_string(i));
    fin = true;
    lector.join();
    EXPECT_EQ(act.leer_estado().fallidas.size(), static_cast<std::size_t>(VUELTAS));
    EXPECT_EQ(lecturas_malas.load(), 0);
}

} // namespace
} // namespace telv
