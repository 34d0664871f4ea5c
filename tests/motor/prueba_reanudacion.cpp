// A download that the network failed is kept for the next installation of the same package,
// which asks only for the rest (Range with If-Range), in this process and through telv-motor.
// What is kept is checked before it is used, goes when it is of no use any more (a cancel, a
// package no longer published, a week), and never stands for anything but its package.

#include "soporte/publicacion_de_prueba.h"

#include "launcher/actualizador.h"
#include "launcher/instalacion_p.h"
#include "launcher/servidor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::leer_archivo;
using pruebas::manifiesto_de;
using pruebas::mensaje_de;
using pruebas::PausasDeReconexion;
using pruebas::PublicacionDePrueba;
using pruebas::ruido;
using pruebas::ServidorDePruebas;
using pruebas::VariableDeEntorno;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

class Reanudacion : public ::testing::Test
{
public:
    PublicacionDePrueba pub;
    CarpetaTemporal trabajo;
    // A data folder whose path is not ASCII: the kept file is read back by its name.
    fs::path datos = trabajo / "Datos de José";
    VariableDeEntorno base{TELV_ACTUALIZACIONES, pub.base()};
    std::unique_ptr<Actualizador> act;
    std::string contenido = ruido(1600000, 3);
    Paquete p;
    PausasDeReconexion cortas{20ms};

    void SetUp() override
    {
        act = std::make_unique<Actualizador>(datos, pub.clave());
        act->instalar(manifiesto_de(pub.escaner("1.0.0")));
        p = pub.paquete_zip(
            "2.0.0", "escaner-2.0.0.zip",
            {{"varuvavoduv.exe", "escáner 2.0.0"}, {"datos.bin", contenido, false}});
        pub.publicar(p, 2);
    }

    fs::path descargas() const { return datos / "descargas"; }
    fs::path registro() const { return descargas() / (p.archivo + ".reanudable.json"); }
    fs::path guardado() const { return descargas() / (p.archivo + ".reanudable"); }

    nlohmann::ordered_json leer_registro() const
    {
        return nlohmann::ordered_json::parse(leer_archivo(registro()));
    }

    // The package's requests under `ruta`.
    std::vector<ServidorDePruebas::Peticion> del_paquete(const std::string &ruta)
    {
        std::vector<ServidorDePruebas::Peticion> r;
        for (const auto &peticion : pub.servidor().peticiones_con_rango())
            if (peticion.ruta == "/" + ruta + p.archivo)
                r.push_back(peticion);
        return r;
    }

    // An installation that the network fails once the server has sent 60 % of the package:
    // the server is gone after the cut. How many bytes it kept.
    std::int64_t fallar_al_60_por_ciento()
    {
        VariableDeEntorno caida(TELV_ACTUALIZACIONES, pub.servidor().url("caido-tras/60/"));
        const std::string mensaje = mensaje_de([&] { act->instalar(manifiesto_de(p)); });
        EXPECT_THAT(mensaje,
                    StartsWith("Se perdió la conexión con el servidor de actualizaciones"));
        EXPECT_TRUE(fs::exists(registro()) && fs::exists(guardado())) << mensaje;
        if (!fs::exists(registro()))
            return 0;
        return leer_registro()["bytes"].get<std::int64_t>();
    }

    void instalado() const
    {
        EXPECT_EQ(Actualizador(datos, pub.clave()).leer_estado().actual, "2.0.0");
        EXPECT_EQ(leer_archivo(datos / "versiones" / "2.0.0" / "datos.bin"), contenido);
        EXPECT_TRUE(fs::is_empty(descargas())) << "nothing is kept after the installation";
    }
};

TEST_F(Reanudacion, LoQueSeConservaEsElPrincipioDelPaqueteConSuValidador)
{
    const std::int64_t bytes = fallar_al_60_por_ciento();
    EXPECT_EQ(bytes, p.tamano * 60 / 100) << "everything the first connection brought";
    const auto r = leer_registro();
    EXPECT_EQ(r["formato"], 1);
    EXPECT_EQ(r["archivo"], p.archivo);
    EXPECT_EQ(r["sha256"], p.sha256);
    EXPECT_EQ(r["tamano"], p.tamano);
    EXPECT_THAT(r["validador"].get<std::string>(), MatchesRegex("\".+\""));
    EXPECT_EQ(leer_archivo(guardado()),
              leer_archivo(pub.carpeta() / p.archivo).substr(0, static_cast<std::size_t>(bytes)));
    // Nothing but the kept download and its record.
    std::vector<std::string> nombres;
    for (const auto &e : fs::directory_iterator(descargas()))
        nombres.push_back(e.path().filename().string());
    std::sort(nombres.begin(), nombres.end());
    EXPECT_EQ(nombres, (std::vector<std::string>{p.archivo + ".reanudable",
                                                 p.archivo + ".reanudable.json"}));
}

// The next installation, by the engine in this process or by telv-motor, asks only for the rest.
enum class Como { en_este_proceso, telv_motor };

class SiguienteInstalacion : public Reanudacion, public ::testing::WithParamInterface<Como>
{
};

TEST_P(SiguienteInstalacion, PideSoloElResto)
{
    const std::int64_t bytes = fallar_al_60_por_ciento();
    ASSERT_GT(bytes, 0);
    const std::string validador = leer_registro()["validador"];
    VariableDeEntorno sana(TELV_ACTUALIZACIONES, pub.servidor().url("rangos/"));
    if (GetParam() == Como::en_este_proceso) {
        std::vector<std::int64_t> progreso;
        act->instalar(manifiesto_de(p),
                      [&](std::int32_t h, std::int32_t) { progreso.push_back(h); });
        ASSERT_FALSE(progreso.empty());
        EXPECT_EQ(progreso.front(), bytes) << "the bar starts where the kept bytes end";
    } else {
        act.reset();
        const auto r =
            pruebas::ejecutar(pruebas::programa_motor(),
                              {"--datos", datos.string(), "--clave", pub.clave(), "instalar"});
        ASSERT_EQ(r.codigo, 0) << r.errores;
        EXPECT_EQ(nlohmann::json::parse(r.salida)["escaner"], "2.0.0");
    }
    instalado();
    const auto peticiones = del_paquete("rangos/");
    ASSERT_EQ(peticiones.size(), 1u);
    EXPECT_EQ(peticiones[0].rango, "bytes=" + std::to_string(bytes) + "-");
    EXPECT_EQ(peticiones[0].si_rango, validador);
}

INSTANTIATE_TEST_SUITE_P(Casos, SiguienteInstalacion,
                         ::testing::Values(Como::en_este_proceso, Como::telv_motor),
                         [](const auto &info) {
                             return std::string(info.param == Como::en_este_proceso
                                                    ? "en_este_proceso"
                                                    : "telv_motor");
                         });

// What is kept, changed before the next installation: anything that the signed manifest does not
// allow, or that does not hold together, is not used, and that download starts from zero.
struct CasoEstropicio
{
    const char *nombre;
    std::function<void(Reanudacion &)> estropear;
    // The request still goes with the kept bytes' range (the server then sends the whole file).
    bool con_rango;
};

void PrintTo(const CasoEstropicio &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class LoConservadoEstropeado : public Reanudacion,
                               public ::testing::WithParamInterface<CasoEstropicio>
{
};

TEST_P(LoConservadoEstropeado, SeDescartaYLaDescargaEmpiezaDeCero)
{
    ASSERT_GT(fallar_al_60_por_ciento(), 0);
    GetParam().estropear(*this);
    VariableDeEntorno sana(TELV_ACTUALIZACIONES, pub.servidor().url("rangos/"));
    std::vector<std::int64_t> progreso;
    act->instalar(manifiesto_de(p), [&](std::int32_t h, std::int32_t) { progreso.push_back(h); });
    instalado();
    const auto peticiones = del_paquete("rangos/");
    ASSERT_EQ(peticiones.size(), 1u);
    if (GetParam().con_rango) {
        EXPECT_THAT(peticiones[0].rango, StartsWith("bytes="));
    } else {
        EXPECT_EQ(peticiones[0].rango, "");
        EXPECT_EQ(peticiones[0].si_rango, "");
    }
    ASSERT_FALSE(progreso.empty());
    if (!GetParam().con_rango) {
        EXPECT_LE(progreso.front(), static_cast<std::int64_t>(BLOQUE)) << "from zero";
    }
}

// The kept record with one member changed.
std::function<void(Reanudacion &)> con(const char *miembro, nlohmann::ordered_json valor)
{
    return [=](Reanudacion &r) {
        auto j = nlohmann::ordered_json::parse(pruebas::leer_archivo(r.registro()));
        j[miembro] = valor;
        pruebas::escribir_archivo(r.registro(), j.dump());
    };
}

INSTANTIATE_TEST_SUITE_P(
    Casos, LoConservadoEstropeado,
    ::testing::Values(
        // The whole package and more, file and record agreeing: more than the package can have.
        CasoEstropicio{"mas_bytes_que_el_paquete",
                       [](Reanudacion &r) {
                           const auto n = static_cast<std::int64_t>(r.p.tamano) + 10;
                           fs::resize_file(r.guardado(), static_cast<std::uintmax_t>(n));
                           con("bytes", n)(r);
                       },
                       false},
        CasoEstropicio{"tantos_bytes_como_el_paquete",
                       [](Reanudacion &r) {
                           pruebas::escribir_archivo(r.guardado(),
                                                     leer_archivo(r.pub.carpeta() / r.p.archivo));
                           con("bytes", r.p.tamano)(r);
                       },
                       false},
        CasoEstropicio{"otra_huella", con("sha256", std::string(64, 'a')), false},
        CasoEstropicio{"otro_tamano", con("tamano", 1600001), false},
        CasoEstropicio{"otro_archivo", con("archivo", "otro.zip"), false},
        CasoEstropicio{"otro_formato", con("formato", 2), false},
        CasoEstropicio{"bytes_negativos", con("bytes", -5), false},
        CasoEstropicio{"validador_con_un_salto_de_linea", con("validador", "\"a\"\r\nX-Otra: 1"),
                       false},
        CasoEstropicio{"registro_ilegible",
                       [](Reanudacion &r) { pruebas::escribir_archivo(r.registro(), "{roto"); },
                       false},
        CasoEstropicio{"archivo_mas_corto_que_su_registro",
                       [](Reanudacion &r) { fs::resize_file(r.guardado(), 1000); }, false},
        CasoEstropicio{"archivo_que_falta", [](Reanudacion &r) { fs::remove(r.guardado()); },
                       false},
        // A validator that the server no longer knows: it answers with the whole file.
        CasoEstropicio{"validador_que_ya_no_vale", con("validador", "\"de otro archivo\""), true}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Reanudacion, UnEnlaceEnLugarDeLoConservadoNoSeSigue)
{
    ASSERT_GT(fallar_al_60_por_ciento(), 0);
    const fs::path otro = trabajo / "otro.bin";
    pruebas::escribir_archivo(otro, leer_archivo(guardado()));
    fs::remove(guardado());
    std::error_code ec;
    fs::create_symlink(otro, guardado(), ec);
    if (ec)
        GTEST_SKIP() << "este sistema no crea enlaces simbólicos aquí (" << ec.message() << ")";
    VariableDeEntorno sana(TELV_ACTUALIZACIONES, pub.servidor().url("rangos/"));
    act->instalar(manifiesto_de(p));
    instalado();
    EXPECT_EQ(del_paquete("rangos/").at(0).rango, "");
    EXPECT_TRUE(fs::exists(otro)) << "what the link pointed to is not touched";
}

TEST_F(Reanudacion, UnaCancelacionNoDejaNada)
{
    ASSERT_GT(fallar_al_60_por_ciento(), 0);
    // The rest comes slowly, and the user cancels once it flows.
    VariableDeEntorno lenta(TELV_ACTUALIZACIONES, pub.servidor().url("lento/4096/50/"));
    std::atomic<bool> cancelada{false};
    int informes = 0;
    EXPECT_EQ(mensaje_de([&] {
                  act->instalar(
                      manifiesto_de(p),
                      [&](std::int32_t, std::int32_t) { cancelada = ++informes > 2; },
                      [&] { return cancelada.load(); });
              }),
              "Descarga cancelada");
    EXPECT_TRUE(fs::is_empty(descargas())) << "neither the new download nor the kept one";
    EXPECT_EQ(act->leer_estado().actual, "1.0.0");
}

TEST_F(Reanudacion, UnPaqueteQueNoEsElPublicadoNoDejaNada)
{
    // The whole package arrives, but it is not the published one: nothing is kept of it.
    ASSERT_GT(fallar_al_60_por_ciento(), 0);
    Paquete otro = p;
    otro.sha256 = std::string(64, 'b');
    VariableDeEntorno sana(TELV_ACTUALIZACIONES, pub.servidor().url("rangos/"));
    EXPECT_EQ(mensaje_de([&] { act->instalar(manifiesto_de(otro)); }),
              "El paquete descargado no coincide con el publicado: se descarta");
    EXPECT_TRUE(fs::is_empty(descargas()));
}

TEST_F(Reanudacion, LaLimpiezaQuitaLoConservadoDeMasDeUnaSemanaYLoQueNoSeSostiene)
{
    ASSERT_GT(fallar_al_60_por_ciento(), 0);
    const auto ahora = fs::file_time_type::clock::now();
    fs::last_write_time(registro(), ahora - std::chrono::hours(24 * 6));
    act->quitar_restos();
    EXPECT_TRUE(fs::exists(registro()) && fs::exists(guardado())) << "six days: it stays";

    fs::last_write_time(registro(), ahora - std::chrono::hours(24 * 8));
    act->quitar_restos();
    EXPECT_TRUE(fs::is_empty(descargas())) << "eight days: it goes";

    // A file without its record, and a record without its file: what a process killed while it
    // kept them left.
    pruebas::escribir_archivo(descargas() / "a.zip.reanudable", "medio");
    pruebas::escribir_archivo(descargas() / "b.zip.reanudable.json", "{}");
    pruebas::escribir_archivo(descargas() / "b.zip.reanudable.json.999999-1.tmp", "{}");
    act->limpiar();
    EXPECT_TRUE(fs::is_empty(descargas()));
}

TEST_F(Reanudacion, LaBusquedaQuitaLoConservadoDeUnPaqueteQueYaNoSePublica)
{
    ASSERT_GT(fallar_al_60_por_ciento(), 0);
    // The same publication: what is kept stays for its installation.
    ASSERT_TRUE(act->buscar(std::nullopt));
    EXPECT_TRUE(fs::exists(registro()) && fs::exists(guardado()));
    // 2.1.0 replaces it: 2.0.0's download is of no use any more.
    pub.publicar(pub.escaner("2.1.0"), 3);
    ASSERT_TRUE(act->buscar(std::nullopt));
    EXPECT_TRUE(fs::is_empty(descargas()));
}

} // namespace
} // namespace telv
