#include "launcher/politicas.h"

#include "core/plataforma.h"
#include "core/registro.h"
#include "launcher/canales.h"
#include "launcher/error_actualizacion.h"
#include "launcher/version_texto.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace telv {

namespace {

using plataforma::ValorAdministrado;

enum class Clase { texto, bandera };

// How the system describes a value of the other kind, for the log.
std::string _descripcion(const ValorAdministrado &v)
{
    if (std::holds_alternative<std::string>(v.valor))
        return "un texto";
    if (std::holds_alternative<std::uint32_t>(v.valor))
        return "un número";
    return std::get<ValorAdministrado::Otro>(v.valor).descripcion;
}

// What is wrong with a text of the given setting's, or nothing when it has the setting's form.
std::optional<std::string> _forma_de_texto(std::string_view nombre, const std::string &texto)
{
    if (nombre == POLITICA_URL_ACTUALIZACIONES) {
        // Any other text meets the HTTPS rule when it is used, as the environment's would.
        if (texto.empty())
            return "está vacío";
        return std::nullopt;
    }
    if (nombre == POLITICA_CANAL) {
        if (std::find(CANALES.begin(), CANALES.end(), texto) == CANALES.end())
            return "«" + texto + "» no es un canal (estable o pruebas)";
        return std::nullopt;
    }
    try {
        parsear_version(texto);
    } catch (const ErrorActualizacion &) {
        return "«" + texto + "» no es una versión X.Y.Z";
    }
    return std::nullopt;
}

// Why a value does not count, or nothing when it does.
std::optional<std::string> _motivo(const ValorAdministrado &v, Clase clase)
{
    if (clase == Clase::texto) {
        const auto *texto = std::get_if<std::string>(&v.valor);
        if (texto == nullptr)
            return "se esperaba un texto (REG_SZ) y es " + _descripcion(v);
        return _forma_de_texto(v.nombre, *texto);
    }
    const auto *numero = std::get_if<std::uint32_t>(&v.valor);
    if (numero == nullptr)
        return "se esperaba un número (REG_DWORD) y es " + _descripcion(v);
    if (*numero > 1)
        return std::to_string(*numero) + " no es 0 ni 1";
    return std::nullopt;
}

// Each distinct complaint once per process: the settings are read at every step, and a
// malformed value would otherwise fill the log.
void _avisar_una_vez(const std::string &mensaje)
{
    static std::mutex cerrojo;
    static std::set<std::string> avisados;
    {
        const std::lock_guard bloqueo(cerrojo);
        if (!avisados.insert(mensaje).second)
            return;
    }
    registro::aviso(mensaje);
}

struct Definicion
{
    std::string_view nombre;
    Clase clase;
};

constexpr Definicion DEFINICIONES[] = {
    {POLITICA_URL_ACTUALIZACIONES, Clase::texto},
    {POLITICA_CANAL, Clase::texto},
    {POLITICA_VERSION_MAXIMA, Clase::texto},
    {POLITICA_ACTUALIZACIONES_DESACTIVADAS, Clase::bandera},
    {POLITICA_LAUNCHER_SIN_ACTUALIZAR, Clase::bandera},
};

} // namespace

Politicas leer_politicas()
{
    std::vector<std::string_view> nombres;
    for (const Definicion &d : DEFINICIONES)
        nombres.push_back(d.nombre);
    const std::vector<ValorAdministrado> valores = plataforma::valores_administrados(nombres);

    for (const ValorAdministrado &v : valores) {
        if (v.nombre.empty())
            _avisar_una_vez("Se ignoran las políticas de " + v.lugar + ": " + _descripcion(v));
    }

    Politicas p;
    for (const Definicion &d : DEFINICIONES) {
        // The most binding place first: the first value of the right type and form counts.
        for (const ValorAdministrado &v : valores) {
            if (v.nombre != d.nombre)
                continue;
            if (const auto motivo = _motivo(v, d.clase)) {
                _avisar_una_vez("Se ignora la política " + v.nombre + " de " + v.lugar + ": " +
                                *motivo);
                continue;
            }
            if (d.clase == Clase::texto) {
                const std::string &texto = std::get<std::string>(v.valor);
                if (d.nombre == POLITICA_URL_ACTUALIZACIONES)
                    p.url_actualizaciones = texto;
                else if (d.nombre == POLITICA_CANAL)
                    p.canal = texto;
                else
                    p.version_maxima = texto;
                p.vigentes.push_back({v.nombre, texto, v.lugar});
            } else {
                const std::uint32_t numero = std::get<std::uint32_t>(v.valor);
                if (d.nombre == POLITICA_ACTUALIZACIONES_DESACTIVADAS)
                    p.actualizaciones_desactivadas = numero == 1;
                else
                    p.launcher_sin_actualizar = numero == 1;
                p.vigentes.push_back({v.nombre, numero, v.lugar});
            }
            break;
        }
    }
    return p;
}

std::string url_actualizaciones(std::string_view por_defecto)
{
    if (auto gestionada = leer_politicas().url_actualizaciones)
        return *gestionada;
    if (auto entorno = plataforma::leer_entorno(TELV_ACTUALIZACIONES))
        return *entorno;
    return std::string(por_defecto);
}

} // namespace telv
