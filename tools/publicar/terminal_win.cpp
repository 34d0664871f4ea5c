#include "firma.h"

#include "core/plataforma.h"

#include <windows.h>

#include <filesystem>
#include <string>

namespace telv::publicar {

namespace {

// A console handle of this process, closed when it goes.
class Consola final
{
public:
    explicit Consola(const wchar_t *nombre)
        : h_(::CreateFileW(nombre, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr))
    {}
    ~Consola()
    {
        if (h_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(h_);
    }
    Consola(const Consola &) = delete;
    Consola &operator=(const Consola &) = delete;

    HANDLE h() const { return h_; }
    bool abierta() const { return h_ != INVALID_HANDLE_VALUE; }

private:
    HANDLE h_;
};

} // namespace

std::optional<std::string> frase_de_la_terminal(std::string_view pregunta)
{
    // The console itself, not the standard handles: they may be redirected. Wide reads, so that
    // a passphrase with letters beyond ASCII arrives in UTF-8 whatever the console's code page.
    Consola entrada(L"CONIN$");
    Consola salida(L"CONOUT$");
    DWORD modo = 0;
    if (!entrada.abierta() || !salida.abierta() || !::GetConsoleMode(entrada.h(), &modo))
        return std::nullopt;
    // The platform layer's path conversions are its UTF-8 <-> UTF-16 conversions.
    const std::wstring ancha = plataforma::ruta_de_texto(pregunta).native();
    DWORD escritos = 0;
    ::WriteConsoleW(salida.h(), ancha.data(), static_cast<DWORD>(ancha.size()), &escritos, nullptr);
    ::SetConsoleMode(entrada.h(),
                     (modo | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::wstring frase;
    bool leida = false;
    for (;;) {
        wchar_t c = 0;
        DWORD leidos = 0;
        if (!::ReadConsoleW(entrada.h(), &c, 1, &leidos, nullptr) || leidos == 0)
            break;
        if (c == L'\n') {
            leida = true;
            break;
        }
        frase += c;
    }
    ::SetConsoleMode(entrada.h(), modo);
    ::WriteConsoleW(salida.h(), L"\r\n", 2, &escritos, nullptr);
    if (!leida)
        return std::nullopt;
    if (!frase.empty() && frase.back() == L'\r')
        frase.pop_back();
    return plataforma::texto_de_ruta(std::filesystem::path(frase));
}

} // namespace telv::publicar
