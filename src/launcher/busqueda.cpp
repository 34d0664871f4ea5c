// The update search: the channel's verified manifest, the sequence rule, and what is on offer.

#include "launcher/actualizador.h"

#include "core/registro.h"
#include "launcher/instalacion_p.h"
#include "launcher/politicas.h"
#include "launcher/reanudable_p.h"
#include "launcher/servidor_p.h"
#include "launcher/version_texto.h"

#include <algorithm>
#include <limits>

namespace telv {

namespace {

// The channel's envelope, asked for again while the server answers that it is busy, as a
// download asks again: INTENTOS_DESCARGA requests at most, each a whole fetch with its own
// limits.
std::string sobre_del_canal(const std::string &canal, const Cancelado &cancelado,
                            const EsperaCb &al_esperar)
{
    for (int intento = 1;; ++intento) {
        try {
            return descargar_manifiesto(canal, cancelado);
        } catch (const ErrorDeEstado &e) {
            if (!e.ocupado() || intento == INTENTOS_DESCARGA)
                throw;
            _esperar_al_servidor(e, intento + 1, cancelado, al_esperar);
        }
    }
}

// What a search found, for the log.
std::string _hallazgo(const Manifiesto &m, const std::optional<Oferta> &oferta,
                      const std::optional<std::string> &retenida,
                      const std::optional<std::string> &version_maxima)
{
    if (retenida)
        return "la versión " + *retenida + " publicada queda retenida por la política " +
               std::string(POLITICA_VERSION_MAXIMA) + " (" + version_maxima.value_or("") + ")";
    if (!oferta)
        return "al día (versión publicada " + m.version + ")";
    if (oferta->escaner && oferta->launcher)
        return "se ofrecen el escáner " + m.version + " y el launcher " + m.launcher->version;
    if (oferta->escaner)
        return "se ofrece el escáner " + m.version;
    return "se ofrece el launcher " + m.launcher->version;
}

} // namespace

std::optional<Oferta> Actualizador::buscar(const std::optional<std::string> &version_launcher,
                                           const Cancelado &cancelado, const EsperaCb &al_esperar,
                                           std::optional<std::string> *retenida)
{
    if (retenida)
        retenida->reset();
    const Politicas politicas = leer_politicas();
    // Nothing goes to the network: the organisation has its reasons.
    exigir_actualizaciones_permitidas(politicas);
    const std::string canal_actual = canal();
    const std::string servidor = _url_para_mostrar(_url_base());
    const Manifiesto m = verificar_manifiesto(sobre_del_canal(canal_actual, cancelado, al_esperar),
                                              canal_actual, clave_);
    // Before the sequence rule, so that an expired publication records nothing.
    exigir_vigente(m, std::chrono::system_clock::now());

    EstadoLocal e;
    {
        const std::lock_guard bloqueo(cerrojo_);
        e = leer_estado_con_cerrojo();
        auto entrada = std::find_if(e.secuencias.begin(), e.secuencias.end(),
                                    [&](const auto &s) { return s.first == canal_actual; });
        const std::int64_t guardada = entrada == e.secuencias.end() ? 0 : entrada->second;
        // A number with no successor, once recorded, would leave every later publication of the
        // channel a replay.
        if (m.secuencia == std::numeric_limits<std::int64_t>::max())
            throw ErrorActualizacion(
                "El servidor ofrece una publicación con la última secuencia posible: se descarta");
        // A publication older than one already seen is a replay: refused before it can undo a
        // newer one. Numbers start at 0, whatever a state file edited by hand says.
        if (m.secuencia < 0 || m.secuencia < guardada)
            throw ErrorActualizacion("El servidor ofrece una publicación anterior a la ya vista");
        if (entrada == e.secuencias.end() || entrada->second != m.secuencia) {
            if (entrada == e.secuencias.end())
                e.secuencias.emplace_back(canal_actual, m.secuencia);
            else
                entrada->second = m.secuencia;
            guardar_estado_con_cerrojo(e);
        }
    }

    // A download kept for a package that the channel publishes no more is of no use.
    std::vector<std::string> publicados{m.archivo};
    if (m.launcher)
        publicados.push_back(m.launcher->archivo);
    detalle::quitar_reanudables_salvo(dir_descargas(), publicados);

    Oferta oferta{m, false, false};
    // By value: a version that failed is not offered again under another spelling ("1.01.0").
    oferta.escaner =
        std::none_of(e.fallidas.begin(), e.fallidas.end(),
                     [&](const std::string &v) { return misma_version(v, m.version); }) &&
        (!e.actual || es_mas_nueva(m.version, *e.actual));
    oferta.launcher = !politicas.launcher_sin_actualizar && m.launcher && version_launcher &&
                      !version_launcher->empty() &&
                      es_mas_nueva(m.launcher->version, *version_launcher);
    std::optional<Oferta> resultado;
    if (oferta.escaner || oferta.launcher)
        resultado = oferta;
    // A validated environment stays where it is: a publication above the organisation's
    // version offers nothing, neither its scanner nor the launcher that goes with it. Its
    // sequence is recorded all the same, so that it cannot be replayed later.
    std::optional<std::string> por_encima;
    if (resultado && politicas.version_maxima &&
        es_mas_nueva(m.version, *politicas.version_maxima)) {
        resultado.reset();
        por_encima = m.version;
    }
    registro::info("Búsqueda de actualizaciones en " + servidor + " (canal " + canal_actual +
                   "): " + _hallazgo(m, resultado, por_encima, politicas.version_maxima));
    if (retenida)
        *retenida = por_encima;
    return resultado;
}

} // namespace telv
