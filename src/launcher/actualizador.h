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
// that ends early), it reconnects after PAUSAS_RECONEXION and asks for the rest.
inline constexpr int INTENTOS_DESCARGA = 5;
inline constexpr std::array<std::chrono::milliseconds, INTENTOS_DESCARGA - 1> PAUSAS_RECONEXION = {
    std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
    std::chrono::seconds(8)};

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

    // The state file, reconciled with what is installed; the default state when it is missing
    // or malformed. Never writes.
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
    // download files in descargas/ and extraction folders in versiones/. What a running
    // installation (of this process or another) uses stays.
    void quitar_restos() const;
    // Starts versiones/<version>/varuvavoduv.exe in its folder.
    std::unique_ptr<plataforma::Proceso> iniciar(std::string_view version) const;

    // The search: the channel's verified manifest and what of it is on offer. With updates
    // disabled by the organisation it refuses before any request; a scanner above the
    // organisation's highest version offers nothing, and with the launcher's updates disabled
    // no launcher is on offer. `retenida`, when given, receives the published version that the
    // highest version held back (nothing else was on offer then), and is emptied otherwise.
    // One INFO record says what was found.
    std::optional<Oferta> buscar(const std::optional<std::string> &version_launcher,
                                 std::optional<std::string> *retenida = nullptr);
    // Installs the manifest's scanner version and makes it current; refused when the
    // organisation has disabled updates or allows no version that high.
    void instalar(const Manifiesto &m, const ProgresoCb &al_progresar = {},
                  const Cancelado &cancelado = {}, const ReconexionCb &al_reconectar = {});
    // Places the launcher package beside `dir_launcher` in <dir_launcher>.nuevo and returns it;
    // refused when the organisation has disabled updates or the launcher's.
    std::filesystem::path instalar_launcher(const Paquete &p,
                                            const std::filesystem::path &dir_launcher,
                                            const ProgresoCb &al_progresar = {},
                                            const Cancelado &cancelado = {},
                                            const ReconexionCb &al_reconectar = {});

private:
    // One package: download into descargas/<archivo>.<marca>.parcial, a name of this
    // installation's own, after removing what earlier ones left; extract into `destino` with
    // `ejecutable` at its top. Every operating-system failure becomes "No se pudo guardar la
    // actualización en el disco (...)"; the download file is removed in every case. Returns
    // what the download took, for the log: "{bytes} bytes en {segundos} s, descarga sin cortes".
    std::string _bajar_y_extraer(const Paquete &p, const std::filesystem::path &destino,
                                 std::string_view ejecutable, const ProgresoCb &al_progresar,
                                 const Cancelado &cancelado,
                                 const ReconexionCb &al_reconectar) const;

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
