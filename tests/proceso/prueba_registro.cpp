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
    a.escribir("a2\n");
    EXPECT_EQ(leer_archivo(tmp / "launcher.log"), "a1\nb1\na2\n");
}

TEST(Registro, SinArchivoConfiguradoNoFalla)
{
    CarpetaTemporal tmp;
    EXPECT_THROW(configurar(tmp / "no-existe" / "launcher.log"), std::system_error);
    EXPECT_NO_THROW(info("se pierde"));
}

} // namespace
} // namespace telv::registro
