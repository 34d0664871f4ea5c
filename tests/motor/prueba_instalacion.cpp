// Installation from a real publication over HTTP: first installation, update, reinstall, the
// launcher package, and every refusal, after which nothing installed has changed.

#include "soporte/publicacion_de_prueba.h"

#include "launcher/actualizador.h"
#include "launcher/servidor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::manifiesto_de;
using pruebas::mensaje_de;
using pruebas::EntradaDePrueba;
using pruebas::leer_archivo;
using pruebas::PublicacionDePrueba;
using pruebas::VariableDeEntorno;
using ::testing::ElementsAre;

const char *const DANADO = "El paquete descargado está dañado";
const char *const FUERA = "El paquete trae rutas fuera de su carpeta";
const char *const GRANDE = "El paquete descomprimido es demasiado grande";
const char *const NO_COINCIDE = "El paquete descargado no coincide con el publicado: se descarta";
const char *const MAS_GRANDE = "El paquete descargado es más grande de lo anunciado";

class Instalacion : public ::testing::Test
{
protected:
    PublicacionDePrueba pub;
    CarpetaTemporal datos;
    VariableDeEntorno base{TELV_ACTUALIZACIONES, pub.base()};
    Actualizador act{datos.ruta(), pub.clave()};

    fs::path versiones() const { return datos / "versiones"; }

    // Everything below the data folder, to compare before and after a refusal.
    std::map<std::string, std::string> foto() const { return pruebas::contenido_de(datos.ruta()); }

    void sin_restos() const
    {
        if (fs::exists(datos / "descargas")) {
            EXPECT_TRUE(fs::is_empty(datos / "descargas")) << "a download file remains";
        }
        for (const auto &e : fs::recursive_directory_iterator(datos.ruta()))
            EXPECT_EQ(e.path().filename().string().find(".instalando"), std::string::npos) << e.path();
    }

    // A first version installed, so that there is something to keep.
    void con_version_instalada()
    {
        act.instalar(manifiesto_de(pub.escaner("1.0.0")));
    }
};

TEST_F(Instalacion, PrimeraInstalacionConProgresoPorBloque)
{
    std::string grande(3 * BLOQUE + 1000, '\0');
    for (std::size_t i = 0; i < grande.size(); ++i)
        grande[i] = static_cast<char>((i * 7919) % 251);
    const Paquete p = pub.paquete_zip("1.0.0", "escaner-1.0.0.zip",
                                      {{"varuvavoduv.exe", "programa"}, {"datos/", ""}, {"datos/grande.bin", grande, false}});
    std::vector<std::pair<std::int32_t, std::int32_t>> progreso;
    act.instalar(manifiesto_de(p), [&](std::int32_t h, std::int32_t t) { progreso.emplace_back(h, t); });

    EXPECT_EQ(leer_archivo(versiones() / "1.0.0" / "varuvavoduv.exe"), "programa");
    EXPECT_EQ(leer_archivo(versiones() / "1.0.0" / "datos" / "grande.bin"), grande);
    EXPECT_NE(fs::status(versiones() / "1.0.0" / "varuvavoduv.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
    const EstadoLocal e = act.leer_estado();
    EXPECT_EQ(e.actual, "1.0.0");
    EXPECT_EQ(e.anterior, std::nullopt);

    ASSERT_EQ(progreso.size(), static_cast<std::size_t>((p.tamano + BLOQUE - 1) / BLOQUE));
    for (std::size_t i = 0; i < progreso.size(); ++i) {
        EXPECT_EQ(progreso[i].second, p.tamano);
        EXPECT_EQ(progreso[i].first, std::min<std::int64_t>(static_cast<std::int64_t>((i + 1) * BLOQUE), p.tamano));
    }
    sin_restos();
}

TEST_F(Instalacion, UnaActualizacionDejaLaAnteriorComoRedYLimpiaLasDemas)
{
    con_version_instalada();
    act.instalar(manifiesto_de(pub.escaner("1.1.0")));
    EstadoLocal e = act.leer_estado();
    EXPECT_EQ(e.actual, "1.1.0");
    EXPECT_EQ(e.anterior, "1.0.0");

    act.instalar(manifiesto_de(pub.escaner("1.2.0")));
    e = act.leer_estado();
    EXPECT_EQ(e.actual, "1.2.0");
    EXPECT_EQ(e.anterior, "1.1.0");
    EXPECT_FALSE(fs::exists(versiones() / "1.0.0")) << "neither current nor previous";
    EXPECT_TRUE(act.esta_instalada("1.1.0"));
    sin_restos();
}

TEST_F(Instalacion, ReinstalarLaActualCambiaSuCarpetaYLaQuitaDeFallidas)
{
    con_version_instalada();
    act.instalar(manifiesto_de(pub.escaner("1.1.0")));
    EstadoLocal antes = act.leer_estado();
    antes.fallidas = {"1.1.0", "1.0.0"};
    act.guardar_estado(antes);
    pruebas::escribir_archivo(versiones() / "1.1.0" / "sobrante.txt", "de antes");

    act.instalar(manifiesto_de(pub.escaner("1.1.0", "escáner 1.1.0 otra vez")));
    const EstadoLocal e = act.leer_estado();
    EXPECT_EQ(e.actual, "1.1.0");
    EXPECT_EQ(e.anterior, "1.0.0");
    EXPECT_THAT(e.fallidas, ElementsAre("1.0.0"));
    EXPECT_EQ(leer_archivo(versiones() / "1.1.0" / "varuvavoduv.exe"), "escáner 1.1.0 otra vez");
    EXPECT_FALSE(fs::exists(versiones() / "1.1.0" / "sobrante.txt")) << "the folder was replaced";
}

TEST_F(Instalacion, ElLauncherVaALaCarpetaNuevoYNoTocaElEstado)
{
    con_version_instalada();
    const std::string estado = leer_archivo(versiones() / "estado.json");
    CarpetaTemporal programas;
    const fs::path dir_launcher = programas / "TELV Launcher";
    pruebas::escribir_archivo(dir_launcher / "zevuderudado.exe", "launcher en uso");
    const Paquete p = pub.paquete_zip("1.0.3", "launcher-1.0.3.zip",
                                      {{"zevuderudado.exe", "launcher 1.0.3"}, {"assets/iconos/check.svg", "<svg/>"}});

    const fs::path nuevo = act.instalar_launcher(p, dir_launcher);
    EXPECT_EQ(nuevo, programas / "TELV Launcher.nuevo");
    EXPECT_EQ(leer_archivo(nuevo / "zevuderudado.exe"), "launcher 1.0.3");
    EXPECT_EQ(leer_archivo(nuevo / "assets" / "iconos" / "check.svg"), "<svg/>");
    EXPECT_EQ(leer_archivo(dir_launcher / "zevuderudado.exe"), "launcher en uso");
    EXPECT_FALSE(fs::exists(programas / ".TELV Launcher.nuevo.instalando"));
    EXPECT_EQ(leer_archivo(versiones() / "estado.json"), estado);
    sin_restos();
}

TEST_F(Instalacion, ElLauncherSinSuEjecutableSeRechaza)
{
    CarpetaTemporal programas;
    const Paquete p = pub.paquete_zip("1.0.3", "launcher-1.0.3.zip", {{"varuvavoduv.exe", "no es el launcher"}});
    EXPECT_EQ(mensaje_de([&] { act.instalar_launcher(p, programas / "l"); }), "El paquete no contiene zevuderudado.exe");
    EXPECT_FALSE(fs::exists(programas / "l.nuevo"));
}

// Each row is a package (and the manifest's view of it) that must be refused with a message,
// leaving the installed version, the state file and the folders exactly as they were.
struct CasoRechazo
{
    const char *nombre;
    std::function<Paquete(PublicacionDePrueba &)> paquete;
    std::string mensaje;
};

void PrintTo(const CasoRechazo &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class Rechazos : public Instalacion, public ::testing::WithParamInterface<CasoRechazo>
{};

TEST_P(Rechazos, NoTocanNadaInstaladoYNoDejanRestos)
{
    con_version_instalada();
    const Paquete p = GetParam().paquete(pub);
    const auto antes = foto();
    EXPECT_EQ(mensaje_de([&] { act.instalar(manifiesto_de(p)); }), GetParam().mensaje);
    EXPECT_EQ(foto(), antes);
    sin_restos();
}

Paquete con_tamano(Paquete p, std::int64_t tamano)
{
    p.tamano = tamano;
    return p;
}

// A zip built, then changed on disk, then published as it is.
std::function<Paquete(PublicacionDePrueba &)> zip_retocado(std::vector<EntradaDePrueba> entradas,
                                                            std::function<void(const fs::path &)> retoque)
{
    return [=](PublicacionDePrueba &pub) {
        pruebas::crear_zip(pub.carpeta() / "retocado.zip", entradas);
        retoque(pub.carpeta() / "retocado.zip");
        return pub.paquete("2.0.0", "retocado.zip", leer_archivo(pub.carpeta() / "retocado.zip"));
    };
}

std::function<Paquete(PublicacionDePrueba &)> zip_con(std::vector<EntradaDePrueba> entradas)
{
    return [=](PublicacionDePrueba &pub) { return pub.paquete_zip("2.0.0", "escaner-2.0.0.zip", entradas); };
}

const EntradaDePrueba PROGRAMA{"varuvavoduv.exe", "programa"};

INSTANTIATE_TEST_SUITE_P(
    Casos, Rechazos,
    ::testing::Values(
        CasoRechazo{"un_byte_de_mas",
                    [](PublicacionDePrueba &p) { return con_tamano(p.escaner("2.0.0"), p.escaner("2.0.0").tamano - 1); },
                    MAS_GRANDE},
        CasoRechazo{"un_byte_de_menos",
                    [](PublicacionDePrueba &p) { return con_tamano(p.escaner("2.0.0"), p.escaner("2.0.0").tamano + 1); },
                    NO_COINCIDE},
        CasoRechazo{"mismo_tamano_otro_contenido",
                    [](PublicacionDePrueba &p) {
                        const Paquete publicado = p.paquete("2.0.0", "escaner-2.0.0.zip", std::string(100, 'A'));
                        p.paquete("2.0.0", "escaner-2.0.0.zip", std::string(100, 'B'));
                        return publicado;
                    },
                    NO_COINCIDE},
        CasoRechazo{"paquete_que_no_esta",
                    [](PublicacionDePrueba &p) {
                        Paquete q = p.escaner("2.0.0");
                        q.archivo = "no-publicado.zip";
                        return q;
                    },
                    "No se pudo conectar con el servidor de actualizaciones"},
        CasoRechazo{"no_es_un_zip", [](PublicacionDePrueba &p) { return p.paquete("2.0.0", "falso.zip", "no soy un zip"); }, DANADO},
        CasoRechazo{"zip_truncado",
                    zip_retocado({PROGRAMA, {"b.bin", std::string(5000, 'b')}},
                                 [](const fs::path &z) { fs::resize_file(z, fs::file_size(z) - 30); }),
                    DANADO},
        CasoRechazo{"crc_que_no_coincide", zip_retocado({PROGRAMA}, [](const fs::path &z) {
                        pruebas::cambiar_cabeceras(z, "varuvavoduv.exe", std::nullopt, 0x12345678u);
                    }),
                    DANADO},
        CasoRechazo{"datos_mas_largos_que_lo_declarado",
                    zip_retocado({PROGRAMA, {"lib.dll", std::string(1000, 'l')}},
                                 [](const fs::path &z) { pruebas::cambiar_cabeceras(z, "lib.dll", 100u, std::nullopt); }),
                    DANADO},
        CasoRechazo{"datos_mas_cortos_que_lo_declarado",
                    zip_retocado({PROGRAMA, {"lib.dll", std::string(1000, 'l')}},
                                 [](const fs::path &z) { pruebas::cambiar_cabeceras(z, "lib.dll", 5000u, std::nullopt); }),
                    DANADO},
        CasoRechazo{"tres_gib_exactos_pasan_la_suma",
                    // The sum is allowed; the lie about the sizes is found when they are read.
                    zip_retocado({PROGRAMA, {"a.bin", "a", false}, {"b.bin", "b", false}, {"c.bin", "c", false}},
                                 [](const fs::path &z) {
                                     pruebas::cambiar_cabeceras(z, "varuvavoduv.exe", 0u, std::nullopt);
                                     for (const char *n : {"a.bin", "b.bin", "c.bin"})
                                         pruebas::cambiar_cabeceras(z, n, 1073741824u, std::nullopt);
                                 }),
                    DANADO},
        CasoRechazo{"un_byte_mas_de_tres_gib",
                    zip_retocado({PROGRAMA, {"a.bin", "a", false}, {"b.bin", "b", false}, {"c.bin", "c", false}},
                                 [](const fs::path &z) {
                                     pruebas::cambiar_cabeceras(z, "varuvavoduv.exe", 1u, std::nullopt);
                                     for (const char *n : {"a.bin", "b.bin", "c.bin"})
                                         pruebas::cambiar_cabeceras(z, n, 1073741824u, std::nullopt);
                                 }),
                    GRANDE},
        CasoRechazo{"bomba_por_tamanos_declarados",
                    zip_retocado({PROGRAMA, {"1.bin", "1"}, {"2.bin", "2"}, {"3.bin", "3"}, {"4.bin", "4"}},
                                 [](const fs::path &z) {
                                     for (const char *n : {"1.bin", "2.bin", "3.bin", "4.bin"})
                                         pruebas::cambiar_cabeceras(z, n, 0xFFFFFFF0u, std::nullopt);
                                 }),
                    GRANDE},
        CasoRechazo{"sube_con_puntos", zip_con({PROGRAMA, {"../x", "x"}}), FUERA},
        CasoRechazo{"muchos_puntos", zip_con({PROGRAMA, {"datos/../../../../../../tmp/x", "x"}}), FUERA},
        CasoRechazo{"ruta_absoluta", zip_con({PROGRAMA, {"/tmp/telv-x", "x"}}), FUERA},
        CasoRechazo{"unidad_con_barra_invertida", zip_con({PROGRAMA, {"C:\\Windows\\x.dll", "x"}}), FUERA},
        CasoRechazo{"unidad_relativa", zip_con({PROGRAMA, {"C:x.dll", "x"}}), FUERA},
        CasoRechazo{"barras_invertidas_que_suben", zip_con({PROGRAMA, {"a\\..\\..\\x", "x"}}), FUERA},
        CasoRechazo{"absoluta_con_barra_invertida", zip_con({PROGRAMA, {"\\x", "x"}}), FUERA},
        CasoRechazo{"fuera_antes_de_escribir_nada", zip_con({{"a.txt", "a"}, PROGRAMA, {"../x", "x"}}), FUERA},
        CasoRechazo{"ejecutable_en_una_subcarpeta", zip_con({{"bin/varuvavoduv.exe", "programa"}}),
                    "El paquete no contiene varuvavoduv.exe"},
        CasoRechazo{"ejecutable_como_carpeta", zip_con({{"varuvavoduv.exe/", ""}, {"varuvavoduv.exe/x", "x"}}),
                    "El paquete no contiene varuvavoduv.exe"}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Instalacion, UnaRutaQueEntraYSaleDentroDeLaCarpetaEsValida)
{
    const Paquete p = pub.paquete_zip("1.0.0", "escaner-1.0.0.zip", {{"sub/../varuvavoduv.exe", "programa"}, {"./a.txt", "a"}});
    act.instalar(manifiesto_de(p));
    EXPECT_EQ(leer_archivo(versiones() / "1.0.0" / "varuvavoduv.exe"), "programa");
    EXPECT_EQ(leer_archivo(versiones() / "1.0.0" / "a.txt"), "a");
}

TEST_F(Instalacion, UnEnlaceSimbolicoNoDejaEscribirFueraDeLaCarpeta)
{
    CarpetaTemporal fuera;
    con_version_instalada();
    const auto antes = foto();
    const Paquete p = pub.paquete_zip("2.0.0", "escaner-2.0.0.zip",
                                      {PROGRAMA,
                                       {"enlace", fuera.ruta().string(), true, 0120777u},
                                       {"enlace/escapado.txt", "fuera"}});
    EXPECT_THAT(mensaje_de([&] { act.instalar(manifiesto_de(p)); }),
                ::testing::StartsWith("No se pudo guardar la actualización en el disco ("));
    EXPECT_TRUE(fs::is_empty(fuera.ruta()));
    EXPECT_EQ(foto(), antes);
}

TEST_F(Instalacion, UnEnlaceSimbolicoSoloSeQuedaEnArchivoCorriente)
{
    const Paquete p = pub.paquete_zip("1.0.0", "escaner-1.0.0.zip",
                                      {PROGRAMA, {"libx.so", "libx.so.1", true, 0120777u}});
    act.instalar(manifiesto_de(p));
    EXPECT_FALSE(fs::is_symlink(versiones() / "1.0.0" / "libx.so"));
    EXPECT_EQ(leer_archivo(versiones() / "1.0.0" / "libx.so"), "libx.so.1");
}

TEST_F(Instalacion, LosPermisosDelArchivoSeRestauran)
{
    if (const auto motivo = pruebas::sin_permisos_posix())
        GTEST_SKIP() << *motivo;
    const Paquete p = pub.paquete_zip("1.0.0", "escaner-1.0.0.zip",
                                      {{"varuvavoduv.exe", "programa", true, 0100644u},
                                       {"bin/ayudante", "ayudante", true, 0100750u},
                                       {"datos.txt", "d", true, 0100640u}});
    act.instalar(manifiesto_de(p));
    const fs::path v = versiones() / "1.0.0";
    EXPECT_EQ(fs::status(v / "varuvavoduv.exe").permissions(), fs::perms(0755)) << "the program is made runnable";
    EXPECT_EQ(fs::status(v / "bin" / "ayudante").permissions(), fs::perms(0750));
    EXPECT_EQ(fs::status(v / "datos.txt").permissions(), fs::perms(0640));
}

TEST_F(Instalacion, LosZipIncoherentesDeLibzipSeRechazan)
{
    const fs::path carpeta = fs::path(TELV_DATOS_PUBLICOS) / "libzip-incons";
    if (!fs::exists(carpeta))
        GTEST_SKIP() << "no están los archivos de libzip en ../shared/testdata";
    con_version_instalada();
    const auto antes = foto();
    int probados = 0;
    for (const auto &e : fs::directory_iterator(carpeta)) {
        if (e.path().extension() != ".zip")
            continue;
        ++probados;
        const Paquete p = pub.paquete("2.0.0", "incoherente.zip", leer_archivo(e.path()));
        const std::string mensaje = mensaje_de([&] { act.instalar(manifiesto_de(p)); });
        EXPECT_THAT(mensaje, ::testing::AnyOf(DANADO, FUERA, GRANDE, "El paquete no contiene varuvavoduv.exe"))
            << e.path().filename();
        EXPECT_EQ(foto(), antes) << e.path().filename();
    }
    EXPECT_GT(probados, 10);
}

TEST_F(Instalacion, LosZipSlipPublicosSeRechazan)
{
    const fs::path carpeta = fs::path(TELV_DATOS_PUBLICOS) / "zip-slip";
    if (!fs::exists(carpeta))
        GTEST_SKIP() << "no están los archivos zip-slip en ../shared/testdata";
    for (const char *nombre : {"zip-slip.zip", "zip-slip-win.zip"}) {
        const Paquete p = pub.paquete("2.0.0", "slip.zip", leer_archivo(carpeta / nombre));
        EXPECT_EQ(mensaje_de([&] { act.instalar(manifiesto_de(p)); }), FUERA) << nombre;
    }
}

TEST_F(Instalacion, CancelarAntesDeLaPrimeraLecturaBorraLaDescarga)
{
    con_version_instalada();
    const auto antes = foto();
    const Paquete p = pub.escaner("2.0.0");
    bool habia_descarga = false;
    int preguntas = 0;
    EXPECT_EQ(mensaje_de([&] {
                  act.instalar(manifiesto_de(p), {}, [&] {
                      ++preguntas;
                      habia_descarga = fs::exists(datos / "descargas" / "escaner-2.0.0.zip.parcial");
                      return true;
                  });
              }),
              "Descarga cancelada");
    EXPECT_EQ(preguntas, 1);
    EXPECT_TRUE(habia_descarga) << "the download file exists before the first read";
    EXPECT_EQ(foto(), antes);
}

TEST_F(Instalacion, SePreguntaAntesDeCadaLecturaYSeCancelaEntreBloques)
{
    const Paquete p = pub.paquete_zip("2.0.0", "escaner-2.0.0.zip",
                                      {PROGRAMA, {"grande.bin", std::string(3 * BLOQUE, 'g'), false}});
    const int bloques = static_cast<int>((p.tamano + BLOQUE - 1) / BLOQUE);
    // Every block, and the read that finds the end.
    int preguntas = 0;
    act.instalar(manifiesto_de(p), {}, [&] {
        ++preguntas;
        return false;
    });
    EXPECT_EQ(preguntas, bloques + 1);

    const auto antes = foto();
    int recibidos = 0;
    preguntas = 0;
    EXPECT_EQ(mensaje_de([&] {
                  act.instalar(manifiesto_de(pub.paquete_zip("3.0.0", "escaner-3.0.0.zip",
                                                             {PROGRAMA, {"g.bin", std::string(3 * BLOQUE, 'h'), false}})),
                               [&](std::int32_t, std::int32_t) { ++recibidos; },
                               [&] {
                                   ++preguntas;
                                   return recibidos == 2;
                               });
              }),
              "Descarga cancelada");
    EXPECT_EQ(preguntas, 3);
    EXPECT_EQ(foto(), antes);
}

TEST_F(Instalacion, UnRenombreNegado39VecesTerminaBienY40NoGuardaNada)
{
    con_version_instalada();
    int negativas = 0;
    int pausas = 0;
    const auto negar = [&](int cuantas) {
        negativas = cuantas;
        return OperacionesRenombrar{[&](const fs::path &o, const fs::path &d) {
                                        if (negativas-- > 0)
                                            throw fs::filesystem_error("renombrar", o, d,
                                                                       std::make_error_code(std::errc::permission_denied));
                                        operaciones_del_sistema().renombrar(o, d);
                                    },
                                    [&](std::chrono::milliseconds) { ++pausas; }};
    };
    Actualizador negado_39_veces(datos.ruta(), pub.clave(), negar(39));
    negado_39_veces.instalar(manifiesto_de(pub.escaner("2.0.0")));
    EXPECT_EQ(act.leer_estado().actual, "2.0.0");
    EXPECT_EQ(pausas, 39);

    const auto antes = foto();
    Actualizador negado_40_veces(datos.ruta(), pub.clave(), negar(40));
    EXPECT_EQ(mensaje_de([&] { negado_40_veces.instalar(manifiesto_de(pub.escaner("3.0.0"))); }),
              "No se pudo guardar la actualización en el disco ("
                  + pruebas::texto_del_sistema(std::errc::permission_denied) + ")");
    EXPECT_EQ(foto(), antes);
    sin_restos();
}

TEST_F(Instalacion, UnaLecturaDeRedQueFallaEsUnFalloDeDisco)
{
    if (pruebas::bajo_wine())
        GTEST_SKIP() << "Wine entrega como fin del cuerpo el reinicio de una conexión que llega antes de que "
                        "se lea (recv da 0 y no WSAECONNRESET, como da Windows): el cuerpo corto se ve, el "
                        "reinicio no";
    con_version_instalada();
    const auto antes = foto();
    const Paquete p = pub.paquete_zip("2.0.0", "escaner-2.0.0.zip", {PROGRAMA, {"g.bin", std::string(800000, 'g'), false}});
    VariableDeEntorno cortado(TELV_ACTUALIZACIONES, pub.servidor().url("cortado/300000/"));
    EXPECT_EQ(mensaje_de([&] { act.instalar(manifiesto_de(p)); }),
              "No se pudo guardar la actualización en el disco (" + pruebas::texto_del_sistema(std::errc::connection_reset) + ")");
    EXPECT_EQ(foto(), antes);
}

TEST_F(Instalacion, UnCuerpoQueSeAtascaAgotaElTiempoComoFalloDeDisco)
{
    detalle::ConfiguracionCliente corta;
    corta.tiempo_espera = 700ms;
    const auto anterior = detalle::configuracion_cliente();
    detalle::configurar_cliente(corta);
    const Paquete p = pub.escaner("2.0.0");
    VariableDeEntorno atascado(TELV_ACTUALIZACIONES, pub.servidor().url("atascado/10/"));
    const std::string mensaje = mensaje_de([&] { act.instalar(manifiesto_de(con_tamano(p, 1010))); });
    detalle::configurar_cliente(anterior);
    EXPECT_EQ(mensaje, "No se pudo guardar la actualización en el disco (" + pruebas::texto_del_sistema(std::errc::timed_out) + ")");
}

TEST_F(Instalacion, SinPoderCrearDescargasElFalloLlegaSinConvertir)
{
    pruebas::escribir_archivo(datos / "descargas", "un archivo donde iría la carpeta");
    EXPECT_THROW(act.instalar(manifiesto_de(pub.escaner("1.0.0"))), fs::filesystem_error);
    EXPECT_FALSE(fs::exists(versiones()));
}

TEST_F(Instalacion, SinPoderEscribirElEstadoElFalloLlegaSinConvertir)
{
    con_version_instalada();
    fs::create_directories(versiones() / "estado.json.tmp" / "ocupado");
    const std::string estado = leer_archivo(versiones() / "estado.json");
    EXPECT_THROW(act.instalar(manifiesto_de(pub.escaner("2.0.0"))), fs::filesystem_error);
    EXPECT_EQ(leer_archivo(versiones() / "estado.json"), estado);
}

// A data folder on a small file system of its own, which the installation fills.
class DiscoLleno : public Instalacion
{
protected:
    std::optional<pruebas::DiscoPequeno> disco;

    void SetUp() override
    {
        disco.emplace(datos.ruta(), 2u << 20);
        if (disco->falta())
            GTEST_SKIP() << *disco->falta();
    }
    void TearDown() override { disco.reset(); }
};

TEST_F(DiscoLleno, AlDescargarFallaConElMotivoDelSistemaYNoPierdeNada)
{
    con_version_instalada();
    const auto antes = foto();
    std::string ruido(3 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < ruido.size(); ++i)
        ruido[i] = static_cast<char>((i * 2654435761u) >> 13);
    const Paquete p = pub.paquete_zip("2.0.0", "escaner-2.0.0.zip", {PROGRAMA, {"ruido.bin", ruido, false}});
    EXPECT_EQ(mensaje_de([&] { act.instalar(manifiesto_de(p)); }),
              "No se pudo guardar la actualización en el disco (" + pruebas::texto_del_sistema(std::errc::no_space_on_device) + ")");
    EXPECT_EQ(foto(), antes);
    sin_restos();
}

TEST_F(DiscoLleno, AlExtraerFallaConElMotivoDelSistemaYNoPierdeNada)
{
    con_version_instalada();
    const auto antes = foto();
    // Small to download, large once extracted.
    const Paquete p = pub.paquete_zip("2.0.0", "escaner-2.0.0.zip", {PROGRAMA, {"ceros.bin", std::string(4 * 1024 * 1024, '\0')}});
    ASSERT_LT(p.tamano, 100000);
    EXPECT_EQ(mensaje_de([&] { act.instalar(manifiesto_de(p)); }),
              "No se pudo guardar la actualización en el disco (" + pruebas::texto_del_sistema(std::errc::no_space_on_device) + ")");
    EXPECT_EQ(foto(), antes);
    sin_restos();
}

} // namespace
} // namespace telv
