// Installation from a real publication over HTTP: first installation, update, reinstall, the
// launcher package, and every refusal, after which nothing installed has changed.

#include "soporte/publicacion_de_prueba.h"

#include "core/archivos.h"
#include "launcher/actualizador.h"
#include "launcher/servidor.h"
#include "soporte/datos_publicos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <thread>

namespace telv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::EntradaDePrueba;
using pruebas::leer_archivo;
using pruebas::manifiesto_de;
using pruebas::mensaje_de;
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
            EXPECT_EQ(e.path().filename().string().find(".instalando"), std::string::npos)
                << e.path();
    }

    // A first version installed, so that there is something to keep.
    void con_version_instalada() { act.instalar(manifiesto_de(pub.escaner("1.0.0"))); }
};

TEST_F(Instalacion, PrimeraInstalacionConProgresoPorBloque)
{
    std::string grande(3 * BLOQUE + 1000, '\0');
    for (std::size_t i = 0; i < grande.size(); ++i)
        grande[i] = static_cast<char>((i * 7919) % 251);
    const Paquete p = pub.paquete_zip(
        "1.0.0", "escaner-1.0.0.zip",
        {{"varuvavoduv.exe", "programa"}, {"datos/", ""}, {"datos/grande.bin", grande, false}});
    std::vector<std::pair<std::int32_t, std::int32_t>> progreso;
    act.instalar(manifiesto_de(p),
                 [&](std::int32_t h, std::int32_t t) { progreso.emplace_back(h, t); });

    EXPECT_EQ(leer_archivo(versiones() / "1.0.0" / "varuvavoduv.exe"), "programa");
    EXPECT_EQ(leer_archivo(versiones() / "1.0.0" / "datos" / "grande.bin"), grande);
    EXPECT_NE(fs::status(versiones() / "1.0.0" / "varuvavoduv.exe").permissions() &
                  fs::perms::owner_exec,
              fs::perms::none);
    const EstadoLocal e = act.leer_estado();
    EXPECT_EQ(e.actual, "1.0.0");
    EXPECT_EQ(e.anterior, std::nullopt);

    // At least once per block, and never more than a block apart: a block that is slow to fill
    // is reported before it is full.
    ASSERT_GE(progreso.size(), static_cast<std::size_t>((p.tamano + BLOQUE - 1) / BLOQUE));
    for (std::size_t i = 0; i < progreso.size(); ++i) {
        EXPECT_EQ(progreso[i].second, p.tamano);
        const std::int64_t antes = i == 0 ? 0 : progreso[i - 1].first;
        EXPECT_GT(progreso[i].first, antes) << i;
        EXPECT_LE(progreso[i].first - antes, static_cast<std::int64_t>(BLOQUE)) << i;
    }
    EXPECT_EQ(progreso.back().first, p.tamano);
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

TEST_F(Instalacion, TrasPerderElEstadoLaVersionDeAntesSigueComoRed)
{
    // One member of the wrong kind: the state reads as the default one.
    con_version_instalada();
    const std::string danado =
        R"({"actual": "1.0.0", "anterior": null, "fallidas": [], "secuencias": {"estable": "7"}})";
    pruebas::escribir_archivo(versiones() / "estado.json", danado);
    act.instalar(manifiesto_de(pub.escaner("1.1.0")));
    EXPECT_EQ(act.leer_estado().actual, "1.1.0");
    EXPECT_TRUE(act.esta_instalada("1.0.0")) << "the previous version was removed after the reset";
    EXPECT_EQ(leer_archivo(versiones() / "estado.json.danado"), danado);
}

TEST_F(Instalacion, ElLauncherVaALaCarpetaNuevoYNoTocaElEstado)
{
    con_version_instalada();
    const std::string estado = leer_archivo(versiones() / "estado.json");
    CarpetaTemporal programas;
    const fs::path dir_launcher = programas / "TELV Launcher";
    pruebas::escribir_archivo(dir_launcher / "zevuderudado.exe", "launcher en uso");
    auto entradas = pruebas::entradas_de_launcher("1.0.3", "launcher 1.0.3");
    entradas.emplace_back("assets/iconos/check.svg", "<svg/>");
    const Paquete p = pub.paquete_zip("1.0.3", "launcher-1.0.3.zip", entradas);

    const fs::path nuevo = act.instalar_launcher(p, dir_launcher);
    EXPECT_EQ(nuevo, programas / "TELV Launcher.nuevo");
    EXPECT_EQ(leer_archivo(nuevo / "zevuderudado.exe"), entradas[0].contenido);
    EXPECT_EQ(leer_archivo(nuevo / entradas[1].nombre), entradas[1].contenido);
    EXPECT_EQ(leer_archivo(nuevo / "assets" / "iconos" / "check.svg"), "<svg/>");
    EXPECT_EQ(leer_archivo(dir_launcher / "zevuderudado.exe"), "launcher en uso");
    std::vector<std::string> junto_al_launcher;
    for (const auto &e : fs::directory_iterator(programas.ruta()))
        junto_al_launcher.push_back(e.path().filename().string());
    EXPECT_THAT(junto_al_launcher,
                ::testing::UnorderedElementsAre("TELV Launcher", "TELV Launcher.nuevo"))
        << "no extraction folder left beside the launcher";
    EXPECT_EQ(leer_archivo(versiones() / "estado.json"), estado);
    sin_restos();
}

TEST_F(Instalacion, ElLauncherSinSuEjecutableSeRechaza)
{
    CarpetaTemporal programas;
    const Paquete p =
        pub.paquete_zip("1.0.3", "launcher-1.0.3.zip", {{"varuvavoduv.exe", "no es el launcher"}});
    EXPECT_EQ(mensaje_de([&] { act.instalar_launcher(p, programas / "l"); }),
              "El paquete no contiene zevuderudado.exe");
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
{
};

TEST_P(Rechazos, NoTocanNadaInstaladoYNoDejanRestos)
{
    con_version_instalada();
    const Paquete p = GetParam().paquete(pub);
    const auto antes = foto();
    std::string mensaje = GetParam().mensaje;
    if (const auto i = mensaje.find("{base}"); i != std::string::npos)
        mensaje.replace(i, 6, pub.base());
    EXPECT_EQ(mensaje_de([&] { act.instalar(manifiesto_de(p)); }), mensaje);
    EXPECT_EQ(foto(), antes);
    sin_restos();
}

Paquete con_tamano(Paquete p, std::int64_t tamano)
{
    p.tamano = tamano;
    return p;
}

// A zip built, then changed on disk, then published as it is.
std::function<Paquete(PublicacionDePrueba &)>
zip_retocado(std::vector<EntradaDePrueba> entradas, std::function<void(const fs::path &)> retoque)
{
    return [=](PublicacionDePrueba &pub) {
        pruebas::crear_zip(pub.carpeta() / "retocado.zip", entradas);
        retoque(pub.carpeta() / "retocado.zip");
        return pub.paquete("2.0.0", "retocado.zip", leer_archivo(pub.carpeta() / "retocado.zip"));
    };
}

std::function<Paquete(PublicacionDePrueba &)> zip_con(std::vector<EntradaDePrueba> entradas)
{
    return [=](PublicacionDePrueba &pub) {
        return pub.paquete_zip("2.0.0", "escaner-2.0.0.zip", entradas);
    };
}

const EntradaDePrueba PROGRAMA{"varuvavoduv.exe", "programa"};

INSTANTIATE_TEST_SUITE_P(
    Casos, Rechazos,
    ::testing::Values(
        CasoRechazo{"un_byte_de_mas",
                    [](PublicacionDePrueba &p) {
                        return con_tamano(p.escaner("2.0.0"), p.escaner("2.0.0").tamano - 1);
                    },
                    MAS_GRANDE},
        CasoRechazo{"un_byte_de_menos",
                    [](PublicacionDePrueba &p) {
                        return con_tamano(p.escaner("2.0.0"), p.escaner("2.0.0").tamano + 1);
                    },
                    NO_COINCIDE},
        CasoRechazo{"mismo_tamano_otro_contenido",
                    [](PublicacionDePrueba &p) {
                        const Paquete publicado =
                            p.paquete("2.0.0", "escaner-2.0.0.zip", std::string(100, 'A'));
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
                    // "{base}" stands for the publication's base URL.
                    "El servidor de actualizaciones respondió 404 para {base}no-publicado.zip"},
        CasoRechazo{
            "no_es_un_zip",
            [](PublicacionDePrueba &p) { return p.paquete("2.0.0", "falso.zip", "no soy un zip"); },
            DANADO},
        CasoRechazo{
            "zip_truncado",
            zip_retocado({PROGRAMA, {"b.bin", std::string(5000, 'b')}},
                         [](const fs::path &z) { fs::resize_file(z, fs::file_size(z) - 30); }),
            DANADO},
        CasoRechazo{"crc_que_no_coincide",
                    zip_retocado({PROGRAMA},
                                 [](const fs::path &z) {
                                     pruebas::cambiar_cabeceras(z, "varuvavoduv.exe", std::nullopt,
                                                                0x12345678u);
                                 }),
                    DANADO},
        CasoRechazo{"datos_mas_largos_que_lo_declarado",
                    zip_retocado({PROGRAMA, {"lib.dll", std::string(1000, 'l')}},
                                 [](const fs::path &z) {
                                     pruebas::cambiar_cabeceras(z, "lib.dll", 100u, std::nullopt);
                                 }),
                    DANADO},
        CasoRechazo{"datos_mas_cortos_que_lo_declarado",
                    zip_retocado({PROGRAMA, {"lib.dll", std::string(1000, 'l')}},
                                 [](const fs::path &z) {
                                     pruebas::cambiar_cabeceras(z, "lib.dll", 5000u, std::nullopt);
                                 }),
                    DANADO},
        CasoRechazo{
            "tres_gib_exactos_pasan_la_suma",
            // The sum is allowed; the lie about the sizes is found when they are read.
            zip_retocado(
                {PROGRAMA, {"a.bin", "a", false}, {"b.bin", "b", false}, {"c.bin", "c", false}},
                [](const fs::path &z) {
                    pruebas::cambiar_cabeceras(z, "varuvavoduv.exe", 0u, std::nullopt);
                    for (const char *n : {"a.bin", "b.bin", "c.bin"})
                        pruebas::cambiar_cabeceras(z, n, 1073741824u, std::nullopt);
                }),
            DANADO},
        CasoRechazo{
            "un_byte_mas_de_tres_gib",
            zip_retocado(
                {PROGRAMA, {"a.bin", "a", false}, {"b.bin", "b", false}, {"c.bin", "c", false}},
                [](const fs::path &z) {
                    pruebas::cambiar_cabeceras(z, "varuvavoduv.exe", 1u, std::nullopt);
                    for (const char *n : {"a.bin", "b.bin", "c.bin"})
                        pruebas::cambiar_cabeceras(z, n, 1073741824u, std::nullopt);
                }),
            GRANDE},
        CasoRechazo{
            "bomba_por_tamanos_declarados",
            zip_retocado({PROGRAMA, {"1.bin", "1"}, {"2.bin", "2"}, {"3.bin", "3"}, {"4.bin", "4"}},
                         [](const fs::path &z) {
                             for (const char *n : {"1.bin", "2.bin", "3.bin", "4.bin"})
                                 pruebas::cambiar_cabeceras(z, n, 0xFFFFFFF0u, std::nullopt);
                         }),
            GRANDE},
        CasoRechazo{"suma_que_da_la_vuelta_a_los_64_bits",
                    // 512 bytes and a zip64 entry that declares 2^64 - 256: the sum wraps around to
                    // 256 bytes.
                    [](PublicacionDePrueba &p) {
                        pruebas::crear_zip_crudo(p.carpeta() / "vuelta.zip",
                                                 {{"varuvavoduv.exe", std::string(512, 'p')},
                                                  {"enorme.bin", "e", 0xFFFFFFFFFFFFFF00u}});
                        return p.paquete("2.0.0", "vuelta.zip",
                                         leer_archivo(p.carpeta() / "vuelta.zip"));
                    },
                    GRANDE},
        CasoRechazo{"sube_con_puntos", zip_con({PROGRAMA, {"../x", "x"}}), FUERA},
        CasoRechazo{"muchos_puntos", zip_con({PROGRAMA, {"datos/../../../../../../tmp/x", "x"}}),
                    FUERA},
        CasoRechazo{"ruta_absoluta", zip_con({PROGRAMA, {"/tmp/telv-x", "x"}}), FUERA},
        CasoRechazo{"unidad_con_barra_invertida", zip_con({PROGRAMA, {"C:\\Windows\\x.dll", "x"}}),
                    FUERA},
        CasoRechazo{"unidad_relativa", zip_con({PROGRAMA, {"C:x.dll", "x"}}), FUERA},
        CasoRechazo{"barras_invertidas_que_suben", zip_con({PROGRAMA, {"a\\..\\..\\x", "x"}}),
                    FUERA},
        CasoRechazo{"absoluta_con_barra_invertida", zip_con({PROGRAMA, {"\\x", "x"}}), FUERA},
        CasoRechazo{"fuera_antes_de_escribir_nada",
                    zip_con({{"a.txt", "a"}, PROGRAMA, {"../x", "x"}}), FUERA},
        CasoRechazo{"ejecutable_en_una_subcarpeta", zip_con({{"bin/varuvavoduv.exe", "programa"}}),
                    "El paquete no contiene varuvavoduv.exe"},
        CasoRechazo{"ejecutable_como_carpeta",
                    zip_con({{"varuvavoduv.exe/", ""}, {"varuvavoduv.exe/x", "x"}}),
                    "El paquete no contiene varuvavoduv.exe"}),
    [](const auto &info) { return std::string(info.param.nombre); });

// Names that Windows reads otherwise than the archive says: refused before anything is written,
// inside the data folder or outside it, on every system.
class NombresHostiles : public Instalacion,
                        public ::testing::WithParamInterface<pruebas::NombreHostil>
{
};

TEST_P(NombresHostiles, SeRechazanSinEscribirNadaDentroNiFuera)
{
    con_version_instalada();
    CarpetaTemporal fuera;
    pruebas::crear_zip_de(pub.carpeta() / "hostil.zip",
                          pruebas::con_fuera(GetParam().entradas, fuera.ruta()));
    const Paquete p =
        pub.paquete("2.0.0", "hostil.zip", leer_archivo(pub.carpeta() / "hostil.zip"));
    const auto antes = foto();
    EXPECT_EQ(mensaje_de([&] { act.instalar(manifiesto_de(p)); }), GetParam().mensaje);
    EXPECT_EQ(foto(), antes);
    EXPECT_TRUE(fs::is_empty(fuera.ruta())) << "written outside the package's folder";
    sin_restos();
}

INSTANTIATE_TEST_SUITE_P(Casos, NombresHostiles, ::testing::ValuesIn(pruebas::nombres_hostiles()),
                         [](const auto &info) { return std::string(info.param.caso); });

TEST_F(Instalacion, UnaRutaQueEntraYSaleDentroDeLaCarpetaEsValida)
{
    const Paquete p = pub.paquete_zip("1.0.0", "escaner-1.0.0.zip",
                                      {{"sub/../varuvavoduv.exe", "programa"}, {"./a.txt", "a"}});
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
    // The link is a file, and a file cannot also be the folder of the next entry: refused
    // before anything is written.
    EXPECT_EQ(mensaje_de([&] { act.instalar(manifiesto_de(p)); }), pruebas::NOMBRES_DE_WINDOWS);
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
    EXPECT_EQ(fs::status(v / "varuvavoduv.exe").permissions(), fs::perms(0755))
        << "the program is made runnable";
    EXPECT_EQ(fs::status(v / "bin" / "ayudante").permissions(), fs::perms(0750));
    EXPECT_EQ(fs::status(v / "datos.txt").permissions(), fs::perms(0640));
}

TEST_F(Instalacion, LosZipSlipPublicosSeRechazan)
{
    const fs::path carpeta = pruebas::datos_publicos() / "zip-slip";
    TELV_SIN_DATOS_PUBLICOS(carpeta);
    for (const char *nombre : {"zip-slip.zip", "zip-slip-win.zip"}) {
        const Paquete p = pub.paquete("2.0.0", "slip.zip", leer_archivo(carpeta / nombre));
        EXPECT_EQ(mensaje_de([&] { act.instalar(manifiesto_de(p)); }), FUERA) << nombre;
    }
}

// The download files in descargas/ right now.
std::vector<fs::path> descargas_en(const fs::path &datos)
{
    std::vector<fs::path> archivos;
    std::error_code ec;
    for (fs::directory_iterator it(datos / "descargas", ec), fin; !ec && it != fin;
         it.increment(ec))
        archivos.push_back(it->path());
    return archivos;
}

TEST_F(Instalacion, CancelarAntesDeLaPrimeraLecturaBorraLaDescarga)
{
    con_version_instalada();
    const auto antes = foto();
    const Paquete p = pub.escaner("2.0.0");
    // The cancel comes as soon as the download file exists, before the first block is read.
    std::vector<fs::path> vistas;
    EXPECT_EQ(mensaje_de([&] {
                  act.instalar(manifiesto_de(p), {}, [&] {
                      vistas = descargas_en(datos.ruta());
                      return !vistas.empty();
                  });
              }),
              "Descarga cancelada");
    ASSERT_EQ(vistas.size(), 1u) << "the download file exists before the first read";
    EXPECT_THAT(vistas[0].filename().string(), ::testing::StartsWith("escaner-2.0.0.zip."));
    EXPECT_THAT(vistas[0].filename().string(), ::testing::EndsWith(".parcial"));
    EXPECT_EQ(foto(), antes);
}

TEST_F(Instalacion, CancelarMientrasSeConectaNoDejaNada)
{
    con_version_instalada();
    const auto antes = foto();
    EXPECT_EQ(mensaje_de([&] {
                  act.instalar(manifiesto_de(pub.escaner("2.0.0")), {}, [] { return true; });
              }),
              "Descarga cancelada");
    EXPECT_EQ(foto(), antes);
    sin_restos();
}

TEST_F(Instalacion, SePreguntaAntesDeCadaLecturaYSeCancelaEntreBloques)
{
    const Paquete p =
        pub.paquete_zip("2.0.0", "escaner-2.0.0.zip",
                        {PROGRAMA, {"grande.bin", std::string(3 * BLOQUE, 'g'), false}});
    const int bloques = static_cast<int>((p.tamano + BLOQUE - 1) / BLOQUE);
    // Every block, and the read that finds the end; and also while each wait for the server
    // lasts.
    int preguntas = 0;
    act.instalar(manifiesto_de(p), {}, [&] {
        ++preguntas;
        return false;
    });
    EXPECT_GE(preguntas, bloques + 1);

    const auto antes = foto();
    int recibidos = 0;
    EXPECT_EQ(mensaje_de([&] {
                  act.instalar(
                      manifiesto_de(pub.paquete_zip(
                          "3.0.0", "escaner-3.0.0.zip",
                          {PROGRAMA, {"g.bin", std::string(3 * BLOQUE, 'h'), false}})),
                      [&](std::int32_t, std::int32_t) { ++recibidos; },
                      [&] { return recibidos == 2; });
              }),
              "Descarga cancelada");
    EXPECT_EQ(recibidos, 2) << "no block after the cancel";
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
                                            throw fs::filesystem_error(
                                                "renombrar", o, d,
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
              "No se pudo guardar la actualización en el disco (" +
                  pruebas::texto_del_sistema(std::errc::permission_denied) + ")");
    EXPECT_EQ(foto(), antes);
    sin_restos();
}

struct CasoSustitucion
{
    const char *nombre;
    // Which rename of the last step fails, each time it is tried: the new folder's (else the
    // old one's), and how.
    bool la_nueva;
    std::errc fallo;
};

void PrintTo(const CasoSustitucion &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class SustituirUnaCarpeta : public Instalacion,
                            public ::testing::WithParamInterface<CasoSustitucion>
{
};

TEST_P(SustituirUnaCarpeta, UnRenombreQueFallaDejaLaVersionDeAntesEntera)
{
    // A state file lost: the version's folder is still there when it is installed again.
    con_version_instalada();
    pruebas::escribir_archivo(versiones() / "1.0.0" / "sub" / "dato.bin", "de antes");
    fs::remove(versiones() / "estado.json");
    const auto antes = foto();
    Actualizador negado(
        datos.ruta(), pub.clave(),
        OperacionesRenombrar{[&](const fs::path &o, const fs::path &d) {
                                 const std::string origen = o.filename().string();
                                 if (GetParam().la_nueva
                                         ? origen.find(".instalando") != std::string::npos
                                         : origen == "1.0.0")
                                     throw fs::filesystem_error(
                                         "renombrar", o, d, std::make_error_code(GetParam().fallo));
                                 operaciones_del_sistema().renombrar(o, d);
                             },
                             [](std::chrono::milliseconds) {}});
    EXPECT_EQ(mensaje_de([&] { negado.instalar(manifiesto_de(pub.escaner("1.0.0", "otra vez"))); }),
              "No se pudo guardar la actualización en el disco (" +
                  pruebas::texto_del_sistema(GetParam().fallo) + ")");
    EXPECT_EQ(foto(), antes) << "the old folder, whole and in its place";
    EXPECT_TRUE(act.esta_instalada("1.0.0"));
    for (const auto &e : fs::directory_iterator(versiones()))
        EXPECT_THAT(e.path().filename().string(), ::testing::AnyOf("1.0.0", "estado.json"));
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, SustituirUnaCarpeta,
    ::testing::Values(
        // The old folder cannot move (on Windows, a scanner still running from it).
        CasoSustitucion{"la_vieja_no_se_aparta", false, std::errc::permission_denied},
        // The new one cannot go in: the old one comes back.
        CasoSustitucion{"la_nueva_no_entra", true, std::errc::file_exists},
        CasoSustitucion{"la_nueva_no_entra_por_acceso", true, std::errc::permission_denied}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Instalacion, UnaVersionQueQuedoApartadaVuelveASuSitio)
{
    // An installation killed between moving the old folder aside and renaming the new one in.
    con_version_instalada();
    const auto antes = foto();
    fs::rename(versiones() / "1.0.0", versiones() / ".1.0.0.999999999-3.apartada");
    EXPECT_EQ(act.leer_estado().actual, "1.0.0") << "put back before the state is reconciled";
    EXPECT_EQ(foto(), antes);
    // One killed after its new folder went in: the old one is what is left to remove.
    pruebas::escribir_archivo(versiones() / ".1.0.0.999999999-4.apartada" / "varuvavoduv.exe",
                              "vieja");
    act.quitar_restos();
    EXPECT_EQ(foto(), antes);
    for (const auto &e : fs::directory_iterator(versiones()))
        EXPECT_THAT(e.path().filename().string(), ::testing::AnyOf("1.0.0", "estado.json"));
}

TEST_F(Instalacion, UnaLecturaDeRedQueFallaEsUnFalloDeRed)
{
    if (pruebas::bajo_wine())
        GTEST_SKIP()
            << "Wine entrega como fin del cuerpo el reinicio de una conexión que llega antes de "
               "que "
               "se lea (recv da 0 y no WSAECONNRESET, como da Windows): el cuerpo corto se ve, el "
               "reinicio no";
    con_version_instalada();
    const auto antes = foto();
    const Paquete p = pub.paquete_zip("2.0.0", "escaner-2.0.0.zip",
                                      {PROGRAMA, {"g.bin", std::string(800000, 'g'), false}});
    VariableDeEntorno cortado(TELV_ACTUALIZACIONES, pub.servidor().url("cortado/300000/"));
    // Every attempt is reset the same way (prueba_reconexion.cpp has the attempts themselves).
    pruebas::PausasDeReconexion cortas(20ms);
    EXPECT_EQ(mensaje_de([&] { act.instalar(manifiesto_de(p)); }),
              "Se perdió la conexión con el servidor de actualizaciones (" +
                  pruebas::texto_del_sistema(std::errc::connection_reset) + ")");
    EXPECT_EQ(foto(), antes);
}

TEST_F(Instalacion, UnCuerpoQueSeAtascaAgotaElTiempoComoFalloDeRed)
{
    detalle::ConfiguracionCliente corta;
    corta.tiempo_espera = 700ms;
    const auto anterior = detalle::configuracion_cliente();
    detalle::configurar_cliente(corta);
    const Paquete p = pub.escaner("2.0.0");
    VariableDeEntorno atascado(TELV_ACTUALIZACIONES, pub.servidor().url("atascado/10/"));
    pruebas::PausasDeReconexion cortas(20ms);
    const std::string mensaje =
        mensaje_de([&] { act.instalar(manifiesto_de(con_tamano(p, 1010))); });
    detalle::configurar_cliente(anterior);
    EXPECT_EQ(mensaje, "Se perdió la conexión con el servidor de actualizaciones (" +
                           pruebas::texto_del_sistema(std::errc::timed_out) + ")");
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
    const std::string estado = leer_archivo(versiones() / "estado.json");
    // The new version can be extracted beside it; only the state file cannot be replaced.
    const pruebas::Intocable archivo(versiones() / "estado.json");
    if (!archivo.protegida())
        GTEST_SKIP() << "hace falta ser root en un sistema de archivos con atributo inmutable";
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
    const Paquete p =
        pub.paquete_zip("2.0.0", "escaner-2.0.0.zip", {PROGRAMA, {"ruido.bin", ruido, false}});
    EXPECT_EQ(mensaje_de([&] { act.instalar(manifiesto_de(p)); }),
              "No se pudo guardar la actualización en el disco (" +
                  pruebas::texto_del_sistema(std::errc::no_space_on_device) + ")");
    EXPECT_EQ(foto(), antes);
    sin_restos();
}

TEST_F(DiscoLleno, AlExtraerFallaConElMotivoDelSistemaYNoPierdeNada)
{
    con_version_instalada();
    const auto antes = foto();
    // Small to download, large once extracted.
    const Paquete p =
        pub.paquete_zip("2.0.0", "escaner-2.0.0.zip",
                        {PROGRAMA, {"ceros.bin", std::string(4 * 1024 * 1024, '\0')}});
    ASSERT_LT(p.tamano, 100000);
    EXPECT_EQ(mensaje_de([&] { act.instalar(manifiesto_de(p)); }),
              "No se pudo guardar la actualización en el disco (" +
                  pruebas::texto_del_sistema(std::errc::no_space_on_device) + ")");
    EXPECT_EQ(foto(), antes);
    sin_restos();
}

// --- Leftovers, planted links and other writers ---------------------------------------------

// A process that has ended, and one that runs for the test's length: their ids mark leftovers.
struct Procesos
{
    std::int64_t muerto;
    std::int64_t vivo;
};

class ConProcesos : public Instalacion
{
protected:
    CarpetaTemporal trabajo;
    std::unique_ptr<plataforma::Proceso> vivo_ = plataforma::iniciar_proceso(
        pruebas::programa_sonda(), {"--dormir", "60000"}, trabajo.ruta());
    Procesos procesos{0, vivo_->pid()};

    void SetUp() override
    {
        auto breve = plataforma::iniciar_proceso(pruebas::programa_sonda(), {}, trabajo.ruta());
        ASSERT_EQ(pruebas::esperar_hijo(*breve, 10s), 0);
        procesos.muerto = breve->pid();
    }
    void TearDown() override { pruebas::esperar_hijo(*vivo_, 0ms); }
};

struct CasoResto
{
    const char *nombre;
    // The leftover's path below the data folder; {muerto} and {vivo} stand for process ids.
    std::string ruta;
    bool carpeta;
    bool se_quita;
};

void PrintTo(const CasoResto &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class RestosDeOtrasInstalaciones : public ConProcesos,
                                   public ::testing::WithParamInterface<std::tuple<CasoResto, bool>>
{
};

TEST_P(RestosDeOtrasInstalaciones, SeQuitanSiNadieLosUsa)
{
    const auto &[caso, al_instalar] = GetParam();
    con_version_instalada();
    std::string ruta = caso.ruta;
    for (const auto &[marca, pid] :
         {std::pair{"{muerto}", procesos.muerto}, std::pair{"{vivo}", procesos.vivo}})
        if (const auto donde = ruta.find(marca); donde != std::string::npos)
            ruta.replace(donde, std::string(marca).size(), std::to_string(pid));
    const fs::path resto = datos / ruta;
    if (caso.carpeta)
        pruebas::escribir_archivo(resto / "varuvavoduv.exe", "a medias");
    else
        pruebas::escribir_archivo(resto, "a medias");

    if (al_instalar)
        act.instalar(manifiesto_de(pub.escaner("1.1.0")));
    else
        act.limpiar();
    EXPECT_EQ(fs::exists(resto), !caso.se_quita) << resto;
    EXPECT_TRUE(act.esta_instalada(al_instalar ? "1.1.0" : "1.0.0"));
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, RestosDeOtrasInstalaciones,
    ::testing::Combine(
        ::testing::Values(
            CasoResto{"descarga_de_otra_version_sin_marca", "descargas/escaner-0.9.0.zip.parcial",
                      false, true},
            CasoResto{"descarga_de_un_proceso_que_termino",
                      "descargas/escaner-0.9.0.zip.{muerto}-1.parcial", false, true},
            CasoResto{"descarga_de_un_proceso_que_sigue",
                      "descargas/escaner-0.9.0.zip.{vivo}-1.parcial", false, false},
            CasoResto{"otro_archivo_en_descargas", "descargas/notas.txt", false, false},
            CasoResto{"extraccion_sin_marca", "versiones/.0.9.0.instalando", true, true},
            CasoResto{"extraccion_de_un_proceso_que_termino",
                      "versiones/.0.9.0.{muerto}-7.instalando", true, true},
            CasoResto{"extraccion_de_un_proceso_que_sigue", "versiones/.0.9.0.{vivo}-7.instalando",
                      true, false}),
        ::testing::Bool()),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).nombre) +
               (std::get<1>(info.param) ? "_al_instalar" : "_al_limpiar");
    });

struct CasoEnlace
{
    const char *nombre;
    // Where the links go: descargas/<this><mark>.parcial or versiones/<this><mark>.instalando.
    std::string carpeta;
    std::string nombre_base;
    std::string sufijo;
    std::string mensaje; // empty: the installation succeeds
};

void PrintTo(const CasoEnlace &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class EnlacesPlantados : public Instalacion, public ::testing::WithParamInterface<CasoEnlace>
{
};

TEST_P(EnlacesPlantados, NuncaSeSiguen)
{
    // The names an installation of 2.0.0 in this process may take next, each made a link to a
    // victim, once the installation has begun (its clean-up of leftovers is behind it).
    const auto &caso = GetParam();
    if (!pruebas::se_crean_enlaces(datos.ruta()))
        GTEST_SKIP() << "este sistema no crea enlaces simbólicos";
    con_version_instalada();
    CarpetaTemporal fuera;
    pruebas::escribir_archivo(fuera / "victima.txt", "intacto");
    const std::string estado = leer_archivo(versiones() / "estado.json");
    bool plantados = false;
    const auto plantar = [&] {
        if (plantados)
            return false;
        plantados = true;
        const std::string pid = std::to_string(plataforma::id_proceso_actual());
        // From the count this process's marks have reached, whatever ran before in it.
        const std::string marca = *archivos::marca_de(
            plataforma::texto_de_ruta(
                archivos::TemporalPropio(datos.ruta(), "x", ".sonda").ruta().filename()),
            ".sonda");
        const int desde = std::stoi(marca.substr(marca.find('-') + 1));
        for (int n = desde + 1; n <= desde + 3000; ++n) {
            const fs::path enlace =
                datos / caso.carpeta /
                (caso.nombre_base + "." + pid + "-" + std::to_string(n) + caso.sufijo);
            std::error_code ec;
            if (caso.sufijo == ".parcial")
                fs::create_symlink(fuera / "victima.txt", enlace, ec);
            else
                fs::create_directory_symlink(fuera.ruta(), enlace, ec);
        }
        return false;
    };
    // Slow enough that the cancel question comes while the request still waits, before the
    // download file is made.
    const Paquete p = pub.escaner("2.0.0");
    VariableDeEntorno lento(TELV_ACTUALIZACIONES, pub.servidor().url("lento/64/20/"));
    const std::string mensaje = mensaje_de([&] { act.instalar(manifiesto_de(p), {}, plantar); });
    ASSERT_TRUE(plantados);
    EXPECT_EQ(mensaje, caso.mensaje.empty() ? "(sin fallo)" : caso.mensaje);
    EXPECT_EQ(pruebas::contenido_de(fuera.ruta()),
              (std::map<std::string, std::string>{{"victima.txt", "intacto"}}));
    if (caso.mensaje.empty()) {
        EXPECT_EQ(act.leer_estado().actual, "2.0.0");
    } else {
        EXPECT_EQ(leer_archivo(versiones() / "estado.json"), estado);
        EXPECT_FALSE(fs::exists(versiones() / "2.0.0"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tabla, EnlacesPlantados,
    ::testing::Values(
        CasoEnlace{"en_el_nombre_de_la_descarga", "descargas", "escaner-2.0.0.zip", ".parcial", ""},
        CasoEnlace{"en_el_nombre_de_la_extraccion", "versiones", ".2.0.0", ".instalando",
                   "No se pudo guardar la actualización en el disco (" +
                       pruebas::texto_del_sistema(std::errc::file_exists) + ")"}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Instalacion, UnEnlaceConElNombreDeAntesSeQuitaSinSeguirlo)
{
    if (!pruebas::se_crean_enlaces(datos.ruta()))
        GTEST_SKIP() << "este sistema no crea enlaces simbólicos";
    CarpetaTemporal fuera;
    pruebas::escribir_archivo(fuera / "victima.txt", "intacto");
    fs::create_directories(datos / "descargas");
    fs::create_symlink(fuera / "victima.txt", datos / "descargas" / "escaner-1.0.0.zip.parcial");
    fs::create_directories(versiones());
    fs::create_directory_symlink(fuera.ruta(), versiones() / ".1.0.0.instalando");
    con_version_instalada();
    EXPECT_EQ(act.leer_estado().actual, "1.0.0");
    EXPECT_EQ(pruebas::contenido_de(fuera.ruta()),
              (std::map<std::string, std::string>{{"victima.txt", "intacto"}}));
    sin_restos();
    EXPECT_TRUE(fs::is_empty(datos / "descargas"));
}

struct CasoPermisos
{
    std::uint32_t registrado;
    fs::perms instalado;
};

void PrintTo(const CasoPermisos &caso, std::ostream *os)
{
    *os << std::oct << caso.registrado;
}

class PermisosDeEscritura : public Instalacion, public ::testing::WithParamInterface<CasoPermisos>
{
};

TEST_P(PermisosDeEscritura, SoloElDuenoPuedeEscribir)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows no tiene los permisos de POSIX que guarda el paquete";
#endif
    const Paquete p = pub.paquete_zip("1.0.0", "escaner-1.0.0.zip",
                                      {{"varuvavoduv.exe", "programa", true, GetParam().registrado},
                                       {"datos.bin", "d", true, GetParam().registrado}});
    act.instalar(manifiesto_de(p));
    EXPECT_EQ(fs::status(versiones() / "1.0.0" / "datos.bin").permissions(), GetParam().instalado);
    EXPECT_EQ(fs::status(versiones() / "1.0.0" / "varuvavoduv.exe").permissions() &
                  (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
}

INSTANTIATE_TEST_SUITE_P(Tabla, PermisosDeEscritura,
                         ::testing::Values(CasoPermisos{0100777u, fs::perms(0755)},
                                           CasoPermisos{0100666u, fs::perms(0644)},
                                           CasoPermisos{0100775u, fs::perms(0755)},
                                           CasoPermisos{0100664u, fs::perms(0644)},
                                           CasoPermisos{0104777u, fs::perms(0755)},
                                           CasoPermisos{0100700u, fs::perms(0700)}),
                         [](const auto &info) {
                             std::ostringstream nombre;
                             nombre << "modo_" << std::oct << (info.param.registrado & 07777);
                             return nombre.str();
                         });

TEST_F(Instalacion, ConUnUmaskQueLoPermiteTodoNadieMasPuedeCambiarLoInstalado)
{
    if (const auto motivo = pruebas::sin_permisos_posix())
        GTEST_SKIP() << *motivo;
    // telv-motor, from a shell whose umask lets everyone write what it makes: what would let
    // another user replace the program that `telv-motor iniciar` then runs.
    const Paquete p = pub.paquete_zip("1.0.0", "escaner-1.0.0.zip",
                                      {{"varuvavoduv.exe", "programa", true, 0100755u},
                                       {"sub/mas/dato.bin", "d"},
                                       {"otra/", ""}});
    pub.publicar(p, 1);
    const fs::path raiz = datos / "nueva";
    const auto r = pruebas::ejecutar(
        "/bin/sh", {"-c", "umask 000 && exec \"$0\" \"$@\"", pruebas::programa_motor().string(),
                    "--datos", raiz.string(), "--clave", pub.clave(), "instalar"});
    ASSERT_EQ(r.codigo, 0) << r.errores;
    ASSERT_TRUE(fs::is_regular_file(raiz / "versiones" / "1.0.0" / "sub" / "mas" / "dato.bin"));
    std::vector<fs::path> vistas{raiz};
    for (const auto &e : fs::recursive_directory_iterator(raiz))
        vistas.push_back(e.path());
    for (const auto &ruta : vistas)
        EXPECT_EQ(fs::symlink_status(ruta).permissions() &
                      (fs::perms::group_write | fs::perms::others_write),
                  fs::perms::none)
            << ruta;
}

// The download files in descargas/ that a running installation has open now.
fs::path esperar_descarga(const fs::path &datos)
{
    fs::path encontrada;
    pruebas::esperar_hasta(
        [&] {
            const auto vistas = descargas_en(datos);
            if (vistas.empty())
                return false;
            encontrada = vistas[0];
            return true;
        },
        20s);
    return encontrada;
}

TEST_F(Instalacion, UnCierreSinEsperaQuitaLaDescargaEnCurso)
{
    // The window's close ends the process while the worker still reads: what it removes first.
    const Paquete p = pub.escaner("2.0.0");
    VariableDeEntorno atascado(TELV_ACTUALIZACIONES, pub.servidor().url("atascado/10/"));
    std::atomic<bool> cancelar{false};
    std::string mensaje;
    std::thread trabajador([&] {
        mensaje = mensaje_de([&] {
            act.instalar(manifiesto_de(con_tamano(p, 1010)), {}, [&] { return cancelar.load(); });
        });
    });
    const fs::path descarga = esperar_descarga(datos.ruta());
    ASSERT_FALSE(descarga.empty());
    archivos::borrar_temporales_al_cerrar();
#ifndef _WIN32
    EXPECT_FALSE(fs::exists(descarga));
#endif
    cancelar = true;
    trabajador.join();
    // Windows removes a file that is still open once its last handle closes, which the
    // process's end does; Wine (and Windows before POSIX deletion) keeps the name until then.
    EXPECT_FALSE(fs::exists(descarga));
    EXPECT_EQ(mensaje, "Descarga cancelada");
}

struct CasoCancelar
{
    const char *nombre;
    const char *base; // the server's misbehaviour, before the package's name
};

void PrintTo(const CasoCancelar &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CancelarAnteUnServidorQueGotea : public Instalacion,
                                       public ::testing::WithParamInterface<CasoCancelar>
{
};

TEST_P(CancelarAnteUnServidorQueGotea, RespondeEnMedioSegundo)
{
    // A byte or a header line every 300 ms: no wait ever reaches the time-out, and the
    // transfer would never end by itself.
    con_version_instalada();
    const Paquete p = pub.paquete_zip("2.0.0", "escaner-2.0.0.zip",
                                      {PROGRAMA, {"relleno.bin", std::string(2000, 'r'), false}});
    const auto antes = foto();
    VariableDeEntorno goteo(TELV_ACTUALIZACIONES, pub.servidor().url(GetParam().base));
    std::atomic<bool> cancelar{false};
    std::chrono::steady_clock::time_point pedido;
    std::thread usuario([&] {
        std::this_thread::sleep_for(1500ms);
        pedido = std::chrono::steady_clock::now();
        cancelar = true;
    });
    const std::string mensaje =
        mensaje_de([&] { act.instalar(manifiesto_de(p), {}, [&] { return cancelar.load(); }); });
    const auto respuesta = std::chrono::steady_clock::now();
    usuario.join();
    EXPECT_EQ(mensaje, "Descarga cancelada");
    EXPECT_LE(respuesta - pedido, 500ms)
        << std::chrono::duration_cast<std::chrono::milliseconds>(respuesta - pedido).count()
        << " ms";
    EXPECT_EQ(foto(), antes);
    sin_restos();
}

INSTANTIATE_TEST_SUITE_P(Tabla, CancelarAnteUnServidorQueGotea,
                         ::testing::Values(CasoCancelar{"cuerpo_byte_a_byte", "goteo/300/"},
                                           CasoCancelar{"cabeceras_sin_fin",
                                                        "cabeceras-goteo/300/"},
                                           CasoCancelar{"cien_continue_sin_fin", "continuar/300/"}),
                         [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Instalacion, DosInstalacionesALaVezNoSeEstorban)
{
    // Two engines over one data folder, as two launchers would be without the data folder's
    // lock: each has its own download and extraction, and neither fails for the other.
    const Paquete a = pub.paquete_zip("2.0.0", "escaner-2.0.0.zip",
                                      {PROGRAMA, {"a.bin", std::string(3 * BLOQUE, 'a'), false}});
    const Paquete b = pub.paquete_zip("3.0.0", "escaner-3.0.0.zip",
                                      {PROGRAMA, {"b.bin", std::string(3 * BLOQUE, 'b'), false}});
    for (int vuelta = 0; vuelta < 6; ++vuelta) {
        SCOPED_TRACE("vuelta " + std::to_string(vuelta));
        CarpetaTemporal carpeta;
        Actualizador uno(carpeta.ruta(), pub.clave());
        Actualizador otro(carpeta.ruta(), pub.clave());
        std::string fallo_uno;
        std::string fallo_otro;
        std::thread t1([&] {
            fallo_uno = mensaje_de([&] { uno.instalar(manifiesto_de(vuelta % 2 ? a : b)); });
        });
        std::thread t2([&] {
            fallo_otro = mensaje_de([&] { otro.instalar(manifiesto_de(vuelta % 2 ? b : a)); });
        });
        t1.join();
        t2.join();
        EXPECT_EQ(fallo_uno, "(sin fallo)");
        EXPECT_EQ(fallo_otro, "(sin fallo)");
        const EstadoLocal e = uno.leer_estado();
        ASSERT_TRUE(e.actual);
        EXPECT_TRUE(uno.esta_instalada(*e.actual));
        EXPECT_TRUE(fs::is_empty(carpeta / "descargas"));
        for (const auto &entrada : fs::directory_iterator(carpeta / "versiones"))
            EXPECT_EQ(entrada.path().filename().string().find(".instalando"), std::string::npos)
                << entrada.path();
    }
}

} // namespace
} // namespace telv
