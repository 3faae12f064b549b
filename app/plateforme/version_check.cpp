/*
 * Keeps one shared verdict on whether the installed version is recent enough, and refreshes it
 * from a server. A periodic loop runs rafraichir_cache, which queries the address and hands both
 * received values to stocker_reponse; that compares versions and swaps in a whole new verdict.
 * Readers take a copy under the same mutex. The loop pointer and the started flag lie outside that
 * mutex, so starting and resetting belong to one thread.
 */
#include "app/plateforme/version_check.hpp"

#include <chrono>
#include <memory>
#include <mutex>

#include "app/cadre/application.hpp"
#include "app/plateforme/client_plateforme.hpp"
#include "app/socle/db_versioning.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::version_check {

namespace {

// Guards verdict alone; it is held just long enough to copy the struct, not during a network call.
std::mutex verrou;
Verdict verdict;

// The checker; touched only by the thread that builds the application (and tests).
bool thread_demarre = false;
// Null until a checker is really started; thread_demarre can be true while this stays null, when
// the address was empty.
plateforme::BouclePeriodique* boucle = nullptr;

double maintenant() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void stocker(const Verdict& v) {
  std::lock_guard l(verrou);
  verdict = v;
}

// A value of the answer as it is shown: a text as such, another JSON value as written.
std::optional<std::string> texte_recu(const nlohmann::json& valeur) {
  if (valeur.is_null()) return std::nullopt;
  return valeur.is_string() ? valeur.get<std::string>() : valeur.dump();
}

// Only a non-empty text can name a minimum: any other value reads as no minimum at all, and is
// still kept as received.
void stocker_reponse(const std::string& version_installee, const nlohmann::json& min,
                     const nlohmann::json& telechargement) {
  Verdict v;
  v.verifie_a = maintenant();
  v.version_min = texte_recu(min);
  v.url_telechargement = texte_recu(telechargement);
  // Versions compare number by number, not as text: with 1.9 installed, a minimum of 1.10 gives
  // false, since 9 is less than 10. An equal version is up to date.
  v.a_jour = !min.is_string() || min.get<std::string>().empty() ||
             version_str_vers_tuple(version_installee) >= version_str_vers_tuple(min.get<std::string>());
  // The verdict is filled in before the lock is taken, so a reader gets fields that all come from
  // the same answer.
  std::lock_guard l(verrou);
  verdict = v;
}

}  // namespace

Verdict verifier_version_minimale() {
  std::lock_guard l(verrou);
  return verdict;
}

void enregistrer_reponse(const std::string& version_installee, const std::optional<std::string>& version_min,
                         const std::optional<std::string>& url_telechargement) {
  // An absent text becomes JSON null, which lets both entry points share the rules of
  // stocker_reponse.
  auto json = [](const std::optional<std::string>& t) { return t ? nlohmann::json(*t) : nlohmann::json(); };
  stocker_reponse(version_installee, json(version_min), json(url_telechargement));
}

std::pair<nlohmann::json, nlohmann::json> interroger_serveur(const std::string& url,
                                                             const std::string& version_actuelle) {
  try {
    auto r = plateforme::echanger("GET", url, {{"version_actuelle", version_actuelle}}, "", "", TIMEOUT_SECONDES);
    if (r.statut < 200 || r.statut > 299) throw plateforme::ErreurEchange("statut HTTP " + std::to_string(r.statut));
    // With exceptions turned off, a malformed body comes back as a discarded value, reported below
    // with a message of its own.
    auto objet = nlohmann::json::parse(r.corps, nullptr, false);
    if (objet.is_discarded()) throw plateforme::ErreurEchange("réponse qui n'est pas du JSON");
    if (!objet.is_object()) throw plateforme::ErreurEchange("réponse JSON qui n'est pas un objet");
    return {objet.value("version_min", nlohmann::json()), objet.value("url_telechargement", nlohmann::json())};
  } catch (const std::exception& e) {
    journal::info("app", std::string("Vérification de version : serveur injoignable (") + e.what() +
                             ") — pas de blocage.");
    // The caller stores these nulls like an answer, so a failed check clears an earlier minimum
    // and still updates verifie_a.
    return {nullptr, nullptr};
  }
}

void rafraichir_cache(const nlohmann::json& config) {
  std::string url = config.value("VERSION_CHECK_URL", "");
  if (url.empty()) return;
  std::string version = config.value("APP_VERSION", "");
  auto [min, telechargement] = interroger_serveur(url, version);
  stocker_reponse(version, min, telechargement);
}

void demarrer_verification_periodique(const SorvaneApp& app) {
  if (thread_demarre) return;
  // Set before the address is tested: this is what makes a first call without an address final
  // until reinitialiser.
  thread_demarre = true;
  nlohmann::json config = {{"VERSION_CHECK_URL", app.config.value("VERSION_CHECK_URL", "")},
                           {"APP_VERSION", app.config.value("APP_VERSION", "")}};
  if (config["VERSION_CHECK_URL"].get<std::string>().empty()) return;
  // Never destroyed: like a daemon thread, it does not hold the process at exit.
  boucle = new plateforme::BouclePeriodique("version-check", std::chrono::seconds(CACHE_TTL_SECONDES),
                                            [config] { rafraichir_cache(config); });
}

void reinitialiser() {
  if (boucle) {
    // The loop is stopped before the verdict is reset; otherwise a check in progress could store
    // its answer over the initial value.
    boucle->arreter();
    delete boucle;
    boucle = nullptr;
  }
  thread_demarre = false;
  stocker(Verdict{});
}

bool verification_active() { return boucle != nullptr; }

}  // namespace sorvane::version_check
