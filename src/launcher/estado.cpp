// The local version store: the part of Actualizador that works without the network.

#include "launcher/actualizador.h"

#include "core/archivos.h"
#include "core/registro.h"
#include "launcher/estado_p.h"
#include "launcher/json_estricto.h"
#include "launcher/politicas.h"
#include "launcher/reanudable_p.h"
#include "launcher/version_texto.h"

#include <algorithm>

namespace telv {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

bool presente(const std::optional<std::string> &version)
{
    return version && !version->empty();
}

bool entre(const std::vector<std::string> &versiones, std::string_view version)
{
    return std::any_of(versiones.begin(), versiones.end(),
                       [&](const std::string &v) { return misma_version(v, version); });
}

// Where a state file that is no state is kept before a new state replaces it: what it still
// says (another channel's sequence, the previous version) is for a person to recover.
constexpr const char *ESTADO_DANADO = "estado.json.danado";

std::optional<std::optional<std::string>> version_de(const ordered_json &objeto,
                                                     const char *miembro)
{
    const auto it = objeto.find(miembro);
    if (it == objeto.end() || it->is_null())
        return std::optional<std::string>();
    if (!it->is_string())
        return std::nullopt;
    // An empty text counts as no version.
    const auto &texto = it->get_ref<const std::string &>();
    return texto.empty() ? std::optional<std::string>() : std::optional<std::string>(texto);
}

} // namespace

namespace detalle {

std::string texto_de_estado(const EstadoLocal &estado)
{
    ordered_json j;
    j["actual"] = estado.actual ? ordered_json(*estado.actual) : ordered_json(nullptr);
    j["anterior"] = estado.anterior ? ordered_json(*estado.anterior) : ordered_json(nullptr);
    j["fallidas"] = estado.fallidas;
    j["secuencias"] = ordered_json::object();
    for (const auto &[canal, numero] : estado.secuencias)
        j["secuencias"][canal] = numero;
    const std::string texto = j.dump(2, ' ', true);
    const auto fin = plataforma::fin_de_linea();
    if (fin == "\n")
        return texto;
    std::string con_fin;
    for (const char c : texto) {
        if (c == '\n')
            con_fin += fin;
        else
            con_fin += c;
    }
    return con_fin;
}

std::optional<EstadoLocal> estado_de_texto(std::string_view bytes)
{
    const auto j = parsear_json_estricto(bytes);
    if (!j || !j->is_object())
        return std::nullopt;
    EstadoLocal estado;
    const auto actual = version_de(*j, "actual");
    const auto anterior = version_de(*j, "anterior");
    if (!actual || !anterior)
        return std::nullopt;
    estado.actual = *actual;
    estado.anterior = *anterior;
    if (const auto it = j->find("fallidas"); it != j->end()) {
        if (!it->is_array())
            return std::nullopt;
        for (const auto &v : *it) {
            if (!v.is_string())
                return std::nullopt;
            estado.fallidas.push_back(v.get<std::string>());
        }
    }
    if (const auto it = j->find("secuencias"); it != j->end()) {
        if (!it->is_object())
            return std::nullopt;
        for (const auto &[canal, numero] : it->items()) {
            if (numero.is_number_integer() && !numero.is_number_unsigned())
                estado.secuencias.emplace_back(canal, numero.get<std::int64_t>());
            else if (numero.is_number_unsigned() &&
                     numero.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
                estado.secuencias.emplace_back(
                    canal, static_cast<std::int64_t>(numero.get<std::uint64_t>()));
            else
                return std::nullopt;
        }
    }
    return estado;
}

} // namespace detalle

Actualizador::Actualizador(fs::path raiz, std::string clave_publica_b64,
                           OperacionesRenombrar operaciones_renombrar)
    : raiz_(std::move(raiz))
    , clave_(std::move(clave_publica_b64))
    , renombrar_(std::move(operaciones_renombrar))
{}

std::string Actualizador::canal() const
{
    if (auto gestionado = leer_politicas().canal)
        return *gestionado;
    const fs::path archivo = raiz_ / "launcher.json";
    const auto bytes = archivos::leer_entero(archivo);
    if (!bytes)
        return std::string(CANALES[0]);
    // Read at every step: each mistake is told once.
    const auto ignorar = [&](const std::string &motivo) {
        registro::aviso_una_vez("Se ignora " + plataforma::texto_de_ruta(archivo) + ": " + motivo +
                                "; se sigue el canal " + std::string(CANALES[0]));
        return std::string(CANALES[0]);
    };
    const auto j = parsear_json_estricto(*bytes);
    if (!j)
        return ignorar("no es JSON válido");
    if (!j->is_object())
        return ignorar("no es un objeto JSON");
    const auto it = j->find("canal");
    if (it == j->end())
        return std::string(CANALES[0]);
    if (!it->is_string())
        return ignorar("su miembro canal no es un texto");
    const auto &nombre = it->get_ref<const std::string &>();
    if (std::find(CANALES.begin(), CANALES.end(), nombre) == CANALES.end())
        return ignorar("«" + nombre + "» no es un canal (estable o pruebas)");
    return nombre;
}

EstadoLocal Actualizador::leer_estado() const
{
    const std::lock_guard bloqueo(cerrojo_);
    return leer_estado_con_cerrojo();
}

EstadoLocal Actualizador::leer_estado_con_cerrojo(bool *reiniciado) const
{
    // A version folder that an installation killed in the middle of its last step left aside is
    // put back before the state is reconciled with the disk: else the next write would forget it.
    recuperar_carpetas_apartadas(dir_versiones(), ".");
    const auto bytes = archivos::leer_entero(dir_versiones() / "estado.json");
    const std::optional<EstadoLocal> leido =
        bytes ? detalle::estado_de_texto(*bytes) : std::nullopt;
    if (reiniciado)
        *reiniciado = !leido;
    EstadoLocal e = leido.value_or(EstadoLocal{});
    // In exactly this order: a current version that has gone gives way to the previous one.
    if (presente(e.actual) && !esta_instalada(*e.actual)) {
        e.actual = e.anterior;
        e.anterior.reset();
    }
    if (presente(e.anterior) && !esta_instalada(*e.anterior))
        e.anterior.reset();
    if (presente(e.actual) && !esta_instalada(*e.actual))
        e.actual.reset();
    return e;
}

void Actualizador::guardar_estado(const EstadoLocal &estado) const
{
    const std::lock_guard bloqueo(cerrojo_);
    guardar_estado_con_cerrojo(estado);
}

void Actualizador::guardar_estado_con_cerrojo(const EstadoLocal &estado) const
{
    plataforma::crear_carpetas(dir_versiones());
    const fs::path archivo = dir_versiones() / "estado.json";
    // A name of this write's own: another engine over the same folder, or one that died
    // half-way, never replaces or removes it under this one.
    const archivos::TemporalPropio temporal(dir_versiones(), "estado.json", ".tmp");
    archivos::escribir_entero(temporal.ruta(), detalle::texto_de_estado(estado));
    std::error_code ec;
    if (fs::symlink_status(archivo, ec).type() != fs::file_type::not_found) {
        const auto bytes = archivos::leer_entero(archivo);
        if (!bytes || !detalle::estado_de_texto(*bytes))
            plataforma::reemplazar_archivo(archivo, dir_versiones() / ESTADO_DANADO);
    }
    plataforma::reemplazar_archivo(temporal.ruta(), archivo);
    // What a write that was cut short left: the next write does away with it, as it replaced
    // the one shared name of older launchers.
    archivos::quitar_restos(dir_versiones(), "estado.json.", ".tmp");
}

bool Actualizador::esta_instalada(std::string_view version) const
{
    // Version texts name the folders; a text of another form (a hand-edited state file) never
    // names an installed version, and never a path outside versiones/.
    try {
        parsear_version(version);
    } catch (const ErrorActualizacion &) {
        return false;
    }
    std::error_code ec;
    return fs::is_regular_file(dir_versiones() / plataforma::ruta_de_texto(version) /
                                   plataforma::ruta_de_texto(EJECUTABLE),
                               ec);
}

std::optional<std::string> Actualizador::version_para_iniciar() const
{
    const EstadoLocal e = leer_estado();
    if (presente(e.actual) && !entre(e.fallidas, *e.actual))
        return e.actual;
    if (presente(e.anterior))
        return e.anterior;
    return presente(e.actual) ? e.actual : std::nullopt;
}

std::optional<std::string> Actualizador::marcar_fallida(std::string_view version)
{
    const std::lock_guard bloqueo(cerrojo_);
    EstadoLocal e = leer_estado_con_cerrojo();
    if (!entre(e.fallidas, version))
        e.fallidas.emplace_back(version);
    if (e.actual == version && presente(e.anterior))
        std::swap(e.actual, e.anterior);
    guardar_estado_con_cerrojo(e);
    if (presente(e.actual) && *e.actual != version)
        return e.actual;
    return std::nullopt;
}

void Actualizador::limpiar() const
{
    bool reiniciado = false;
    EstadoLocal e;
    {
        const std::lock_guard bloqueo(cerrojo_);
        e = leer_estado_con_cerrojo(&reiniciado);
    }
    _limpiar(e, reiniciado);
}

void Actualizador::_limpiar(const EstadoLocal &e, bool conservar_instaladas) const
{
    quitar_restos();
    std::error_code ec;
    if (!fs::is_directory(dir_versiones(), ec))
        return;
    std::vector<fs::path> quitar;
    for (fs::directory_iterator it(dir_versiones(), ec), fin; !ec && it != fin; it.increment(ec)) {
        const std::string nombre = plataforma::texto_de_ruta(it->path().filename());
        if (!it->is_directory(ec) || nombre == e.actual || nombre == e.anterior)
            continue;
        // Extraction folders and old versions moved aside are quitar_restos's: one that an
        // installation still uses stays.
        const auto termina_en = [&nombre](std::string_view sufijo) {
            return nombre.size() > sufijo.size() &&
                   nombre.compare(nombre.size() - sufijo.size(), sufijo.size(), sufijo) == 0;
        };
        if (nombre.front() == '.' && (termina_en(".instalando") || termina_en(SUFIJO_APARTADA)))
            continue;
        // A state that was lost names no version: every one that is whole may be the one to
        // fall back to, and stays until a state names the current and the previous again.
        if (conservar_instaladas && esta_instalada(nombre))
            continue;
        quitar.push_back(it->path());
    }
    for (const auto &carpeta : quitar)
        archivos::borrar_lo_posible(carpeta);
}

void Actualizador::quitar_restos() const
{
    archivos::quitar_restos(dir_descargas(), "", ".parcial");
    detalle::quitar_reanudables_viejos(dir_descargas(),
                                       std::chrono::hours(24 * DIAS_DESCARGA_CONSERVADA));
    archivos::quitar_restos(dir_versiones(), ".", ".instalando");
    recuperar_carpetas_apartadas(dir_versiones(), ".");
}

std::unique_ptr<plataforma::Proceso> Actualizador::iniciar(std::string_view version) const
{
    if (!esta_instalada(version))
        throw ErrorActualizacion("La versión " + std::string(version) + " no está instalada");
    const fs::path carpeta = dir_versiones() / plataforma::ruta_de_texto(version);
    auto proceso =
        plataforma::iniciar_proceso(carpeta / plataforma::ruta_de_texto(EJECUTABLE), {}, carpeta);
    registro::info("Se inicia el escáner " + std::string(version) + " (proceso " +
                   std::to_string(proceso->pid()) + ")");
    return proceso;
}

} // namespace telv
