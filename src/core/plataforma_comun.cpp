#include "plataforma.h"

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

} // namespace telv::plataforma
