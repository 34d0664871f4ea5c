// What the installers' tests (tests/instalador) ask of the windows of a Wine prefix from the
// outside, as a user at the screen would see them:
//   ventanas.exe esperar TITULO SEGUNDOS   waits until a window whose title begins with TITULO
//                                          is on the screen;
//                                          prints its process id (status 1 when none came)
//   ventanas.exe teclas TITULO TECLA...    brings that window to the front and presses and
//                                          releases each key in turn: tab, espacio (the space
//                                          bar, which clicks the button that has the focus),
//                                          intro, or one letter
//   ventanas.exe cerrar TITULO             asks it to close, as its close button does
// Status 2 on bad usage.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwctype>
#include <string>
#include <thread>

namespace {

struct Busqueda
{
    const wchar_t *titulo;
    HWND ventana = nullptr;
};

BOOL CALLBACK mirar(HWND ventana, LPARAM datos)
{
    auto *busqueda = reinterpret_cast<Busqueda *>(datos);
    wchar_t titulo[256];
    // The title's beginning: an installer adds to it what its page is.
    if (::IsWindowVisible(ventana) && ::GetWindowTextW(ventana, titulo, 256) > 0 &&
        std::wstring(titulo).rfind(busqueda->titulo, 0) == 0) {
        busqueda->ventana = ventana;
        return FALSE;
    }
    return TRUE;
}

HWND buscar(const wchar_t *titulo)
{
    Busqueda busqueda{titulo};
    ::EnumWindows(&mirar, reinterpret_cast<LPARAM>(&busqueda));
    return busqueda.ventana;
}

void tecla(WORD codigo, bool soltar)
{
    INPUT entrada{};
    entrada.type = INPUT_KEYBOARD;
    entrada.ki.wVk = codigo;
    entrada.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(codigo, MAPVK_VK_TO_VSC));
    entrada.ki.dwFlags = soltar ? KEYEVENTF_KEYUP : 0;
    ::SendInput(1, &entrada, sizeof entrada);
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    if (argc < 3)
        return 2;
    const std::wstring orden = argv[1];
    const wchar_t *titulo = argv[2];
    if (orden == L"esperar" && argc == 4) {
        const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(_wtoi(argv[3]));
        while (std::chrono::steady_clock::now() < fin) {
            if (HWND ventana = buscar(titulo)) {
                DWORD proceso = 0;
                ::GetWindowThreadProcessId(ventana, &proceso);
                std::printf("%lu\n", proceso);
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return 1;
    }
    HWND ventana = buscar(titulo);
    if (!ventana)
        return 1;
    if (orden == L"teclas" && argc >= 4) {
        ::SetForegroundWindow(ventana);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (int i = 3; i < argc; ++i) {
            const std::wstring nombre = argv[i];
            WORD codigo = nombre == L"tab"       ? VK_TAB
                          : nombre == L"espacio" ? VK_SPACE
                          : nombre == L"intro"   ? VK_RETURN
                                                 : 0;
            if (nombre.size() == 1 && std::iswalpha(nombre[0]))
                codigo = static_cast<WORD>(std::towupper(nombre[0]));
            if (codigo == 0)
                return 2;
            tecla(codigo, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            tecla(codigo, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return 0;
    }
    if (orden == L"cerrar" && argc == 3) {
        ::PostMessageW(ventana, WM_CLOSE, 0, 0);
        return 0;
    }
    return 2;
}
