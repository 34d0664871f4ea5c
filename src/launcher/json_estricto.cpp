#include "launcher/json_estricto.h"

namespace telv {

namespace {

constexpr std::string_view MARCA_DE_ORDEN_UTF8 = "\xEF\xBB\xBF";

} // namespace

std::optional<nlohmann::ordered_json> parsear_json_estricto(std::string_view texto)
{
    // Malformed UTF-8 needs no pass of its own: the parser refuses every byte above 0x7F outside
    // a string, and inside one every sequence that is not well-formed (overlong forms, encoded
    // surrogates, code points above U+10FFFF, a truncated sequence, a stray continuation byte).
    if (texto.substr(0, MARCA_DE_ORDEN_UTF8.size()) == MARCA_DE_ORDEN_UTF8 ||
        texto.find('\0') != std::string_view::npos)
        return std::nullopt;
    auto valor = nlohmann::ordered_json::parse(texto.begin(), texto.end(), nullptr, false);
    if (valor.is_discarded())
        return std::nullopt;
    return valor;
}

} // namespace telv
