/*
 * Exercises the log through its free functions: how a record line and a failure report are worded,
 * that records are appended to the file named by configurar, and that a repeated warning is
 * written once per file. The destination is state shared by the whole process, so a test that
 * reads records back calls configurar on a file in its own scratch folder before it logs.
 * compartir_destino swaps that state for another object, which then receives the records and
 * decides which warnings are new.
 */
#include "core/plataforma.h"
#include "core/registro.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

namespace telv::registro {
namespace {

using pruebas::CarpetaTemporal;
using pruebas::leer_archivo;
using pruebas::lineas;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Takes calendar values as people write them and shifts them to what std::tm holds: 2026 and month
// 3 become 126 and 2. Going through local time makes the expected text the same in any time zone.
std::chrono::system_clock::time_point momento_local(int anio, int mes, int dia, int h, int m, int s,
                                                    int ms)
{
    std::tm hora{};
    hora.tm_year = anio - 1900;
    hora.tm_mon = mes - 1;
    hora.tm_mday = dia;
    hora.tm_hour = h;
    hora.tm_min = m;
    hora.tm_sec = s;
    // A negative value lets mktime work out whether summer time applies on that date; 0 would
    // shift summer dates by an hour where it does.
    hora.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&hora)) +
           std::chrono::milliseconds(ms);
}

std::exception_ptr fallo_encadenado()
{
    try {
        try {
            throw std::runtime_error("el disco está lleno");
        } catch (...) {
            // throw_with_nested stores the exception being handled as the cause, so it has to run
            // inside this handler. The outer catch then holds the logic_error with the
            // runtime_error inside it.
            std::throw_with_nested(std::logic_error("no se pudo copiar"));
        }
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

TEST(Registro, LineaConFechaNivelYMensajeRellenados)
{
    EXPECT_EQ(linea_de_registro("INFO", "Hola", momento_local(2026, 3, 4, 5, 6, 7, 7)),
              "2026-03-04 05:06:07,007 INFO Hola");
    EXPECT_EQ(linea_de_registro("ERROR", "Falló", momento_local(2026, 12, 31, 23, 59, 59, 999)),
              "2026-12-31 23:59:59,999 ERROR Falló");
}

TEST(Registro, InformeConTipoMensajeYCausas)
{
    EXPECT_THAT(lineas(informe_de_fallo(fallo_encadenado())),
                ElementsAre("std::logic_error: no se pudo copiar",
                            "Causado por std::runtime_error: el disco está lleno"));
}

TEST(Registro, CadaRegistroLlegaAlArchivoEnSeguidaYSinTruncar)
{
    CarpetaTemporal tmp;
    const auto archivo = tmp / "launcher.log";
    pruebas::escribir_archivo(archivo, "anterior\n");
    configurar(archivo);

    info("Launcher reemplazado desde /opt/Mi Launcher.nuevo");
    // No buffer in between: the record is readable before anything else happens.
    auto texto = leer_archivo(archivo);
    EXPECT_THAT(lineas(texto),
                ElementsAre("anterior",
                            MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},"
                                         "[0-9]{3} INFO Launcher reemplazado desde /opt/Mi "
                                         "Launcher.nuevo")));

    error("Falló el relevo del launcher", fallo_encadenado());
    texto = leer_archivo(archivo);
    const auto todas = lineas(texto);
    // One line from before, one INFO, one ERROR and two of report: the second call added three
    // lines and rewrote none.
    ASSERT_EQ(todas.size(), 5u);
    EXPECT_THAT(todas[2], MatchesRegex(".*,[0-9]{3} ERROR Falló el relevo del launcher"));
    EXPECT_EQ(todas[3], "std::logic_error: no se pudo copiar");
    EXPECT_EQ(todas[4], "Causado por std::runtime_error: el disco está lleno");
    EXPECT_EQ(texto.back(), '\n');
}

TEST(Registro, UnMensajeDeVariasLineasTerminaCadaLineaIgual)
{
    CarpetaTemporal tmp;
    configurar(tmp / "launcher.log");
    info("uno\r\ndos\ntres");
    const auto texto = leer_archivo(tmp / "launcher.log");
    EXPECT_EQ(texto.find('\r'), std::string::npos);
    EXPECT_THAT(lineas(texto), ElementsAre(MatchesRegex(".* INFO uno"), "dos", "tres"));
}

TEST(Registro, DosEscritoresAnadenAlMismoArchivo)
{
    // The old launcher and the relay hold the same log open and both append to it.
    CarpetaTemporal tmp;
    plataforma::ArchivoCompartido a(tmp / "launcher.log");
    plataforma::ArchivoCompartido b(tmp / "launcher.log");
    a.escribir("a1\n");
    b.escribir("b1\n");
    // Tells appending from writing at a remembered position: a's first record ends at byte 3, so a
    // writer that kept its own offset would put "a2" over "b1" here.
    a.escribir("a2\n");
    EXPECT_EQ(leer_archivo(tmp / "launcher.log"), "a1\nb1\na2\n");
}

TEST(Registro, SinArchivoConfiguradoNoFalla)
{
    CarpetaTemporal tmp;
    EXPECT_THROW(configurar(tmp / "no-existe" / "launcher.log"), std::system_error);
    EXPECT_NO_THROW(info("se pierde"));
}

TEST(Registro, CadaAvisoDeUnaVezSaleUnaVezPorArchivo)
{
    CarpetaTemporal tmp;
    configurar(tmp / "uno.log");
    // Six calls with two alternating texts give two records, so each text is remembered, not just
    // the latest.
    for (int i = 0; i < 3; ++i) {
        aviso_una_vez("Se ignora la política Canal de x: «beta» no es un canal");
        aviso_una_vez("Se ignora la política Canal de x: «alfa» no es un canal");
    }
    EXPECT_THAT(
        lineas(leer_archivo(tmp / "uno.log")),
        ElementsAre(MatchesRegex(".* WARNING Se ignora la política Canal de x: «beta» .*"),
                    MatchesRegex(".* WARNING Se ignora la política Canal de x: «alfa» .*")));
    // A new log starts afresh: it would otherwise never say so.
    configurar(tmp / "dos.log");
    aviso_una_vez("Se ignora la política Canal de x: «beta» no es un canal");
    EXPECT_THAT(
        lineas(leer_archivo(tmp / "dos.log")),
        ElementsAre(MatchesRegex(".* WARNING Se ignora la política Canal de x: «beta» .*")));
}

// Another copy's destination, as a module is handed the executable's: what it receives.
class DestinoAjeno final : public Destino
{
public:
    void escribir(std::string_view nivel, std::string_view mensaje,
                  std::string_view informe) override
    {
        recibidos.push_back(std::string(nivel) + " " + std::string(mensaje) + "|" +
                            std::string(informe));
    }
    // Answers true to the first question alone, whatever its text, and keeps every question.
    // "tres" is thus asked about twice and logged once.
    bool primera_vez(std::string_view aviso) override
    {
        preguntados.emplace_back(aviso);
        return preguntados.size() == 1;
    }

    std::vector<std::string> recibidos;
    std::vector<std::string> preguntados;
};

TEST(Registro, UnDestinoCompartidoRecibeLosRegistrosYDecideLosAvisos)
{
    CarpetaTemporal tmp;
    configurar(tmp / "propio.log");
    DestinoAjeno ajeno;
    // From here the free functions write to a local object, so the process's own destination has
    // to be back in place before this test returns.
    compartir_destino(ajeno);
    info("uno");
    error("dos", fallo_encadenado());
    aviso_una_vez("tres");
    aviso_una_vez("tres");
    // Back to its own: a copy handed its own destination writes to its file.
    compartir_destino(destino());
    info("cuatro");

    const std::string fin(plataforma::fin_de_linea());
    EXPECT_THAT(ajeno.recibidos,
                ElementsAre("INFO uno|",
                            "ERROR dos|std::logic_error: no se pudo copiar" + fin +
                                "Causado por std::runtime_error: el disco está lleno" + fin,
                            "WARNING tres|"));
    EXPECT_THAT(ajeno.preguntados, ElementsAre("tres", "tres"));
    EXPECT_THAT(lineas(leer_archivo(tmp / "propio.log")),
                ElementsAre(MatchesRegex(".* INFO cuatro")));
}

} // namespace
} // namespace telv::registro
