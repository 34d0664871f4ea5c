#pragma once

// The settings that an organisation manages for the launcher on its machines: labs and clinics
// whose validated environments must not change version without sign-off, networks without
// Internet that serve releases from a mirror of their own, IT departments that choose the
// channel for everyone. The administrator sets them once for the machine (or for a user) through
// Group Policy; no choice of the user overrides them.
//
// They are read afresh at every use, like the state file, so a change reaches a running
// launcher at its next step. A value of the wrong type or form counts as not set: it is logged
// as a WARNING once per process for each distinct place, name and value, and the next place in
// order (the user's after the machine's), or else the unmanaged behaviour, applies; so does a
// name that is no setting of the launcher's (in the JSON file, where one can be seen). A place
// that exists but cannot be read, or parsed, as a whole is no unmanaged machine: what it says
// cannot be known, so updates stay off until it can be read, with its WARNING.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace telv {

// The values' names, in the registry and in the file alike.
inline constexpr std::string_view POLITICA_URL_ACTUALIZACIONES = "UrlActualizaciones";
inline constexpr std::string_view POLITICA_CANAL = "Canal";
inline constexpr std::string_view POLITICA_VERSION_MAXIMA = "VersionMaxima";
inline constexpr std::string_view POLITICA_ACTUALIZACIONES_DESACTIVADAS =
    "ActualizacionesDesactivadas";
inline constexpr std::string_view POLITICA_LAUNCHER_SIN_ACTUALIZAR = "LauncherSinActualizar";

// The environment variable that replaces the build's update server when no policy names one,
// for example with a server on this machine.
inline constexpr const char *TELV_ACTUALIZACIONES = "TELV_ACTUALIZACIONES";

// The engine's refusals that the managed settings give.
inline constexpr std::string_view ACTUALIZACIONES_DESACTIVADAS =
    "Las actualizaciones están desactivadas por tu organización";
inline constexpr std::string_view POLITICAS_ILEGIBLES =
    "Las actualizaciones están desactivadas hasta que se puedan leer las políticas de tu "
    "organización";
inline constexpr std::string_view LAUNCHER_SIN_ACTUALIZAR =
    "Tu organización no permite actualizar el launcher";

// One setting in force: its name, its value (a text, or a flag's 0 or 1) and the place it was
// read from.
struct PoliticaVigente
{
    std::string nombre;
    std::variant<std::string, std::uint32_t> valor;
    std::string lugar;

    bool operator==(const PoliticaVigente &) const = default;
};

// A value, or a place as a whole, that does not count, and why: the words of its WARNING, which
// telv-motor estado lists too.
struct PoliticaIgnorada
{
    std::string nombre; // empty for a place that could not be read or parsed as a whole
    std::string lugar;
    std::string motivo;

    bool operator==(const PoliticaIgnorada &) const = default;
};

// The managed settings in force; what is not managed is absent (or false).
struct Politicas
{
    // The update server's base URL, instead of TELV_ACTUALIZACIONES and the build's; the HTTPS
    // rule and every check apply to it unchanged.
    std::optional<std::string> url_actualizaciones;
    // One of CANALES, instead of launcher.json's.
    std::optional<std::string> canal;
    // A version text: no scanner above it is offered or installed.
    std::optional<std::string> version_maxima;
    // No search, no installation: the installed version is all there is. Also while a place
    // cannot be read (ilegibles).
    bool actualizaciones_desactivadas = false;
    // The launcher never replaces itself.
    bool launcher_sin_actualizar = false;
    // Every setting in force, in the order of the names above.
    std::vector<PoliticaVigente> vigentes;
    // The places that exist but could not be read or parsed as a whole, with why.
    std::vector<PoliticaIgnorada> ilegibles;
    // Every value that does not count, with why, in the order read.
    std::vector<PoliticaIgnorada> ignoradas;

    bool operator==(const Politicas &) const = default;
};

// Reads the managed settings now (the platform layer's valores_administrados), and logs what it
// ignores. Never fails.
Politicas leer_politicas();

// Refuses a search or an installation that the settings turn off: ACTUALIZACIONES_DESACTIVADAS,
// or POLITICAS_ILEGIBLES with the place and its reason chained under it.
void exigir_actualizaciones_permitidas(const Politicas &politicas);

// The update server's base URL as configured, before the final "/" and the HTTPS rule: the
// managed one, else TELV_ACTUALIZACIONES when it is set (even to the empty text), else
// `por_defecto`, the build's.
std::string url_actualizaciones(std::string_view por_defecto);

// The same URL and where it came from: "la política UrlActualizaciones de {lugar}", "la
// variable TELV_ACTUALIZACIONES" or "la compilación".
struct UrlConfigurada
{
    std::string url;
    std::string origen;
};
UrlConfigurada url_actualizaciones_configurada(std::string_view por_defecto);

} // namespace telv
