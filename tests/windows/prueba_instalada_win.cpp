// What the launcher asks of Windows about where it is installed, through real Win32 calls: can
// it write its folder and the one beside it (a folder of the system that refuses writes, under
// Wine Linux's sysfs, stands for one an administrator installed for every user), the entry of
// "Apps & features" brought up to its version after it replaced itself, and the dark frame of a
// window.

#include "core/plataforma.h"
#include "core/plataforma_win_p.h"
#include "launcher/sin_escritura.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

namespace telv {
namespace {

namespace fs = std::filesystem;
using pruebas::CarpetaTemporal;
using pruebas::contenido_de;
using pruebas::escribir_archivo;

std::vector<std::string> nombres_en(const fs::path &carpeta)
{
    std::vector<std::string> nombres;
    for (const auto &e : fs::directory_iterator(carpeta))
        nombres.push_back(plataforma::texto_de_ruta(e.path().filename()));
    return nombres;
}

// --- Writing where the launcher is ----------------------------------------------------------

TEST(SinEscritura, UnLauncherQuePuedeEscribirNoDejaNadaAlComprobarlo)
{
    CarpetaTemporal tmp;
    const fs::path carpeta = tmp / plataforma::ruta_de_texto("TELV Escáner");
    fs::create_directories(carpeta);
    escribir_archivo(carpeta / "zevuderudado.exe", "launcher");

    EXPECT_FALSE(plataforma::probar_creacion_de_archivo(carpeta));
    EXPECT_EQ(carpeta_sin_escritura(carpeta), std::nullopt);
    EXPECT_THAT(nombres_en(tmp.ruta()), ::testing::ElementsAre("TELV Escáner"));
    EXPECT_THAT(nombres_en(carpeta), ::testing::ElementsAre("zevuderudado.exe"));
}

TEST(SinEscritura, UnaCarpetaQueNoExisteDaElErrorDelSistema)
{
    CarpetaTemporal tmp;
    const std::error_code error = plataforma::probar_creacion_de_archivo(tmp / "no está");
    EXPECT_TRUE(error.value() == ERROR_PATH_NOT_FOUND || error.value() == ERROR_FILE_NOT_FOUND)
        << error.value();
}

TEST(SinEscritura, UnaCarpetaQueElSistemaNoDejaEscribirSeNombraConSuMotivo)
{
    // Windows itself would need an access list that denies this user, which Wine does not keep
    // (it makes one up from the Linux permissions, and the tests run as root). Linux's sysfs
    // refuses new files to root as well: Wine passes that refusal on as Windows' own.
    if (!pruebas::bajo_wine())
        GTEST_SKIP() << "fuera de Wine no hay aquí una carpeta que este usuario no pueda escribir";
    const fs::path sistema = L"Z:\\sys\\kernel";
    ASSERT_TRUE(fs::is_directory(sistema));
    const std::error_code error = plataforma::probar_creacion_de_archivo(sistema);
    ASSERT_TRUE(error);
    EXPECT_TRUE(plataforma::es_acceso_denegado(error) || error.value() == ERROR_WRITE_PROTECT)
        << error.value() << " " << plataforma::describir_error(error);

    const std::optional<SinEscritura> sin_escritura = carpeta_sin_escritura(sistema);
    ASSERT_TRUE(sin_escritura);
    EXPECT_EQ(sin_escritura->carpeta, sistema);
    EXPECT_EQ(explicar(*sin_escritura),
              "No se ofrecen actualizaciones del launcher: este usuario no puede escribir en "
              "Z:\\sys\\kernel (" +
                  plataforma::describir_error(error) + ")");
}

// --- The entry of "Apps & features" ---------------------------------------------------------

// A per-user uninstall entry of the test's own, removed at the end.
class EntradaDePrueba final
{
public:
    explicit EntradaDePrueba(std::wstring clave)
        : clave_(std::move(clave))
        , ruta_(L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + clave_)
    {}
    ~EntradaDePrueba() { ::RegDeleteTreeW(HKEY_CURRENT_USER, ruta_.c_str()); }
    EntradaDePrueba(const EntradaDePrueba &) = delete;
    EntradaDePrueba &operator=(const EntradaDePrueba &) = delete;

    std::string clave() const { return plataforma::texto_de_ruta(clave_); }

    void poner(const wchar_t *nombre, const std::wstring &valor) const
    {
        ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, ruta_.c_str(), nombre, REG_SZ, valor.c_str(),
                                    static_cast<DWORD>((valor.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }

    std::optional<std::wstring> leer(const wchar_t *nombre) const
    {
        wchar_t valor[512];
        DWORD bytes = sizeof valor;
        if (::RegGetValueW(HKEY_CURRENT_USER, ruta_.c_str(), nombre, RRF_RT_REG_SZ, nullptr, valor,
                           &bytes) != ERROR_SUCCESS)
            return std::nullopt;
        return std::wstring(valor);
    }

private:
    std::wstring clave_;
    std::wstring ruta_;
};

TEST(EntradaDeDesinstalacion, TomaLaVersionDelLauncherQueCorreEnSuCarpeta)
{
    CarpetaTemporal tmp;
    const fs::path carpeta = tmp / "TELV Scanner";
    fs::create_directories(carpeta);
    const EntradaDePrueba entrada(L"TELV Scanner de prueba " +
                                  std::to_wstring(::GetCurrentProcessId()));
    // As the installer writes it, but in another case and with a separator at the end: the same
    // folder for Windows.
    std::wstring lugar = carpeta.wstring();
    ::CharUpperBuffW(lugar.data(), static_cast<DWORD>(lugar.size()));
    entrada.poner(L"InstallLocation", lugar + L"\\");
    entrada.poner(L"DisplayVersion", L"1.0.2");

    EXPECT_TRUE(plataforma::anotar_version_instalada(entrada.clave(), carpeta, "1.0.3"));
    EXPECT_EQ(entrada.leer(L"DisplayVersion"), L"1.0.3");
    EXPECT_FALSE(plataforma::anotar_version_instalada(entrada.clave(), carpeta, "1.0.3"))
        << "nothing to change";

    const fs::path otra = tmp / "Otro launcher";
    fs::create_directories(otra);
    EXPECT_FALSE(plataforma::anotar_version_instalada(entrada.clave(), otra, "2.0.0"))
        << "the entry of another installation";
    EXPECT_EQ(entrada.leer(L"DisplayVersion"), L"1.0.3");
    EXPECT_FALSE(
        plataforma::anotar_version_instalada(entrada.clave() + " que no está", carpeta, "2.0.0"));
}

// --- The window's frame ---------------------------------------------------------------------

struct Peticion
{
    std::uintptr_t ventana;
    unsigned long atributo;
    BOOL valor;
};

std::vector<Peticion> peticiones;
std::vector<unsigned long> atributos_rechazados;

long registrar_atributo(std::uintptr_t ventana, unsigned long atributo, const void *valor,
                        unsigned long tamano)
{
    if (tamano != sizeof(BOOL))
        return E_INVALIDARG;
    peticiones.push_back({ventana, atributo, *static_cast<const BOOL *>(valor)});
    for (unsigned long r : atributos_rechazados)
        if (r == atributo)
            return E_INVALIDARG;
    return S_OK;
}

struct CasoMarco
{
    const char *nombre;
    bool oscuro;
    std::vector<unsigned long> rechazados; // what this Windows does not know
    std::vector<unsigned long> pedidos;    // the attributes asked for, in order
    bool hecho;
};

void PrintTo(const CasoMarco &caso, std::ostream *os)
{
    *os << caso.nombre;
}

class MarcoOscuro : public ::testing::TestWithParam<CasoMarco>
{
protected:
    void SetUp() override
    {
        anterior_ = plataforma::detalle::fijar_atributo_de_ventana;
        plataforma::detalle::fijar_atributo_de_ventana = &registrar_atributo;
        peticiones.clear();
        // A message-only window: a real handle, also without a display.
        ventana_ = ::CreateWindowExW(0, L"STATIC", L"TELV Scanner", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                     nullptr, nullptr, nullptr);
        ASSERT_NE(ventana_, nullptr);
    }
    void TearDown() override
    {
        plataforma::detalle::fijar_atributo_de_ventana = anterior_;
        atributos_rechazados.clear();
        if (ventana_)
            ::DestroyWindow(ventana_);
    }

    plataforma::detalle::FijarAtributoDeVentana anterior_ = nullptr;
    HWND ventana_ = nullptr;
};

TEST_P(MarcoOscuro, PideElAtributoDelModoConElValorDelModo)
{
    const CasoMarco &caso = GetParam();
    atributos_rechazados = caso.rechazados;
    EXPECT_EQ(plataforma::marco_oscuro(reinterpret_cast<std::uintptr_t>(ventana_), caso.oscuro),
              caso.hecho);
    std::vector<unsigned long> pedidos;
    for (const Peticion &p : peticiones) {
        EXPECT_EQ(p.ventana, reinterpret_cast<std::uintptr_t>(ventana_));
        EXPECT_EQ(p.valor, caso.oscuro ? TRUE : FALSE);
        pedidos.push_back(p.atributo);
    }
    EXPECT_EQ(pedidos, caso.pedidos);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, MarcoOscuro,
    ::testing::Values(CasoMarco{"Oscuro", true, {}, {20}, true},
                      CasoMarco{"Claro", false, {}, {20}, true},
                      CasoMarco{"Windows10Antes18985", true, {20}, {20, 19}, true},
                      CasoMarco{"WindowsSinModoOscuro", true, {20, 19}, {20, 19}, false}),
    [](const auto &info) { return std::string(info.param.nombre); });

} // namespace
} // namespace telv
