// An installing process killed at many points of the download and the extraction: what was
// installed before still starts, the state file is whole, and the next installation succeeds.
// And telv-motor, the engine's command line, from the outside.

#include "soporte/publicacion_de_prueba.h"

#include "core/archivos.h"
#include "core/registro.h"
#include "launcher/actualizador.h"
#include "launcher/estado_p.h"
#include "launcher/instalacion_p.h"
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

    // What a killed installation left: the state file holds a whole state, old or new, and the
    // version to start is the old one, which really starts, or the new one.
    void lo_que_queda(const fs::path &datos, std::optional<std::string> &version)
    {
        const auto bytes = pruebas::leer_archivo(datos / "versiones" / "estado.json");
        ASSERT_TRUE(detalle::estado_de_texto(bytes)) << bytes;
        const Actualizador act(datos, pub.clave());
        version = act.version_para_iniciar();
        ASSERT_TRUE(version == "1.0.0" || version == "2.0.0") << version.value_or("(ninguna)");
        if (version == "1.0.0") {
            auto escaner = act.iniciar("1.0.0");
            EXPECT_EQ(pruebas::esperar_hijo(*escaner, 10s), 0);
        } else {
            EXPECT_EQ(pruebas::leer_archivo(datos / "versiones" / "2.0.0" / "varuvavoduv.exe"),
                      "escáner 2.0.0");
        }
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
    // The package comes slowly, 64 KiB every 40 ms, and answers ranges.
    pruebas::ServidorDePruebas lento(pub.carpeta(), pruebas::Tls::ninguno,
                                     pruebas::OpcionesServidor{"127.0.0.1", "65536/40"});
    VariableDeEntorno base_lenta(TELV_ACTUALIZACIONES, lento.url("rangos/"));
    // How long a whole installation takes, to spread the kills over it.
    const fs::path entera = trabajo / "entera";
    fs::copy(base_de_datos, entera, fs::copy_options::recursive);
    const auto inicio = std::chrono::steady_clock::now();
    auto completa = instalar_en(entera);
    ASSERT_EQ(pruebas::esperar_hijo(*completa, 120s), 0);
    const auto duracion = std::chrono::steady_clock::now() - inicio;
    ASSERT_EQ(Actualizador(entera, pub.clave()).leer_estado().actual, "2.0.0");

    // A second data folder that an earlier installation left with 60 % of the package kept, as
    // the network failed it: the installations killed from it go on from there.
    const fs::path con_parcial = trabajo / "con-parcial";
    fs::copy(base_de_datos, con_parcial, fs::copy_options::recursive);
    {
        pruebas::PausasDeReconexion cortas(20ms);
        VariableDeEntorno caida(TELV_ACTUALIZACIONES, pub.servidor().url("caido-tras/60/"));
        Actualizador act(con_parcial, pub.clave());
        const auto oferta = act.buscar(std::nullopt);
        ASSERT_TRUE(oferta && oferta->escaner);
        EXPECT_NE(pruebas::mensaje_de([&] { act.instalar(oferta->manifiesto); }), "(sin fallo)");
    }
    const fs::path registro_parcial = fs::path("descargas") / "escaner-2.0.0.zip.reanudable.json";
    const fs::path datos_parcial = fs::path("descargas") / "escaner-2.0.0.zip.reanudable";
    ASSERT_TRUE(fs::exists(con_parcial / registro_parcial));
    const std::string registro_guardado = pruebas::leer_archivo(con_parcial / registro_parcial);
    const std::string datos_guardados = pruebas::leer_archivo(con_parcial / datos_parcial);

    // Kills spread over the whole installation, from each data folder, and two more early in the
    // one that goes on from what was kept, while it copies it back.
    constexpr int PUNTOS = 12;
    std::vector<std::pair<fs::path, std::chrono::steady_clock::duration>> muertes;
    for (int k = 1; k <= PUNTOS; ++k)
        muertes.emplace_back(k % 2 ? base_de_datos : con_parcial, duracion * k / (PUNTOS + 1));
    muertes.emplace_back(con_parcial, 30ms);
    muertes.emplace_back(con_parcial, 120ms);
    for (std::size_t k = 0; k < muertes.size(); ++k) {
        const auto &[origen, cuando] = muertes[k];
        SCOPED_TRACE(
            "muerte " + std::to_string(k + 1) + " de " + std::to_string(muertes.size()) +
            " a los " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(cuando).count()) +
            " ms" + (origen == con_parcial ? ", con lo conservado" : ""));
        const fs::path datos = trabajo / ("vuelta-" + std::to_string(k + 1));
        fs::copy(origen, datos, fs::copy_options::recursive);
        auto proceso = instalar_en(datos);
        std::this_thread::sleep_for(cuando);
        pruebas::matar(*proceso);
        pruebas::esperar_hijo(*proceso, 10s);

        // What was kept is as it was, or gone; never a record for other bytes.
        if (fs::exists(datos / registro_parcial)) {
            EXPECT_EQ(pruebas::leer_archivo(datos / registro_parcial), registro_guardado);
            EXPECT_EQ(pruebas::leer_archivo(datos / datos_parcial), datos_guardados);
        }

        std::optional<std::string> version;
        ASSERT_NO_FATAL_FAILURE(lo_que_queda(datos, version));
        Actualizador act(datos, pub.clave());

        // The next installation finds what the dead one left and succeeds.
        VariableDeEntorno rapido(TELV_ACTUALIZACIONES, pub.servidor().url("rangos/"));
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

// A version installed again over its own folder (its state lost, say): the old folder moves
// aside, the new one goes in, the old one goes. Killed right before the first rename, between the
// two, and after both, it leaves either the old or the new version whole, and the next start of
// the engine puts an old folder left aside back.
TEST_F(Caidas, MatarLaReinstalacionEntreSusRenombresNoPierdeLaVersion)
{
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.base());
    {
        Actualizador act(base_de_datos, pub.clave());
        act.instalar(act.buscar(std::nullopt)->manifiesto);
    }
    pub.publicar(pub.paquete_zip("2.0.0", "escaner-2.0.0-otra.zip",
                                 {{"varuvavoduv.exe", "escáner 2.0.0 otra vez"},
                                  {"otra.dll", std::string(1 << 20, 'o')}}),
                 3);
    fs::remove(base_de_datos / "versiones" / "estado.json");
    for (int punto = 0; punto <= 2; ++punto) {
        SCOPED_TRACE("muerte en el punto " + std::to_string(punto));
        const fs::path datos = trabajo / ("reinstalada-" + std::to_string(punto));
        fs::copy(base_de_datos, datos, fs::copy_options::recursive);
        {
            VariableDeEntorno caida("TELV_PRUEBAS_CAIDA_RENOMBRE", std::to_string(punto));
            auto proceso = plataforma::iniciar_proceso(
                TELV_PROGRAMA_INSTALAR_CON_CAIDAS, {plataforma::texto_de_ruta(datos), pub.clave()},
                trabajo.ruta());
            const auto codigo = pruebas::esperar_hijo(*proceso, 60s);
            ASSERT_TRUE(codigo.has_value());
            EXPECT_NE(*codigo, 0) << "it did not die";
        }
        Actualizador act(datos, pub.clave());
        // What the window does first (and any reading of the state).
        act.quitar_restos();
        // Whatever the state says, both versions are whole: 1.0.0 as it was, 2.0.0 old or new.
        EXPECT_TRUE(act.esta_instalada("1.0.0"));
        ASSERT_TRUE(act.esta_instalada("2.0.0"));
        const std::string exe =
            pruebas::leer_archivo(datos / "versiones" / "2.0.0" / "varuvavoduv.exe");
        const bool nueva = exe == "escáner 2.0.0 otra vez";
        EXPECT_TRUE(nueva || exe == "escáner 2.0.0") << exe;
        EXPECT_EQ(fs::exists(datos / "versiones" / "2.0.0" / "otra.dll"), nueva);
        EXPECT_EQ(nueva, punto == 2);

        // The next installation finds nothing of the dead one's.
        act.instalar(act.buscar(std::nullopt)->manifiesto);
        EXPECT_EQ(pruebas::leer_archivo(datos / "versiones" / "2.0.0" / "varuvavoduv.exe"),
                  "escáner 2.0.0 otra vez");
        for (const auto &e : fs::directory_iterator(datos / "versiones")) {
            const std::string nombre = e.path().filename().string();
            EXPECT_TRUE(nombre == "1.0.0" || nombre == "2.0.0" || nombre == "estado.json")
                << nombre;
        }
    }
}

TEST_F(Caidas, MatarUnaInstalacionPorDeltaEnCualquierMomentoNoRompeLoInstalado)
{
    // 1.0.0 with a real program and two libraries, and 2.0.0 reached from it by a delta that
    // takes a while to download (two megabytes that do not compress, sent slowly) and to apply
    // (a library patched, the other one copied to another folder, 48 MB of zeros written).
    const std::string biblioteca = pruebas::al_azar(8u << 20, 1);
    const std::string ruido = pruebas::al_azar(2u << 20, 2);
    const std::string igual = pruebas::al_azar(1u << 20, 3);
    const fs::path base = trabajo / "base-delta";
    const Paquete anterior =
        pub.paquete_zip("1.0.0", "escaner-1.0.0.zip",
                        {{"varuvavoduv.exe", pruebas::leer_archivo(pruebas::programa_sonda())},
                         {"lib/grande.dll", biblioteca},
                         {"lib/igual.dll", igual}});
    {
        VariableDeEntorno rapido(TELV_ACTUALIZACIONES, pub.base());
        Actualizador(base, pub.clave()).instalar(manifiesto_de(anterior));
    }
    const auto instalada = pruebas::contenido_de(base / "versiones" / "1.0.0");
    std::string cambiada = biblioteca;
    cambiada.replace(4u << 20, 4096, std::string(4096, 'x'));
    const Paquete nuevo = pub.paquete_zip("2.0.0", "escaner-2.0.0.zip",
                                          {{"varuvavoduv.exe", "escáner 2.0.0"},
                                           {"lib/grande.dll", cambiada},
                                           {"otra/igual.dll", igual},
                                           {"ruido.bin", ruido, false},
                                           {"ceros.bin", std::string(48u << 20, '\0')}});
    const Delta d = pub.delta(anterior, nuevo);
    pub.publicar(nuevo, 2, "estable",
                 [&](nlohmann::ordered_json &m) { m["deltas"] = {pruebas::como_json(d)}; });
    VariableDeEntorno lento(TELV_ACTUALIZACIONES, pub.servidor().url("lento/65536/40/"));

    const fs::path entera = trabajo / "entera-delta";
    fs::copy(base, entera, fs::copy_options::recursive);
    const auto inicio = std::chrono::steady_clock::now();
    auto completa = instalar_en(entera);
    ASSERT_EQ(pruebas::esperar_hijo(*completa, 120s), 0);
    const auto duracion = std::chrono::steady_clock::now() - inicio;
    ASSERT_THAT(pruebas::leer_archivo(entera / "launcher.log"),
                ::testing::HasSubstr("con el delta desde 1.0.0"));

    // Spread over the whole installation, and at the moments of the delta's road: its file
    // being downloaded, the version being built from it, and the version in place before the
    // state names it.
    constexpr int PUNTOS = 12;
    const std::vector<std::function<bool(const fs::path &)>> momentos{
        [](const fs::path &datos) {
            for (const auto &e : fs::directory_iterator(datos / "descargas"))
                if (e.path().filename().string().find(".delta.") != std::string::npos)
                    return true;
            return false;
        },
        [](const fs::path &datos) {
            for (const auto &e : fs::directory_iterator(datos / "versiones"))
                if (e.path().filename().string().rfind(".2.0.0.", 0) == 0)
                    return true;
            return false;
        },
        [](const fs::path &datos) { return fs::exists(datos / "versiones" / "2.0.0"); }};
    for (int k = 1; k <= PUNTOS + static_cast<int>(momentos.size()); ++k) {
        SCOPED_TRACE("muerte en el punto " + std::to_string(k));
        const fs::path datos = trabajo / ("vuelta-delta-" + std::to_string(k));
        fs::copy(base, datos, fs::copy_options::recursive);
        fs::create_directories(datos / "descargas");
        auto proceso = instalar_en(datos);
        if (k <= PUNTOS) {
            std::this_thread::sleep_for(duracion * k / (PUNTOS + 1));
        } else {
            const auto &momento = momentos[static_cast<std::size_t>(k - PUNTOS - 1)];
            ASSERT_TRUE(pruebas::esperar_hasta(
                [&] {
                    std::error_code ec;
                    return momento(datos) || !fs::exists(datos / "descargas", ec);
                },
                60s));
        }
        pruebas::matar(*proceso);
        pruebas::esperar_hijo(*proceso, 10s);

        std::optional<std::string> version;
        ASSERT_NO_FATAL_FAILURE(lo_que_queda(datos, version));
        Actualizador act(datos, pub.clave());
        registro::configurar(datos / "launcher.log");
        if (version == "1.0.0") {
            EXPECT_EQ(pruebas::contenido_de(datos / "versiones" / "1.0.0"), instalada)
                << "the version a delta starts from is only read";
        }

        // The next installation finds what the dead one left, and the delta still serves.
        VariableDeEntorno rapido(TELV_ACTUALIZACIONES, pub.base());
        if (version == "1.0.0") {
            const auto oferta = act.buscar(std::nullopt);
            ASSERT_TRUE(oferta && oferta->escaner);
            act.instalar(oferta->manifiesto);
            EXPECT_THAT(pruebas::lineas(pruebas::leer_archivo(datos / "launcher.log")).back(),
                        ::testing::HasSubstr("con el delta desde 1.0.0"));
        }
        EXPECT_EQ(act.leer_estado().actual, "2.0.0");
        EXPECT_TRUE(pruebas::leer_archivo(datos / "versiones" / "2.0.0" / "lib" / "grande.dll") ==
                    cambiada);
        // The previous version, the one to go back to, is whole: a delta only reads it.
        EXPECT_EQ(act.leer_estado().anterior, "1.0.0");
        EXPECT_TRUE(pruebas::contenido_de(datos / "versiones" / "1.0.0") == instalada);
        EXPECT_TRUE(fs::is_empty(datos / "descargas"));
        for (const auto &e : fs::directory_iterator(datos / "versiones"))
            EXPECT_EQ(e.path().filename().string().find(".instalando"), std::string::npos)
                << e.path();
        // Its launcher.log is still open (the log holds it until the next run points it
        // elsewhere), and Windows keeps a folder with an open file in it: the rest goes now, the
        // folder with the scratch folder.
        archivos::borrar_lo_posible(datos);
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
