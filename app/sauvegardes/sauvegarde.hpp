// The desktop's backups of its cabinet: the cabinet package (paquet_cabinet, the very archive that
// « Installer un dossier exporté » installs) written into a folder the administrator chose, by
// hand or once a day in the background, keeping the last N; and the settings and last outcomes of
// the automatic backups, kept in "sauvegardes.json" of the data folder (not in the central file,
// which a restoration replaces).
//
// An archive appears under its final name only once whole: it is written under a hidden partial
// name in the same folder, read back whole against its manifest, flushed to disk, renamed, and the
// folder flushed. A process killed at any point leaves at most a partial file, which no listing
// shows and the next backup removes.
//
// One backup or restoration at a time per process (`verrou()`); everything else is safe from any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/bascule/paquet_cabinet.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::sauvegarde {

inline constexpr int CONSERVER_PAR_DEFAUT = 14;
inline constexpr int CONSERVER_MAX = 365;
inline constexpr int JOURS_AVANT_ALERTE = 7;
inline constexpr int64_t INTERVALLE_AUTO_S = 86400;
// After a failed automatic backup, the next try.
inline constexpr int64_t REESSAI_AUTO_S = 3600;
inline constexpr const char* PREFIXE = "sorvane_sauvegarde_";
inline constexpr const char* FICHIER_REGLAGES = "sauvegardes.json";

// The lock that one backup or one restoration holds for its whole work.
std::mutex& verrou();

// Writes a backup of `sources` into `dossier` (created when missing) and returns its final path,
// "sorvane_sauvegarde_YYYYmmdd_HHMMSS.zip" (UTC; "_2", "_3"… when taken the same second).
// The SQLite copies are made in a folder of `dossier_travail` removed afterwards. Partial files
// of earlier attempts are removed first. Throws std::runtime_error with a French message (nothing
// of this attempt left in `dossier`). The caller holds `verrou()`. `etape`, when given, is told
// each step as it comes: "ecriture" while the archive is written, "ecrite", "verifiee".
std::string ecrire_sauvegarde(const paquet_cabinet::Sources& sources, const std::string& dossier_travail,
                              const std::string& dossier, const std::function<void(const std::string&)>& etape = {});

struct Archive {
  std::string chemin;
  std::string nom;
  std::uintmax_t taille = 0;
  int64_t date = 0;  // seconds since the epoch, from the name
};
// The backups of `dossier` (final names only), newest first; nothing for a missing folder.
std::vector<Archive> lister(const std::string& dossier);
// Removes the oldest of the automatic backups of `dossier` (those whose file name is in
// `automatiques`) beyond the `conserver` newest of them; a backup taken by hand is never removed.
// The names removed.
std::vector<std::string> elaguer(const std::string& dossier, int conserver, const std::vector<std::string>& automatiques);

// The automatic backups' settings and what became of the last ones.
struct Reglages {
  bool automatique = false;
  std::string dossier;
  int conserver = CONSERVER_PAR_DEFAUT;
  std::optional<int64_t> derniere_reussite;  // seconds since the epoch
  std::string derniere_archive;
  std::optional<int64_t> dernier_echec;
  std::string derniere_erreur;
  std::optional<int64_t> premiere_vue;  // the first page shown by this installation
  std::vector<std::string> automatiques;  // file names of the backups the automatic round wrote
};
// Missing or unreadable file: the defaults.
Reglages lire_reglages(const std::string& dossier_donnees);
// Reads the settings, lets `f` change them and writes them back (a temporary file, then renamed),
// under one lock per process so that no change of another thread is lost. Throws on a write error.
void modifier_reglages(const std::string& dossier_donnees, const std::function<void(Reglages&)>& f);

// Why `dossier` cannot receive backups (French), or nothing: an absolute path to an existing,
// writable folder, outside the data folder `dossier_donnees` (each backup would hold the earlier
// ones). Reads the file system.
std::optional<std::string> probleme_dossier(const std::string& dossier, const std::string& dossier_donnees);

// The warning every page shows, or nothing: the last good backup (or, without any, the cabinet's
// creation `depuis`) older than JOURS_AVANT_ALERTE, or automatic backups whose folder was found
// unreachable at the last look. Reads only what it is given.
std::optional<std::string> alerte(const Reglages& r, int64_t maintenant, std::optional<int64_t> depuis,
                                  bool dossier_joignable);

// ---------------------------------------------------------------- the application's backups

// One backup of the desktop installation of `app` into `dossier`, recorded as the last success (or
// failure) in its settings; holds `verrou()`. The archive's path; throws std::runtime_error
// (French message) after recording the failure.
// `automatique`: written by the automatic round, so that its pruning may remove it later.
std::string sauvegarder_installation(SorvaneApp& app, const std::string& dossier, bool automatique = false);

// One round of the automatic backups at `maintenant`: notes whether the folder is reachable and,
// when the last success is a day old (or the last failure an hour), takes a backup, removes those
// beyond the kept number and writes the audit entry. True when a backup was taken. Never throws.
bool tour_automatique(SorvaneApp& app, int64_t maintenant);

// Whether the folder of the automatic backups was reachable at the last round (true before any).
bool dossier_joignable();

// Starts the loop "sauvegarde-auto", on the desktop only and not under the TESTING
// configuration: a round one minute after the start, then every minute, at the lowest priority
// so that requests go first. The application owns it and stops it when destroyed.
void demarrer_automatique(SorvaneApp& app);

}  // namespace sorvane::sauvegarde
