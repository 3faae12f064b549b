#include "app/socle/journal.hpp"

#include <cxxabi.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <typeinfo>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/ConsoleChannel.h>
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

// The log file shared by the processes of one data folder. Each line is written under an
// exclusive lock of "<file>.lock" (flock), after checking that the file at the path is still the
// one this process has open (another process may have turned it over); the turn-over itself runs
// under the same lock. The file is opened in append mode.
class CanalFichierPartage : public Poco::Channel {
 public:
  CanalFichierPartage(std::string chemin, std::uint64_t taille_max, int archives)
      : chemin_(std::move(chemin)), taille_max_(taille_max), archives_(archives) {}
  ~CanalFichierPartage() override {
    if (fd_ >= 0) ::close(fd_);
    if (verrou_ >= 0) ::close(verrou_);
  }

  void log(const Poco::Message& msg) override {
    std::string ligne = msg.getText() + "\n";
    std::lock_guard l(m_);
    if (verrou_ < 0) verrou_ = ::open((chemin_ + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    bool verrouille = verrou_ >= 0 && ::flock(verrou_, LOCK_EX) == 0;
    try {
      if (!fichier_a_jour()) ouvrir();
      struct stat st{};
      if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && st.st_size > 0 &&
          static_cast<std::uint64_t>(st.st_size) + ligne.size() > taille_max_) {
        tourner();
        ouvrir();
      }
      if (fd_ >= 0) {
        const char* p = ligne.data();
        std::size_t reste = ligne.size();
        while (reste > 0) {
          ssize_t n = ::write(fd_, p, reste);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          p += n;
          reste -= static_cast<std::size_t>(n);
        }
      }
    } catch (...) {
    }
    if (verrouille) ::flock(verrou_, LOCK_UN);
  }

 private:
  // Whether the open file is the one at the path.
  bool fichier_a_jour() const {
    if (fd_ < 0) return false;
    struct stat a{}, b{};
    return ::fstat(fd_, &a) == 0 && ::stat(chemin_.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
  }
  void ouvrir() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::open(chemin_.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600);
  }
  // sorvane.log.1 -> .2, .0 -> .1, sorvane.log -> .0; the oldest beyond the count goes.
  void tourner() {
    std::error_code ec;
    std::filesystem::remove(chemin_ + "." + std::to_string(archives_ - 1), ec);
    for (int i = archives_ - 2; i >= 0; --i)
      std::filesystem::rename(chemin_ + "." + std::to_string(i), chemin_ + "." + std::to_string(i + 1), ec);
    std::filesystem::rename(chemin_, chemin_ + ".0", ec);
  }

  std::string chemin_;
  std::uint64_t taille_max_;
  int archives_;
  std::mutex m_;
  int fd_ = -1;
  int verrou_ = -1;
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
  if (lg.getChannel() != canal.get()) lg.setChannel(canal);
  lg.setLevel(niveau_courant);
  return lg;
}

}  // namespace

void configurer(const std::string& dossier_logs, bool debug, std::uint64_t taille_max) {
  std::filesystem::create_directories(dossier_logs);
  Poco::AutoPtr<Poco::Channel> fichier(
      new CanalFichierPartage((std::filesystem::path(dossier_logs) / "sorvane.log").string(), taille_max, 3));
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
  char* d = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &statut);
  std::string n = (statut == 0 && d) ? d : typeid(e).name();
  std::free(d);
  auto p = n.rfind("::");
  return p == std::string::npos ? n : n.substr(p + 2);
}

void exception(const std::string& nom, const std::string& message, const std::exception& e) {
  logger(nom).error(message + "\nTraceback : " + nom_classe(e) + ": " + e.what());
}

}  // namespace sorvane::journal
