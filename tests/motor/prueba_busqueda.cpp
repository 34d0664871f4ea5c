// The update search against a real publication: the sequence rule and the offer rules.

#include "soporte/publicacion_de_prueba.h"

#include "launcher/actualizador.h"
#include "launcher/servidor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace telv {
namespace {

namespace fs = std::filesystem;
using pruebas::CarpetaTemporal;
using pruebas::PublicacionDePrueba;
using pruebas::VariableDeEntorno;

// The members depend on each other in declaration order: the environment variable needs the
// publication's address, the engine needs the data folder and the public key, and the state path
// needs the folder. Moving one above what it uses would read an object not yet built. No state
// file is written here, so a test that does not call con_estado starts without one.
class Busqueda : public ::testing::Test
{
protected:
    PublicacionDePrueba pub;
    CarpetaTemporal datos;
    VariableDeEntorno base{TELV_ACTUALIZACIONES, pub.base()};
    Actualizador act{datos.ruta(), pub.clave()};
    fs::path estado = datos / "versiones" / "estado.json";

    // Puts a one-byte program in the version's folder, enough for the search to take the version
    // as installed, since these tests never start it. It leaves the state alone: naming the
    // version as actual is up to con_estado.
    void instalada(const std::string &version)
    {
        pruebas::escribir_archivo(datos / "versiones" / version / "varuvavoduv.exe", "x");
    }
    // Saves through the engine itself, so the file has the format the engine reads back. It
    // replaces the whole state: a field left at its default is stored empty, not kept from an
    // earlier call.
    void con_estado(std::optional<std::string> actual, std::vector<std::string> fallidas = {},
                    std::vector<std::pair<std::string, std::int64_t>> secuencias = {})
    {
        EstadoLocal e;
        e.actual = std::move(actual);
        e.fallidas = std::move(fallidas);
        e.secuencias = std::move(secuencias);
        act.guardar_estado(e);
    }
};

struct CasoSecuencia
{
    const char *nombre;
    // Sequence already stored for the channel estable; nothing means that no state file exists
    // before the search.
    std::optional<std::int64_t> guardada;
    std::int64_t publicada;
    bool aceptada;
    // Apart from aceptada because an equal sequence is accepted and yet leaves the file as it was.
    bool escrita;
    // Only read for refused rows; a row that expects another refusal gives its own text.
    const char *rechazo = "El servidor ofrece una publicación anterior a la ya vista";
};

void PrintTo(const CasoSecuencia &caso, std::ostream *os)
{
    *os << caso.nombre;
}

// Takes the parameter from WithParamInterface and not from TestWithParam, because Busqueda already
// derives from ::testing::Test and a second copy of that base would make the fixture ambiguous.
class ReglaDeSecuencia : public Busqueda, public ::testing::WithParamInterface<CasoSecuencia>
{
};

TEST_P(ReglaDeSecuencia, RechazaLaMenorYEscribeSoloSiCambia)
{
    const auto &caso = GetParam();
    // The other channel goes first and with a higher number, 40. A search that compared against
    // the wrong channel would refuse 8 as a replay, and one that removed and appended the entry
    // would change the order checked below.
    if (caso.guardada)
        con_estado(std::nullopt, {}, {{"pruebas", 40}, {"estable", *caso.guardada}});
    // Taken before the search, to tell a file left untouched from one that was never there.
    const bool habia = fs::exists(estado);
    const std::string antes = habia ? pruebas::leer_archivo(estado) : "";
    pub.publicar(pub.escaner("1.0.0"), caso.publicada);

    if (caso.aceptada) {
        const auto oferta = act.buscar(std::nullopt);
        ASSERT_TRUE(oferta);
        EXPECT_EQ(oferta->manifiesto.secuencia, caso.publicada);
    } else {
        // The type and the text are both checked: an exception of another class would leave this
        // block and fail the test.
        try {
            act.buscar(std::nullopt);
            FAIL() << "accepted a replay";
        } catch (const ErrorActualizacion &e) {
            EXPECT_STREQ(e.what(), caso.rechazo);
        }
    }
    // With 7 stored and 8 published, the list must be pruebas 40, then estable 8. With nothing
    // stored it is estable alone.
    if (caso.escrita) {
        const EstadoLocal e = act.leer_estado();
        std::vector<std::pair<std::string, std::int64_t>> esperadas;
        if (caso.guardada)
            esperadas.emplace_back("pruebas", 40);
        esperadas.emplace_back("estable", caso.publicada);
        EXPECT_EQ(e.secuencias, esperadas) << "the channel keeps its place";
    } else {
        // Reached by refusals and by an accepted equal sequence. Without an earlier file, as when
        // -1 is refused, the search must not create one.
        EXPECT_EQ(fs::exists(estado), habia);
        if (habia) {
            EXPECT_EQ(pruebas::leer_archivo(estado), antes);
        }
    }
}

// Against a stored 7, 6 is refused, 7 passes without a write and 8 is stored. With nothing stored,
// 0 is accepted and -1 refused, with the same message as a replay. For -5 over -9 being greater is
// not enough.
INSTANTIATE_TEST_SUITE_P(
    Casos, ReglaDeSecuencia,
    ::testing::Values(CasoSecuencia{"menor_rechazada", 7, 6, false, false},
                      CasoSecuencia{"igual_sin_escribir", 7, 7, true, false},
                      CasoSecuencia{"mayor_escrita", 7, 8, true, true},
                      CasoSecuencia{"sin_guardada_y_cero", std::nullopt, 0, true, true},
                      CasoSecuencia{"sin_guardada_y_negativa", std::nullopt, -1, false, false},
                      // A state edited by hand does not let a negative number in.
                      CasoSecuencia{"negativa_sobre_una_guardada_negativa", -9, -5, false, false},
                      CasoSecuencia{"la_penultima_posible", 7, INT64_MAX - 1, true, true},
                      // Once recorded, every later publication of the channel would be a
                      // replay.
                      CasoSecuencia{"la_ultima_posible", 7, INT64_MAX, false, false,
                                    "El servidor ofrece una publicación con la última secuencia "
                                    "posible: se descarta"}),
    [](const auto &info) { return std::string(info.param.nombre); });

struct CasoOferta
{
    const char *nombre;
    std::optional<std::string> instalada; // becomes actual
    std::vector<std::string> fallidas;
    std::string publicada;
    // With nothing here the test adds no launcher entry to the manifest.
    std::optional<std::string> launcher_publicado;
    // What the caller of buscar gives as the launcher's own version; nothing and an empty string
    // both leave the launcher out of the offer.
    std::optional<std::string> version_launcher;
    std::optional<std::pair<bool, bool>> oferta; // (scanner, launcher); nothing: no offer
};

void PrintTo(const CasoOferta &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ReglasDeOferta : public Busqueda, public ::testing::WithParamInterface<CasoOferta>
{
};

TEST_P(ReglasDeOferta, OfreceLoQueEsMasNuevo)
{
    const auto &caso = GetParam();
    // The folder has to exist for the state to count: an actual that is missing from the disk is
    // reconciled away when the state is read, and the row would then compare against no version.
    if (caso.instalada)
        instalada(*caso.instalada);
    // Stores no sequence, so the 1 published below is accepted and only the offer rules decide the
    // result.
    con_estado(caso.instalada, caso.fallidas);
    const Paquete escaner = pub.escaner(caso.publicada);
    std::optional<Paquete> launcher;
    if (caso.launcher_publicado)
        launcher = pub.paquete_zip(*caso.launcher_publicado,
                                   "launcher-" + *caso.launcher_publicado + ".zip",
                                   {{"zevuderudado.exe", "launcher"}});
    pub.publicar(escaner, 1, "estable", [&](nlohmann::ordered_json &m) {
        if (launcher)
            m["launcher"] = pruebas::como_json(*launcher);
    });

    const auto oferta = act.buscar(caso.version_launcher);
    // When neither part is newer the search returns an empty optional, not an offer with both
    // flags false.
    if (!caso.oferta) {
        EXPECT_FALSE(oferta);
        return;
    }
    ASSERT_TRUE(oferta);
    EXPECT_EQ(oferta->escaner, caso.oferta->first);
    EXPECT_EQ(oferta->launcher, caso.oferta->second);
    EXPECT_EQ(oferta->manifiesto.version, caso.publicada);
}

const std::nullopt_t NADA = std::nullopt;

// Versions compare by their numbers, so 1.01.0 equals an installed 1.1.0 and is also blocked by a
// failed 1.1.0; the failed entry 01.001.0 blocks 1.1.0 in turn. A failed entry of two parts, 1.1,
// is no version and blocks nothing. The launcher is judged apart from the scanner: 1.0.3 over
// 1.0.2 is offered even when the scanner is up to date.
INSTANTIATE_TEST_SUITE_P(
    Casos, ReglasDeOferta,
    ::testing::Values(
        CasoOferta{"nada_instalado", NADA, {}, "1.0.0", NADA, NADA, std::pair(true, false)},
        CasoOferta{"nada_instalado_pero_fallida", NADA, {"1.0.0"}, "1.0.0", NADA, NADA, NADA},
        CasoOferta{"mas_nueva", "1.0.0", {}, "1.1.0", NADA, NADA, std::pair(true, false)},
        CasoOferta{"igual", "1.1.0", {}, "1.1.0", NADA, NADA, NADA},
        CasoOferta{"igual_con_ceros", "1.1.0", {}, "1.01.0", NADA, NADA, NADA},
        CasoOferta{"mas_vieja", "1.2.0", {}, "1.1.0", NADA, NADA, NADA},
        CasoOferta{"mas_nueva_pero_fallida", "1.0.0", {"1.1.0"}, "1.1.0", NADA, NADA, NADA},
        CasoOferta{"fallida_escrita_de_otra_forma", "1.0.0", {"1.1.0"}, "1.01.0", NADA, NADA, NADA},
        CasoOferta{
            "fallida_con_ceros_y_publicada_sin", "1.0.0", {"01.001.0"}, "1.1.0", NADA, NADA, NADA},
        CasoOferta{"fallida_que_no_es_version",
                   "1.0.0",
                   {"1.1"},
                   "1.1.0",
                   NADA,
                   NADA,
                   std::pair(true, false)},
        CasoOferta{
            "launcher_mas_nuevo", "1.1.0", {}, "1.1.0", "1.0.3", "1.0.2", std::pair(false, true)},
        CasoOferta{
            "launcher_y_escaner", "1.0.0", {}, "1.1.0", "1.0.3", "1.0.2", std::pair(true, true)},
        CasoOferta{"launcher_sin_version_propia", "1.1.0", {}, "1.1.0", "1.0.3", NADA, NADA},
        CasoOferta{
            "launcher_con_version_vacia", "1.1.0", {}, "1.1.0", "1.0.3", std::string(), NADA},
        CasoOferta{"launcher_igual", "1.1.0", {}, "1.1.0", "1.0.2", "1.0.2", NADA},
        CasoOferta{"launcher_mas_viejo", "1.1.0", {}, "1.1.0", "1.0.1", "1.0.2", NADA}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Busqueda, UnaVersionDeLauncherNoValidaFallaDespuesDeGuardarLaSecuencia)
{
    const Paquete launcher =
        pub.paquete_zip("1.0.3", "launcher-1.0.3.zip", {{"zevuderudado.exe", "l"}});
    pub.publicar(pub.escaner("1.0.0"), 5, "estable",
                 [&](nlohmann::ordered_json &m) { m["launcher"] = pruebas::como_json(launcher); });
    try {
        // An empty version is tolerated, as the table shows, but "1.0" has only two parts and
        // makes the search throw.
        act.buscar(std::string("1.0"));
        FAIL();
    } catch (const ErrorActualizacion &e) {
        EXPECT_STREQ(e.what(), "Versión con formato no válido: '1.0'");
    }
    // The 5 is stored although the search failed, so a later publication with a lower sequence is
    // refused all the same.
    EXPECT_EQ(act.leer_estado().secuencias,
              (std::vector<std::pair<std::string, std::int64_t>>{{"estable", 5}}));
}

TEST_F(Busqueda, ElCanalSaleDeLauncherJsonYLaFirmaSeComprueba)
{
    pub.publicar(pub.escaner("1.0.0"), 1, "pruebas");
    // Written after the fixture built its engine, so this also shows that the channel is read
    // after construction. The sequence is then stored under pruebas, not estable.
    pruebas::escribir_archivo(datos / "launcher.json", R"({"canal": "pruebas"})");
    ASSERT_TRUE(act.buscar(std::nullopt));
    EXPECT_EQ(act.leer_estado().secuencias,
              (std::vector<std::pair<std::string, std::int64_t>>{{"pruebas", 1}}));

    // Same folder and same publication, with another signer's public key: only the signature can
    // make this search fail.
    Actualizador otra_clave(datos.ruta(), pruebas::Firmante().publica());
    try {
        otra_clave.buscar(std::nullopt);
        FAIL();
    } catch (const ErrorActualizacion &e) {
        EXPECT_STREQ(e.what(), "La firma de la actualización no es válida: se descarta");
    }
}

TEST_F(Busqueda, UnaPublicacionCaducadaSeRechazaSinGuardarSuSecuencia)
{
    // The published 9 is above the stored 4, so the sequence rule would let it through and only
    // the expiry can refuse it. Had the 9 been stored, a valid publication numbered 5 to 8 would
    // be taken for a replay.
    con_estado(std::nullopt, {}, {{"estable", 4}});
    const std::string antes = pruebas::leer_archivo(estado);
    pub.publicar(pub.escaner("1.0.0"), 9, "estable",
                 [](nlohmann::ordered_json &m) { m["caduca"] = "2020-01-01T00:00:00Z"; });
    EXPECT_EQ(pruebas::mensaje_de([&] { act.buscar(std::nullopt); }),
              "La publicación del servidor ha caducado: se descarta");
    EXPECT_EQ(pruebas::leer_archivo(estado), antes);

    // Once renewed, it is offered and its sequence stored.
    pub.publicar(pub.escaner("1.0.0"), 10, "estable",
                 [](nlohmann::ordered_json &m) { m["caduca"] = "2999-01-01T00:00:00Z"; });
    const auto oferta = act.buscar(std::nullopt);
    ASSERT_TRUE(oferta);
    EXPECT_EQ(oferta->manifiesto.caduca, std::chrono::sys_days(std::chrono::year(2999) / 1 / 1));
    EXPECT_EQ(act.leer_estado().secuencias,
              (std::vector<std::pair<std::string, std::int64_t>>{{"estable", 10}}));
}

TEST_F(Busqueda, UnaPublicacionCaducadaSeRechazaAunqueSuSecuenciaSeaVieja)
{
    // Of the two refusals, the expiry comes first: nothing of an expired manifest counts.
    con_estado(std::nullopt, {}, {{"estable", 4}});
    // Both refusals apply, since 3 is below the stored 4 and the date is past; the message tells
    // which check ran first.
    pub.publicar(pub.escaner("1.0.0"), 3, "estable",
                 [](nlohmann::ordered_json &m) { m["caduca"] = "2020-01-01T00:00:00Z"; });
    EXPECT_EQ(pruebas::mensaje_de([&] { act.buscar(std::nullopt); }),
              "La publicación del servidor ha caducado: se descarta");
}

TEST_F(Busqueda, DoceBusquedasALaVezNoSeEstorban)
{
    // Twelve engines over one data folder, each writing the sequence the first time: every
    // write has a temporary file of its own, so none replaces or removes another's.
    pub.publicar(pub.escaner("1.0.0"), 3);
    constexpr int BUSQUEDAS = 12;
    for (int vuelta = 0; vuelta < 5; ++vuelta) {
        SCOPED_TRACE("vuelta " + std::to_string(vuelta));
        // A new folder each round, so that no sequence is stored yet and the searches compete for
        // the first write.
        CarpetaTemporal carpeta;
        // Sized before the threads start: each one writes only its own element, so no lock is
        // needed as long as the vector does not grow.
        std::vector<std::string> fallos(BUSQUEDAS);
        std::vector<std::thread> hilos;
        for (int i = 0; i < BUSQUEDAS; ++i)
            hilos.emplace_back([&, i] {
                Actualizador propio(carpeta.ruta(), pub.clave());
                // The failure is kept as text for the main thread to check; an exception that left
                // the thread's function would end the whole process.
                fallos[i] = pruebas::mensaje_de([&] { propio.buscar(std::nullopt); });
            });
        // Joining comes before reading fallos and the folder, which the threads may still be
        // writing.
        for (auto &h : hilos)
            h.join();
        EXPECT_THAT(fallos, ::testing::Each("(sin fallo)"));
        EXPECT_EQ(Actualizador(carpeta.ruta(), pub.clave()).leer_estado().secuencias,
                  (std::vector<std::pair<std::string, std::int64_t>>{{"estable", 3}}));
        std::vector<std::string> en_versiones;
        for (const auto &e : fs::directory_iterator(carpeta / "versiones"))
            en_versiones.push_back(e.path().filename().string());
        EXPECT_THAT(en_versiones, ::testing::ElementsAre("estado.json"))
            << "no temporary file left";
    }
}

TEST_F(Busqueda, LaEscrituraGuardaTambienLaReconciliacion)
{
    instalada("1.0.0");
    EstadoLocal e;
    // With 2.0.0 missing, reading the state moves the installed anterior, 1.0.0, up to actual and
    // leaves anterior empty. The new sequence 1 then makes the search write, and that write must
    // carry the repaired fields too.
    e.actual = "2.0.0"; // gone from the disk
    e.anterior = "1.0.0";
    act.guardar_estado(e);
    pub.publicar(pub.escaner("3.0.0"), 1);
    ASSERT_TRUE(act.buscar(std::nullopt));
    // Looks at the raw file because leer_estado reconciles as it reads, and would give 1.0.0 even
    // if the disk still said 2.0.0.
    EXPECT_THAT(pruebas::leer_archivo(estado), ::testing::HasSubstr("\"actual\": \"1.0.0\""));
    EXPECT_THAT(pruebas::leer_archivo(estado), ::testing::HasSubstr("\"anterior\": null"));
}

} // namespace
} // namespace telv
