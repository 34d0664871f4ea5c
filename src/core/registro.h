#pragma once

// The launcher's log: one file per process, appended to, shared with other processes that
// append to it at the same time, each record on disk before the next step is taken.

#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace telv::registro {

// Opens (or creates) the file for the rest of the process; fails with std::system_error. The
// warnings given once (aviso_una_vez) start afresh in the new file.
void configurar(const std::filesystem::path &archivo);

// Writes one record "YYYY-MM-DD HH:MM:SS,mmm LEVEL message" in local time, LEVEL being INFO,
// WARNING or ERROR. Without a configured file the record is dropped.
void info(std::string_view mensaje);
void aviso(std::string_view mensaje); // level WARNING
// A failure with its causes: error(mensaje, std::current_exception()) writes the ERROR record
// and after it the failure's report (informe_de_fallo), so that every failure chained under the
// system's sentence is in the log too.
void error(std::string_view mensaje, std::exception_ptr fallo = nullptr);

// A WARNING about something read at every step (a managed setting, launcher.json): written the
// first time the process meets it, never again while the same file is the log, whichever copy
// of this code (the executable's, a module's) meets it.
void aviso_una_vez(std::string_view mensaje);

// The report of a failure: its kind and message on one line, then each failure chained to it
// (std::nested_exception), each line ending with the platform's line break.
std::string informe_de_fallo(std::exception_ptr fallo);

// The record line of a message at a given moment, without its line break.
std::string linea_de_registro(std::string_view nivel, std::string_view mensaje,
                              std::chrono::system_clock::time_point momento);

// Where this copy of the code sends its records. A module of the project holds a copy of this
// code of its own (the engine's, launcher/motor_red.h) whose file is never opened: the
// executable hands it its own destination when it loads it, so that the module's records land
// in the executable's file, whole, in the order written, with the executable's line ends, and a
// warning given once is given once for both. Only the copy that made it touches its state: the
// other calls through the virtual functions.
class Destino
{
public:
    // Appends one record: its line with the time taken now, then `informe` (a failure's report,
    // already in lines that end with the platform's line break), in one write.
    virtual void escribir(std::string_view nivel, std::string_view mensaje,
                          std::string_view informe) = 0;
    // Whether the process meets this warning for the first time in the current file.
    virtual bool primera_vez(std::string_view aviso) = 0;

protected:
    ~Destino() = default;
};

// This copy's own destination: the file of configurar.
Destino &destino();
// From now on this copy of the code sends its records to `otro`, another copy's destination.
// Before it writes any.
void compartir_destino(Destino &otro);

} // namespace telv::registro
