#pragma once

// The command line of the project's tools, read by hand: the tools speak Spanish to the people
// who use them, with fixed exit codes (0 done, 1 refused, 2 bad usage), and their options are
// few.

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace telv::herramientas {

inline constexpr int HECHO = 0;
inline constexpr int RECHAZADO = 1;
inline constexpr int MAL_USO = 2;

// Bad usage: the message and the order's help go to standard error, exit status 2.
class MalUso final : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Options of one order: values by name (repeated ones in order), flags, and loose arguments.
struct Opciones
{
    std::map<std::string, std::vector<std::string>> valores;
    std::set<std::string> banderas;
    std::vector<std::string> sueltos;
    // Every option with a value as given, name and value, in the order of the command line:
    // for an option that goes with the one before it.
    std::vector<std::pair<std::string, std::string>> en_orden;

    std::string requerida(const std::string &nombre) const;
    std::optional<std::string> opcional(const std::string &nombre) const;
    std::vector<std::string> todas(const std::string &nombre) const;
};

// `con_valor` take the next argument, `banderas` none; anything else that begins with "--" is
// bad usage, and so are more than `sueltos_max` loose arguments. The value of an option is never
// one of the options themselves: "--privada --destino x" lacks the key's file whatever comes
// after, so the same mistake is told the same in every order of the arguments.
Opciones leer_opciones(const std::vector<std::string> &args, const std::set<std::string> &con_valor,
                       const std::set<std::string> &banderas, std::size_t sueltos_max);

// The public keys of a --clave: one or more, separated by ";", each 44 characters of standard
// Base64 that decode to 32 bytes. Bad usage otherwise, naming the part that is not a key: a key
// mistyped is told as such, not as a signature that does not verify.
void exigir_claves_publicas(const std::string &texto);

} // namespace telv::herramientas
