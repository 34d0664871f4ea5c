#include "soporte/soporte_sistema.h"

#include <windows.h>

#include <atomic>
#include <system_error>

namespace telv::pruebas::sistema {

namespace {

std::wstring ancho(const std::string &utf8)
{
    if (utf8.empty())
        return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring texto(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), texto.data(), n);
    return texto;
}

// Wine replaces LOCALAPPDATA, like the profile's other folders, with its prefix's own when it
// starts a program from Linux, whatever the Linux side set; a Windows parent's value, on the
// other hand, reaches its children. So the data folder that CTest gives each test travels in a
// variable that Wine passes on, and is put in place here, before any test runs, for this
// program and every process it starts.
[[maybe_unused]] const bool _datos_locales = [] {
    wchar_t valor[32768];
    const DWORD n = ::GetEnvironmentVariableW(L"TELV_PRUEBAS_LOCALAPPDATA", valor, 32768);
    if (n > 0 && n < 32768)
        ::SetEnvironmentVariableW(L"LOCALAPPDATA", valor);
    return true;
}();

} // namespace

std::filesystem::path crear_carpeta_temporal()
{
    static std::atomic<unsigned> contador{0};
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        const auto ruta =
            base / ("telv-pruebas-" + std::to_string(::GetCurrentProcessId()) + "-" +
                    std::to_string(::GetTickCount64()) + "-" + std::to_string(contador++));
        if (::CreateDirectoryW(ruta.c_str(), nullptr))
            return std::filesystem::canonical(ruta);
        if (::GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                    "CreateDirectoryW");
    }
}

void fijar_entorno(const std::string &nombre, const std::optional<std::string> &valor)
{
    // The process environment itself, which children inherit and GetEnvironmentVariableW reads;
    // the C runtime's copy (getenv) is left alone, and nothing of ours reads it.
    const std::wstring texto = valor ? ancho(*valor) : std::wstring();
    ::SetEnvironmentVariableW(ancho(nombre).c_str(), valor ? texto.c_str() : nullptr);
}

void terminar_proceso(std::int64_t pid)
{
    HANDLE proceso = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (proceso == nullptr)
        return;
    ::TerminateProcess(proceso, 1);
    ::CloseHandle(proceso);
}

} // namespace telv::pruebas::sistema
