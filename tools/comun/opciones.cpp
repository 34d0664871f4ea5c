/*
 * Sorts a tool's arguments in one pass from left to right into options with values, flags and
 * loose arguments, and answers lookups by name on the result. Names keep their dashes, so a lookup
 * must spell them as the command line does. Public keys are checked separately, on the text of a
 * value already read. Bad input ends in a MalUso exception.
 */
#include "opciones.h"

#include <algorithm>
#include <string_view>

namespace telv::herramientas {

std::string Opciones::requerida(const std::string &nombre) const
{
    const auto it = valores.find(nombre);
    if (it == valores.end())
        throw MalUso("Falta la opción " + nombre);
    // The last value wins: "--x a --x b" gives b. The list has a last element because
    // leer_opciones creates an entry only together with a value.
    return it->second.back();
}

std::optional<std::string> Opciones::opcional(const std::string &nombre) const
{
    const auto it = valores.find(nombre);
    return it == valores.end() ? std::nullopt : std::optional(it->second.back());
}

std::vector<std::string> Opciones::todas(const std::string &nombre) const
{
    const auto it = valores.find(nombre);
    return it == valores.end() ? std::vector<std::string>{} : it->second;
}

Opciones leer_opciones(const std::vector<std::string> &args, const std::set<std::string> &con_valor,
                       const std::set<std::string> &banderas, std::size_t sueltos_max)
{
    Opciones o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (con_valor.count(a)) {
            if (i + 1 >= args.size() || con_valor.count(args[i + 1]) || banderas.count(args[i + 1]))
                throw MalUso("La opción " + a + " necesita un valor");
            // Advancing i here consumes the value, so the next line reads it and the loop does not
            // take it for a loose argument.
            o.valores[a].push_back(args[++i]);
            o.en_orden.emplace_back(a, args[i]);
        } else if (banderas.count(a)) {
            o.banderas.insert(a);
        } else if (a.rfind("--", 0) == 0) {
            throw MalUso("Opción desconocida: " + a);
        } else {
            o.sueltos.push_back(a);
        }
    }
    if (o.sueltos.size() > sueltos_max)
        throw MalUso("Argumento de más: " + o.sueltos[sueltos_max]);
    return o;
}

void exigir_claves_publicas(const std::string &texto)
{
    // A character's position is its 6-bit value: E is 4 and passes the test of the two low bits, B
    // is 1 and fails.
    constexpr std::string_view ALFABETO =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t inicio = 0;
    for (;;) {
        const std::size_t fin = std::min(texto.find(';', inicio), texto.size());
        const std::string_view clave = std::string_view(texto).substr(inicio, fin - inicio);
        // 32 bytes are 43 characters and one "=": the last of them carries 4 bits, so its two
        // lowest are zero.
        const bool es_clave =
            clave.size() == 44 && clave.back() == '=' &&
            clave.substr(0, 43).find_first_not_of(ALFABETO) == std::string_view::npos &&
            (ALFABETO.find(clave[42]) & 3) == 0;
        // An empty part fails too, so neither an empty text nor a trailing ";" is accepted.
        if (!es_clave)
            throw MalUso("--clave necesita claves públicas de 44 caracteres en Base64, separadas "
                         "por \";\": '" +
                         std::string(clave) + "' no lo es");
        if (fin == texto.size())
            return;
        inicio = fin + 1;
    }
}

} // namespace telv::herramientas
