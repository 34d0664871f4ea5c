/*
 * Turns the values an administrator has set, possibly in several places, into one Politicas, and
 * answers from it whether updates may run and which URL they use. leer_politicas judges each value
 * against the table of known settings, then lets the first acceptable value of each setting win;
 * rejected ones are kept with their reason and logged. The result is not cached here: every call
 * reads the places again, so a caller that needs one consistent picture should hold on to a single
 * Politicas.
 */
#include "launcher/politicas.h"

#include "core/plataforma.h"
#include "core/registro.h"
#include "launcher/canales.h"
#include "launcher/error_actualizacion.h"
#include "launcher/version_texto.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace telv {

namespace {

using plataforma::ValorAdministrado;

enum class Clase { texto, bandera };

// How the system describes a value of the other kind, for the log.
std::string _descripcion(const ValorAdministrado &v)
{
    // Whatever is neither text, number nor boolean is taken to be Otro; another alternative in the
    // variant would need its own branch, or std::get throws std::bad_variant_access.
    if (std::holds_alternative<std::string>(v.valor))
        return "un texto";
    if (std::holds_alternative<std::uint32_t>(v.valor))
        return "un número";
    if (std::holds_alternative<bool>(v.valor))
        return "un valor booleano";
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
        // The match is exact, so "Estable" is refused. The message spells out the channels by hand
        // and has to follow any change to CANALES.
        if (std::find(CANALES.begin(), CANALES.end(), texto) == CANALES.end())
            return "«" + texto + "» no es un canal (estable o pruebas)";
        return std::nullopt;
    }
    // Reached by every text setting not handled above, so a new one needs its own branch or it is
    // judged as a version. The parsed result is dropped: only the exception matters, and any other
    // type of exception goes on to the caller.
    try {
        parsear_version(texto);
    } catch (const ErrorActualizacion &) {
        return "«" + texto + "» no es una versión X.Y.Z";
    }
    return std::nullopt;
}

// Why a value does not count, or nothing when it does; in the words of the place's own types.
std::optional<std::string> _motivo(const ValorAdministrado &v, Clase clase)
{
    const bool json = v.formato == ValorAdministrado::Formato::json;
    if (clase == Clase::texto) {
        const auto *texto = std::get_if<std::string>(&v.valor);
        if (texto == nullptr)
            return std::string(json ? "se esperaba un texto JSON"
                                    : "se esperaba un texto (REG_SZ)") +
                   " y es " + _descripcion(v);
        return _forma_de_texto(v.nombre, *texto);
    }
    // JSON's own flags, as the administrator's file may well write them.
    if (json && std::holds_alternative<bool>(v.valor))
        return std::nullopt;
    // A boolean from a place that is not JSON also ends up here and is refused. A number must be 0
    // or 1: 2 gives "2 no es 0 ni 1".
    const auto *numero = std::get_if<std::uint32_t>(&v.valor);
    if (numero == nullptr)
        return std::string(json ? "se esperaba 0, 1, true o false"
                                : "se esperaba un número (REG_DWORD)") +
               " y es " + _descripcion(v);
    if (*numero > 1)
        return std::to_string(*numero) + (json ? " no es 0, 1, true ni false" : " no es 0 ni 1");
    return std::nullopt;
}

// Call it only on a value that _motivo accepted as a flag; with a text or an Otro, std::get
// throws.
std::uint32_t _bandera(const ValorAdministrado &v)
{
    if (const auto *b = std::get_if<bool>(&v.valor))
        return *b ? 1 : 0;
    return std::get<std::uint32_t>(v.valor);
}

struct Definicion
{
    std::string_view nombre;
    Clase clase;
};

// The order here is the order of p.vigentes. A new row also needs a branch in leer_politicas,
// whose final else would otherwise store it as the maximum version or as the launcher flag.
constexpr Definicion DEFINICIONES[] = {
    {POLITICA_URL_ACTUALIZACIONES, Clase::texto},
    {POLITICA_CANAL, Clase::texto},
    {POLITICA_VERSION_MAXIMA, Clase::texto},
    {POLITICA_ACTUALIZACIONES_DESACTIVADAS, Clase::bandera},
    {POLITICA_LAUNCHER_SIN_ACTUALIZAR, Clase::bandera},
};

const Definicion *_definicion(std::string_view nombre)
{
    for (const Definicion &d : DEFINICIONES)
        if (d.nombre == nombre)
            return &d;
    return nullptr;
}

} // namespace

Politicas leer_politicas()
{
    std::vector<std::string_view> nombres;
    for (const Definicion &d : DEFINICIONES)
        nombres.push_back(d.nombre);
    const std::vector<ValorAdministrado> valores = plataforma::valores_administrados(nombres);

    // What does not count, in the order read, each complaint once per process: the settings are
    // read at every step, and a malformed value would otherwise fill the log.
    Politicas p;
    // Runs parallel to `valores`, so every value pushes one element, even when there is nothing to
    // judge. Empty therefore doesn't prove a value good: unreadable places and unknown names have
    // it too, and the name comparison in the second loop leaves them out.
    std::vector<std::optional<std::string>> motivos;
    for (const ValorAdministrado &v : valores) {
        const Definicion *d = v.nombre.empty() ? nullptr : _definicion(v.nombre);
        motivos.push_back(d ? _motivo(v, d->clase) : std::nullopt);
        // An empty name stands for a whole place that could not be read, not for one setting.
        if (v.nombre.empty()) {
            p.ilegibles.push_back({"", v.lugar, _descripcion(v)});
            registro::aviso_una_vez("No se pueden leer las políticas de " + v.lugar + ": " +
                                    _descripcion(v) +
                                    "; las actualizaciones quedan desactivadas hasta que se "
                                    "puedan leer");
        } else if (!d) {
            p.ignoradas.push_back({v.nombre, v.lugar, "no es una política del launcher"});
            registro::aviso_una_vez("Se ignora la política desconocida " + v.nombre + " de " +
                                    v.lugar);
        } else if (motivos.back()) {
            p.ignoradas.push_back({v.nombre, v.lugar, *motivos.back()});
            registro::aviso_una_vez("Se ignora la política " + v.nombre + " de " + v.lugar + ": " +
                                    *motivos.back());
        }
    }

    // If the first place sets the channel to "beta" and the second to "pruebas", the first goes to
    // p.ignoradas and "pruebas" wins. A valid value in a third place is then passed over without a
    // trace in either list.
    for (const Definicion &d : DEFINICIONES) {
        // The most binding place first: the first value of the right type and form counts.
        for (std::size_t i = 0; i < valores.size(); ++i) {
            const ValorAdministrado &v = valores[i];
            if (v.nombre != d.nombre || motivos[i])
                continue;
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
                const std::uint32_t numero = _bandera(v);
                if (d.nombre == POLITICA_ACTUALIZACIONES_DESACTIVADAS)
                    p.actualizaciones_desactivadas = numero == 1;
                else
                    p.launcher_sin_actualizar = numero == 1;
                p.vigentes.push_back({v.nombre, numero, v.lugar});
            }
            break;
        }
    }
    // A place that could not be read may be the one that turns updates off.
    if (!p.ilegibles.empty())
        p.actualizaciones_desactivadas = true;
    // The forced flag has no entry in p.vigentes, which may even show a 0 for that setting.
    return p;
}

// Unreadable places are tested first because they also set actualizaciones_desactivadas; in the
// other order their specific message would never appear.
void exigir_actualizaciones_permitidas(const Politicas &politicas)
{
    if (!politicas.ilegibles.empty()) {
        const PoliticaIgnorada &ilegible = politicas.ilegibles.front();
        // std::throw_with_nested chains the exception being handled, so the cause has to be thrown
        // and caught first. Only the first unreadable place is named.
        try {
            throw std::runtime_error("No se pueden leer las políticas de " + ilegible.lugar + ": " +
                                     ilegible.motivo);
        } catch (const std::runtime_error &) {
            std::throw_with_nested(ErrorActualizacion(std::string(POLITICAS_ILEGIBLES)));
        }
    }
    if (politicas.actualizaciones_desactivadas)
        throw ErrorActualizacion(std::string(ACTUALIZACIONES_DESACTIVADAS));
}

std::string url_actualizaciones(std::string_view por_defecto)
{
    return url_actualizaciones_configurada(por_defecto).url;
}

// Returns the URL with a phrase saying where it came from. It answers even when updates are turned
// off, so it is no substitute for exigir_actualizaciones_permitidas.
UrlConfigurada url_actualizaciones_configurada(std::string_view por_defecto)
{
    const Politicas politicas = leer_politicas();
    for (const PoliticaVigente &v : politicas.vigentes)
        if (v.nombre == POLITICA_URL_ACTUALIZACIONES)
            return {std::get<std::string>(v.valor), "la política " + v.nombre + " de " + v.lugar};
    if (auto entorno = plataforma::leer_entorno(TELV_ACTUALIZACIONES))
        return {*entorno, "la variable " + std::string(TELV_ACTUALIZACIONES)};
    return {std::string(por_defecto), "la compilación"};
}

} // namespace telv
