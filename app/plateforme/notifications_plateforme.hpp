// The maker's notices: a background fetch from the platform server into a small SQLite store of
// the data folder (`notifications_plateforme.db`, beside the central database but never part of
// it), and the per-user state that the pages read and write there (read, banner closed).
//
// Everything received is untrusted: lengths are cut, a link is kept only when it is https to
// the maker's domain or one of its subdomains, and only a valid answer replaces the store (an
// invalid one or a failure leaves it as it was). Requests only read and write the store: the
// network is reached by the background thread alone. Every function opens its own connection
// to the store; several processes sharing one data folder may use it at once (write-ahead log,
// writers wait up to 10 s for each other).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/connexion.hpp"

namespace sorvane::notifications_plateforme {

inline constexpr int TIMEOUT_SECONDES = 5;
inline constexpr std::size_t MAX_NOTIFICATIONS = 50;
inline constexpr std::size_t TITRE_MAX = 200;
inline constexpr std::size_t CORPS_MAX = 2000;
inline constexpr std::size_t LIBELLE_MAX = 60;
inline constexpr std::size_t FLASH_MAX = 3;
inline constexpr int FLASH_FRAICHEUR_JOURS = 14;
// The maker's domain: links go only there or to one of its subdomains.
inline constexpr const char* DOMAINE_EDITEUR = "sorvane.com";
inline constexpr const char* LIBELLE_PAR_DEFAUT = "En savoir plus";

// A UTC time as the store writes it: "%Y-%m-%dT%H:%M:%SZ".
std::string horodatage_utc(std::chrono::system_clock::time_point t);

// Path of the store in a data folder.
std::string chemin_db(const std::string& dossier_donnees);
// A connection to the store (created when missing), for one operation of one thread.
db::Emprunt connexion(const std::string& dossier_donnees);
// Creates the two tables when missing. Throws (db::ErreurBase, filesystem) when the data folder
// cannot hold the store.
void init_db(const std::string& dossier_donnees);

// Whether a link may be kept: scheme https and a host equal to the maker's domain or ending
// with "." and that domain; any text the URL parser refuses is refused.
bool lien_autorise(const std::string& url);

struct Notification {
  int64_t id = 0;
  std::string titre, corps;
  std::optional<std::string> lien_url, lien_libelle;
  std::string publiee_le;  // "%Y-%m-%dT%H:%M:%SZ", as received
};

// One element of the server's list made safe, or none when it is unusable (not an object, no
// whole-number id, a missing or blank title, text or publication time, a time that is not a
// real one in the exact form above).
std::optional<Notification> nettoyer(const nlohmann::json& element);

// One fetch: GET of `url` with "mode" and "version"; a valid answer (status below 400, a JSON
// object whose "notifications" is an array) replaces the store's content with its 50 newest
// usable notifications, keeping the reception time of those already stored, and removes the
// states of the notifications gone. Returns whether the store was replaced. A network failure,
// an invalid answer or a failed write logs one INFO line and changes nothing. Empty `url`:
// false at once, nothing sent, nothing logged.
struct Recuperation {
  std::string url, mode, version, dossier_donnees;
};
bool synchroniser(const Recuperation& r);

// The fetch interval of a mode in a configuration: NOTIFICATIONS_INTERVALLE_SAAS ("saas") or
// NOTIFICATIONS_INTERVALLE_LOCAL, 600 when absent, never below 30 seconds. Throws
// std::invalid_argument when the setting is not a whole number.
int intervalle_secondes(const nlohmann::json& config, const std::string& mode);

// Starts the fetching thread "notifications-plateforme" once per process, when NOTIFICATIONS_URL
// is set; returns at once (the first fetch begins in the thread). The thread keeps copies of the
// settings. Throws std::invalid_argument for an interval that is not a whole number.
void demarrer_recuperation_periodique(const nlohmann::json& config, const std::string& mode);
// Tests: stops the thread (a fetch in progress ends first) and forgets that it was started.
void arreter_recuperation();
bool recuperation_active();

// ------------------------------------------------------------------ per-user state

struct LigneUtilisateur {
  Notification n;
  bool lue = false;
  bool flash_fermee = false;
};

// On-line, the users' flags live in the shared database (`notifications_etat`, under the
// cabinet's policy) rather than in each process's store, so that every process of the service
// shows what a user read on any of them; the notices themselves stay in the store. `c` is the
// request's connection with its tenant; a write there commits unless a transaction is open.
// Absent (the desktop): the flags live in the store beside the notices.
struct EtatsPartages {
  db::Connexion& c;
  int64_t cabinet_id;
};

// Every stored notification with the user's flags, newest first (publication, then id).
std::vector<LigneUtilisateur> lignes_utilisateur(const std::string& dossier_donnees, int64_t utilisateur_id,
                                                 const EtatsPartages* partages = nullptr);

// The six public keys of a notification (never its reception time nor any flag).
nlohmann::json en_public(const Notification& n);

struct Etat {
  int64_t non_lues = 0;
  nlohmann::json flash = nlohmann::json::array();  // at most 3 public notifications
};
// The unread count and the banners: unread, not closed, published at most 14 days before
// `maintenant` (to the second, inclusive), newest first.
Etat etat_pour_utilisateur(const std::string& dossier_donnees, int64_t utilisateur_id,
                           std::chrono::system_clock::time_point maintenant = std::chrono::system_clock::now(),
                           const EtatsPartages* partages = nullptr);

// Sets the user's flags to 1 for each id, in one transaction: read and banner closed, or only
// the banner closed. An id of no stored notification still gets its row (the next fetch drops it).
enum class Marque { lue_et_fermee, fermee };
void marquer(const std::string& dossier_donnees, int64_t utilisateur_id, const std::vector<int64_t>& ids, Marque m,
             const EtatsPartages* partages = nullptr);

}  // namespace sorvane::notifications_plateforme
