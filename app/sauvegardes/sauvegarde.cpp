/*
 * Builds one backup archive at a time and keeps the record of what became of it. An archive is
 * written under a hidden partial name, flushed, checked and renamed, so the listing and the
 * pruning, which go by final names, do not see unfinished work. Callers either ask for a backup
 * directly or start a background loop that decides at each round whether one is due. Both paths
 * share one lock for the backup itself and a second, shorter one for the settings file, taken in
 * that order. The settings file carries the outcomes from one run to the next, and the loop reads
 * it to decide when to try again.
 */
#include "app/sauvegardes/sauvegarde.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/cadre/application.hpp"
#include "app/securite/journal_audit.hpp"
#include "app/socle/config.hpp"
#include "app/socle/dossier_travail.hpp"
#include "app/socle/chemins.hpp"
#include "app/socle/journal.hpp"

namespace fs = std::filesystem;

namespace sorvane::sauvegarde {

namespace {

const char* const LOGGER = "sorvane.sauvegarde";
const char* const SUFFIXE = ".zip";
const char* const PREFIXE_PARTIEL = ".sorvane_sauvegarde_";

int64_t epoque() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Formats in UTC, which date_du_nom reads back with timegm: a change of local time can neither
// shift nor repeat a name. The fixed widths, from year to second, make alphabetical order follow
// time.
std::string horodatage_nom(int64_t t) {
  std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char tampon[32];
  std::strftime(tampon, sizeof tampon, "%Y%m%d_%H%M%S", &tm);
  return tampon;
}

// The time of a final name, "sorvane_sauvegarde_YYYYmmdd_HHMMSS[_N].zip"; nothing for any other.
std::optional<int64_t> date_du_nom(const std::string& nom) {
  const std::string p = PREFIXE;
  // The shortest accepted name has the prefix, 15 characters of date and time and the 4 of ".zip".
  // This length test comes first because the substr and compare calls below count on it.
  if (nom.size() < p.size() + 15 + 4 || nom.compare(0, p.size(), p) != 0 ||
      nom.compare(nom.size() - 4, 4, SUFFIXE) != 0)
    return std::nullopt;
  // For "sorvane_sauvegarde_20240305_141500_2.zip" this leaves "20240305_141500_2": the first 15
  // characters are the time and "_2" is the remainder checked below.
  std::string milieu = nom.substr(p.size(), nom.size() - p.size() - 4);
  std::tm tm{};
  std::istringstream flux(milieu.substr(0, 15));
  flux >> std::get_time(&tm, "%Y%m%d_%H%M%S");
  if (flux.fail()) return std::nullopt;
  std::string reste = milieu.substr(15);
  // The remainder must be empty or an underscore followed by digits alone, so "_2" passes while
  // "_" and "_copie" make the name foreign.
  if (!reste.empty() && (reste[0] != '_' || reste.size() < 2 || reste.find_first_not_of("0123456789", 1) != std::string::npos))
    return std::nullopt;
  return static_cast<int64_t>(timegm(&tm));
}

// Flushes a file or a folder to disk.
void synchroniser(const fs::path& p, bool dossier) {
  // A read-only descriptor is enough for fsync. O_DIRECTORY makes the open fail if the path is not
  // a folder, and O_CLOEXEC keeps the descriptor out of any program the process launches.
  int fd = ::open(p.c_str(), (dossier ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Ouverture impossible : " + p.string());
  int r = ::fsync(fd);
  // Saved before close, which may overwrite errno and so hide the reason fsync failed.
  const int e = errno;
  ::close(fd);
  if (r != 0) throw std::system_error(e, std::generic_category(), "Écriture sur le disque impossible : " + p.string());
}

// Deletes by prefix whatever an earlier attempt left, so it must run under verrou(): a partial
// file that another thread was still writing would go too. A folder that cannot be opened gives an
// empty loop, not an exception.
void retirer_partiels(const fs::path& dossier) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dossier, ec)) {
    const std::string nom = e.path().filename().string();
    if (nom.rfind(PREFIXE_PARTIEL, 0) == 0) fs::remove(e.path(), ec);
  }
}

// Written by the background round and read through dossier_joignable by other threads, hence the
// atomic. It starts true so that no unreachable folder is reported before a round has looked.
struct EtatAuto {
  std::atomic<bool> joignable{true};
};
EtatAuto etat_auto;

}  // namespace

// The mutex is not recursive. sauvegarder_installation takes it itself, so its caller must not
// hold it, while ecrire_sauvegarde leaves the locking to its caller.
std::mutex& verrou() {
  static std::mutex m;
  return m;
}

std::string ecrire_sauvegarde(const paquet_cabinet::Sources& sources, const std::string& dossier_travail,
                              const std::string& dossier, const std::function<void(const std::string&)>& etape_vue) {
  auto etape = [&](const char* nom) {
    if (etape_vue) etape_vue(nom);
  };
  const fs::path d(dossier);
  try {
    fs::create_directories(d);
  } catch (const fs::filesystem_error&) {
    throw std::runtime_error("Le dossier de sauvegarde « " + dossier + " » est inaccessible.");
  }
  retirer_partiels(d);
  const int64_t t = epoque();
  std::string nom = std::string(PREFIXE) + horodatage_nom(t);
  // Takes the first free name: if "…_141500.zip" exists it tries "…_141500_2.zip", then "_3".
  // Holding verrou() keeps another backup of this process from taking the same name between this
  // test and the rename.
  for (int n = 2; fs::exists(d / (nom + SUFFIXE)); ++n) nom = std::string(PREFIXE) + horodatage_nom(t) + "_" + std::to_string(n);
  const fs::path final_ = d / (nom + SUFFIXE);
  // Sits in the destination folder so that the rename stays on one file system. The dot followed
  // by PREFIXE is exactly what retirer_partiels looks for, so the two must change together.
  const fs::path partiel = d / ("." + nom + SUFFIXE + ".partiel");
  DossierTemporaire travail(dossier_travail, "sorvane_sauvegarde_");
  try {
    bool ecriture_annoncee = false;
    paquet_cabinet::construire_paquet(sources, travail.chemin(), partiel.string(), [&](double part) {
      // The progress callback may report many values past one half; the flag lets the "ecriture"
      // step be announced once.
      if (!ecriture_annoncee && part >= 0.5) {
        ecriture_annoncee = true;
        etape("ecriture");
      }
    });
    etape("ecrite");
    // The content is flushed before the rename, so a power cut cannot leave the final name on data
    // that was still in memory.
    synchroniser(partiel, false);
    // Read back from the disk it went to: what is renamed is what was checked.
    paquet_cabinet::verifier_integrite(partiel.string());
    etape("verifiee");
    fs::rename(partiel, final_);
    // The rename is an entry of the folder, not of the file, and needs its own flush to survive a
    // crash.
    synchroniser(d, true);
  } catch (const std::exception& e) {
    retirer_partiels(d);
    std::error_code ec;
    // The final name was free when it was chosen, so finding it now means the rename took place
    // and only a later step failed.
    if (fs::exists(final_, ec) && !fs::exists(partiel, ec)) {
      // Renamed but the folder could not be flushed: the archive is whole and checked; keep it.
      journal::warning(LOGGER, std::string("Sauvegarde écrite sans confirmation du disque : ") + e.what());
      return final_.string();
    }
    journal::exception(LOGGER, "Sauvegarde impossible dans " + dossier, e);
    // File system errors derive from std::system_error, so a full disk is recognised whether a
    // library call or synchroniser met it. EDQUOT is compared by its raw value because std::errc
    // has no name for an exceeded quota.
    if (auto s = dynamic_cast<const std::system_error*>(&e);
        s && (s->code() == std::errc::no_space_on_device || s->code().value() == EDQUOT))
      throw std::runtime_error("Le disque de sauvegarde « " + dossier +
                               " » est plein : libérez de la place ou choisissez un autre disque. La sauvegarde n'a "
                               "pas été écrite.");
    if (dynamic_cast<const paquet_cabinet::PaquetIllisible*>(&e))
      throw std::runtime_error("La sauvegarde écrite dans « " + dossier +
                               " » ne correspond pas à son contenu à la relecture : elle a été supprimée. Réessayez.");
    throw std::runtime_error("La sauvegarde n'a pas pu être écrite dans « " + dossier + " » : " + e.what());
  }
  return final_.string();
}

std::vector<Archive> lister(const std::string& dossier) {
  std::vector<Archive> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dossier, ec)) {
    std::error_code e2;
    // The error_code overload turns an entry that vanishes or cannot be read during the walk into
    // a skipped one instead of an exception.
    if (!e.is_regular_file(e2)) continue;
    const std::string nom = e.path().filename().string();
    auto date = date_du_nom(nom);
    if (!date) continue;
    r.push_back({e.path().string(), nom, e.file_size(e2), *date});
  }
  // Descending names put the latest date first; elaguer relies on this order to know which
  // archives to keep.
  std::sort(r.begin(), r.end(), [](const Archive& a, const Archive& b) { return a.nom > b.nom; });
  return r;
}

std::vector<std::string> elaguer(const std::string& dossier, int conserver, const std::vector<std::string>& automatiques) {
  std::vector<std::string> retirees;
  int gardees = 0;
  // Only automatic archives advance the counter, so manual ones neither use up a place nor get
  // removed. With conserver at 3 and five automatic archives, the first three are kept and the
  // last two deleted; a value of 0 or less still keeps one.
  for (const auto& a : lister(dossier)) {
    if (std::find(automatiques.begin(), automatiques.end(), a.nom) == automatiques.end()) continue;
    if (++gardees <= std::max(conserver, 1)) continue;
    std::error_code ec;
    // A file that could not be removed, or was already gone, is left out of the result, so the
    // audit count reflects real deletions.
    if (fs::remove(a.chemin, ec)) retirees.push_back(a.nom);
  }
  return retirees;
}

Reglages lire_reglages(const std::string& dossier_donnees) {
  Reglages r;
  std::ifstream f(fs::path(dossier_donnees) / FICHIER_REGLAGES);
  if (!f) return r;
  // With exceptions turned off, malformed text yields a discarded value, which the object test
  // below turns into the defaults.
  auto j = nlohmann::json::parse(f, nullptr, false);
  if (!j.is_object()) return r;
  auto texte = [&](const char* cle) { return j.contains(cle) && j[cle].is_string() ? j[cle].get<std::string>() : ""; };
  auto date = [&](const char* cle) -> std::optional<int64_t> {
    if (j.contains(cle) && j[cle].is_number_integer()) return j[cle].get<int64_t>();
    return std::nullopt;
  };
  r.automatique = j.value("automatique", nlohmann::json(false)).is_boolean() && j["automatique"].get<bool>();
  r.dossier = texte("dossier");
  // Bounds a hand-edited number: 0 becomes 1 and 1000 becomes 365.
  if (j.contains("conserver") && j["conserver"].is_number_integer())
    r.conserver = std::clamp(j["conserver"].get<int>(), 1, CONSERVER_MAX);
  r.derniere_reussite = date("derniere_reussite");
  r.derniere_archive = texte("derniere_archive");
  r.dernier_echec = date("dernier_echec");
  r.derniere_erreur = texte("derniere_erreur");
  r.premiere_vue = date("premiere_vue");
  if (j.contains("automatiques") && j["automatiques"].is_array())
    for (const auto& n : j["automatiques"])
      if (n.is_string()) r.automatiques.push_back(n.get<std::string>());
  return r;
}

namespace {
// Separate from verrou(), which is held for a whole backup: the settings can still be changed
// while an archive is being written.
std::mutex verrou_reglages;
}

// `f` runs with the settings lock held, so it must not call modifier_reglages again. If it throws,
// the file stays as it was. The file is rebuilt from Reglages alone: a new field has to be added
// both here and in lire_reglages, or the next change drops it.
void modifier_reglages(const std::string& dossier_donnees, const std::function<void(Reglages&)>& f) {
  std::lock_guard l(verrou_reglages);
  Reglages r = lire_reglages(dossier_donnees);
  f(r);
  nlohmann::json j = {{"automatique", r.automatique},
                      {"dossier", r.dossier},
                      {"conserver", r.conserver},
                      {"derniere_archive", r.derniere_archive},
                      {"derniere_erreur", r.derniere_erreur}};
  // An absent date is written as null, which lire_reglages reads back as no value, keeping "never
  // happened" distinct from second 0.
  j["derniere_reussite"] = r.derniere_reussite ? nlohmann::json(*r.derniere_reussite) : nlohmann::json();
  j["dernier_echec"] = r.dernier_echec ? nlohmann::json(*r.dernier_echec) : nlohmann::json();
  j["premiere_vue"] = r.premiere_vue ? nlohmann::json(*r.premiere_vue) : nlohmann::json();
  j["automatiques"] = r.automatiques;
  storage::ecrire_atomiquement((fs::path(dossier_donnees) / FICHIER_REGLAGES).string(), {j.dump(1)});
}

std::optional<std::string> probleme_dossier(const std::string& dossier, const std::string& dossier_donnees) {
  if (dossier.empty()) return "Indiquez le dossier où écrire les sauvegardes.";
  fs::path p(dossier);
  if (!p.is_absolute()) return "Le dossier de sauvegarde doit être un chemin complet (par exemple /media/disque/Sauvegardes).";
  std::error_code ec;
  if (!fs::is_directory(p, ec)) return "Le dossier de sauvegarde « " + dossier + " » est introuvable (disque débranché ?).";
  if (!dossier_donnees.empty()) {
    // Both paths are resolved first, so a symbolic link or a ".." cannot hide that the folder lies
    // within the data.
    const fs::path ici = fs::weakly_canonical(p, ec), donnees = fs::weakly_canonical(dossier_donnees, ec);
    // Compares whole path components: with data in /srv/data, /srv/data/copies is refused because
    // every component of the data path matches, while /srv/data2 is accepted.
    const auto [fin, _] = std::mismatch(donnees.begin(), donnees.end(), ici.begin(), ici.end());
    if (!donnees.empty() && fin == donnees.end())
      return "Le dossier de sauvegarde « " + dossier +
             " » est dans le dossier des données du cabinet : chaque sauvegarde contiendrait les précédentes. "
             "Choisissez un dossier hors des données, sur un autre disque de préférence.";
  }
  // Creating and renaming files in a folder takes both the write and the search permission.
  if (::access(p.c_str(), W_OK | X_OK) != 0) return "Le dossier de sauvegarde « " + dossier + " » n'accepte pas l'écriture.";
  return std::nullopt;
}

std::optional<std::string> alerte(const Reglages& r, int64_t maintenant, std::optional<int64_t> depuis,
                                  bool joignable) {
  // Tested before the age of the last backup: a missing disk is reported at once, even if
  // yesterday's backup succeeded.
  if (r.automatique && !r.dossier.empty() && !joignable)
    return "Le dossier des sauvegardes automatiques (« " + r.dossier +
           " ») est inaccessible : branchez le disque ou choisissez un autre dossier dans l'administration.";
  // Seven days are 604800 seconds; a success exactly that old is still accepted, and one second
  // more raises the warning.
  const int64_t limite = maintenant - int64_t{JOURS_AVANT_ALERTE} * 86400;
  if (r.derniere_reussite) {
    if (*r.derniere_reussite >= limite) return std::nullopt;
    return "La dernière sauvegarde du cabinet date de plus de 7 jours : sauvegardez-le depuis l'administration.";
  }
  // Without any success, a recent cabinet gets the same seven days from its creation; an unknown
  // creation date gives no such delay.
  if (depuis && *depuis >= limite) return std::nullopt;
  return "Le cabinet n'a encore jamais été sauvegardé : sauvegardez-le depuis l'administration.";
}

// ---------------------------------------------------------------- the application's backups

namespace {

// A missing key and a value that is not a string both give an empty string, so callers cannot tell
// them apart.
std::string reglage(const SorvaneApp& app, const char* cle) {
  auto v = app.config.find(cle);
  return v != app.config.end() && v->is_string() ? v->get<std::string>() : std::string();
}

paquet_cabinet::Sources sources_de(SorvaneApp& app) {
  std::string uri = reglage(app, "SQLALCHEMY_DATABASE_URI");
  const std::string prefixe = "sqlite:///";
  if (uri.rfind(prefixe, 0) == 0) uri = uri.substr(prefixe.size());
  // Copied so that the function returned in the sources owns its configuration and does not refer
  // to `app`.
  nlohmann::json config = app.config;
  return {uri, reglage(app, "UPLOAD_FOLDER"), reglage(app, "LOCAL_DATA_DIR"),
          [config](int64_t id) { return Config::chemin_db_societe(config, id); }};
}

}  // namespace

std::string sauvegarder_installation(SorvaneApp& app, const std::string& dossier, bool automatique) {
  const std::string donnees = reglage(app, "LOCAL_DATA_DIR");
  std::lock_guard l(verrou());
  try {
    std::string archive = ecrire_sauvegarde(sources_de(app), app.travail->chemin(), dossier);
    modifier_reglages(donnees, [&](Reglages& r) {
      r.derniere_reussite = epoque();
      r.derniere_archive = archive;
      // The first folder chosen is where the restoration looks for backups.
      if (r.dossier.empty()) r.dossier = dossier;
      // dernier_echec is kept as history: tour_automatique ignores a failure that is older than
      // the last success.
      r.derniere_erreur.clear();
      if (automatique) r.automatiques.push_back(fs::path(archive).filename().string());
    });
    journal::info(LOGGER, "Sauvegarde du cabinet écrite : " + archive + ".");
    return archive;
  } catch (const std::exception& e) {
    // Recording the failure may fail too, for instance on a full data disk. That second error is
    // just logged, so the caller receives the one that stopped the backup.
    try {
      modifier_reglages(donnees, [&](Reglages& r) {
        r.dernier_echec = epoque();
        r.derniere_erreur = e.what();
      });
    } catch (const std::exception& e2) {
      journal::exception(LOGGER, "Issue de la sauvegarde non enregistrée.", e2);
    }
    throw;
  }
}

bool tour_automatique(SorvaneApp& app, int64_t maintenant) {
  try {
    const Reglages r = lire_reglages(reglage(app, "LOCAL_DATA_DIR"));
    if (!r.automatique || r.dossier.empty()) {
      etat_auto.joignable = true;
      return false;
    }
    const bool joignable = !probleme_dossier(r.dossier, reglage(app, "LOCAL_DATA_DIR"));
    etat_auto.joignable = joignable;
    if (!joignable) return false;
    if (r.derniere_reussite && maintenant - *r.derniere_reussite < INTERVALLE_AUTO_S) return false;
    // A failure delays the next try only when it is more recent than the last success. With a
    // success at 0 and a failure at 90000, a round at 92000 does nothing and one at 93600 tries
    // again.
    if (r.dernier_echec && (!r.derniere_reussite || *r.dernier_echec > *r.derniere_reussite) &&
        maintenant - *r.dernier_echec < REESSAI_AUTO_S)
      return false;
    // The audit entries need a cabinet to belong to: the one with the lowest id is used, and
    // without any there is no backup. The inner scope drops the connection before the long work
    // begins.
    std::optional<int64_t> cabinet;
    {
      auto c = app.base_centrale->emprunter();
      auto l = c->premiere("SELECT id FROM cabinets ORDER BY id LIMIT 1");
      if (l) cabinet = l->get<int64_t>(0);
    }
    if (!cabinet) return false;
    std::string archive;
    try {
      archive = sauvegarder_installation(app, r.dossier, true);
    } catch (const std::exception& e) {
      // The settings already hold this failure, written by sauvegarder_installation; this adds the
      // audit entry.
      auto c = app.base_centrale->emprunter();
      journal_audit::journaliser_tache(*c, *cabinet, "sauvegarde.echouee", r.dossier, {{"erreur", e.what()}});
      return false;
    }
    // The settings are read again because `r` dates from before the backup and lacks the name of
    // the archive just written.
    const auto retirees = elaguer(r.dossier, r.conserver, lire_reglages(reglage(app, "LOCAL_DATA_DIR")).automatiques);
    modifier_reglages(reglage(app, "LOCAL_DATA_DIR"), [&](Reglages& m) {
      // The names of the automatic backups still in the folder: those removed, and those the user
      // took away himself, are forgotten.
      std::vector<std::string> restent;
      for (const auto& a : lister(r.dossier))
        if (std::find(m.automatiques.begin(), m.automatiques.end(), a.nom) != m.automatiques.end()) restent.push_back(a.nom);
      m.automatiques = std::move(restent);
    });
    auto c = app.base_centrale->emprunter();
    journal_audit::journaliser_tache(*c, *cabinet, "sauvegarde.creee", fs::path(archive).filename().string(),
                                     {{"automatique", true}, {"dossier", r.dossier}, {"anciennes_retirees", retirees.size()}});
    return true;
  } catch (const std::exception& e) {
    journal::exception(LOGGER, "Sauvegarde automatique impossible.", e);
    return false;
  }
}

bool dossier_joignable() { return etat_auto.joignable; }

void demarrer_automatique(SorvaneApp& app) {
  const auto& t = app.config.value("TESTING", nlohmann::json(false));
  // TESTING counts only as a boolean true; any other type leaves the loop enabled.
  if (app.en_ligne || (t.is_boolean() && t.get<bool>())) return;
  // The lowest priority: the copies and the compression wait for the requests.
  app.taches_regulieres.push_back(std::make_unique<db::TacheReguliere>(
      "sauvegarde-auto", std::chrono::seconds(60), std::chrono::seconds(60),
      [&app] { tour_automatique(app, epoque()); }, 19));
}

}  // namespace sorvane::sauvegarde
