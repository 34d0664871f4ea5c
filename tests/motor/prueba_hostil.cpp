// What a hostile or broken update server can send: endless and lying bodies, stalls, drips,
// huge headers, bad certificates. Each gives its message within a bounded time and memory and
// touches nothing installed.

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
using pruebas::PublicacionDePrueba;
using pruebas::ServidorDePruebas;
using pruebas::Tls;
using pruebas::VariableDeEntorno;

const char *const SIN_CONEXION = "No se pudo conectar con el servidor de actualizaciones";

// The time-out and the trusted authority the test wants, restored afterwards.
class Cliente final
{
public:
    Cliente(std::chrono::milliseconds espera, bool confiar_en_la_autoridad = false)
        : anterior_(detalle::configuracion_cliente())
    {
        detalle::ConfiguracionCliente c;
        c.tiempo_espera = espera;
        if (confiar_en_la_autoridad)
            c.autoridades_pem = pruebas::certificados_de_prueba().autoridad_pem;
        detalle::configurar_cliente(c);
    }
    ~Cliente() { detalle::configurar_cliente(anterior_); }

private:
    detalle::ConfiguracionCliente anterior_;
};

// What an action gave: the engine's message, another failure's text, or nothing.
struct Resultado
{
    std::string texto;
    bool del_motor = false;
    std::chrono::steady_clock::duration duracion{};
    long memoria_kib = 0; // how much the peak resident memory grew during it
};

Resultado probar(const std::function<void()> &accion)
{
    Resultado r;
    const long pico_antes = pruebas::pico_residente_kib();
    const auto inicio = std::chrono::steady_clock::now();
    try {
        accion();
        r.texto = "(sin fallo)";
    } catch (const ErrorActualizacion &e) {
        r.texto = e.what();
        r.del_motor = true;
    } catch (const std::exception &e) {
        r.texto = e.what();
    }
    r.duracion = std::chrono::steady_clock::now() - inicio;
    r.memoria_kib = pruebas::pico_residente_kib() - pico_antes;
    return r;
}

class ServidorHostil : public ::testing::Test
{
protected:
    PublicacionDePrueba pub;
    CarpetaTemporal datos;
    Actualizador act{datos.ruta(), pub.clave()};

    void SetUp() override
    {
        VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.base());
        act.instalar(manifiesto_de(pub.escaner("1.0.0")));
        pub.publicar(pub.escaner("2.0.0"), 3);
    }

    std::map<std::string, std::string> foto() const { return pruebas::contenido_de(datos.ruta()); }

    // The search and an installation of 2.0.0 against the server's behaviour under `ruta`.
    Resultado buscar_en(const std::string &ruta)
    {
        VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.servidor().url(ruta));
        return probar([&] { act.buscar(std::nullopt); });
    }
    Resultado instalar_desde(const std::string &ruta, const Paquete &p)
    {
        VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.servidor().url(ruta));
        return probar([&] { act.instalar(manifiesto_de(p)); });
    }

    void informar(const char *caso, const Resultado &r)
    {
        RecordProperty(
            std::string(caso) + "_ms",
            static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(r.duracion).count()));
        RecordProperty(std::string(caso) + "_memoria_kib", static_cast<int>(r.memoria_kib));
        std::printf("%s: %.2f s, pico de memoria +%ld KiB: %s\n", caso,
                    std::chrono::duration<double>(r.duracion).count(), r.memoria_kib,
                    r.texto.c_str());
    }
};

TEST_F(ServidorHostil, UnSobreSinFinSeCortaEn65537Bytes)
{
    const auto r = buscar_en("infinito/");
    informar("sobre_sin_fin", r);
    EXPECT_EQ(r.texto, "El manifiesto del servidor es demasiado grande");
    EXPECT_LT(r.duracion, 20s);
    EXPECT_LT(r.memoria_kib, 8 * 1024);
}

TEST_F(ServidorHostil, UnPaqueteSinFinSeCortaAlPasarDeSuTamano)
{
    const auto antes = foto();
    const Paquete p = pub.paquete("2.0.0", "grande.zip", std::string(1 << 20, 'g'));
    const auto r = instalar_desde("infinito/", p);
    informar("paquete_sin_fin", r);
    EXPECT_EQ(r.texto, "El paquete descargado es más grande de lo anunciado");
    EXPECT_LT(r.duracion, 20s);
    EXPECT_LT(r.memoria_kib, 8 * 1024);
    EXPECT_EQ(foto(), antes);
}

TEST_F(ServidorHostil, UnCuerpoMasLargoQueSuCabeceraSeLeeHastaLaCabecera)
{
    // The server announces 100 bytes less than it sends: the body ends at the announced length,
    // which is short of the manifest's size.
    const auto antes = foto();
    const Paquete p = pub.escaner("2.0.0");
    const auto r = instalar_desde("mentiroso/" + std::to_string(p.tamano - 100) + "/", p);
    EXPECT_EQ(r.texto, "El paquete descargado no coincide con el publicado: se descarta");
    EXPECT_EQ(foto(), antes);
}

TEST_F(ServidorHostil, UnSobreAtascadoAgotaElTiempoSinConvertirse)
{
    Cliente corto(800ms);
    const auto antes = foto();
    const auto r = buscar_en("atascado/10/");
    informar("sobre_atascado", r);
    EXPECT_FALSE(r.del_motor) << r.texto;
    EXPECT_EQ(r.texto, pruebas::texto_del_sistema(std::errc::timed_out));
    EXPECT_LT(r.duracion, 10s);
    EXPECT_EQ(foto(), antes);
}

TEST_F(ServidorHostil, UnPaqueteAtascadoAgotaElTiempoComoFalloDeRed)
{
    // Each of the five attempts stalls and times out; the pauses between them are shortened.
    Cliente corto(800ms);
    pruebas::PausasDeReconexion cortas(50ms);
    const auto antes = foto();
    const Paquete p = pub.paquete("2.0.0", "p.zip", std::string(1010, 'p'));
    const auto r = instalar_desde("atascado/10/", p);
    informar("paquete_atascado", r);
    EXPECT_EQ(r.texto, "Se perdió la conexión con el servidor de actualizaciones (" +
                           pruebas::texto_del_sistema(std::errc::timed_out) + ")");
    EXPECT_LT(r.duracion, 10s);
    EXPECT_EQ(foto(), antes);
    int intentos = 0;
    for (const auto &[ruta, agente] : pub.servidor().peticiones())
        intentos += ruta == "/atascado/10/p.zip";
    EXPECT_EQ(intentos, INTENTOS_DESCARGA);
}

TEST_F(ServidorHostil, UnGoteoMasLentoQueElTiempoDeEsperaSeCorta)
{
    Cliente corto(800ms);
    const auto r = buscar_en("lento/1/1500/");
    informar("goteo_lento", r);
    EXPECT_FALSE(r.del_motor);
    EXPECT_EQ(r.texto, pruebas::texto_del_sistema(std::errc::timed_out));
    EXPECT_LT(r.duracion, 10s);
}

TEST_F(ServidorHostil, UnGoteoConstanteMasRapidoQueElTiempoDeEsperaSigue)
{
    // 40 bytes every 150 ms: each wait is short, the whole envelope takes longer than the time-out.
    Cliente corto(800ms);
    const auto r = buscar_en("lento/40/150/");
    informar("goteo_constante", r);
    EXPECT_EQ(r.texto, "(sin fallo)");
    EXPECT_GT(r.duracion, 800ms);
}

TEST_F(ServidorHostil, UnServidorMudoNoConectaYNoSeQuedaColgado)
{
    Cliente corto(800ms);
    const auto r = buscar_en("mudo/");
    EXPECT_EQ(r.texto, SIN_CONEXION);
    EXPECT_LT(r.duracion, 10s);
}

TEST_F(ServidorHostil, CabecerasEnormesNoHacenCrecerLaMemoria)
{
    // 20 000 header lines of a kilobyte each before the body.
    const auto r = buscar_en("cabeceras/20000/");
    informar("cabeceras_enormes", r);
    EXPECT_THAT(r.texto,
                ::testing::AnyOf(SIN_CONEXION, "El servidor devolvió un manifiesto ilegible"));
    EXPECT_LT(r.duracion, 60s);
    EXPECT_LT(r.memoria_kib, 16 * 1024);
}

TEST_F(ServidorHostil, ElContenidoEquivocadoConElTamanoJustoSeDescarta)
{
    const auto antes = foto();
    Paquete p = pub.escaner("2.0.0");
    p.sha256 = std::string(64, '0');
    EXPECT_EQ(instalar_desde("f/", p).texto,
              "El paquete descargado no coincide con el publicado: se descarta");
    EXPECT_EQ(foto(), antes);
}

struct CasoTls
{
    const char *nombre;
    Tls certificado;
    bool aceptado;
};

void PrintTo(const CasoTls &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class CertificadosDelServidor : public ServidorHostil, public ::testing::WithParamInterface<CasoTls>
{
};

TEST_P(CertificadosDelServidor, SoloSeAceptaUnaCadenaDeConfianzaValidaParaElNombre)
{
    // The tests' own authority is trusted here: only the certificate itself is at fault.
    Cliente confianza(20000ms, true);
    ServidorDePruebas https(pub.carpeta(), GetParam().certificado);
    VariableDeEntorno base(TELV_ACTUALIZACIONES, https.url("f/"));
    const auto antes = foto();
    const auto r = probar([&] { act.buscar(std::nullopt); });
    if (GetParam().aceptado) {
        EXPECT_EQ(r.texto, "(sin fallo)");
    } else {
        EXPECT_EQ(r.texto, SIN_CONEXION);
        EXPECT_EQ(foto(), antes) << "not even the sequence number is recorded";
    }
}

INSTANTIATE_TEST_SUITE_P(Casos, CertificadosDelServidor,
                         ::testing::Values(CasoTls{"valido", Tls::valido, true},
                                           CasoTls{"caducado", Tls::caducado, false},
                                           CasoTls{"para_otro_nombre", Tls::otro_nombre, false},
                                           CasoTls{"autofirmado", Tls::autofirmado, false}),
                         [](const auto &info) { return std::string(info.param.nombre); });

// Faults on the machine itself.

TEST_F(ServidorHostil, UnaVersionBorradaMientrasCorreElLauncherSaleDelEstado)
{
    VariableDeEntorno base(TELV_ACTUALIZACIONES, pub.base());
    act.instalar(manifiesto_de(pub.escaner("1.1.0")));
    ASSERT_EQ(act.version_para_iniciar(), "1.1.0");
    fs::remove_all(datos / "versiones" / "1.1.0");

    EXPECT_EQ(act.version_para_iniciar(), "1.0.0");
    const auto r = probar([&] { act.iniciar("1.1.0"); });
    EXPECT_EQ(r.texto, "La versión 1.1.0 no está instalada");
    // The next search offers what is gone again, and writes the reconciled state.
    const auto oferta = act.buscar(std::nullopt);
    ASSERT_TRUE(oferta);
    EXPECT_TRUE(oferta->escaner);
    EXPECT_THAT(pruebas::leer_archivo(datos / "versiones" / "estado.json"),
                ::testing::HasSubstr("\"actual\": \"1.0.0\""));
}

} // namespace
} // namespace telv
