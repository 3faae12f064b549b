// The report of each created account to the maker's platform server: a JSON post of ten keys
// sent by a short-lived background thread (time-out 5 s), never retried and never stored. The
// creation of the account never waits for it and never fails because of it: a failure to send
// leaves one INFO line in the log, and whatever the server answers is ignored.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/models/central.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::telemetrie_comptes {

inline constexpr int TIMEOUT_SECONDES = 5;

// The report: cabinet_id, cabinet_nom, utilisateur_id, nom, prenom, email, is_admin,
// est_premier_compte, app_version (null when the setting is missing), working_mode, in this
// order, the values as the objects hold them.
nlohmann::ordered_json rapport(const nlohmann::json& config, const Cabinet& cabinet, const Utilisateur& utilisateur,
                               bool est_premier_compte);

// To be called right after the commit that created the account. Reads the settings and the
// objects here, then starts the sending thread and returns at once; with TELEMETRIE_COMPTES_URL
// missing or empty, does nothing at all. Returns whether a thread was started.
bool notifier_creation_compte(const SorvaneApp& app, const Cabinet& cabinet, const Utilisateur& utilisateur,
                              bool est_premier_compte);

// The body of the thread: one POST; any failure to send is one INFO line
// "Télémétrie comptes : envoi différé/échoué (…) — sans gravité.". Never throws.
void poster(const std::string& url, const nlohmann::ordered_json& payload);

}  // namespace sorvane::telemetrie_comptes
