#pragma once

// The launcher's log: one file per process, appended to, shared with other processes that
// append to it at the same time, each record on disk before the next step is taken.

#include <chrono>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace telv::registro {

// Opens (or creates) the file for the rest of the process; fails with std::system_error.
void configurar(const std::filesystem::path &archivo);

// Writes one record "YYYY-MM-DD HH:MM:SS,mmm LEVEL message" in local time, LEVEL being INFO,
// WARNING or ERROR. Without a
// configured file the record is dropped. An ERROR record with a failure is followed by the
// failure's report.
void info(std::string_view mensaje);
void aviso(std::string_view mensaje); // level WARNING
void error(std::string_view mensaje, std::exception_ptr fallo = nullptr);

// One record written to `archivo` itself, opened for it alone, rather than to the process's
// file: for code that knows the data folder whose log it is and may run where no file was
// configured (the engine's module holds a copy of this unit of its own, motor_red.h). A log
// that cannot be written is passed over.
void info_en(const std::filesystem::path &archivo, std::string_view mensaje);
void aviso_en(const std::filesystem::path &archivo, std::string_view mensaje);

// The report of a failure: its kind and message on one line, then each failure chained to it
// (std::nested_exception), each line ending with the platform's line break.
std::string informe_de_fallo(std::exception_ptr fallo);

// The record line of a message at a given moment, without its line break.
std::string linea_de_registro(std::string_view nivel, std::string_view mensaje,
                              std::chrono::system_clock::time_point momento);

} // namespace telv::registro
