// The manifest's members into the record: the conversions of each member, one case a row, each
// signed properly so that only the member under test differs.

#include "soporte/firmas.h"
#include "soporte/publicacion_de_prueba.h"

#include "launcher/manifiesto.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace telv {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using pruebas::Firmante;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

const char *const INCOMPLETO = "El manifiesto firmado está incompleto";
const char *const PRODUCTO_OTRO = "El manifiesto es de otro producto";
const char *const CANAL_OTRO = "El manifiesto es de otro canal";
const char *const NOMBRE = "Nombre de paquete no válido en el manifiesto";
const char *const HUELLA = "Huella SHA-256 no válida en el manifiesto";
const char *const TAMANO = "Tamaño de paquete fuera de rango";

struct CasoConversion
{
    const char *nombre;
    std::function<void(ordered_json &)> cambio;
    const char *error; // nullptr: verifies
    std::function<void(const Manifiesto &)> comprobar;
};

void PrintTo(const CasoConversion &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Conversiones : public ::testing::TestWithParam<CasoConversion>
{
protected:
    Firmante firmante;
};

TEST_P(Conversiones, DelManifiestoAlRegistro)
{
    const auto &caso = GetParam();
    ordered_json m = pruebas::manifiesto_base();
    caso.cambio(m);
    const std::string sobre = firmante.sobre(m);
    if (caso.error != nullptr) {
        try {
            verificar_manifiesto(sobre, "estable", firmante.publica());
            FAIL() << "verified";
        } catch (const ErrorActualizacion &e) {
            EXPECT_STREQ(e.what(), caso.error);
        }
        return;
    }
    const Manifiesto resultado = verificar_manifiesto(sobre, "estable", firmante.publica());
    caso.comprobar(resultado);
}

// Sets one member to a JSON value written as text.
std::function<void(ordered_json &)> poner(const char *miembro, std::string valor_json)
{
    return [=](ordered_json &m) { m[miembro] = ordered_json::parse(valor_json); };
}

std::function<void(ordered_json &)> quitar(const char *miembro)
{
    return [=](ordered_json &m) { m.erase(miembro); };
}

std::function<void(const Manifiesto &)> obligatoria_es(bool esperada)
{
    return [=](const Manifiesto &m) { EXPECT_EQ(m.obligatoria, esperada); };
}

std::function<void(const Manifiesto &)> secuencia_es(std::int64_t esperada)
{
    return [=](const Manifiesto &m) { EXPECT_EQ(m.secuencia, esperada); };
}

std::function<void(const Manifiesto &)> caduca_es(std::chrono::year_month_day dia,
                                                  std::chrono::seconds hora)
{
    return [=](const Manifiesto &m) {
        ASSERT_TRUE(m.caduca);
        EXPECT_EQ(*m.caduca, std::chrono::sys_days(dia) + hora);
    };
}

std::function<void(const Manifiesto &)> sin_launcher()
{
    return [](const Manifiesto &m) { EXPECT_FALSE(m.launcher.has_value()); };
}

const char *const LAUNCHER = R"({"version": "1.0.3", "archivo": "launcher-1.0.3.zip",
                                 "sha256": "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB",
                                 "tamano": "  2048 "})";

INSTANTIATE_TEST_SUITE_P(
    Casos, Conversiones,
    ::testing::Values(
        CasoConversion{"base", [](ordered_json &) {}, nullptr,
                       [](const Manifiesto &m) {
                           EXPECT_EQ(m.version, "1.2.3");
                           EXPECT_EQ(m.canal, "estable");
                           EXPECT_EQ(m.secuencia, 7);
                           EXPECT_EQ(m.archivo, "escaner-1.2.3.zip");
                           EXPECT_EQ(m.sha256, std::string(64, 'a'));
                           EXPECT_EQ(m.tamano, 1000);
                           EXPECT_FALSE(m.obligatoria);
                           EXPECT_THAT(m.notas, ElementsAre("Nueva cámara"));
                           EXPECT_EQ(m.publicado, "2026-01-01T00:00:00Z");
                           EXPECT_FALSE(m.launcher);
                           EXPECT_EQ(m.escaner(), (Paquete{"1.2.3", "escaner-1.2.3.zip", std::string(64, 'a'), 1000}));
                       }},
        // Truth rule.
        CasoConversion{"obligatoria_texto_false", poner("obligatoria", R"("false")"), nullptr, obligatoria_es(true)},
        CasoConversion{"obligatoria_texto_cero", poner("obligatoria", R"("0")"), nullptr, obligatoria_es(true)},
        CasoConversion{"obligatoria_ausente", quitar("obligatoria"), nullptr, obligatoria_es(false)},
        CasoConversion{"obligatoria_true", poner("obligatoria", "true"), nullptr, obligatoria_es(true)},
        CasoConversion{"obligatoria_null", poner("obligatoria", "null"), nullptr, obligatoria_es(false)},
        CasoConversion{"obligatoria_cero", poner("obligatoria", "0"), nullptr, obligatoria_es(false)},
        CasoConversion{"obligatoria_cero_real", poner("obligatoria", "-0.0"), nullptr, obligatoria_es(false)},
        CasoConversion{"obligatoria_uno", poner("obligatoria", "1"), nullptr, obligatoria_es(true)},
        CasoConversion{"obligatoria_texto_vacio", poner("obligatoria", R"("")"), nullptr, obligatoria_es(false)},
        CasoConversion{"obligatoria_lista_vacia", poner("obligatoria", "[]"), nullptr, obligatoria_es(false)},
        CasoConversion{"obligatoria_objeto_vacio", poner("obligatoria", "{}"), nullptr, obligatoria_es(false)},
        CasoConversion{"obligatoria_lista_con_cero", poner("obligatoria", "[0]"), nullptr, obligatoria_es(true)},
        // Integers.
        CasoConversion{"secuencia_texto_con_signo_y_blancos", poner("secuencia", R"("  +12 ")"), nullptr, secuencia_es(12)},
        CasoConversion{"secuencia_texto_negativo", poner("secuencia", R"("-3")"), nullptr, secuencia_es(-3)},
        CasoConversion{"secuencia_real_se_corta", poner("secuencia", "12.9"), nullptr, secuencia_es(12)},
        CasoConversion{"secuencia_real_negativa_hacia_cero", poner("secuencia", "-12.9"), nullptr, secuencia_es(-12)},
        CasoConversion{"secuencia_true", poner("secuencia", "true"), nullptr, secuencia_es(1)},
        CasoConversion{"secuencia_false", poner("secuencia", "false"), nullptr, secuencia_es(0)},
        CasoConversion{"secuencia_maxima", poner("secuencia", "9223372036854775807"), nullptr, secuencia_es(9223372036854775807)},
        CasoConversion{"secuencia_texto_minima", poner("secuencia", R"("-9223372036854775808")"), nullptr,
                       secuencia_es(std::numeric_limits<std::int64_t>::min())},
        CasoConversion{"secuencia_fuera_de_64_bits", poner("secuencia", "9223372036854775808"), INCOMPLETO, {}},
        CasoConversion{"secuencia_texto_fuera_de_64_bits", poner("secuencia", R"("9223372036854775808")"), INCOMPLETO, {}},
        CasoConversion{"secuencia_real_enorme", poner("secuencia", "1e300"), INCOMPLETO, {}},
        CasoConversion{"secuencia_null", poner("secuencia", "null"), INCOMPLETO, {}},
        CasoConversion{"secuencia_lista", poner("secuencia", "[7]"), INCOMPLETO, {}},
        CasoConversion{"secuencia_objeto", poner("secuencia", "{}"), INCOMPLETO, {}},
        CasoConversion{"secuencia_texto_no_numerico", poner("secuencia", R"("7a")"), INCOMPLETO, {}},
        CasoConversion{"secuencia_texto_vacio", poner("secuencia", R"("")"), INCOMPLETO, {}},
        CasoConversion{"secuencia_con_separador", poner("secuencia", R"("1_000")"), INCOMPLETO, {}},
        CasoConversion{"secuencia_texto_real", poner("secuencia", R"("7.5")"), INCOMPLETO, {}},
        CasoConversion{"secuencia_ausente", quitar("secuencia"), INCOMPLETO, {}},
        CasoConversion{"tamano_texto", poner("tamano", R"("1000")"), nullptr,
                       [](const Manifiesto &m) { EXPECT_EQ(m.tamano, 1000); }},
        CasoConversion{"tamano_real", poner("tamano", "1.5"), nullptr,
                       [](const Manifiesto &m) { EXPECT_EQ(m.tamano, 1); }},
        CasoConversion{"tamano_maximo", poner("tamano", "1073741824"), nullptr,
                       [](const Manifiesto &m) { EXPECT_EQ(m.tamano, 1073741824); }},
        CasoConversion{"tamano_cero", poner("tamano", "0"), TAMANO, {}},
        CasoConversion{"tamano_de_mas", poner("tamano", "1073741825"), TAMANO, {}},
        CasoConversion{"tamano_false", poner("tamano", "false"), TAMANO, {}},
        CasoConversion{"tamano_ausente", quitar("tamano"), INCOMPLETO, {}},
        // Texts.
        CasoConversion{"huella_en_mayusculas", poner("sha256", json(std::string(64, 'A')).dump()), nullptr,
                       [](const Manifiesto &m) { EXPECT_EQ(m.sha256, std::string(64, 'a')); }},
        CasoConversion{"huella_63", poner("sha256", json(std::string(63, 'a')).dump()), HUELLA, {}},
        CasoConversion{"huella_65", poner("sha256", json(std::string(65, 'a')).dump()), HUELLA, {}},
        CasoConversion{"huella_numero", poner("sha256", "12"), HUELLA, {}},
        CasoConversion{"version_numero", poner("version", "1.5"), "Versión con formato no válido: '1.5'", {}},
        CasoConversion{"version_null", poner("version", "null"), "Versión con formato no válido: 'null'", {}},
        CasoConversion{"version_con_salto", poner("version", R"("1.2.3\n")"), "Versión con formato no válido: '1.2.3\\n'", {}},
        CasoConversion{"version_ceros", poner("version", R"("1.02.3")"), nullptr,
                       [](const Manifiesto &m) { EXPECT_EQ(m.version, "1.02.3"); }},
        CasoConversion{"archivo_numero", poner("archivo", "5"), NOMBRE, {}},
        CasoConversion{"publicado_numero", poner("publicado", "5"), nullptr,
                       [](const Manifiesto &m) { EXPECT_EQ(m.publicado, "5"); }},
        CasoConversion{"publicado_ausente", quitar("publicado"), nullptr,
                       [](const Manifiesto &m) { EXPECT_EQ(m.publicado, ""); }},
        // Notes.
        CasoConversion{"veinticinco_notas",
                       [](ordered_json &m) {
                           m["notas"] = ordered_json::array();
                           for (int i = 1; i <= 25; ++i)
                               m["notas"].push_back("nota " + std::to_string(i));
                       },
                       nullptr,
                       [](const Manifiesto &m) {
                           ASSERT_EQ(m.notas.size(), 20u);
                           EXPECT_EQ(m.notas.front(), "nota 1");
                           EXPECT_EQ(m.notas.back(), "nota 20");
                       }},
        CasoConversion{"notas_numeros", poner("notas", R"(["a", 7, -2])"), nullptr,
                       [](const Manifiesto &m) { EXPECT_THAT(m.notas, ElementsAre("a", "7", "-2")); }},
        CasoConversion{"notas_ausentes", quitar("notas"), nullptr,
                       [](const Manifiesto &m) { EXPECT_TRUE(m.notas.empty()); }},
        CasoConversion{"notas_null", poner("notas", "null"), INCOMPLETO, {}},
        CasoConversion{"notas_texto", poner("notas", R"("una")"), INCOMPLETO, {}},
        CasoConversion{"notas_objeto", poner("notas", R"({"a": 1})"), INCOMPLETO, {}},
        // Launcher package.
        CasoConversion{"launcher_objeto_vacio", poner("launcher", "{}"), nullptr, sin_launcher()},
        CasoConversion{"launcher_null", poner("launcher", "null"), nullptr, sin_launcher()},
        CasoConversion{"launcher_false", poner("launcher", "false"), nullptr, sin_launcher()},
        CasoConversion{"launcher_cero", poner("launcher", "0"), nullptr, sin_launcher()},
        CasoConversion{"launcher_texto_vacio", poner("launcher", R"("")"), nullptr, sin_launcher()},
        CasoConversion{"launcher_lista_vacia", poner("launcher", "[]"), nullptr, sin_launcher()},
        CasoConversion{"launcher_completo", poner("launcher", LAUNCHER), nullptr,
                       [](const Manifiesto &m) {
                           ASSERT_TRUE(m.launcher);
                           EXPECT_EQ(*m.launcher, (Paquete{"1.0.3", "launcher-1.0.3.zip", std::string(64, 'b'), 2048}));
                       }},
        CasoConversion{"launcher_sin_tamano",
                       [](ordered_json &m) {
                           m["launcher"] = ordered_json::parse(LAUNCHER);
                           m["launcher"].erase("tamano");
                       },
                       INCOMPLETO, {}},
        CasoConversion{"launcher_texto", poner("launcher", R"("1.0.3")"), INCOMPLETO, {}},
        CasoConversion{"launcher_true", poner("launcher", "true"), INCOMPLETO, {}},
        CasoConversion{"launcher_lista", poner("launcher", "[1]"), INCOMPLETO, {}},
        CasoConversion{"launcher_version_mala",
                       [](ordered_json &m) {
                           m["launcher"] = ordered_json::parse(LAUNCHER);
                           m["launcher"]["version"] = "1.0";
                       },
                       "Versión con formato no válido: '1.0'", {}},
        CasoConversion{"se_comprueba_el_escaner_antes_que_el_launcher",
                       [](ordered_json &m) {
                           m["launcher"] = ordered_json::parse(LAUNCHER);
                           m["launcher"]["version"] = "1.0";
                           m["archivo"] = "mal nombre";
                       },
                       NOMBRE, {}},
        CasoConversion{"launcher_tamano_malo",
                       [](ordered_json &m) {
                           m["launcher"] = ordered_json::parse(LAUNCHER);
                           m["launcher"]["tamano"] = 0;
                       },
                       TAMANO, {}},
        // Product and channel.
        CasoConversion{"sin_producto_es_incompleto", quitar("producto"), INCOMPLETO, {}},
        CasoConversion{"otro_producto", poner("producto", R"("otro")"), PRODUCTO_OTRO, {}},
        CasoConversion{"producto_no_texto", poner("producto", "1"), PRODUCTO_OTRO, {}},
        CasoConversion{"producto_en_mayusculas", poner("producto", R"("VARUVAVODUV")"), PRODUCTO_OTRO, {}},
        CasoConversion{"otro_canal", poner("canal", R"("pruebas")"), CANAL_OTRO, {}},
        CasoConversion{"canal_no_texto", poner("canal", "null"), CANAL_OTRO, {}},
        CasoConversion{"sin_canal", quitar("canal"), INCOMPLETO, {}},
        CasoConversion{"sin_version", quitar("version"), INCOMPLETO, {}},
        CasoConversion{"sin_archivo", quitar("archivo"), INCOMPLETO, {}},
        CasoConversion{"sin_huella", quitar("sha256"), INCOMPLETO, {}},
        // Order of the checks.
        CasoConversion{"incompleto_antes_que_otro_producto",
                       [](ordered_json &m) {
                           m["producto"] = "otro";
                           m.erase("tamano");
                       },
                       INCOMPLETO, {}},
        CasoConversion{"otro_producto_antes_que_otro_canal",
                       [](ordered_json &m) {
                           m["producto"] = "otro";
                           m["canal"] = "pruebas";
                       },
                       PRODUCTO_OTRO, {}},
        CasoConversion{"otro_canal_antes_que_el_paquete",
                       [](ordered_json &m) {
                           m["canal"] = "pruebas";
                           m["version"] = "x";
                       },
                       CANAL_OTRO, {}},
        CasoConversion{"miembros_desconocidos_se_ignoran", poner("extra", R"({"a": [1, 2]})"), nullptr,
                       [](const Manifiesto &m) { EXPECT_EQ(m.version, "1.2.3"); }},
        // Expiry: only a string of the exact form, with a real date and time of day.
        CasoConversion{"sin_caducidad", [](ordered_json &) {}, nullptr,
                       [](const Manifiesto &m) { EXPECT_EQ(m.caduca, std::nullopt); }},
        CasoConversion{"caduca", poner("caduca", R"("2031-04-05T06:07:08Z")"), nullptr,
                       caduca_es(2031y / 4 / 5, 6h + 7min + 8s)},
        CasoConversion{"caduca_el_29_de_febrero_bisiesto", poner("caduca", R"("2028-02-29T23:59:59Z")"), nullptr,
                       caduca_es(2028y / 2 / 29, 23h + 59min + 59s)},
        CasoConversion{"caduca_en_el_ano_cero", poner("caduca", R"("0000-01-01T00:00:00Z")"), nullptr,
                       caduca_es(0y / 1 / 1, 0s)},
        CasoConversion{"caduca_29_de_febrero_no_bisiesto", poner("caduca", R"("2027-02-29T00:00:00Z")"), INCOMPLETO, {}},
        CasoConversion{"caduca_mes_13", poner("caduca", R"("2027-13-01T00:00:00Z")"), INCOMPLETO, {}},
        CasoConversion{"caduca_dia_cero", poner("caduca", R"("2027-01-00T00:00:00Z")"), INCOMPLETO, {}},
        CasoConversion{"caduca_a_las_24", poner("caduca", R"("2027-01-01T24:00:00Z")"), INCOMPLETO, {}},
        CasoConversion{"caduca_minuto_60", poner("caduca", R"("2027-01-01T00:60:00Z")"), INCOMPLETO, {}},
        CasoConversion{"caduca_segundo_intercalar", poner("caduca", R"("2016-12-31T23:59:60Z")"), INCOMPLETO, {}},
        CasoConversion{"caduca_z_minuscula", poner("caduca", R"("2027-01-01T00:00:00z")"), INCOMPLETO, {}},
        CasoConversion{"caduca_t_minuscula", poner("caduca", R"("2027-01-01t00:00:00Z")"), INCOMPLETO, {}},
        CasoConversion{"caduca_sin_z", poner("caduca", R"("2027-01-01T00:00:00")"), INCOMPLETO, {}},
        CasoConversion{"caduca_con_desfase", poner("caduca", R"("2027-01-01T00:00:00+00:00")"), INCOMPLETO, {}},
        CasoConversion{"caduca_con_fraccion", poner("caduca", R"("2027-01-01T00:00:00.5Z")"), INCOMPLETO, {}},
        CasoConversion{"caduca_con_espacio", poner("caduca", R"("2027-01-01 00:00:00Z")"), INCOMPLETO, {}},
        CasoConversion{"caduca_con_salto_de_linea", poner("caduca", R"("2027-01-01T00:00:00Z\n")"), INCOMPLETO, {}},
        CasoConversion{"caduca_solo_la_fecha", poner("caduca", R"("2027-01-01")"), INCOMPLETO, {}},
        CasoConversion{"caduca_cifras_no_ascii", poner("caduca", R"("２027-01-01T00:00:00Z")"), INCOMPLETO, {}},
        CasoConversion{"caduca_vacia", poner("caduca", R"("")"), INCOMPLETO, {}},
        CasoConversion{"caduca_null", poner("caduca", "null"), INCOMPLETO, {}},
        CasoConversion{"caduca_numero", poner("caduca", "1893456000"), INCOMPLETO, {}},
        CasoConversion{"caduca_false", poner("caduca", "false"), INCOMPLETO, {}}),
    [](const auto &info) { return std::string(info.param.nombre); });

struct CasoVigencia
{
    const char *nombre;
    std::optional<std::chrono::seconds> caduca_tras; // relative to the moment asked about
    bool vigente;
};

void PrintTo(const CasoVigencia &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Vigencia : public ::testing::TestWithParam<CasoVigencia>
{
};

TEST_P(Vigencia, UnaPublicacionCaducaEnSuMomentoExacto)
{
    using namespace std::chrono;
    const sys_seconds ahora = sys_days(2030y / 6 / 15) + 12h;
    Manifiesto m;
    if (GetParam().caduca_tras)
        m.caduca = ahora + *GetParam().caduca_tras;
    const std::string mensaje = pruebas::mensaje_de([&] { exigir_vigente(m, ahora); });
    EXPECT_EQ(mensaje, GetParam().vigente ? "(sin fallo)"
                                          : "La publicación del servidor ha caducado: se descarta");
}

INSTANTIATE_TEST_SUITE_P(
    Casos, Vigencia,
    ::testing::Values(CasoVigencia{"sin_caducidad", std::nullopt, true},
                      CasoVigencia{"un_segundo_antes", std::chrono::seconds(1), true},
                      CasoVigencia{"en_el_momento", std::chrono::seconds(0), false},
                      CasoVigencia{"un_segundo_despues", std::chrono::seconds(-1), false},
                      CasoVigencia{"hace_anos", std::chrono::hours(-24 * 365 * 20), false}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST(Vigencia, LaHoraSeEscribeEnLaFormaQueSeLee)
{
    using namespace std::chrono;
    const auto hora = sys_days(2029y / 12 / 31) + 23h + 59min + 58s + 999ms;
    EXPECT_EQ(escribir_hora_utc(hora), "2029-12-31T23:59:58Z");
    EXPECT_EQ(leer_hora_utc(escribir_hora_utc(hora)), floor<seconds>(hora));
}

TEST(Conversiones, ClaveDuplicadaEnElTextoFirmadoGanaLaUltima)
{
    Firmante f;
    std::string texto = pruebas::manifiesto_base().dump();
    texto.insert(1, "\"version\":\"0.0.1\",");
    EXPECT_EQ(verificar_manifiesto(f.sobre(texto), "estable", f.publica()).version, "1.2.3");
}

} // namespace
} // namespace telv
