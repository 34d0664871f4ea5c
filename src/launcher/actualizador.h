#pragma once

// The update engine's one class, over a data folder: the local version store (state file,
// channel preference, version to start, failed starts, removal of old versions, start of the
// scanner), and the search and installation of updates. It uses no window toolkit; the launcher
// window calls it from its own thread and from a worker thread.

#include "core/plataforma.h"
#include "launcher/clave_publica.h"
#include "launcher/constantes.h"
#include "launcher/manifiesto.h"
#include "launcher/renombrar.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telv {

// The state of the installed versions, saved whole in versiones/estado.json.
struct EstadoLocal
{
    std::optional<std::string> actual;   // started by default
    std::optional<std::string> anterior; // the safety net to go back to
    std::vector<std::string> fallidas;   // failed to start, in the order marked, each once
    // For each channel, the sequence number of the last manifest accepted, in the order the
    // channels were first recorded.
    std::vector<std::pair<std::string, std::int64_t>> secuencias;

    bool operator==(const EstadoLocal &) const = default;
};

// What a search found to update: only returned when at least one of the two is on offer.
struct Oferta
{
    Manifiesto manifiesto;
    bool escaner = false;  // a scanner newer than the current one
    bool launcher = false; // a launcher newer than the running one
};

// Largest piece of a package body read, hashed and written at a time.
inline constexpr std::size_t BLOQUE = 262144;

// Attempts of a package download: when its body breaks off (a reset, a time-out, a connection
// that ends early), it reconnects after PAUSAS_RECONEXION and asks for the rest. A connection
// that brought bytes the file did not have yet renews them: the download gives up only when
// INTENTOS_DESCARGA connections in a row brought nothing new, or once a reconnection would
// come LIMITE_DESCARGA after the download began (a connection that is bringing bytes is never
// cut for it). A search and a download ask a busy server again as many times.
inline constexpr int INTENTOS_DESCARGA = 5;
inline constexpr std::array<std::chrono::milliseconds, INTENTOS_DESCARGA - 1> PAUSAS_RECONEXION = {
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
    std::chrono::seconds(8)};
inline constexpr std::chrono::hours LIMITE_DESCARGA{2};
// What a download that failed for the network had is kept for the next installation of the same
// package (the same file, digest and size in a signed manifest), which asks only for the rest;
// for this many days at most.
inline constexpr int DIAS_DESCARGA_CONSERVADA = 7;

// Bytes downloaded so far and the package's size, both at most TAMANO_MAX_PAQUETE.
using ProgresoCb = std::function<void(std::int32_t hechos, std::int32_t total)>;
// True once the user has asked to cancel. Asked before each block and, while the request waits
// for the server, at least every 100 ms: a cancel is answered whatever the server does.
using Cancelado = std::function<bool()>;
// The engine's refusal once the user has cancelled; the window tells it from a failure by it.
inline constexpr std::string_view DESCARGA_CANCELADA = "Descarga cancelada";
// The download broke off and attempt `intento` of `intentos` (INTENTOS_DESCARGA) comes after a
// pause; the progress goes on from where it was, or from 0 when the server sends the whole
// file again.
using ReconexionCb = std::function<void(int intento, int intentos)>;
// The server answered that it is busy (429, 503, or 502 or 504 from a gateway): the same
// request goes again after `segundos`, the wait it asked for (Retry-After) or else the next
// pause of PAUSAS_RECONEXION, at most 60 s. `mensaje` is the engine's sentence for that answer
// ("El servidor de actualizaciones respondió 503 para …"), for the log.
struct EsperaDelServidor
{
    std::string mensaje;
    int segundos = 0;
};
using EsperaCb = std::function<void(const EsperaDelServidor &espera)>;
// What the window and telv-motor say while they wait.
inline std::string texto_de_espera(int segundos)
{
    return "El servidor está ocupado; se reintenta en " + std::to_string(segundos) + " s";
}

class Actualizador final
{
public:
    // Touches no file. `operaciones_renombrar` make the rename with retries of the
    // installation's final swap: the system's, unless a test has a rename refused without
    // waiting.
    explicit Actualizador(std::filesystem::path raiz,
                          std::string clave_publica_b64 = std::string(CLAVE_PUBLICA_B64),
                          OperacionesRenombrar operaciones_renombrar = operaciones_del_sistema());
    Actualizador(const Actualizador &) = delete;
    Actualizador &operator=(const Actualizador &) = delete;

    const std::filesystem::path &raiz() const { return raiz_; }
    std::filesystem::path dir_versiones() const { return raiz_ / "versiones"; }
    std::filesystem::path dir_descargas() const { return raiz_ / "descargas"; }

    // The organisation's channel when it manages one; else the channel named by launcher.json,
    // "estable" when it names none of CANALES.
    std::string canal() const;

    // The state file, reconciled with what is installed (a version folder that a killed
    // installation left aside is put back first); the default state when it is missing or
    // malformed. Never writes the state file.
    EstadoLocal leer_estado() const;
    // Writes versiones/estado.json.<marca>.tmp, a name of this write's own, and puts it in place
    // in one rename; a state file that held no state is first kept aside as estado.json.danado.
    // File-system failures reach the caller unchanged.
    void guardar_estado(const EstadoLocal &estado) const;

    bool esta_instalada(std::string_view version) const;
    std::optional<std::string> version_para_iniciar() const;
    // Records a failed start; returns the version to go back to, if any.
    std::optional<std::string> marcar_fallida(std::string_view version);
    // Removes every version folder but the current and the previous one, as far as it can, and
    // the leftovers of quitar_restos. After a state file was lost (missing or damaged) every
    // whole version stays.
    void limpiar() const;
    // Removes, as far as it can, what installations that are no longer running left behind:
    // download files in descargas/ and extraction folders in versiones/; a version folder that
    // one left moved aside goes back to its place (or, when the new one took it, goes). What a
    // running installation (of this process or another) uses stays, and so does a download kept
    // for the next installation of its package, unless it is older than DIAS_DESCARGA_CONSERVADA
    // or incomplete (a kept file without its record, or the other way round).
    void quitar_restos() const;
    // Starts versiones/<version>/varuvavoduv.exe in its folder.
    std::unique_ptr<plataforma::Proceso> iniciar(std::string_view version) const;

    // The search: the channel's verified manifest and what of it is on offer. With updates
    // disabled by the organisation it refuses before any request; a scanner above the
    // organisation's highest version offers nothing, and with the launcher's updates disabled
    // no launcher is on offer. `retenida`, when given, receives the published version that the
    // highest version held back (nothing else was on offer then), and is emptied otherwise.
    // One INFO record says what was found.
    // A busy server is asked again (EsperaCb) while `cancelado` allows it. Kept downloads of
    // packages that the channel no longer publishes go.
    std::optional<Oferta> buscar(const std::optional<std::string> &version_launcher,
                                 const Cancelado &cancelado = {}, const EsperaCb &al_esperar = {},
                                 std::optional<std::string> *retenida = nullptr);
    // Installs the manifest's scanner version and makes it current; refused when the
    // organisation has disabled updates or allows no version that high.
    void instalar(const Manifiesto &m, const ProgresoCb &al_progresar = {},
                  const Cancelado &cancelado = {}, const ReconexionCb &al_reconectar = {},
                  const EsperaCb &al_esperar = {});
    // Places the launcher package beside `dir_launcher` in <dir_launcher>.nuevo and returns it;
    // refused when the organisation has disabled updates or the launcher's.
    std::filesystem::path
    instalar_launcher(const Paquete &p, const std::filesystem::path &dir_launcher,
                      const ProgresoCb &al_progresar = {}, const Cancelado &cancelado = {},
                      const ReconexionCb &al_reconectar = {}, const EsperaCb &al_esperar = {});

private:
    // One package: download into descargas/<archivo>.<marca>.parcial, a name of this
    // installation's own, after removing what earlier ones left; extract into `destino` with
    // `ejecutable` at its top, and `comprobar`, when given, content with the extracted folder
    // before it takes `destino`'s place. Every operating-system failure becomes "No se pudo
    // guardar la actualización en el disco (...)"; the download file is removed in every case,
    // but what a download that failed for the network had is kept for the next installation of
    // the same package (descargas/<archivo>.reanudable). Returns what the download took, for the
    // log: "{bytes} bytes en {segundos} s, descarga sin cortes".
    std::string _bajar_y_extraer(
        const Paquete &p, const std::filesystem::path &destino, std::string_view ejecutable,
        const ProgresoCb &al_progresar, const Cancelado &cancelado,
        const ReconexionCb &al_reconectar, const EsperaCb &al_esperar,
        const std::function<void(const std::filesystem::path &)> &comprobar = {}) const;
    // The same road for any downloaded file (a package, a delta): `usar` is given the checked
    // download file in place of the extraction.
    std::string _bajar_y_usar(const Paquete &p,
                              const std::function<void(const std::filesystem::path &)> &usar,
                              const ProgresoCb &al_progresar, const Cancelado &cancelado,
                              const ReconexionCb &al_reconectar, const EsperaCb &al_esperar) const;
    // The scanner version `m` into `destino` from a delta of `m` that starts from the current or
    // the previous version, when one does and that version's files are still the published
    // ones (instalacion_delta.cpp). False when no delta served: the full package goes next, and
    // when a delta was tried, launcher.log says why it did not serve. A cancel passes.
    bool _instalar_por_delta(const Manifiesto &m, const std::filesystem::path &destino,
                             const ProgresoCb &al_progresar, const Cancelado &cancelado,
                             const ReconexionCb &al_reconectar, const EsperaCb &al_esperar);

    // The state file's read-change-write sequences hold this lock from the read to the
    // replacement of the file; a plain read holds it while the file is read. The helpers below
    // expect it held.
    // `reiniciado`, when given, tells whether the file held no state (missing or damaged), so
    // that the default state was read.
    EstadoLocal leer_estado_con_cerrojo(bool *reiniciado = nullptr) const;
    // A state file that holds no state is first kept aside as estado.json.danado.
    void guardar_estado_con_cerrojo(const EstadoLocal &estado) const;
    void _limpiar(const EstadoLocal &estado, bool conservar_instaladas) const;

    std::filesystem::path raiz_;
    std::string clave_;
    OperacionesRenombrar renombrar_;
    mutable std::mutex cerrojo_;
};

} // namespace telv
