/*
 * Runs the Python SMTP server as a child process and reads back what it stored. The constructor
 * makes the certificate, launches the script and waits for its port; messages() then reads the
 * files left in the folder, so the two processes share nothing but pipes and files.
 */
#include "tests/email/serveur_smtp.hpp"

#include <Poco/PipeStream.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sorvane::test {

namespace fs = std::filesystem;

void creer_certificat(const std::string& base) {
  std::string commande = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost "
                         "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                         base + ".key' -out '" + base + ".pem' >/dev/null 2>&1";
  if (std::system(commande.c_str()) != 0) throw std::runtime_error("certificat de test impossible");
}

ServeurSmtp::ServeurSmtp(const std::string& dossier, const std::string& mode, const std::string& login,
                         const std::string& mot_de_passe)
    : dossier_(dossier) {
  fs::create_directories(dossier);
  creer_certificat(dossier + "/smtp");
  ca_ = dossier + "/smtp.pem";
  // The environment variable wins over the path set at build time.
  const char* source = std::getenv("SORVANE_SOURCE_DIR");
  std::string script = std::string(source ? source : SORVANE_SOURCE_DIR) + "/tests/email/serveur_smtp.py";
  processus_ = std::make_unique<Poco::ProcessHandle>(Poco::Process::launch(
      "/usr/bin/python3", {script, dossier, mode, login, mot_de_passe}, &entree_, &sortie_, nullptr));
  Poco::PipeInputStream lire(sortie_);
  std::string ligne;
  // Blocks until the script prints its port, so the object exists only once that line has come;
  // end of output without a line means a failed start.
  if (!std::getline(lire, ligne) || ligne.empty()) throw std::runtime_error("serveur SMTP de test non démarré");
  port_ = std::stoi(ligne);
}

// The child's input is closed before the wait, and an exception from wait() must not leave a
// destructor.
ServeurSmtp::~ServeurSmtp() {
  entree_.close();
  try {
    processus_->wait();
  } catch (...) {
  }
}

std::vector<ServeurSmtp::Message> ServeurSmtp::messages() const {
  std::vector<Message> r;
  fs::path d = fs::path(dossier_) / "messages";
  if (!fs::exists(d)) return r;
  std::vector<fs::path> fichiers;
  for (const auto& e : fs::directory_iterator(d))
    if (e.path().extension() == ".eml") fichiers.push_back(e.path());
  // Directory order is unspecified; sorting by path makes the result repeatable.
  std::sort(fichiers.begin(), fichiers.end());
  for (const auto& f : fichiers) {
    std::ifstream in(f, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // The envelope sits beside the message, same name with .json; an unreadable one gives a
    // discarded value.
    std::ifstream env(fs::path(f).replace_extension(".json"));
    std::stringstream se;
    se << env.rdbuf();
    r.push_back({ss.str(), nlohmann::json::parse(se.str(), nullptr, false)});
  }
  return r;
}

}  // namespace sorvane::test
