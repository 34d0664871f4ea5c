// What the Win32 platform layer does with files that others could get in the way of: the data
// folder's lock (LockFileEx) between processes, a file made with CREATE_NEW that never follows a
// link or junction standing at its name, and links and junctions that removals and folder
// creation never go through.

#include "core/archivos.h"
#include "core/plataforma.h"
#include "soporte/soporte.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <winioctl.h>

#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace telv::plataforma {
namespace {

using namespace std::chrono_literals;
using pruebas::CarpetaTemporal;
using pruebas::escribir_archivo;
using pruebas::leer_archivo;
using pruebas::VariableDeEntorno;

// A symbolic link made with the system's own call; false when this system or account may not
// make one (Windows without developer mode or the privilege; Wine, whose call makes nothing
// although it reports success).
bool enlace_simbolico(const fs::path &enlace, const fs::path &destino, bool carpeta)
{
    DWORD banderas = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (carpeta)
        banderas |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    return ::CreateSymbolicLinkW(enlace.c_str(), destino.c_str(), banderas) != FALSE &&
           ::GetFileAttributesW(enlace.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A junction (a mount-point reparse point) from `union_` to the folder `destino`, as mklink /J
// makes it; false when the file system takes none.
bool union_de_carpetas(const fs::path &union_, const fs::path &destino)
{
    if (!::CreateDirectoryW(union_.c_str(), nullptr))
        return false;
    HANDLE h = ::CreateFileW(union_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        ::RemoveDirectoryW(union_.c_str());
        return false;
    }
    const std::wstring sustituto = L"\\??\\" + destino.wstring();
    const std::wstring visible = destino.wstring();
    const USHORT largo_sustituto = static_cast<USHORT>(sustituto.size() * sizeof(wchar_t));
    const USHORT largo_visible = static_cast<USHORT>(visible.size() * sizeof(wchar_t));
    // REPARSE_DATA_BUFFER's mount-point form, written out: the header, the four offsets and
    // lengths, then both names each followed by a NUL.
    std::vector<unsigned char> datos(8 + 8 + largo_sustituto + 2 + largo_visible + 2, 0);
    auto poner16 = [&](std::size_t donde, USHORT valor) { std::memcpy(&datos[donde], &valor, 2); };
    const DWORD etiqueta = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(&datos[0], &etiqueta, 4);
    poner16(4, static_cast<USHORT>(datos.size() - 8));
    poner16(8, 0);
    poner16(10, largo_sustituto);
    poner16(12, static_cast<USHORT>(largo_sustituto + 2));
    poner16(14, largo_visible);
    std::memcpy(&datos[16], sustituto.data(), largo_sustituto);
    std::memcpy(&datos[16 + largo_sustituto + 2], visible.data(), largo_visible);
    DWORD devueltos = 0;
    const BOOL hecho =
        ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, datos.data(),
                          static_cast<DWORD>(datos.size()), nullptr, 0, &devueltos, nullptr);
    ::CloseHandle(h);
    if (!hecho)
        ::RemoveDirectoryW(union_.c_str());
    return hecho != FALSE;
}

// --- The lock ---------------------------------------------------------------------------------

class CerrojoDeArchivo : public ::testing::Test
{
protected:
    CarpetaTemporal tmp;
    fs::path archivo = tmp / "launcher.cerrojo";
    fs::path salida = tmp / "sonda.jsonl";
    VariableDeEntorno entorno{"SONDA_SALIDA", texto_de_ruta(salida)};

    bool lo_toma_otro_proceso()
    {
        const std::size_t antes = pruebas::registros_sonda(salida).size();
        auto sonda = iniciar_proceso(pruebas::programa_sonda(),
                                     {"--cerrojo", texto_de_ruta(archivo)}, tmp.ruta());
        EXPECT_EQ(pruebas::esperar_hijo(*sonda, 20s), 0);
        const auto registros = pruebas::registros_sonda(salida);
        for (std::size_t i = antes; i < registros.size(); ++i)
            if (registros[i]["evento"] == "cerrojo")
                return registros[i]["tomado"].get<bool>();
        ADD_FAILURE() << "the sonda recorded no lock";
        return false;
    }
};

TEST_F(CerrojoDeArchivo, UnoALaVezEntreProcesosYDentroDeUno)
{
    auto mio = tomar_cerrojo(archivo, 0ms);
    ASSERT_TRUE(mio);
    EXPECT_FALSE(lo_toma_otro_proceso());
    EXPECT_FALSE(tomar_cerrojo(archivo, 0ms)) << "a second handle in this process";
    mio.reset();
    EXPECT_TRUE(lo_toma_otro_proceso());
    EXPECT_TRUE(tomar_cerrojo(archivo, 0ms));
}

TEST_F(CerrojoDeArchivo, EsperaAQueSeSueltePeroNoMasDeLoPedido)
{
    auto mio = tomar_cerrojo(archivo, 0ms);
    ASSERT_TRUE(mio);
    std::thread soltar([&] {
        std::this_thread::sleep_for(300ms);
        mio.reset();
    });
    EXPECT_TRUE(tomar_cerrojo(archivo, 20s));
    soltar.join();
    auto otro = tomar_cerrojo(archivo, 0ms);
    ASSERT_TRUE(otro);
    EXPECT_FALSE(tomar_cerrojo(archivo, 200ms));
}

TEST_F(CerrojoDeArchivo, SeSueltaAlTerminarElProcesoQueLoTiene)
{
    auto sonda =
        iniciar_proceso(pruebas::programa_sonda(),
                        {"--cerrojo", texto_de_ruta(archivo), "--dormir", "1500"}, tmp.ruta());
    ASSERT_TRUE(pruebas::esperar_hasta(
        [&] {
            for (const auto &r : pruebas::registros_sonda(salida))
                if (r["evento"] == "cerrojo")
                    return true;
            return false;
        },
        20s));
    EXPECT_FALSE(tomar_cerrojo(archivo, 0ms)) << "held by the sonda";
    ASSERT_EQ(pruebas::esperar_hijo(*sonda, 20s), 0);
    EXPECT_TRUE(tomar_cerrojo(archivo, 0ms));
}

// --- Files made anew, links and junctions ------------------------------------------------------

TEST(ArchivoNuevo, UnArchivoConSuNombreNoSePisa)
{
    CarpetaTemporal tmp;
    escribir_archivo(tmp / "valioso.txt", "no tocar");
    try {
        ArchivoNuevo archivo(tmp / "valioso.txt");
        ADD_FAILURE() << "opened an existing file";
    } catch (const fs::filesystem_error &e) {
        EXPECT_EQ(e.code().value(), static_cast<int>(ERROR_FILE_EXISTS));
    }
    EXPECT_EQ(leer_archivo(tmp / "valioso.txt"), "no tocar");
    ArchivoNuevo nuevo(tmp / "nuevo.bin");
    nuevo.escribir("datos");
    nuevo.cerrar();
    EXPECT_EQ(leer_archivo(tmp / "nuevo.bin"), "datos");
}

TEST(ArchivoNuevo, SePuedeBorrarMientrasSeEscribe)
{
    // The window's close removes a download that its worker still writes.
    CarpetaTemporal tmp;
    ArchivoNuevo archivo(tmp / "descarga.parcial");
    archivo.escribir("a medias");
    EXPECT_TRUE(::DeleteFileW((tmp / "descarga.parcial").c_str())) << ::GetLastError();
    archivo.escribir(" y más");
    archivo.cerrar();
    EXPECT_FALSE(fs::exists(tmp / "descarga.parcial"));
}

TEST(ArchivoNuevo, UnEnlaceSimbolicoConSuNombreNoSeSigue)
{
    CarpetaTemporal tmp;
    escribir_archivo(tmp / "valioso.txt", "no tocar");
    if (!enlace_simbolico(tmp / "enlace", tmp / "valioso.txt", false))
        GTEST_SKIP() << "este sistema no deja crear enlaces simbólicos: " << ::GetLastError();
    EXPECT_TRUE(es_enlace(tmp / "enlace"));
    EXPECT_FALSE(es_enlace(tmp / "valioso.txt"));
    EXPECT_THROW(ArchivoNuevo(tmp / "enlace"), fs::filesystem_error);
    EXPECT_EQ(leer_archivo(tmp / "valioso.txt"), "no tocar");

    // Writing through the engine's own helper removes the link and makes a file of its own.
    archivos::escribir_entero(tmp / "enlace", "descarga");
    EXPECT_FALSE(es_enlace(tmp / "enlace"));
    EXPECT_EQ(leer_archivo(tmp / "enlace"), "descarga");
    EXPECT_EQ(leer_archivo(tmp / "valioso.txt"), "no tocar");
}

class ConUnion : public ::testing::Test
{
protected:
    CarpetaTemporal tmp;
    fs::path fuera = tmp / "fuera";

    void SetUp() override
    {
        escribir_archivo(fuera / "valioso.txt", "no tocar");
        fs::create_directories(tmp / "arbol");
        if (!union_de_carpetas(tmp / "arbol" / "union", fuera))
            GTEST_SKIP() << "este sistema de archivos no admite uniones: " << ::GetLastError();
    }
};

TEST_F(ConUnion, EsUnEnlace)
{
    EXPECT_TRUE(es_enlace(tmp / "arbol" / "union"));
    EXPECT_FALSE(es_enlace(tmp / "arbol"));
}

TEST_F(ConUnion, BorrarNoEntraEnLaUnion)
{
    escribir_archivo(tmp / "arbol" / "a.txt", "a");
    archivos::borrar_lo_posible(tmp / "arbol");
    EXPECT_FALSE(fs::exists(tmp / "arbol" / "a.txt"));
    EXPECT_EQ(leer_archivo(fuera / "valioso.txt"), "no tocar");
}

TEST(BorrarLoPosible, UnArchivoQueElProcesoTieneAbiertoNoDetieneNiCuelgaElBorrado)
{
    // launcher.log as the log holds it (FILE_SHARE_DELETE), two folders down: deleted, it stays
    // listed until its handle closes (under Wine it can then be deleted again and again), and a
    // removal that went back into its folder until it is empty would never end.
    CarpetaTemporal tmp;
    escribir_archivo(tmp / "arbol" / "datos" / "versiones" / "1.0.0" / "varuvavoduv.exe", "1");
    escribir_archivo(tmp / "arbol" / "hermana" / "a.txt", "a");
    std::optional<ArchivoCompartido> registro;
    registro.emplace(tmp / "arbol" / "datos" / "launcher.log");
    registro->escribir("INFO abierto\r\n");

    archivos::borrar_lo_posible(tmp / "arbol");
    EXPECT_FALSE(fs::exists(tmp / "arbol" / "datos" / "versiones"));
    EXPECT_FALSE(fs::exists(tmp / "arbol" / "hermana"));
    // The log can still be written, and its file goes with its handle.
    EXPECT_NO_THROW(registro->escribir("INFO sigue\r\n"));
    registro.reset();
    EXPECT_FALSE(fs::exists(tmp / "arbol" / "datos" / "launcher.log"));
    archivos::borrar_lo_posible(tmp / "arbol");
    EXPECT_FALSE(fs::exists(tmp / "arbol"));
}

TEST_F(ConUnion, NingunaCarpetaSeCreaAtravesDeLaUnion)
{
    EXPECT_THROW(archivos::crear_carpetas_sin_enlaces(tmp / "arbol", "union/sub"),
                 fs::filesystem_error);
    EXPECT_FALSE(fs::exists(fuera / "sub"));
}

TEST_F(ConUnion, UnArchivoNuevoNoSeCreaEnSuLugar)
{
    EXPECT_THROW(ArchivoNuevo(tmp / "arbol" / "union"), fs::filesystem_error);
    EXPECT_EQ(leer_archivo(fuera / "valioso.txt"), "no tocar");
}

} // namespace
} // namespace telv::plataforma
