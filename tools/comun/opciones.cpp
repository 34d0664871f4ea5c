#include "opciones.h"

namespace telv::herramientas {

std::string Opciones::requerida(const std::string &nombre) const
{
    const auto it = valores.find(nombre);
    if (it == valores.end())
        throw MalUso("Falta la opción " + nombre);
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
            if (i + 1 >= args.size())
                throw MalUso("La opción " + a + " necesita un valor");
            o.valores[a].push_back(args[++i]);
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

} // namespace telv::herramientas
