/*
 * Formats messages and sends them through one Poco channel shared by the named loggers. The level
 * functions go through logger(), which binds the named logger to the current channel and level
 * before the message is written. Until configurer() runs, that channel is the console; afterwards
 * it is a rotating file. The channel and the level are shared state, read and replaced under one
 * mutex.
 */
#include "app/journal.hpp"

#include <cxxabi.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <typeinfo>

#include <Poco/AutoPtr.h>
#include <Poco/ConsoleChannel.h>
#include <Poco/FileChannel.h>
#include <Poco/Formatter.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

namespace sorvane::journal {

namespace {

// asctime with milliseconds, the level's upper-case name, the logger's name.
class FormatJournal : public Poco::Formatter {
 public:
  void format(const Poco::Message& msg, std::string& texte) override {
    auto t = msg.getTime().epochMicroseconds();
    // The timestamp is in microseconds: 1700000000123456 gives 1700000000 seconds here and 123 for
    // the milliseconds below.
    std::time_t s = static_cast<std::time_t>(t / 1000000);
    std::tm tm{};
    localtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    char ms[8];
    std::snprintf(ms, sizeof ms, ",%03d", static_cast<int>((t / 1000) % 1000));
    texte = std::string(buf) + ms + " [" + niveau(msg.getPriority()) + "] " + msg.getSource() + ": " + msg.getText();
  }

 private:
  // Priorities without a name of their own take a neighbour's: fatal prints as CRITICAL, notice as
  // INFO, trace as DEBUG.
  static const char* niveau(Poco::Message::Priority p) {
    switch (p) {
      case Poco::Message::PRIO_FATAL:
      case Poco::Message::PRIO_CRITICAL: return "CRITICAL";
      case Poco::Message::PRIO_ERROR: return "ERROR";
      case Poco::Message::PRIO_WARNING: return "WARNING";
      case Poco::Message::PRIO_NOTICE:
      case Poco::Message::PRIO_INFORMATION: return "INFO";
      default: return "DEBUG";
    }
  }
};

std::mutex verrou;
Poco::AutoPtr<Poco::Channel> canal;
int niveau_courant = Poco::Message::PRIO_INFORMATION;

Poco::Logger& logger(const std::string& nom) {
  std::lock_guard l(verrou);
  if (!canal) {
    Poco::AutoPtr<Poco::Channel> console(new Poco::ConsoleChannel);
    canal = new Poco::FormattingChannel(new FormatJournal, console);
  }
  auto& lg = Poco::Logger::get(nom);
  // A logger Poco has just created may have inherited another channel or none, so it is bound here
  // when the pointers differ.
  if (lg.getChannel() != canal.get()) lg.setChannel(canal);
  lg.setLevel(niveau_courant);
  return lg;
}

}  // namespace

void configurer(const std::string& dossier_logs, bool debug) {
  std::filesystem::create_directories(dossier_logs);
  Poco::AutoPtr<Poco::FileChannel> fichier(new Poco::FileChannel((std::filesystem::path(dossier_logs) / "sorvane.log").string()));
  fichier->setProperty("rotation", "5 M");
  fichier->setProperty("archive", "number");
  fichier->setProperty("purgeCount", "3");
  fichier->setProperty("flush", "true");
  // The file channel is built before the lock is taken; channel and level then change together, so
  // logger() never pairs the new channel with the old level.
  std::lock_guard l(verrou);
  canal = new Poco::FormattingChannel(new FormatJournal, fichier);
  niveau_courant = debug ? Poco::Message::PRIO_DEBUG : Poco::Message::PRIO_INFORMATION;
  std::vector<std::string> noms;
  Poco::Logger::names(noms);
  for (const auto& n : noms) {
    Poco::Logger::get(n).setChannel(canal);
    Poco::Logger::get(n).setLevel(niveau_courant);
  }
}

void debug(const std::string& nom, const std::string& m) { logger(nom).debug(m); }
void info(const std::string& nom, const std::string& m) { logger(nom).information(m); }
void warning(const std::string& nom, const std::string& m) { logger(nom).warning(m); }
void error(const std::string& nom, const std::string& m) { logger(nom).error(m); }
void critical(const std::string& nom, const std::string& m) { logger(nom).critical(m); }

std::string nom_classe(const std::exception& e) {
  int statut = 0;
  // typeid on a polymorphic reference names the object's real class, even when it was caught as
  // std::exception. The demangled text is allocated with malloc, hence the copy into n before
  // free.
  char* d = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &statut);
  std::string n = (statut == 0 && d) ? d : typeid(e).name();
  std::free(d);
  // Drops the scope: std::runtime_error gives runtime_error.
  auto p = n.rfind("::");
  return p == std::string::npos ? n : n.substr(p + 2);
}

void exception(const std::string& nom, const std::string& message, const std::exception& e) {
  logger(nom).error(message + "\nTraceback : " + nom_classe(e) + ": " + e.what());
}

}  // namespace sorvane::journal
