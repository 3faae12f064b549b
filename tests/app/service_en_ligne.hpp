// The real server program started for a test, on the desktop's files or as the on-line service on
// the test's database, and a desktop cabinet brought on-line as a desktop sends it.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "app/securite/fernet.hpp"
#include "app/web/application.hpp"
#include "tests/app/serveur_programme.hpp"
#include "tests/fixtures/en_ligne.hpp"

namespace sorvane::test::programme {

// The settings of a program on `dossier`: production, no platform server, `r` added.
inline std::map<std::string, std::string> reglages(const fs::path& dossier, std::map<std::string, std::string> r = {}) {
  r.insert({{"FLASK_ENV", "production"},
            {"SORVANE_BASEDIR", SORVANE_SOURCE_DIR},
            {"NOTIFICATIONS_URL", ""},
            {"VERSION_CHECK_URL", ""},
            {"TELEMETRIE_COMPTES_URL", ""},
            {"SECRET_KEY", web::hex_aleatoire(32)},
            {"LOCAL_DATA_DIR", dossier.string()},
            {"UPLOAD_FOLDER", (dossier / "uploads").string()}});
  return r;
}

inline std::map<std::string, std::string> reglages_bureau(const fs::path& dossier, std::map<std::string, std::string> r = {}) {
  r.insert({{"SORVANE_MODE", ""}, {"SORVANE_MODE_BUREAU", "1"}});
  return reglages(dossier, std::move(r));
}

// The on-line service on the test's database; several processes share it when given one key.
inline std::map<std::string, std::string> reglages_service(const BaseEnLigne& base, const fs::path& dossier,
                                                           const std::string& cle_fernet,
                                                           std::map<std::string, std::string> r = {}) {
  r.insert({{"SORVANE_MODE", "saas"},
            {"SORVANE_SAAS_URL", "https://compta.sorvane.test"},
            {"SORVANE_DB_URL", base.url()},
            {"SORVANE_DB_URL_APP", base.url(COMPTE_APP_TEST, "mdp-de-test")},
            {"EMCEF_ENCRYPTION_KEY", cle_fernet}});
  return reglages(dossier, std::move(r));
}

// Sends the package at `paquet` (its bytes) to the service as the desktop of its administrator
// does; the service's answer.
inline Reponse recevoir_cabinet(Serveur& service, const std::string& paquet, const std::string& email,
                                const std::string& mot_de_passe) {
  Navigateur envoi(service.url());
  envoi.get("/login_local");
  return envoi.post("/migration/recevoir", {{"email", email}, {"password", mot_de_passe}},
                    std::make_pair(std::string("paquet"), paquet));
}

}  // namespace sorvane::test::programme
