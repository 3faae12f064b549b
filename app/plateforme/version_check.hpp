// The platform's minimum-version verdict, kept in memory under its own lock, and the background
// checker that asks the platform server for it. The verdict starts as "up to date" and only an
// explicit answer naming a greater minimum changes it; any failed check puts it back to "up to
// date". A request only reads the verdict: it never waits on the network.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::version_check {

inline constexpr int TIMEOUT_SECONDES = 5;
// Pause between the end of one check and the start of the next.
inline constexpr int CACHE_TTL_SECONDES = 60;

struct Verdict {
  bool a_jour = true;
  std::optional<std::string> version_min;
  std::optional<std::string> url_telechargement;
  double verifie_a = 0;  // seconds since the epoch of the last stored check; 0 before any
};

// The last verdict, read in one piece; no network call. Thread-safe.
Verdict verifier_version_minimale();

// Records an answer: up to date unless `version_min` is a non-empty text whose dotted integers
// are greater than those of `version_installee` (a minimum that is not dotted integers never
// blocks, and is still kept as received).
void enregistrer_reponse(const std::string& version_installee, const std::optional<std::string>& version_min,
                         const std::optional<std::string>& url_telechargement);

// One GET of `url` with "version_actuelle" (time-out 5 s). Returns the answer's "version_min"
// and "url_telechargement" as received (JSON null when absent); after any failure (no answer, a
// status outside 2xx, a body that is not a JSON object) logs one INFO line ending
// "— pas de blocage." and returns (null, null). Never throws.
std::pair<nlohmann::json, nlohmann::json> interroger_serveur(const std::string& url,
                                                             const std::string& version_actuelle);

// One check with the configuration's VERSION_CHECK_URL and APP_VERSION, stored as the new
// verdict; nothing when the address is empty. Never throws.
void rafraichir_cache(const nlohmann::json& config);

// Starts the background checker once per process, when VERSION_CHECK_URL is set at the first
// call (a first call without it disables the checker for the life of the process). Returns at
// once. The thread keeps copies of the settings, not the application.
void demarrer_verification_periodique(const SorvaneApp& app);

// Tests: stops the checker (waiting for a check in progress), forgets that it was started and
// puts the verdict back to its initial value.
void reinitialiser();
// Whether a checker thread runs in this process.
bool verification_active();

}  // namespace sorvane::version_check
