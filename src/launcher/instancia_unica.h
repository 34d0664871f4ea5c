#pragma once

// One launcher window per data folder. Two launchers over one data folder would download into
// and install over each other's files, so a window holds the data folder's lock (in the platform
// layer) for the whole life of its process. A second start (a double click too many) finds it
// taken and asks the first window, through a local socket named after the data folder, to come
// to the front, and ends; when nobody answers (the first window is closing, or the holder is a
// relay or telv-motor), it waits a while for the lock instead.

#include "core/plataforma.h"

#include <QPointer>

#include <filesystem>
#include <memory>
#include <variant>

class QLocalServer;
class QWidget;

namespace telv {

// How long a second start waits for a folder whose holder does not answer.
inline constexpr int ESPERA_CARPETA_OCUPADA_MS = 30000;

class InstanciaUnica final
{
public:
    // The data folder's lock, already taken, and the server that answers later starts.
    InstanciaUnica(std::unique_ptr<plataforma::Cerrojo> cerrojo,
                   std::unique_ptr<QLocalServer> servidor);
    ~InstanciaUnica();
    InstanciaUnica(const InstanciaUnica &) = delete;
    InstanciaUnica &operator=(const InstanciaUnica &) = delete;

    // The window that a later start brings to the front (needs the event loop to run). Until
    // it is set, and once it is hidden, a later start is told that this one is closing.
    void atender(QWidget *ventana);

private:
    std::unique_ptr<plataforma::Cerrojo> cerrojo_;
    std::unique_ptr<QLocalServer> servidor_;
    QPointer<QWidget> ventana_;
};

// What became of a start that found the data folder taken.
enum class CarpetaAjena {
    mostrada, // the launcher window there came to the front: nothing more to do
    ocupada   // its holder kept it for ESPERA_CARPETA_OCUPADA_MS: no window is opened
};

// Takes the data folder `datos` for this process's window, or settles with the process that has
// it. Needs the application object. Fails with std::system_error when the lock's file cannot be
// opened.
std::variant<std::unique_ptr<InstanciaUnica>, CarpetaAjena>
ocupar_carpeta_de_datos(const std::filesystem::path &datos,
                        int espera_ms = ESPERA_CARPETA_OCUPADA_MS);

} // namespace telv
