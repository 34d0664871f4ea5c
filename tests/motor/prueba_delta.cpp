// Installing from a delta: every kind of entry; an installed version that is no longer the
// published one; every refusal, after which nothing of the delta is in place and the full
// package installs in the same installation; cancel; a reference above 128 MiB; and the zstd
// program's own reading of a patch.

#include "soporte/publicacion_de_prueba.h"

#include "core/archivos.h"
#include "core/registro.h"
#include "deltas.h"
#include "launcher/actualizador.h"
#include "launcher/delta.h"
#include "launcher/manifiesto_p.h"
#include "launcher/paquete_zip.h"
#include "launcher/servidor.h"
#include "launcher/sha256.h"
#include "publicacion.h"
#include "soporte/herramientas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <zstd.h>

#include <cstring>
#include <utility>

namespace telv {
namespace {

namespace fs = std::filesystem;
using pruebas::CarpetaTemporal;
using pruebas::EntradaDePrueba;
using pruebas::leer_archivo;
using pruebas::manifiesto_de;
using pruebas::mensaje_de;
using pruebas::PublicacionDePrueba;
using pruebas::VariableDeEntorno;
using ::testing::HasSubstr;

const char *const RESPONDIO_404 = "El servidor de actualizaciones respondió 404 para ";

// `b` with `n` bytes of new noise at `donde`, as a rebuilt library changes.
std::string cambiado(std::string b, std::size_t donde, std::size_t n, std::uint64_t semilla)
{
    b.replace(donde, n, pruebas::al_azar(n, semilla));
    return b;
}

// Every file and folder below `carpeta`: a file's content, with " [x]" after it when it may run
// (POSIX bits; on Windows what the system derives from the name), "<carpeta>" for a folder and
// "-> " and its target for a link.
std::map<std::string, std::string> arbol(const fs::path &carpeta)
{
    std::map<std::string, std::string> r;
    for (const auto &e : fs::recursive_directory_iterator(carpeta)) {
        std::string ruta = plataforma::texto_de_ruta(e.path().lexically_relative(carpeta));
        std::replace(ruta.begin(), ruta.end(), '\\', '/');
        if (e.is_symlink()) {
            r[ruta] = "-> " + fs::read_symlink(e.path()).string();
            continue;
        }
        if (e.is_directory()) {
            r[ruta] = "<carpeta>";
            continue;
        }
        const bool ejecutable =
            (e.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
        r[ruta] = leer_archivo(e.path()) + (ejecutable ? " [x]" : "");
    }
    return r;
}

// The index's JSON text of a delta file, and its frames.
struct Partes
{
    std::string indice;
    std::string piezas;
};

Partes partes_de(const fs::path &archivo)
{
    const std::string bytes = leer_archivo(archivo);
    std::uint64_t guardado = 0, largo = 0;
    std::memcpy(&guardado, bytes.data() + 16, 8);
    std::memcpy(&largo, bytes.data() + 24, 8);
    std::string indice(largo, '\0');
    EXPECT_EQ(
        ZSTD_decompress(indice.data(), indice.size(), bytes.data() + CABECERA_DELTA, guardado),
        largo);
    return {indice, bytes.substr(CABECERA_DELTA + guardado)};
}

// A delta file made again, by hand, from a header's numbers, an index text and frames: the
// reader's refusals are tried on what the publishing tool would never write.
std::string delta_a_mano(std::uint32_t formato, const std::string &indice,
                         const std::string &piezas,
                         std::optional<std::uint64_t> largo = std::nullopt)
{
    std::string guardado(ZSTD_compressBound(indice.size()), '\0');
    guardado.resize(
        ZSTD_compress(guardado.data(), guardado.size(), indice.data(), indice.size(), 3));
    std::string r(MAGIA_DELTA);
    const auto poner = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            r += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    poner(formato, 4);
    poner(0, 4);
    poner(guardado.size(), 8);
    poner(largo.value_or(indice.size()), 8);
    return r + guardado + piezas;
}

std::vector<std::string> lineas_con(const fs::path &archivo, const std::string &nivel)
{
    std::vector<std::string> r;
    if (!fs::exists(archivo))
        return r;
    for (const auto &l : pruebas::lineas(leer_archivo(archivo)))
        if (l.find(" " + nivel + " ") != std::string::npos)
            r.push_back(l);
    return r;
}

class Deltas : public ::testing::Test
{
protected:
    PublicacionDePrueba pub;
    CarpetaTemporal datos;
    CarpetaTemporal trabajo;
    VariableDeEntorno base{TELV_ACTUALIZACIONES, pub.base()};
    Actualizador act{datos.ruta(), pub.clave()};
    Paquete anterior;

    fs::path versiones() const { return datos / "versiones"; }
    fs::path registro() const { return datos / "launcher.log"; }
    // The data folder's log, as the launcher and telv-motor open it.
    void SetUp() override { registro::configurar(registro()); }
    fs::path en_el_servidor(const std::string &archivo) const { return pub.carpeta() / archivo; }

    void instalar_anterior(const std::vector<EntradaDePrueba> &entradas,
                           const std::string &version = "1.0.0")
    {
        anterior = pub.paquete_zip(version, "escaner-" + version + ".zip", entradas);
        act.instalar(manifiesto_de(anterior));
    }

    Manifiesto con_delta(const Paquete &nuevo, const std::vector<Delta> &deltas) const
    {
        Manifiesto m = manifiesto_de(nuevo);
        m.deltas = deltas;
        return m;
    }

    // The files this installation asked the server for, envelopes aside.
    std::vector<std::string> pedidos()
    {
        std::vector<std::string> r;
        for (const auto &[ruta, agente] : pub.servidor().peticiones())
            if (ruta.size() < 5 || ruta.compare(ruta.size() - 5, 5, ".json") != 0)
                r.push_back(ruta.substr(ruta.rfind('/') + 1));
        return r;
    }

    // What the full package makes of version `p`, extracted as the engine extracts it.
    std::map<std::string, std::string> como_el_paquete(const Paquete &p) const
    {
        const fs::path destino = trabajo / ("paquete-" + p.version);
        extraer_paquete(en_el_servidor(p.archivo), destino, EJECUTABLE);
        return arbol(destino);
    }

    void sin_restos() const
    {
        if (fs::exists(datos / "descargas")) {
            EXPECT_TRUE(fs::is_empty(datos / "descargas")) << "a download file remains";
        }
        for (const auto &e : fs::directory_iterator(versiones()))
            EXPECT_EQ(e.path().filename().string().find(".instalando"), std::string::npos)
                << e.path();
    }
};

// ---- The manifest's "deltas" -------------------------------------------------------------------

nlohmann::ordered_json una_delta()
{
    return {{"formato", 1},
            {"desde", "1.0.0"},
            {"huella_desde", std::string(64, 'A')},
            {"archivo", "escaner-1.1.0-desde-1.0.0.delta"},
            {"sha256", std::string(64, 'B')},
            {"tamano", 1234}};
}

struct CasoManifiesto
{
    const char *nombre;
    std::function<void(nlohmann::ordered_json &deltas)> cambio; // "deltas" itself
    std::string rechazo;                                        // "" when the manifest verifies
    std::size_t deltas = 0;
};

void PrintTo(const CasoManifiesto &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class ManifiestoConDeltas : public ::testing::TestWithParam<CasoManifiesto>
{
};

TEST_P(ManifiestoConDeltas, SeLeeComoElDeUnPaquete)
{
    nlohmann::ordered_json m = pruebas::manifiesto_base();
    m["deltas"] = nlohmann::ordered_json::array({una_delta()});
    GetParam().cambio(m["deltas"]);
    if (m["deltas"].is_discarded())
        m.erase("deltas");
    std::string rechazo;
    Manifiesto leido;
    try {
        leido = detalle::manifiesto_firmado(m.dump(), "estable");
    } catch (const ErrorActualizacion &e) {
        rechazo = e.what();
    }
    EXPECT_EQ(rechazo, GetParam().rechazo);
    if (!rechazo.empty())
        return;
    ASSERT_EQ(leido.deltas.size(), GetParam().deltas);
    if (!leido.deltas.empty()) {
        EXPECT_EQ(leido.deltas[0],
                  (Delta{"1.0.0", std::string(64, 'a'), "escaner-1.1.0-desde-1.0.0.delta",
                         std::string(64, 'b'), 1234}))
            << "digests in lower case";
    }
}

const char *const INCOMPLETO = "El manifiesto firmado está incompleto";

INSTANTIATE_TEST_SUITE_P(
    Casos, ManifiestoConDeltas,
    ::testing::Values(
        CasoManifiesto{"una", [](auto &) {}, "", 1},
        CasoManifiesto{"ninguna", [](auto &d) { d = nlohmann::ordered_json::value_t::discarded; },
                       ""},
        CasoManifiesto{"nula", [](auto &d) { d = nullptr; }, ""},
        CasoManifiesto{"de_un_formato_posterior_se_pasa_por_alto",
                       [](auto &d) {
                           d.insert(d.begin(), nlohmann::ordered_json::object(
                                                   {{"formato", 2}, {"otra", "cosa"}}));
                       },
                       "", 1},
        CasoManifiesto{"no_es_una_lista",
                       [](auto &d) {
                           d = {{"formato", 1}};
                       },
                       INCOMPLETO},
        CasoManifiesto{"un_elemento_que_no_es_objeto", [](auto &d) { d.push_back("x"); },
                       INCOMPLETO},
        CasoManifiesto{"sin_formato", [](auto &d) { d[0].erase("formato"); }, INCOMPLETO},
        CasoManifiesto{"sin_huella_desde", [](auto &d) { d[0].erase("huella_desde"); }, INCOMPLETO},
        CasoManifiesto{"sin_tamano", [](auto &d) { d[0].erase("tamano"); }, INCOMPLETO},
        CasoManifiesto{"version_mala", [](auto &d) { d[0]["desde"] = "1.0"; },
                       "Versión con formato no válido: '1.0'"},
        CasoManifiesto{"nombre_de_paquete", [](auto &d) { d[0]["archivo"] = "escaner-1.1.0.zip"; },
                       "Nombre de paquete no válido en el manifiesto"},
        CasoManifiesto{"nombre_con_barra", [](auto &d) { d[0]["archivo"] = "../escaner.delta"; },
                       "Nombre de paquete no válido en el manifiesto"},
        CasoManifiesto{"huella_desde_corta",
                       [](auto &d) { d[0]["huella_desde"] = std::string(63, 'a'); },
                       "Huella SHA-256 no válida en el manifiesto"},
        CasoManifiesto{"tamano_cero", [](auto &d) { d[0]["tamano"] = 0; },
                       "Tamaño de paquete fuera de rango"},
        CasoManifiesto{"tamano_sobre_el_limite",
                       [](auto &d) { d[0]["tamano"] = TAMANO_MAX_PAQUETE + 1; },
                       "Tamaño de paquete fuera de rango"}),
    [](const auto &info) { return std::string(info.param.nombre); });

// ---- Each kind of entry ------------------------------------------------------------------------

const std::string BIBLIOTECA = pruebas::al_azar(300000, 1);
// The file of more than one frame is made when its row runs, not with every test of the program:
// the rows name it.
const std::string GRANDE = "{más de una pieza}";
const std::string GRANDE_CAMBIADO = "{más de una pieza, cambiada}";

std::vector<EntradaDePrueba> con_contenido(std::vector<EntradaDePrueba> entradas)
{
    for (auto &e : entradas) {
        if (e.contenido == GRANDE)
            e.contenido = pruebas::al_azar(PIEZA_DELTA + 100000, 2);
        else if (e.contenido == GRANDE_CAMBIADO)
            e.contenido =
                cambiado(pruebas::al_azar(PIEZA_DELTA + 100000, 2), PIEZA_DELTA + 1000, 2000, 5);
    }
    return entradas;
}

struct CasoEntrada
{
    const char *nombre;
    std::vector<EntradaDePrueba> antes; // beside varuvavoduv.exe
    std::vector<EntradaDePrueba> despues;
    std::string ruta;              // the entry looked at in the new version
    std::optional<Procedencia> de; // nothing: it is not in the new version
    std::string base;              // what it comes from
    std::size_t piezas = 0;
};

void PrintTo(const CasoEntrada &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class EntradasDeDelta : public Deltas, public ::testing::WithParamInterface<CasoEntrada>
{
};

TEST_P(EntradasDeDelta, ElDeltaDaLoMismoQueElPaqueteYSoloSeDescargaEl)
{
    const CasoEntrada &caso = GetParam();
    std::vector<EntradaDePrueba> antes{{"varuvavoduv.exe", "escáner 1.0.0", true, 0100755}};
    const auto de_antes = con_contenido(caso.antes);
    antes.insert(antes.end(), de_antes.begin(), de_antes.end());
    std::vector<EntradaDePrueba> despues{{"varuvavoduv.exe", "escáner 1.1.0", true, 0100755}};
    const auto de_despues = con_contenido(caso.despues);
    despues.insert(despues.end(), de_despues.begin(), de_despues.end());
    instalar_anterior(antes);
    const auto anterior_antes = arbol(versiones() / "1.0.0");

    const Paquete nuevo = pub.paquete_zip("1.1.0", "escaner-1.1.0.zip", despues);
    const Delta d = pub.delta(anterior, nuevo);
    const LecturaDelta lectura(en_el_servidor(d.archivo));
    const auto &archivos = lectura.indice().archivos;
    const auto f = std::find_if(archivos.begin(), archivos.end(),
                                [&](const ArchivoDelta &a) { return a.ruta == caso.ruta; });
    if (caso.de) {
        ASSERT_NE(f, archivos.end()) << caso.ruta;
        EXPECT_EQ(f->de, *caso.de);
        EXPECT_EQ(f->base, caso.base);
        EXPECT_EQ(f->piezas.size(), caso.piezas);
    } else {
        EXPECT_EQ(f, archivos.end()) << caso.ruta;
    }

    act.instalar(con_delta(nuevo, {d}));
    EXPECT_EQ(arbol(versiones() / "1.1.0"), como_el_paquete(nuevo));
    EXPECT_EQ(pedidos(), (std::vector<std::string>{anterior.archivo, d.archivo}))
        << "the full package is never downloaded";
    const EstadoLocal e = act.leer_estado();
    EXPECT_EQ(e.actual, "1.1.0");
    EXPECT_EQ(e.anterior, "1.0.0");
    EXPECT_EQ(arbol(versiones() / "1.0.0"), anterior_antes) << "the earlier version is only read";
    // The full package's installation of 1.0.0, then the delta's, told once.
    EXPECT_THAT(lineas_con(registro(), "INFO"),
                ::testing::ElementsAre(HasSubstr("INFO Instalado el escáner 1.0.0: "),
                                       HasSubstr("Instalada la versión 1.1.0 con el delta desde "
                                                 "1.0.0: se descargaron ")));
    EXPECT_TRUE(lineas_con(registro(), "WARNING").empty());
    sin_restos();
}

INSTANTIATE_TEST_SUITE_P(
    Casos, EntradasDeDelta,
    ::testing::Values(
        CasoEntrada{"igual",
                    {{"lib/a.dll", BIBLIOTECA}},
                    {{"lib/a.dll", BIBLIOTECA}},
                    "lib/a.dll",
                    Procedencia::igual,
                    "lib/a.dll"},
        CasoEntrada{"parcheado",
                    {{"lib/a.dll", BIBLIOTECA}},
                    {{"lib/a.dll", cambiado(BIBLIOTECA, 150000, 1000, 3)}},
                    "lib/a.dll",
                    Procedencia::parche,
                    "lib/a.dll",
                    1},
        CasoEntrada{"nuevo",
                    {},
                    {{"plugins/nuevo.dll", BIBLIOTECA}},
                    "plugins/nuevo.dll",
                    Procedencia::nuevo,
                    "",
                    1},
        CasoEntrada{"quitado", {{"viejo.txt", "de la 1.0.0"}}, {}, "viejo.txt", std::nullopt, ""},
        CasoEntrada{"se_hace_ejecutable",
                    {{"bin/herramienta", "#!/bin/sh\n", true, 0100644}},
                    {{"bin/herramienta", "#!/bin/sh\n", true, 0100755}},
                    "bin/herramienta",
                    Procedencia::igual,
                    "bin/herramienta"},
        CasoEntrada{"deja_de_ser_ejecutable",
                    {{"bin/herramienta", "#!/bin/sh\n", true, 0100755}},
                    {{"bin/herramienta", "#!/bin/sh\n", true, 0100644}},
                    "bin/herramienta",
                    Procedencia::igual,
                    "bin/herramienta"},
        CasoEntrada{"movido_a_otra_carpeta",
                    {{"a/datos.bin", BIBLIOTECA}},
                    {{"b/c/datos.bin", BIBLIOTECA}},
                    "b/c/datos.bin",
                    Procedencia::igual,
                    "a/datos.bin"},
        CasoEntrada{"movido_y_cambiado",
                    {{"a/modelo.bin", BIBLIOTECA}},
                    {{"b/modelo.bin", cambiado(BIBLIOTECA, 1000, 500, 4)}},
                    "b/modelo.bin",
                    Procedencia::parche,
                    "a/modelo.bin",
                    1},
        CasoEntrada{"carpeta_vacia", {}, {{"vacia/", ""}}, "vacia", std::nullopt, ""},
        CasoEntrada{"varias_piezas",
                    {{"grande.bin", GRANDE, false}},
                    {{"grande.bin", GRANDE_CAMBIADO, false}},
                    "grande.bin",
                    Procedencia::parche,
                    "grande.bin",
                    2}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Deltas, LosPermisosSonLosDeUnArchivoDelLauncher)
{
    if (const auto falta = pruebas::sin_permisos_posix())
        GTEST_SKIP() << *falta;
    instalar_anterior({{"varuvavoduv.exe", "escáner 1.0.0"}, {"bin/h", "h", true, 0100644}});
    const Paquete nuevo =
        pub.paquete_zip("1.1.0", "escaner-1.1.0.zip",
                        {{"varuvavoduv.exe", "escáner 1.1.0"}, {"bin/h", "h", true, 0100777}});
    act.instalar(con_delta(nuevo, {pub.delta(anterior, nuevo)}));
    // As the extraction does: runnable by whoever may read it, written by nobody but the user.
    const fs::perms p = fs::status(versiones() / "1.1.0" / "bin" / "h").permissions();
    EXPECT_NE(p & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(p & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    EXPECT_NE(fs::status(versiones() / "1.1.0" / "varuvavoduv.exe").permissions() &
                  fs::perms::owner_exec,
              fs::perms::none);
}

// ---- An installed version that is not the published one ---------------------------------------

struct CasoAnterior
{
    const char *nombre;
    std::function<void(const fs::path &carpeta)> cambio;
    bool necesita_enlaces = false;
};

void PrintTo(const CasoAnterior &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class AnteriorCambiada : public Deltas, public ::testing::WithParamInterface<CasoAnterior>
{
};

TEST_P(AnteriorCambiada, SeInstalaElPaqueteCompletoSinTocarLaAnterior)
{
    instalar_anterior({{"varuvavoduv.exe", "escáner 1.0.0"},
                       {"lib/a.dll", BIBLIOTECA},
                       {"datos/config.ini", "x=1"}});
    if (GetParam().necesita_enlaces && !pruebas::se_crean_enlaces(trabajo.ruta()))
        GTEST_SKIP() << "este sistema no crea enlaces";
    GetParam().cambio(versiones() / "1.0.0");
    const auto anterior_cambiada = arbol(versiones() / "1.0.0");
    const Paquete nuevo = pub.paquete_zip(
        "1.1.0", "escaner-1.1.0.zip",
        {{"varuvavoduv.exe", "escáner 1.1.0"}, {"lib/a.dll", cambiado(BIBLIOTECA, 10, 10, 6)}});
    const Delta d = pub.delta(anterior, nuevo);

    act.instalar(con_delta(nuevo, {d}));
    EXPECT_EQ(arbol(versiones() / "1.1.0"), como_el_paquete(nuevo));
    EXPECT_EQ(pedidos(), (std::vector<std::string>{anterior.archivo, nuevo.archivo}))
        << "the delta is not even downloaded";
    EXPECT_EQ(arbol(versiones() / "1.0.0"), anterior_cambiada);
    EXPECT_EQ(act.leer_estado().anterior, "1.0.0");
    EXPECT_THAT(lineas_con(registro(), "WARNING"),
                ::testing::ElementsAre(HasSubstr(
                    "WARNING Se descarga el paquete completo de la versión 1.1.0: el delta desde "
                    "1.0.0 no sirve: La versión 1.0.0 instalada no coincide con la publicada")));
    sin_restos();
}

INSTANTIATE_TEST_SUITE_P(
    Casos, AnteriorCambiada,
    ::testing::Values(
        CasoAnterior{"un_archivo_cambiado",
                     [](const fs::path &c) {
                         pruebas::escribir_archivo(c / "lib" / "a.dll",
                                                   cambiado(BIBLIOTECA, 5, 1, 7));
                     }},
        CasoAnterior{"un_archivo_que_falta",
                     [](const fs::path &c) { fs::remove(c / "datos" / "config.ini"); }},
        CasoAnterior{"un_archivo_de_mas",
                     [](const fs::path &c) { pruebas::escribir_archivo(c / "extra.dll", "?"); }},
        // The same bytes, but outside the version folder: never read.
        CasoAnterior{"un_enlace_que_sale_de_la_carpeta",
                     [](const fs::path &c) {
                         const fs::path fuera = c.parent_path().parent_path() / "fuera.dll";
                         fs::rename(c / "lib" / "a.dll", fuera);
                         fs::create_symlink(fuera, c / "lib" / "a.dll");
                     },
                     true}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Deltas, SiLaActualNoEsLaPublicadaSirveElDeltaDesdeLaAnterior)
{
    instalar_anterior({{"varuvavoduv.exe", "escáner 1.0.0"}, {"lib/a.dll", BIBLIOTECA}});
    const Paquete primera = anterior;
    instalar_anterior({{"varuvavoduv.exe", "escáner 1.0.5"}, {"lib/a.dll", BIBLIOTECA}}, "1.0.5");
    pruebas::escribir_archivo(versiones() / "1.0.5" / "lib" / "a.dll", "otra cosa");
    const Paquete nuevo =
        pub.paquete_zip("1.1.0", "escaner-1.1.0.zip",
                        {{"varuvavoduv.exe", "escáner 1.1.0"}, {"lib/a.dll", BIBLIOTECA}});
    const Delta desde_actual = pub.delta(anterior, nuevo);
    const Delta desde_anterior = pub.delta(primera, nuevo);

    act.instalar(con_delta(nuevo, {desde_actual, desde_anterior}));
    EXPECT_EQ(arbol(versiones() / "1.1.0"), como_el_paquete(nuevo));
    EXPECT_EQ(pedidos().back(), desde_anterior.archivo);
    EXPECT_TRUE(lineas_con(registro(), "WARNING").empty()) << "a delta served";
    EXPECT_EQ(act.leer_estado().anterior, "1.0.5");
}

TEST_F(Deltas, EnUnaCarpetaDeDatosConTildesYEspacios)
{
    // Every file the delta reads and writes is named with what the system's wide calls take.
    const fs::path otra = trabajo / plataforma::ruta_de_texto("Datos de José Núñez");
    Actualizador en_otra(otra, pub.clave());
    anterior =
        pub.paquete_zip("1.0.0", "escaner-1.0.0.zip",
                        {{"varuvavoduv.exe", "escáner 1.0.0"}, {"lib/ñandú.dll", BIBLIOTECA}});
    en_otra.instalar(manifiesto_de(anterior));
    registro::configurar(otra / "launcher.log");
    const Paquete nuevo = pub.paquete_zip(
        "1.1.0", "escaner-1.1.0.zip",
        {{"varuvavoduv.exe", "escáner 1.1.0"}, {"lib/ñandú.dll", cambiado(BIBLIOTECA, 9, 9, 15)}});
    en_otra.instalar(con_delta(nuevo, {pub.delta(anterior, nuevo)}));
    EXPECT_THAT(leer_archivo(otra / "launcher.log"),
                HasSubstr("Instalada la versión 1.1.0 con el delta desde 1.0.0"));
    EXPECT_EQ(arbol(otra / "versiones" / "1.1.0"), como_el_paquete(nuevo));
}

TEST_F(Deltas, SinVersionInstaladaDeLaQueParta)
{
    instalar_anterior({{"varuvavoduv.exe", "escáner 0.9.0"}}, "0.9.0");
    const Paquete otra = pub.escaner("1.0.0");
    const Paquete nuevo = pub.escaner("1.1.0");
    act.instalar(con_delta(nuevo, {pub.delta(otra, nuevo)}));
    EXPECT_EQ(pedidos().back(), nuevo.archivo);
    EXPECT_TRUE(lineas_con(registro(), "WARNING").empty()) << "no delta was tried";
}

// ---- Refused deltas ---------------------------------------------------------------------------

// Rewrites the delta file on the server and the entry that pins it, the way a row breaks it.
struct Estropicio
{
    Delta &d;
    fs::path archivo;
    const Paquete &nuevo;
    PublicacionDePrueba &pub;

    void fijar()
    {
        d.sha256 = publicar::sha256_de_archivo(archivo);
        d.tamano = static_cast<std::int64_t>(fs::file_size(archivo));
    }
    void indice(const std::function<void(nlohmann::ordered_json &)> &cambio,
                std::uint32_t formato = 1)
    {
        Partes p = partes_de(archivo);
        auto j = nlohmann::ordered_json::parse(p.indice);
        cambio(j);
        pruebas::escribir_archivo(archivo, delta_a_mano(formato, j.dump(), p.piezas));
        fijar();
    }
    // The index's entry of the patched file `ruta`.
    static nlohmann::ordered_json &parcheado(nlohmann::ordered_json &j,
                                             const std::string &ruta = "lib/a.dll")
    {
        for (auto &a : j["archivos"])
            if (a["ruta"] == ruta && a["de"] == "parche")
                return a;
        throw std::logic_error("sin parche de " + ruta);
    }
};

struct CasoRechazo
{
    const char *nombre;
    std::function<void(Estropicio &)> estropear;
    std::string causa; // in the record of why the full package was downloaded
    // What changes in the installed version once its files were compared, while the delta
    // downloads, given that version's folder and a folder outside the data folder; what it
    // returns puts the version back as it was.
    std::function<std::function<void()>(const fs::path &anterior, const fs::path &fuera)> al_bajar =
        {};
};

void PrintTo(const CasoRechazo &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class DeltaRechazado : public Deltas, public ::testing::WithParamInterface<CasoRechazo>
{
};

TEST_P(DeltaRechazado, NadaDelDeltaQuedaYElPaqueteCompletoLoInstala)
{
    instalar_anterior({{"varuvavoduv.exe", "escáner 1.0.0"}, {"lib/a.dll", BIBLIOTECA}});
    const Paquete nuevo = pub.paquete_zip("1.1.0", "escaner-1.1.0.zip",
                                          {{"varuvavoduv.exe", "escáner 1.1.0"},
                                           {"lib/a.dll", cambiado(BIBLIOTECA, 100000, 3000, 8)},
                                           {"lib/b.dll", pruebas::al_azar(5000, 9)}});
    Delta d = pub.delta(anterior, nuevo);
    Estropicio estropicio{d, en_el_servidor(d.archivo), nuevo, pub};
    GetParam().estropear(estropicio);
    const Manifiesto m = con_delta(nuevo, {d});

    if (GetParam().al_bajar && !pruebas::se_crean_enlaces(trabajo.ruta()))
        GTEST_SKIP() << "este sistema no crea enlaces";
    std::function<void()> deshacer;
    const ProgresoCb al_progresar = [&](std::int32_t, std::int32_t) {
        if (GetParam().al_bajar && !deshacer)
            deshacer = GetParam().al_bajar(versiones() / "1.0.0", trabajo.ruta());
    };

    // First without the full package on the server: what the delta left is all there is.
    auto antes = pruebas::contenido_de(datos.ruta());
    antes.erase("launcher.log");
    fs::rename(en_el_servidor(nuevo.archivo), trabajo / "aparte.zip");
    EXPECT_EQ(mensaje_de([&] { act.instalar(m, al_progresar); }),
              RESPONDIO_404 + pub.base() + nuevo.archivo);
    EXPECT_EQ(static_cast<bool>(deshacer), static_cast<bool>(GetParam().al_bajar));
    if (deshacer)
        std::exchange(deshacer, {})();
    auto despues = pruebas::contenido_de(datos.ruta());
    despues.erase("launcher.log");
    EXPECT_EQ(despues, antes) << "nothing of the delta was put in place";
    EXPECT_FALSE(fs::exists(versiones() / "1.1.0"));
    sin_restos();
    const auto avisos = lineas_con(registro(), "WARNING");
    ASSERT_EQ(avisos.size(), 1u);
    EXPECT_THAT(avisos[0], HasSubstr("Se descarga el paquete completo de la versión 1.1.0: el "
                                     "delta desde 1.0.0 no sirve: "));
    EXPECT_THAT(avisos[0], HasSubstr(GetParam().causa));

    // Then with it, in the same installation (a row's change comes again as the delta
    // downloads).
    fs::rename(trabajo / "aparte.zip", en_el_servidor(nuevo.archivo));
    act.instalar(m, al_progresar);
    EXPECT_EQ(arbol(versiones() / "1.1.0"), como_el_paquete(nuevo));
    EXPECT_EQ(pedidos().back(), nuevo.archivo);
    EXPECT_EQ(act.leer_estado().actual, "1.1.0");
    EXPECT_EQ(lineas_con(registro(), "WARNING").size(), 2u);
    sin_restos();
}

INSTANTIATE_TEST_SUITE_P(
    Casos, DeltaRechazado,
    ::testing::Values(
        CasoRechazo{"otra_huella", [](Estropicio &e) { e.d.sha256 = std::string(64, 'a'); },
                    "El paquete descargado no coincide con el publicado: se descarta"},
        CasoRechazo{"sin_delta_en_el_servidor", [](Estropicio &e) { fs::remove(e.archivo); },
                    RESPONDIO_404},
        CasoRechazo{"cuerpo_cortado",
                    [](Estropicio &e) {
                        const std::string b = leer_archivo(e.archivo);
                        pruebas::escribir_archivo(e.archivo, b.substr(0, b.size() - 20));
                        e.fijar();
                    },
                    "El delta descargado está dañado: sus piezas suman"},
        CasoRechazo{"no_es_un_delta",
                    [](Estropicio &e) {
                        pruebas::escribir_archivo(e.archivo,
                                                  leer_archivo(e.pub.carpeta() / e.nuevo.archivo));
                        e.fijar();
                    },
                    "El delta descargado está dañado: no es un archivo delta"},
        CasoRechazo{"de_un_formato_posterior", [](Estropicio &e) { e.indice([](auto &) {}, 2); },
                    "es del formato 2.0, y este launcher solo lee el 1.0"},
        CasoRechazo{"un_miembro_desconocido",
                    [](Estropicio &e) {
                        e.indice([](auto &j) { j["firmas"] = nlohmann::ordered_json::array(); });
                    },
                    "el índice tiene \"firmas\", que este launcher no conoce"},
        CasoRechazo{"una_procedencia_desconocida",
                    [](Estropicio &e) {
                        e.indice([](auto &j) { Estropicio::parcheado(j)["de"] = "bsdiff"; });
                    },
                    "viene de 'bsdiff', que este launcher no conoce"},
        CasoRechazo{"un_tamano_sobre_el_limite",
                    [](Estropicio &e) {
                        e.indice([](auto &j) {
                            Estropicio::parcheado(j)["tamano"] = TAMANO_MAX_EXTRAIDO + 1;
                        });
                    },
                    "es 3221225473 y el máximo es 3221225472"},
        CasoRechazo{"un_indice_sobre_el_limite",
                    [](Estropicio &e) {
                        const Partes p = partes_de(e.archivo);
                        pruebas::escribir_archivo(
                            e.archivo, delta_a_mano(1, p.indice, p.piezas, TAMANO_MAX_INDICE + 1));
                        e.fijar();
                    },
                    "su índice ocupa 16777217 bytes y el máximo es 16777216"},
        CasoRechazo{"demasiados_archivos",
                    [](Estropicio &e) {
                        e.indice([](auto &j) {
                            j["carpetas"] = nlohmann::ordered_json::array();
                            for (std::size_t i = 0; i <= ENTRADAS_MAX_DELTA; ++i)
                                j["carpetas"].push_back("c" + std::to_string(i));
                        });
                    },
                    "\"carpetas\" tiene 65536 elementos y el máximo es 65535"},
        CasoRechazo{"una_referencia_fuera_de_la_carpeta",
                    [](Estropicio &e) {
                        e.indice([](auto &j) {
                            j["origen"].push_back({{"ruta", "../../estado.json"},
                                                   {"tamano", 1},
                                                   {"sha256", std::string(64, 'b')}});
                            Estropicio::parcheado(j)["base"] = "../../estado.json";
                        });
                    },
                    "la ruta '../../estado.json' no es relativa o no tiene la forma de una ruta "
                    "del índice"},
        CasoRechazo{"una_referencia_absoluta",
                    [](Estropicio &e) {
                        e.indice([](auto &j) { Estropicio::parcheado(j)["base"] = "/etc/passwd"; });
                    },
                    "parte de '/etc/passwd', que no está en \"origen\""},
        CasoRechazo{"una_referencia_a_un_dispositivo",
                    [](Estropicio &e) {
                        e.indice([](auto &j) {
                            // Sorted first, as "origen" must be.
                            j["origen"].insert(
                                j["origen"].begin(),
                                nlohmann::ordered_json::object({{"ruta", "CON"},
                                                                {"tamano", 1},
                                                                {"sha256", std::string(64, 'b')}}));
                            Estropicio::parcheado(j)["base"] = "CON";
                        });
                    },
                    "El paquete trae nombres que Windows no admite: la entrada 'CON' usa 'CON', "
                    "un nombre de dispositivo de Windows"},
        // The same bytes, moved outside the version folder after the comparison: the patch
        // never reads them through the link.
        CasoRechazo{"una_referencia_que_pasa_a_ser_un_enlace_durante_la_descarga",
                    [](Estropicio &) {},
                    "La versión 1.0.0 instalada no coincide con la publicada: 'lib/a.dll' pasa "
                    "por un enlace",
                    [](const fs::path &anterior, const fs::path &fuera) {
                        const fs::path dentro = anterior / "lib" / "a.dll";
                        fs::rename(dentro, fuera / "a.dll");
                        fs::create_symlink(fuera / "a.dll", dentro);
                        return std::function<void()>([=] {
                            fs::remove(dentro);
                            fs::rename(fuera / "a.dll", dentro);
                        });
                    }},
        CasoRechazo{"una_salida_con_otra_huella",
                    [](Estropicio &e) {
                        e.indice([](auto &j) {
                            Estropicio::parcheado(j)["sha256"] = std::string(64, 'c');
                        });
                    },
                    "El delta no reproduce la versión publicada: 'lib/a.dll' no sale con la "
                    "huella publicada"},
        CasoRechazo{"un_parche_que_no_se_aplica",
                    [](Estropicio &e) {
                        std::string b = leer_archivo(e.archivo);
                        // Inside the last frame, past its header: the new bytes of lib/b.dll.
                        b[b.size() - 100] = static_cast<char>(b[b.size() - 100] ^ 0x55);
                        pruebas::escribir_archivo(e.archivo, b);
                        e.fijar();
                    },
                    "'lib/b.dll'"},
        CasoRechazo{"hacia_otra_version",
                    [](Estropicio &e) { e.indice([](auto &j) { j["hacia"] = "1.2.0"; }); },
                    "El delta no corresponde a esta actualización: va de '1.0.0' a '1.2.0'"},
        CasoRechazo{"de_otros_archivos",
                    [](Estropicio &e) { e.d.huella_desde = std::string(64, 'd'); },
                    "La versión 1.0.0 instalada no coincide con la publicada"}),
    [](const auto &info) { return std::string(info.param.nombre); });

TEST_F(Deltas, AlAplicarloSeComparaArchivoPorArchivoConLaVersionInstalada)
{
    // What the manifest pins is the list's digest; what is installed is compared file by file,
    // so that a refusal names the file.
    instalar_anterior({{"varuvavoduv.exe", "escáner 1.0.0"}, {"lib/a.dll", BIBLIOTECA}});
    const Paquete nuevo = pub.escaner("1.1.0");
    const Delta d = pub.delta(anterior, nuevo);
    const fs::path origen = versiones() / "1.0.0";
    auto instalados = arbol_instalado(origen, "1.0.0");
    instalados.push_back({"sobra.txt", 1, std::string(64, 'f')});
    try {
        instalar_delta(en_el_servidor(d.archivo), d, "1.1.0", origen, instalados,
                       versiones() / "1.1.0", EJECUTABLE);
        ADD_FAILURE() << "applied over other files";
    } catch (const ErrorActualizacion &f) {
        EXPECT_EQ(fallo_en_una_linea(f),
                  "La versión 1.0.0 instalada no coincide con la publicada: sobra 'sobra.txt'");
    }
    EXPECT_FALSE(fs::exists(versiones() / "1.1.0"));
}

// The one frame of a delta whose only file is the program, made otherwise than the publishing
// tool makes it.
struct CasoTrama
{
    const char *nombre;
    std::function<std::string(const std::string &programa)> trama;
    std::string causa;
};

void PrintTo(const CasoTrama &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class TramaRechazada : public Deltas, public ::testing::WithParamInterface<CasoTrama>
{
};

TEST_P(TramaRechazada, ElPaqueteCompletoLoInstala)
{
    instalar_anterior({{"varuvavoduv.exe", "escáner 1.0.0"}});
    const std::string programa = "escáner 1.1.0";
    const Paquete nuevo =
        pub.paquete_zip("1.1.0", "escaner-1.1.0.zip", {{"varuvavoduv.exe", programa}});
    Delta d = pub.delta(anterior, nuevo);
    const std::string trama = GetParam().trama(programa);
    Estropicio e{d, en_el_servidor(d.archivo), nuevo, pub};
    auto j = nlohmann::ordered_json::parse(partes_de(e.archivo).indice);
    j["archivos"][0]["piezas"] = {trama.size()};
    pruebas::escribir_archivo(e.archivo, delta_a_mano(1, j.dump(), trama));
    e.fijar();

    act.instalar(con_delta(nuevo, {d}));
    EXPECT_THAT(lineas_con(registro(), "WARNING"),
                ::testing::ElementsAre(HasSubstr(GetParam().causa)));
    EXPECT_EQ(leer_archivo(versiones() / "1.1.0" / "varuvavoduv.exe"), programa);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, TramaRechazada,
    ::testing::Values(
        // A skippable frame, which the library passes over, declaring the file's size in its
        // body.
        CasoTrama{"saltable",
                  [](const std::string &programa) {
                      return "\x50\x2a\x4d\x18" +
                             std::string(1, static_cast<char>(programa.size())) +
                             std::string(3, '\0') + programa;
                  },
                  "'varuvavoduv.exe' no empieza por una trama zstd"},
        // Without its content size, the decoder's buffer would be its window's, however large.
        CasoTrama{"sin_tamano_declarado",
                  [](const std::string &programa) {
                      ZSTD_CCtx *cctx = ZSTD_createCCtx();
                      ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 0);
                      std::string trama(ZSTD_compressBound(programa.size()), '\0');
                      ZSTD_outBuffer out{trama.data(), trama.size(), 0};
                      ZSTD_inBuffer in{programa.data(), programa.size(), 0};
                      EXPECT_EQ(ZSTD_compressStream2(cctx, &out, &in, ZSTD_e_end), 0u);
                      ZSTD_freeCCtx(cctx);
                      trama.resize(out.pos);
                      EXPECT_EQ(ZSTD_getFrameContentSize(trama.data(), trama.size()),
                                ZSTD_CONTENTSIZE_UNKNOWN);
                      return trama;
                  },
                  "'varuvavoduv.exe' no declara su tamaño"}),
    [](const auto &info) { return std::string(info.param.nombre); });

// ---- Cancel --------------------------------------------------------------------------------

TEST_F(Deltas, CancelarDuranteElDeltaNoDescargaElPaquete)
{
    instalar_anterior({{"varuvavoduv.exe", "escáner 1.0.0"}});
    const Paquete nuevo = pub.paquete_zip(
        "1.1.0", "escaner-1.1.0.zip",
        {{"varuvavoduv.exe", "escáner 1.1.0"}, {"nuevo.bin", pruebas::al_azar(900000, 10)}});
    const Delta d = pub.delta(anterior, nuevo);
    ASSERT_GT(d.tamano, static_cast<std::int64_t>(2 * BLOQUE));
    const std::string estado = leer_archivo(versiones() / "estado.json");
    bool cancelado = false;
    EXPECT_EQ(mensaje_de([&] {
                  act.instalar(
                      con_delta(nuevo, {d}),
                      [&](std::int32_t, std::int32_t total) {
                          EXPECT_EQ(total, d.tamano) << "the delta's bytes only";
                          cancelado = true;
                      },
                      [&] { return cancelado; });
              }),
              DESCARGA_CANCELADA);
    EXPECT_EQ(pedidos(), (std::vector<std::string>{anterior.archivo, d.archivo}));
    EXPECT_EQ(leer_archivo(versiones() / "estado.json"), estado);
    EXPECT_FALSE(fs::exists(versiones() / "1.1.0"));
    EXPECT_TRUE(lineas_con(registro(), "WARNING").empty()) << "a cancel is no failure of the delta";
    sin_restos();
}

TEST_F(Deltas, CancelarDuranteElPaqueteQueSigueAUnDeltaFallido)
{
    instalar_anterior({{"varuvavoduv.exe", "escáner 1.0.0"}});
    const Paquete nuevo = pub.paquete_zip(
        "1.1.0", "escaner-1.1.0.zip",
        {{"varuvavoduv.exe", "escáner 1.1.0"}, {"nuevo.bin", pruebas::al_azar(900000, 11), false}});
    Delta d = pub.delta(anterior, nuevo);
    d.sha256 = std::string(64, 'e');
    std::vector<std::int32_t> totales;
    bool cancelado = false;
    EXPECT_EQ(mensaje_de([&] {
                  act.instalar(
                      con_delta(nuevo, {d}),
                      [&](std::int32_t hechos, std::int32_t total) {
                          if (totales.empty() || totales.back() != total)
                              totales.push_back(total);
                          cancelado = total == nuevo.tamano && hechos < total;
                      },
                      [&] { return cancelado; });
              }),
              DESCARGA_CANCELADA);
    // The progress of the bytes really downloaded: the delta's, then the package's from 0.
    EXPECT_EQ(totales, (std::vector<std::int32_t>{static_cast<std::int32_t>(d.tamano),
                                                  static_cast<std::int32_t>(nuevo.tamano)}));
    EXPECT_FALSE(fs::exists(versiones() / "1.1.0"));
    EXPECT_EQ(lineas_con(registro(), "WARNING").size(), 1u);
    sin_restos();
}

TEST_F(Deltas, UnDeltaCortadoSeReanudaComoUnPaquete)
{
    pruebas::PausasDeReconexion pausas(std::chrono::milliseconds(10));
    instalar_anterior({{"varuvavoduv.exe", "escáner 1.0.0"}});
    const Paquete nuevo = pub.paquete_zip(
        "1.1.0", "escaner-1.1.0.zip",
        {{"varuvavoduv.exe", "escáner 1.1.0"}, {"nuevo.bin", pruebas::al_azar(900000, 12)}});
    const Delta d = pub.delta(anterior, nuevo);
    VariableDeEntorno cortada(TELV_ACTUALIZACIONES, pub.servidor().url("corte-unico/50/"));
    std::vector<std::pair<int, int>> reconexiones;
    act.instalar(con_delta(nuevo, {d}), {}, {},
                 [&](int intento, int intentos) { reconexiones.emplace_back(intento, intentos); });
    EXPECT_EQ(reconexiones, (std::vector<std::pair<int, int>>{{2, INTENTOS_DESCARGA}}));
    EXPECT_EQ(arbol(versiones() / "1.1.0"), como_el_paquete(nuevo));
    EXPECT_TRUE(lineas_con(registro(), "WARNING").empty());
}

// ---- The window of a frame, and the zstd program ----------------------------------------------

TEST_F(Deltas, UnaReferenciaDeMasDe128MiBSeAlcanzaEntera)
{
    // 130 MiB whose first 2 MiB move to the end: the last frame copies from 130 MiB back, beyond
    // the 128 MiB that a decoder accepts by default and that the levels' own windows reach.
    constexpr std::size_t MIB = 1048576;
    std::string huella_nueva;
    {
        const std::string viejo = pruebas::al_azar(130 * MIB, 13);
        pruebas::crear_zip(trabajo / "escaner-1.0.0.zip",
                           {{"varuvavoduv.exe", "escáner 1.0.0"}, {"modelo.bin", viejo, false}});
        const std::string nuevo = viejo.substr(2 * MIB) + viejo.substr(0, 2 * MIB);
        pruebas::crear_zip(trabajo / "escaner-1.1.0.zip",
                           {{"varuvavoduv.exe", "escáner 1.1.0"}, {"modelo.bin", nuevo, false}});
        Sha256 h;
        h.anadir(nuevo.data(), nuevo.size());
        huella_nueva = h.hex();
    }
    const fs::path archivo = trabajo / "escaner-1.1.0-desde-1.0.0.delta";
    const Delta d = *publicar::hacer_delta(trabajo / "escaner-1.0.0.zip", "1.0.0",
                                           trabajo / "escaner-1.1.0.zip", "1.1.0", archivo);
    EXPECT_LT(d.tamano, static_cast<std::int64_t>(MIB)) << "every match was reached";

    const fs::path origen = trabajo / "versiones" / "1.0.0";
    extraer_paquete(trabajo / "escaner-1.0.0.zip", origen, EJECUTABLE);
    const auto instalados = arbol_instalado(origen, "1.0.0");
    instalar_delta(archivo, d, "1.1.0", origen, instalados, trabajo / "versiones" / "1.1.0",
                   EJECUTABLE);
    EXPECT_EQ(publicar::sha256_de_archivo(trabajo / "versiones" / "1.1.0" / "modelo.bin"),
              huella_nueva);
}

TEST_F(Deltas, UnParcheEsUnaTramaQueElProgramaZstdAplica)
{
    const std::string viejo = BIBLIOTECA;
    const std::string nuevo = cambiado(BIBLIOTECA, 200000, 4000, 14);
    pruebas::crear_zip(trabajo / "escaner-1.0.0.zip",
                       {{"varuvavoduv.exe", "escáner 1.0.0"}, {"a.dll", viejo}});
    pruebas::crear_zip(trabajo / "escaner-1.1.0.zip",
                       {{"varuvavoduv.exe", "escáner 1.1.0"}, {"a.dll", nuevo}});
    const fs::path archivo = trabajo / "d.delta";
    publicar::hacer_delta(trabajo / "escaner-1.0.0.zip", "1.0.0", trabajo / "escaner-1.1.0.zip",
                          "1.1.0", archivo);
    const LecturaDelta lectura(archivo);
    std::uint64_t desde = lectura.inicio_de_piezas();
    for (const ArchivoDelta &f : lectura.indice().archivos) {
        if (f.ruta != "a.dll") {
            for (auto p : f.piezas)
                desde += p;
            continue;
        }
        ASSERT_EQ(f.de, Procedencia::parche);
        ASSERT_EQ(f.piezas.size(), 1u);
        pruebas::escribir_archivo(trabajo / "parche.zst",
                                  leer_archivo(archivo).substr(desde, f.piezas[0]));
    }
    pruebas::escribir_archivo(trabajo / "viejo.dll", viejo);
    const auto r = pruebas::ejecutar_herramienta(
        "zstd",
        {"-q", "-d", "--patch-from=" + pruebas::ruta_para_herramienta(trabajo / "viejo.dll"),
         pruebas::ruta_para_herramienta(trabajo / "parche.zst"), "-o",
         pruebas::ruta_para_herramienta(trabajo / "nuevo.dll")},
        trabajo.ruta());
    ASSERT_EQ(r.codigo, 0) << r.errores;
    EXPECT_TRUE(leer_archivo(trabajo / "nuevo.dll") == nuevo);
}

} // namespace
} // namespace telv
