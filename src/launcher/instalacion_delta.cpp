// A scanner version installed from a delta (launcher/delta.h) when the manifest has one that
// starts from the current or the previous version and that version's files are still the
// published ones. The delta takes a package's road: the same download with its checks,
// progress, cancel and reconnections, a hidden temporary folder, the same final swap. Whatever
// goes wrong with it, the full package follows in the same installation, and launcher.log gets
// one record of why; the installed versions are only read until the swap.

#include "launcher/actualizador.h"

#include "core/plataforma.h"
#include "core/registro.h"
#include "launcher/delta.h"
#include "launcher/version_texto.h"

#include <algorithm>
#include <cstdio>

namespace telv {

namespace fs = std::filesystem;

namespace {

std::string en_mb(std::int64_t bytes)
{
    char texto[32];
    std::snprintf(texto, sizeof texto, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
    std::string r = texto;
    std::replace(r.begin(), r.end(), '.', ',');
    return r;
}

bool es_cancelacion(const std::exception &fallo)
{
    return dynamic_cast<const ErrorActualizacion *>(&fallo) != nullptr &&
           std::string_view(fallo.what()) == DESCARGA_CANCELADA;
}

} // namespace

bool Actualizador::_instalar_por_delta(const Manifiesto &m, const fs::path &destino,
                                       const ProgresoCb &al_progresar, const Cancelado &cancelado,
                                       const ReconexionCb &al_reconectar,
                                       const EsperaCb &al_esperar)
{
    if (m.deltas.empty())
        return false;
    const EstadoLocal e = leer_estado();
    std::vector<std::string> motivos;
    for (const std::optional<std::string> &instalada : {e.actual, e.anterior}) {
        if (!instalada || instalada->empty() || misma_version(*instalada, m.version) ||
            !esta_instalada(*instalada))
            continue;
        const auto d = std::find_if(m.deltas.begin(), m.deltas.end(), [&](const Delta &d) {
            return misma_version(d.desde, *instalada);
        });
        if (d == m.deltas.end())
            continue;
        const std::string motivo = "el delta desde " + *instalada + " no sirve: ";
        const fs::path origen = dir_versiones() / plataforma::ruta_de_texto(*instalada);

        // Before anything is downloaded: a version whose files are no longer the published
        // ones cannot be the start of the delta, and the other installed version may be.
        std::vector<ArchivoDeOrigen> instalados;
        try {
            instalados = arbol_instalado(origen, *instalada, cancelado);
            if (huella_de_origen(instalados) != d->huella_desde)
                throw ErrorActualizacion("La versión " + *instalada +
                                         " instalada no coincide con la publicada");
        } catch (const std::exception &f) {
            if (es_cancelacion(f))
                throw;
            motivos.push_back(motivo + fallo_en_una_linea(f));
            continue;
        }

        // Its file goes the download road of a package: the manifest pins it the same way.
        const Paquete archivo_delta{m.version, d->archivo, d->sha256, d->tamano};
        try {
            _bajar_y_usar(
                archivo_delta,
                [&](const fs::path &bajado) {
                    instalar_delta(bajado, *d, m.version, origen, instalados, destino, EJECUTABLE,
                                   renombrar_);
                },
                al_progresar, cancelado, al_reconectar, al_esperar);
        } catch (const std::exception &f) {
            if (es_cancelacion(f))
                throw;
            motivos.push_back(motivo + fallo_en_una_linea(f));
            break;
        }
        registro::info("Instalada la versión " + m.version + " con el delta desde " + *instalada +
                       ": se descargaron " + en_mb(d->tamano) + " en lugar de " + en_mb(m.tamano));
        return true;
    }
    if (!motivos.empty()) {
        std::string texto = "Se descarga el paquete completo de la versión " + m.version + ": ";
        for (std::size_t i = 0; i < motivos.size(); ++i)
            texto += (i > 0 ? "; " : "") + motivos[i];
        registro::aviso(texto);
    }
    return false;
}

} // namespace telv
