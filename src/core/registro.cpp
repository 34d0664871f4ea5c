#include "registro.h"

#include "plataforma.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

namespace telv::registro {

namespace {

// Message texts may hold their own line breaks; in the file every line ends the same way.
std::string con_fin_de_linea(std::string_view texto)
{
    std::string resultado;
    std::size_t inicio = 0;
    for (;;) {
        const auto salto = texto.find('\n', inicio);
        std::string_view linea = texto.substr(inicio, salto - inicio);
        if (!linea.empty() && linea.back() == '\r')
            linea.remove_suffix(1);
        resultado += linea;
        resultado += plataforma::fin_de_linea();
        if (salto == std::string_view::npos)
            break;
        inicio = salto + 1;
    }
    return resultado;
}

// std::throw_with_nested throws a library type that derives from the failure thrown; the
// report names the failure, not the wrapper (libstdc++'s _Nested_exception<T>, MSVC's
// _With_nested<T, ...>).
std::string nombre_de_fallo(const std::exception &e)
{
    std::string nombre = plataforma::nombre_de_tipo(typeid(e));
    for (std::string_view envoltorio : {"_Nested_exception<", "_With_nested"}) {
        const auto donde = nombre.find(envoltorio);
        const auto abre = nombre.find('<', donde);
        const auto cierra = nombre.rfind('>');
        if (donde == std::string::npos || abre == std::string::npos || cierra <= abre)
            continue;
        nombre = nombre.substr(abre + 1, cierra - abre - 1);
        if (const auto coma = nombre.find(','); coma != std::string::npos)
            nombre.erase(coma);
        if (nombre.rfind("class ", 0) == 0)
            nombre.erase(0, 6);
        break;
    }
    return nombre;
}

void describir(std::string &informe, const std::exception &e, bool causa)
{
    std::string linea = causa ? "Causado por " : "";
    linea += nombre_de_fallo(e) + ": " + e.what();
    informe += con_fin_de_linea(linea);
    try {
        std::rethrow_if_nested(e);
    } catch (const std::exception &anidado) {
        describir(informe, anidado, true);
    } catch (...) {
        informe += con_fin_de_linea("Causado por un fallo desconocido");
    }
}

// The file of configurar, with the warnings already given in it.
class _DestinoPropio final : public Destino
{
public:
    void configurar(const std::filesystem::path &ruta)
    {
        auto nuevo = std::make_unique<plataforma::ArchivoCompartido>(ruta);
        const std::lock_guard bloqueo(cerrojo_);
        archivo_ = std::move(nuevo);
        avisados_.clear();
    }

    void escribir(std::string_view nivel, std::string_view mensaje,
                  std::string_view informe) override
    {
        // The time is taken under the lock: the records of every copy and thread are in the
        // file in the order of their times.
        const std::lock_guard bloqueo(cerrojo_);
        if (!archivo_)
            return;
        std::string texto =
            con_fin_de_linea(linea_de_registro(nivel, mensaje, std::chrono::system_clock::now()));
        texto += informe;
        try {
            archivo_->escribir(texto);
        } catch (const std::exception &) {
            // A log that cannot be written must not stop the launcher.
        }
    }

    bool primera_vez(std::string_view aviso) override
    {
        const std::lock_guard bloqueo(cerrojo_);
        return avisados_.emplace(aviso).second;
    }

private:
    std::mutex cerrojo_;
    std::unique_ptr<plataforma::ArchivoCompartido> archivo_;
    std::set<std::string, std::less<>> avisados_;
};

_DestinoPropio &_propio()
{
    static _DestinoPropio propio;
    return propio;
}

std::atomic<Destino *> _compartido{nullptr};

Destino &_actual()
{
    Destino *otro = _compartido.load();
    return otro ? *otro : _propio();
}

void escribir(std::string_view nivel, std::string_view mensaje, std::exception_ptr fallo)
{
    // The report is made by the copy that caught the failure: its kinds are this copy's.
    _actual().escribir(nivel, mensaje, fallo ? informe_de_fallo(fallo) : std::string());
}

} // namespace

void configurar(const std::filesystem::path &ruta)
{
    _propio().configurar(ruta);
}

void info(std::string_view mensaje)
{
    escribir("INFO", mensaje, nullptr);
}

void aviso(std::string_view mensaje)
{
    escribir("WARNING", mensaje, nullptr);
}

void error(std::string_view mensaje, std::exception_ptr fallo)
{
    escribir("ERROR", mensaje, fallo);
}

void aviso_una_vez(std::string_view mensaje)
{
    if (_actual().primera_vez(mensaje))
        aviso(mensaje);
}

Destino &destino()
{
    return _propio();
}

void compartir_destino(Destino &otro)
{
    // A copy handed its own destination keeps writing to it, and never through itself.
    _compartido.store(&otro == &_propio() ? nullptr : &otro);
}

std::string informe_de_fallo(std::exception_ptr fallo)
{
    std::string informe;
    try {
        std::rethrow_exception(fallo);
    } catch (const std::exception &e) {
        describir(informe, e, false);
    } catch (...) {
        informe += con_fin_de_linea("Fallo desconocido");
    }
    return informe;
}

std::string linea_de_registro(std::string_view nivel, std::string_view mensaje,
                              std::chrono::system_clock::time_point momento)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(momento.time_since_epoch()).count() % 1000;
    const std::tm hora = plataforma::hora_local(system_clock::to_time_t(momento));
    char fecha[64];
    std::snprintf(fecha, sizeof fecha, "%04d-%02d-%02d %02d:%02d:%02d,%03d", hora.tm_year + 1900,
                  hora.tm_mon + 1, hora.tm_mday, hora.tm_hour, hora.tm_min, hora.tm_sec,
                  static_cast<int>(ms < 0 ? ms + 1000 : ms));
    std::string linea = fecha;
    linea += ' ';
    linea += nivel;
    linea += ' ';
    linea += mensaje;
    return linea;
}

} // namespace telv::registro
