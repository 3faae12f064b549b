// A headless stand-in for the window library, and a recorder of the system opener, for the
// tests of the bridge.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "desktop/pont.hpp"

namespace sorvane::bureau {

class FauxFenetres : public Fenetres {
 public:
  IdFenetre creer(const OptionsFenetre& o) override {
    std::lock_guard l(m_);
    IdFenetre id = ++dernier_;
    ouvertes.push_back(id);
    options[id] = o;
    if (!o.html.empty()) html[id] = o.html;
    return id;
  }
  void detruire(IdFenetre id) override {
    std::lock_guard l(m_);
    std::erase(ouvertes, id);
  }
  void charger_url(IdFenetre id, const std::string& url) override {
    std::lock_guard l(m_);
    urls[id] = url;
  }
  void charger_html(IdFenetre id, const std::string& h) override {
    std::lock_guard l(m_);
    html[id] = h;
  }
  void evaluer_js(IdFenetre, const std::string& code) override {
    std::lock_guard l(m_);
    scripts.push_back(code);
  }
  void minimiser(IdFenetre) override {}
  void presenter(IdFenetre) override {}
  std::vector<IdFenetre> liste() override { return ouvertes_copie(); }
  std::optional<IdFenetre> active() override { return actif; }
  std::optional<std::vector<std::string>> dialogue_enregistrer(IdFenetre, const std::string& nom,
                                                               const std::string& dossier) override {
    noms_proposes.push_back(nom);
    dossiers_proposes.push_back(dossier);
    return reponse_dialogue;
  }
  std::optional<std::string> dialogue_dossier(IdFenetre, const std::string& titre, const std::string& depart) override {
    std::lock_guard l(m_);
    dossiers_de_depart.push_back(depart);
    return reponse_dossier;
  }
  void avertir(IdFenetre, const std::string& titre, const std::string& texte) override {
    std::lock_guard l(m_);
    avertissements.emplace_back(titre, texte);
  }
  std::vector<std::pair<std::string, std::string>> cookies_serveur_local() override { return cookies; }

  std::vector<IdFenetre> ouvertes_copie() {
    std::lock_guard l(m_);
    return ouvertes;
  }

  std::vector<std::string> dossiers_de_depart;
  std::optional<std::string> reponse_dossier;
  std::vector<IdFenetre> ouvertes;
  std::map<IdFenetre, OptionsFenetre> options;
  std::map<IdFenetre, std::string> html, urls;
  std::optional<IdFenetre> actif;
  std::optional<std::vector<std::string>> reponse_dialogue;
  std::vector<std::string> noms_proposes, dossiers_proposes, scripts;
  std::vector<std::pair<std::string, std::string>> avertissements;
  std::vector<std::pair<std::string, std::string>> cookies;

 private:
  std::mutex m_;
  IdFenetre dernier_ = 0;
};

// Replaces the system opener (SORVANE_OUVREUR) by a script that records its argument, one line
// per call, for the life of the object.
class Enregistreur {
 public:
  explicit Enregistreur(const std::filesystem::path& dossier) : journal_(dossier / "ouvertures.txt") {
    auto script = dossier / "ouvreur.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << journal_.string() << "'\nexit ${SORVANE_OUVREUR_STATUT:-0}\n";
    ::chmod(script.c_str(), 0755);
    ::setenv("SORVANE_OUVREUR", script.c_str(), 1);
  }
  ~Enregistreur() { ::unsetenv("SORVANE_OUVREUR"); }
  // The recorded calls once `n` have arrived (at most `limite_ms`).
  std::vector<std::string> attendre(std::size_t n, int limite_ms = 10000) {
    std::vector<std::string> lignes;
    for (int i = 0; i < limite_ms / 20; ++i) {
      lignes.clear();
      std::ifstream f(journal_);
      for (std::string l; std::getline(f, l);) lignes.push_back(l);
      if (lignes.size() >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lignes;
  }

 private:
  std::filesystem::path journal_;
};

inline std::string lire(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream o;
  o << f.rdbuf();
  return o.str();
}

inline std::string basedir_source() {
  const char* s = std::getenv("SORVANE_SOURCE_DIR");
  return s ? s : ".";
}

}  // namespace sorvane::bureau
