// An installing process killed at many points of the download and the extraction: what was
// installed before still starts, the state file is whole, and the next installation succeeds.
// And telv-motor, the engine's command line, from the outside.

#include "soporte/publicacion_de_prueba.h"

#include "launcher/actualizador.h"
#include "launcher/estado_p.h"
#include "launcher/servidor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::manifiesto_de;
using pruebas::PublicacionDePrueba;
using pruebas::VariableDeEntorno;

class Caidas : public ::testing::Test
{
protected:
    PublicacionDePrueba pub;
    CarpetaTemporal trabajo;
    fs::path base_de_datos = trabajo / "base";

    void SetUp() override
    {
        // Version 1.0.0, whose program is a real one (the sonda), installed in a data folder that
        // every run starts from.
        VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.base());
        Actualizador act(base_de_datos, pub.clave());
        act.instalar(manifiesto_de(pub.paquete_zip(
            "1.0.0", "escaner-1.0.0.zip",
            {{"varuvavoduv.exe", pruebas::leer_archivo(pruebas::programa_sonda())}})));
        pub.publicar(
            pub.paquete_zip("2.0.0", "escaner-2.0.0.zip", {{"varuvavoduv.exe", "escáner 2.0.0"}}),
            2);
    }

    // Version 2.0.0 as a package that takes a while both to download (a megabyte that does not
    // compress, sent slowly) and to extract (200 MB of zeros).
    void publicar_grande()
    {
        std::string ruido(1 << 20, '\0');
        for (std::size_t i = 0; i < ruido.size(); ++i)
            ruido[i] = static_cast<char>((i * 2654435761u) >> 11);
        pub.publicar(pub.paquete_zip("2.0.0", "escaner-2.0.0.zip",
                                     {{"varuvavoduv.exe", "escáner 2.0.0"},
                                      {"ruido.bin", ruido, false},
                                      {"ceros.bin", std::string(200u << 20, '\0')}}),
                     2);
    }

    std::unique_ptr<plataforma::Proceso> instalar_en(const fs::path &datos)
    {
        return plataforma::iniciar_proceso(
            pruebas::programa_motor(),
            {"--datos", datos.string(), "--clave", pub.clave(), "instalar"}, trabajo.ruta());
    }
};

TEST_F(Caidas, MatarLaInstalacionEnCualquierMomentoNoRompeLoInstalado)
{
    publicar_grande();
    VariableDeEntorno lento(TELV_ACTUALIZACIONES, pub.servidor().url("lento/65536/40/"));
    // How long a whole installation takes, to spread the kills over it.
    const fs::path entera = trabajo / "entera";
    fs::copy(base_de_datos, entera, fs::copy_options::recursive);
    const auto inicio = std::chrono::steady_clock::now();
    auto completa = instalar_en(entera);
    ASSERT_EQ(pruebas::esperar_hijo(*completa, 120s), 0);
    const auto duracion = std::chrono::steady_clock::now() - inicio;
    ASSERT_EQ(Actualizador(entera, pub.clave()).leer_estado().actual, "2.0.0");

    constexpr int PUNTOS = 12;
    for (int k = 1; k <= PUNTOS; ++k) {
        SCOPED_TRACE("muerte en el punto " + std::to_string(k) + " de " + std::to_string(PUNTOS));
        const fs::path datos = trabajo / ("vuelta-" + std::to_string(k));
        fs::copy(base_de_datos, datos, fs::copy_options::recursive);
        auto proceso = instalar_en(datos);
        std::this_thread::sleep_for(duracion * k / (PUNTOS + 1));
        pruebas::matar(*proceso);
        pruebas::esperar_hijo(*proceso, 10s);

        // The state file is a whole state, old or new.
        const auto bytes = pruebas::leer_archivo(datos / "versiones" / "estado.json");
        ASSERT_TRUE(detalle::estado_de_texto(bytes)) << bytes;
        Actualizador act(datos, pub.clave());
        const auto version = act.version_para_iniciar();
        ASSERT_TRUE(version == "1.0.0" || version == "2.0.0") << version.value_or("(ninguna)");
        if (version == "1.0.0") {
            // It really starts.
            auto escaner = act.iniciar("1.0.0");
            EXPECT_EQ(pruebas::esperar_hijo(*escaner, 10s), 0);
        } else {
            EXPECT_EQ(pruebas::leer_archivo(datos / "versiones" / "2.0.0" / "varuvavoduv.exe"),
                      "escáner 2.0.0");
        }

        // The next installation finds what the dead one left and succeeds.
        VariableDeEntorno rapido(TELV_ACTUALIZACIONES, pub.base());
        const auto oferta = act.buscar(std::nullopt);
        if (version == "1.0.0") {
            ASSERT_TRUE(oferta && oferta->escaner);
            act.instalar(oferta->manifiesto);
        }
        EXPECT_EQ(act.leer_estado().actual, "2.0.0");
        EXPECT_EQ(pruebas::leer_archivo(datos / "versiones" / "2.0.0" / "varuvavoduv.exe"),
                  "escáner 2.0.0");
        EXPECT_TRUE(fs::is_empty(datos / "descargas"));
        for (const auto &e : fs::directory_iterator(datos / "versiones"))
            EXPECT_EQ(e.path().filename().string().find(".instalando"), std::string::npos)
                << e.path();
        fs::remove_all(datos);
    }
}

TEST_F(Caidas, TelvMotorInstalaEstadoYBusca)
{
    // A server URL may carry credentials; the log never does.
    const std::string servidor = pub.base();
    const std::string con_credenciales = servidor.substr(0, servidor.find("://") + 3) +
                                         "ana:s3creta@" + servidor.substr(servidor.find("://") + 3);
    VariableDeEntorno base(TELV_ACTUALIZACIONES, con_credenciales);
    const std::string datos = base_de_datos.string();
    const std::string clave = pub.clave();

    auto r = pruebas::ejecutar(pruebas::programa_motor(),
                               {"--datos", datos, "--clave", clave, "iniciar"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    const std::string pid = r.salida.substr(0, r.salida.find('\n'));

    r = pruebas::ejecutar(pruebas::programa_motor(),
                          {"--datos", datos, "--clave", clave, "buscar"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    auto oferta = nlohmann::json::parse(r.salida);
    EXPECT_EQ(oferta["escaner"], true);
    EXPECT_EQ(oferta["manifiesto"]["version"], "2.0.0");

    r = pruebas::ejecutar(pruebas::programa_motor(),
                          {"--datos", datos, "--clave", clave, "instalar"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    EXPECT_EQ(nlohmann::json::parse(r.salida)["escaner"], "2.0.0");
    EXPECT_THAT(r.errores, ::testing::HasSubstr(" de "));

    r = pruebas::ejecutar(pruebas::programa_motor(),
                          {"--datos", datos, "--clave", clave, "estado"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    const auto estado = nlohmann::json::parse(r.salida);
    EXPECT_EQ(estado["canal"], "estable");
    EXPECT_EQ(estado["actual"], "2.0.0");
    EXPECT_EQ(estado["anterior"], "1.0.0");
    EXPECT_EQ(estado["secuencias"]["estable"], 2);
    EXPECT_EQ(estado["servidor"],
              nlohmann::json({{"url", servidor}, {"origen", "la variable TELV_ACTUALIZACIONES"}}));

    r = pruebas::ejecutar(pruebas::programa_motor(),
                          {"--datos", datos, "--clave", clave, "buscar"});
    EXPECT_EQ(r.salida, "{}\n");

    // A refusal goes to the log with its causes, as telv-motor prints them.
    pub.publicar(pub.escaner("3.0.0"), 5, "estable",
                 [](nlohmann::ordered_json &m) { m["caduca"] = "2021-03-04T05:06:07Z"; });
    r = pruebas::ejecutar(pruebas::programa_motor(),
                          {"--datos", datos, "--clave", clave, "buscar"});
    EXPECT_EQ(r.codigo, 1);

    // Each order in the data folder's own log, as the launcher writes it.
    const std::string busqueda =
        "INFO Búsqueda de actualizaciones en " + servidor + " (canal estable): ";
    EXPECT_THAT(
        pruebas::lineas_del_registro(base_de_datos / "launcher.log"),
        ::testing::ElementsAre(
            "INFO Se inicia el escáner 1.0.0 (proceso {pid})",
            busqueda + "se ofrece el escáner 2.0.0", busqueda + "se ofrece el escáner 2.0.0",
            "INFO Instalado el escáner 2.0.0: {n} bytes en {s} s, descarga sin cortes",
            busqueda + "al día (versión publicada 2.0.0)",
            "ERROR Falló la orden buscar de telv-motor",
            "telv::ErrorActualizacion: La publicación del servidor ha caducado: se descarta"));
    EXPECT_THAT(pruebas::leer_archivo(base_de_datos / "launcher.log"),
                ::testing::HasSubstr("(proceso " + pid + ")"));
    EXPECT_THAT(pruebas::leer_archivo(base_de_datos / "launcher.log"),
                ::testing::Not(::testing::HasSubstr("s3creta")));
}

TEST_F(Caidas, TelvMotorMuestraElRechazoDeUnaPublicacionCaducada)
{
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.base());
    const std::string estado = pruebas::leer_archivo(base_de_datos / "versiones" / "estado.json");
    pub.publicar(pub.escaner("3.0.0"), 5, "estable",
                 [](nlohmann::ordered_json &m) { m["caduca"] = "2021-03-04T05:06:07Z"; });
    const auto r = pruebas::ejecutar(pruebas::programa_motor(), {"--datos", base_de_datos.string(),
                                                                 "--clave", pub.clave(), "buscar"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.errores, "La publicación del servidor ha caducado: se descarta\n");
    EXPECT_EQ(r.salida, "");
    EXPECT_EQ(pruebas::leer_archivo(base_de_datos / "versiones" / "estado.json"), estado)
        << "its sequence is not stored";

    pub.publicar(pub.escaner("3.0.0"), 6, "estable",
                 [](nlohmann::ordered_json &m) { m["caduca"] = "2999-03-04T05:06:07Z"; });
    const auto vigente =
        pruebas::ejecutar(pruebas::programa_motor(),
                          {"--datos", base_de_datos.string(), "--clave", pub.clave(), "buscar"});
    ASSERT_EQ(vigente.codigo, 0) << vigente.errores;
    EXPECT_EQ(nlohmann::json::parse(vigente.salida)["manifiesto"]["caduca"],
              "2999-03-04T05:06:07Z");
}

struct CasoCorte
{
    const char *nombre;
    const char *ruta; // the tests' server's route, before the publication's
    const char *descarga;
};

void PrintTo(const CasoCorte &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class TelvMotorConCortes : public Caidas, public ::testing::WithParamInterface<CasoCorte>
{
};

TEST_P(TelvMotorConCortes, DiceCuandoReconectaYElRegistroSiSeReanudo)
{
    // The package's first connection is reset at 40 %, with more than a block by then to go on
    // from.
    std::string ruido(1 << 20, '\0');
    for (std::size_t i = 0; i < ruido.size(); ++i)
        ruido[i] = static_cast<char>((i * 2654435761u) >> 11);
    pub.publicar(
        pub.paquete_zip("2.0.0", "escaner-2.0.0.zip",
                        {{"varuvavoduv.exe", "escáner 2.0.0"}, {"ruido.bin", ruido, false}}),
        3);
    VariableDeEntorno cortada(TELV_ACTUALIZACIONES, pub.servidor().url(GetParam().ruta));
    const auto r =
        pruebas::ejecutar(pruebas::programa_motor(),
                          {"--datos", base_de_datos.string(), "--clave", pub.clave(), "instalar"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    EXPECT_EQ(nlohmann::json::parse(r.salida)["escaner"], "2.0.0");
    EXPECT_THAT(r.errores, ::testing::HasSubstr("Reconectando… (intento 2 de 5)\n"));
    EXPECT_THAT(
        pruebas::lineas_del_registro(base_de_datos / "launcher.log"),
        ::testing::Contains(std::string("INFO Instalado el escáner 2.0.0: {n} bytes en {s} s, ") +
                            GetParam().descarga));
}

INSTANTIATE_TEST_SUITE_P(Casos, TelvMotorConCortes,
                         ::testing::Values(CasoCorte{"reanudada", "corte-unico/40/",
                                                     "descarga reanudada tras 1 corte"},
                                           CasoCorte{"sin_rangos", "sin-rangos/40/",
                                                     "descarga empezada de nuevo tras 1 corte"}),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Caidas, TelvMotorAceptaVariasClaves)
{
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.base());
    const std::string otra = pruebas::Firmante().publica();
    for (const std::string &claves : {otra + ";" + pub.clave(), pub.clave() + ";" + otra}) {
        const auto r =
            pruebas::ejecutar(pruebas::programa_motor(),
                              {"--datos", base_de_datos.string(), "--clave", claves, "buscar"});
        EXPECT_EQ(r.codigo, 0) << claves << ": " << r.errores;
    }
}

struct CasoMotor
{
    const char *nombre;
    std::vector<std::string> argumentos; // {datos} and {clave} stand for the fixture's
    int codigo;
    std::string errores;
};

void PrintTo(const CasoMotor &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class TelvMotor : public Caidas, public ::testing::WithParamInterface<CasoMotor>
{
};

TEST_P(TelvMotor, RechazosYMalUso)
{
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.base());
    std::vector<std::string> argumentos;
    for (const auto &a : GetParam().argumentos)
        argumentos.push_back(a == "{datos}"   ? base_de_datos.string()
                             : a == "{clave}" ? pub.clave()
                                              : a);
    const auto r = pruebas::ejecutar(pruebas::programa_motor(), argumentos);
    EXPECT_EQ(r.codigo, GetParam().codigo);
    EXPECT_THAT(r.errores, ::testing::HasSubstr(GetParam().errores));
}

INSTANTIATE_TEST_SUITE_P(
    Casos, TelvMotor,
    ::testing::Values(CasoMotor{"otra_clave",
                                {"--datos", "{datos}", "--clave",
                                 "/fZWbMu0QxOQnOoMPVceVAlF1PH9v7aqoFB8Ltwv3gY=", "buscar"},
                                1,
                                "La firma de la actualización no es válida: se descarta\n"},
                      CasoMotor{"sin_datos", {"buscar"}, 2, "Falta la opción --datos"},
                      CasoMotor{"sin_orden", {"--datos", "{datos}"}, 2, "Falta la orden"},
                      CasoMotor{"orden_desconocida",
                                {"--datos", "{datos}", "borrar"},
                                2,
                                "Orden desconocida: borrar"},
                      CasoMotor{"opcion_desconocida",
                                {"--datos", "{datos}", "estado", "--todo"},
                                2,
                                "Opción desconocida: --todo"},
                      CasoMotor{"ayuda", {"--help"}, 0, ""}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Caidas, TelvMotorRehusaUnaCarpetaDeDatosEnUso)
{
    // A launcher window holds the data folder (here, this test does).
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.base());
    const auto estado = pruebas::leer_archivo(base_de_datos / "versiones" / "estado.json");
    auto cerrojo = plataforma::tomar_cerrojo(base_de_datos / "launcher.cerrojo", 0ms);
    ASSERT_TRUE(cerrojo);
    for (const char *orden : {"estado", "buscar", "instalar", "iniciar"}) {
        const auto r =
            pruebas::ejecutar(pruebas::programa_motor(),
                              {"--datos", base_de_datos.string(), "--clave", pub.clave(), orden});
        EXPECT_EQ(r.codigo, 1) << orden;
        EXPECT_EQ(r.errores, "La carpeta de datos " + base_de_datos.string() +
                                 " ya está en uso por un launcher u otro telv-motor\n")
            << orden;
    }
    EXPECT_EQ(pruebas::leer_archivo(base_de_datos / "versiones" / "estado.json"), estado);
    cerrojo.reset();
    EXPECT_EQ(
        pruebas::ejecutar(pruebas::programa_motor(), {"--datos", base_de_datos.string(), "estado"})
            .codigo,
        0);
}

TEST_F(Caidas, DosTelvMotorInstalandoALaVezUnoTrabajaYElOtroDiceQuePorQue)
{
    publicar_grande();
    VariableDeEntorno lento(TELV_ACTUALIZACIONES, pub.servidor().url("lento/65536/40/"));
    for (int vuelta = 0; vuelta < 3; ++vuelta) {
        SCOPED_TRACE("vuelta " + std::to_string(vuelta));
        const fs::path datos = trabajo / ("doble-" + std::to_string(vuelta));
        fs::copy(base_de_datos, datos, fs::copy_options::recursive);
        pruebas::Salida uno;
        pruebas::Salida otro;
        const std::vector<std::string> args{"--datos", datos.string(), "--clave", pub.clave(),
                                            "instalar"};
        std::thread a([&] { uno = pruebas::ejecutar(pruebas::programa_motor(), args, {}, 120s); });
        std::thread b([&] { otro = pruebas::ejecutar(pruebas::programa_motor(), args, {}, 120s); });
        a.join();
        b.join();
        const pruebas::Salida &hecho = uno.codigo == 0 ? uno : otro;
        const pruebas::Salida &rehusado = uno.codigo == 0 ? otro : uno;
        EXPECT_EQ(hecho.codigo, 0) << hecho.errores;
        EXPECT_EQ(rehusado.codigo, 1);
        EXPECT_EQ(rehusado.errores, "La carpeta de datos " + datos.string() +
                                        " ya está en uso por un launcher u otro telv-motor\n");
        EXPECT_EQ(nlohmann::json::parse(hecho.salida)["escaner"], "2.0.0");
        Actualizador act(datos, pub.clave());
        EXPECT_EQ(act.leer_estado().actual, "2.0.0");
        EXPECT_EQ(act.leer_estado().anterior, "1.0.0");
        EXPECT_TRUE(fs::is_empty(datos / "descargas"));
    }
}

TEST_F(Caidas, TelvMotorConUnaCarpetaDeDatosRelativaIniciaElEscaner)
{
    // The scanner works in its own folder: a relative data folder must not end up relative to it.
    pruebas::VariableDeEntorno salida("SONDA_SALIDA", (trabajo / "sonda.jsonl").string());
    const auto r = pruebas::ejecutar(pruebas::programa_motor(), {"--datos", "base", "iniciar"},
                                     trabajo.ruta());
    ASSERT_EQ(r.codigo, 0) << r.errores;
    const auto exe = base_de_datos / "versiones" / "1.0.0" / "varuvavoduv.exe";
    ASSERT_TRUE(pruebas::esperar_hasta(
        [&] { return !pruebas::inicios_de(trabajo / "sonda.jsonl", exe).empty(); }, 10s));
    const auto inicio = pruebas::inicios_de(trabajo / "sonda.jsonl", exe)[0];
    EXPECT_EQ(inicio["pid"].get<std::int64_t>(), std::stoll(r.salida));
    EXPECT_EQ(fs::path(inicio["cwd"].get<std::string>()), exe.parent_path());
}

TEST_F(Caidas, TelvMotorIniciaLaVersionQueToca)
{
    pruebas::VariableDeEntorno salida("SONDA_SALIDA", (trabajo / "sonda.jsonl").string());
    const auto r = pruebas::ejecutar(pruebas::programa_motor(),
                                     {"--datos", base_de_datos.string(), "iniciar"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    const auto exe = base_de_datos / "versiones" / "1.0.0" / "varuvavoduv.exe";
    ASSERT_TRUE(pruebas::esperar_hasta(
        [&] { return !pruebas::inicios_de(trabajo / "sonda.jsonl", exe).empty(); }, 10s));
    EXPECT_EQ(pruebas::inicios_de(trabajo / "sonda.jsonl", exe)[0]["pid"].get<std::int64_t>(),
              std::stoll(r.salida));
}

} // namespace
} // namespace telv
