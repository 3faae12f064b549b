// The application's log: logs/sorvane.log in the data folder, rotated at 5 MiB with 3 backups,
// lines "2026-12-17 10:47:00,123 [ERROR] app: message". Named loggers: "sorvane",
// "sorvane.crash", "sorvane.base_centrale", "sorvane.journal_audit" and "app" (the error
// handlers). Safe from several threads.
#pragma once

#include <exception>
#include <cstdint>
#include <string>

namespace sorvane::journal {

// Sends every logger to `dossier_logs`/sorvane.log (folder created). Level INFO, or DEBUG.
// Without this call, lines go to the standard error stream. The file is turned over at `taille_max` bytes into
// "sorvane.log.0" (the newest) to "sorvane.log.2". Several processes may share the folder: the
// turn-over and each line's write happen under a lock of the folder's, and a process whose file
// was turned over by another writes to the new one, so that no line is lost.
void configurer(const std::string& dossier_logs, bool debug, std::uint64_t taille_max = 5 * 1024 * 1024);

void debug(const std::string& logger, const std::string& message);
void info(const std::string& logger, const std::string& message);
void warning(const std::string& logger, const std::string& message);
void error(const std::string& logger, const std::string& message);
void critical(const std::string& logger, const std::string& message);
// The message, then the exception's class and text on the following lines.
void exception(const std::string& logger, const std::string& message, const std::exception& e);

// Class name of an exception, without its namespace.
std::string nom_classe(const std::exception& e);

}  // namespace sorvane::journal
