#include "plataforma.h"

// Type names are the compiler's matter, not the system's: GCC and Clang (MinGW included) mangle
// them and ship the demangler, MSVC's names are readable as they come.
#if defined(__GNUC__)
#include <cxxabi.h>

#include <cstdlib>
#endif

namespace telv::plataforma {

std::string texto_de_ruta(const fs::path &ruta)
{
    const std::u8string utf8 = ruta.u8string();
    return {utf8.begin(), utf8.end()};
}

fs::path ruta_de_texto(std::string_view utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

void crear_carpetas(const fs::path &ruta)
{
    std::error_code ec;
    if (fs::is_directory(ruta, ec))
        return;
    const fs::path padre = ruta.parent_path();
    if (!padre.empty() && padre != ruta && padre.has_relative_path())
        crear_carpetas(padre);
    crear_carpeta(ruta);
}

std::string nombre_de_tipo(const std::type_info &tipo)
{
#if defined(__GNUC__)
    int estado = 0;
    char *legible = abi::__cxa_demangle(tipo.name(), nullptr, nullptr, &estado);
    std::string nombre = (estado == 0 && legible != nullptr) ? legible : tipo.name();
    std::free(legible);
    return nombre;
#else
    return tipo.name();
#endif
}

} // namespace telv::plataforma
