/*
 * Reports a new account in two stages. On the caller's thread, notifier_creation_compte reads the
 * address and has rapport turn the objects into JSON; a detached thread then runs poster on its
 * own copies. Nothing flows back to the caller beyond whether that thread was started.
 */
#include "app/plateforme/telemetrie_comptes.hpp"

#include <thread>

#include "app/cadre/application.hpp"
#include "app/plateforme/client_plateforme.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::telemetrie_comptes {

nlohmann::ordered_json rapport(const nlohmann::json& config, const Cabinet& cabinet, const Utilisateur& utilisateur,
                               bool est_premier_compte) {
  nlohmann::ordered_json r;
  r["cabinet_id"] = cabinet.id;
  r["cabinet_nom"] = cabinet.nom_cabinet;
  r["utilisateur_id"] = utilisateur.id;
  r["nom"] = utilisateur.nom;
  r["prenom"] = utilisateur.prenom;
  r["email"] = utilisateur.email;
  r["is_admin"] = utilisateur.is_admin;
  r["est_premier_compte"] = est_premier_compte;
  auto version = config.find("APP_VERSION");
  // A version that is present but not text is also sent as null, so the key is there in every
  // report.
  r["app_version"] = version != config.end() && version->is_string() ? *version : nlohmann::json();
  r["working_mode"] = cabinet.working_mode;
  return r;
}

bool notifier_creation_compte(const SorvaneApp& app, const Cabinet& cabinet, const Utilisateur& utilisateur,
                              bool est_premier_compte) {
  std::string url = app.config.value("TELEMETRIE_COMPTES_URL", "");
  if (url.empty()) return false;
  auto payload = rapport(app.config, cabinet, utilisateur, est_premier_compte);
  // Captured by value: the thread can outlive this call and the caller's objects, so references
  // would dangle.
  std::thread([url, payload] { poster(url, payload); }).detach();
  return true;
}

// Runs at the top of a detached thread, where an exception left uncaught would end the process.
// Invalid UTF-8 in a name is replaced instead of making dump throw, so the report still leaves.
void poster(const std::string& url, const nlohmann::ordered_json& payload) {
  try {
    // The answer, whatever its status, is not looked at.
    plateforme::echanger("POST", url, {}, payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace),
                        "application/json", TIMEOUT_SECONDES);
  } catch (const std::exception& e) {
    journal::info("app", std::string("Télémétrie comptes : envoi différé/échoué (") + e.what() + ") — sans gravité.");
  }
}

}  // namespace sorvane::telemetrie_comptes
