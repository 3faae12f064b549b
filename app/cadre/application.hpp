// The application factory: configuration, data folders, the central database and its upgrade,
// error handlers, the login manager, the request hooks (preloaded pages, version gates, société
// binding, session gates, lock refresh, loading overlay) and the blueprints, in the order in
// which every request passes them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/connexion.hpp"
#include "app/db/migrations.hpp"
#include "app/db/migrations_en_fond.hpp"
#include "app/db/portee.hpp"
#include "app/db/tache_reguliere.hpp"
#include "app/db/travail_en_fond.hpp"
#include "app/socle/dossier_travail.hpp"
#include "app/web/application.hpp"

namespace sorvane::cellules {
class Annuaire;
}

namespace sorvane {

inline constexpr const char* APP_VERSION = "1.2.0";

class SorvaneApp : public web::Application {
 public:
  // Registers the callbacks that lower folders make to higher ones (preparations_entree).
  SorvaneApp();

  std::shared_ptr<db::Base> base_centrale;
  bool en_ligne = false;
  // On-line as one cell of several: the directory of cells (none: the service is one cell).
  std::shared_ptr<cellules::Annuaire> annuaire;
  // On-line: the address of the shared database's administrator (never logged).
  std::string url_base_admin;
  std::string LOGOS_DIR;

  struct PagePrechargee {
    double stocke_a = 0;  // monotonic clock, seconds
    std::string corps;
    std::string type_contenu;
    int statut = 200;
  };
  std::map<std::pair<std::string, std::string>, PagePrechargee> pages_prechargees;
  std::mutex verrou_pages_prechargees;
  int DUREE_PAGE_PRECHARGEE = 15;
  std::set<std::string> ENDPOINTS_AUTORISES_VERSION_OBSOLETE;

  // Desktop, per (cabinet, société): the turns at which this process last began to write its
  // board summary and last marked it to be read again (production::marquer_a_relire). A mark
  // taken after the last summary begun still stands: a later write needs none.
  // `en_vol`: the requests that may write its books and have not ended (their mark written
  // before they began): a summary begun meanwhile stays marked.
  struct ToursResume {
    std::uint64_t ecrit = 0, marque = 0;
    int en_vol = 0;
  };
  std::map<std::pair<int64_t, int64_t>, ToursResume> resumes_a_relire;
  std::uint64_t tour_resumes = 0;
  std::mutex verrou_resumes_a_relire;

  // On-line: pairs (cabinet, société) already found to belong together.
  std::set<std::pair<int64_t, int64_t>> societes_par_cabinet;
  std::mutex verrou_societes_par_cabinet;

  // Set by the desktop program only: restart after a local reset, and switch of the workstation
  // to the on-line service (may throw for an address it refuses). Empty in the server program.
  std::function<void()> DEMANDER_REDEMARRAGE;
  std::function<void(const std::string&)> OUVRIR_SAAS_ET_FERMER;

  // What entering a société prepares in its file for a folder above `societes/` (invoicing's
  // defaults, which its pages only read, for a société made before they came with its
  // creation): registered when the application is built, so that every program has them, and
  // called in this order by entrer_dans_societe on the société's connection, each committing
  // its own work. A failure is logged (`echec`, then the error) and the entry goes on.
  struct PreparationEntree {
    std::string echec;
    std::function<void(db::Connexion& societe, const db::Portee& p, int64_t societe_id)> preparer;
  };
  std::vector<PreparationEntree> preparations_entree;

  // Société files already opened and migrated by this process.
  std::set<std::string> fichiers_migres;
  std::mutex verrou_fichiers_migres;
  // Large older files being migrated on threads of their own (declared after the above: its
  // destructor waits for them first).
  db::MigrationsEnFond migrations_en_fond;
  // On-line: the planner's statistics of the entry tables, refreshed after a bulk import once it
  // has answered (declared after the pools: its destructor waits for the pass under way).
  std::unique_ptr<db::TravailEnFond> analyse_ecritures;

  // Where cabinet packages are received, built and unpacked (the data folder's "travail").
  std::unique_ptr<DossierTravail> travail;

  // The production board's summaries read again on a thread of the process (a restore, a move
  // between modes, more sociétés to read than a board's answer may wait for): the pairs
  // (cabinet, société) asked and not yet read, which the board shows « en cours de relecture ».
  // One reader per process; it stops between two sociétés once `arret` is set, and its
  // destructor waits for the société under way (declared after the pools it reads through).
  struct RelecturesProduction {
    std::mutex verrou;
    std::set<std::pair<int64_t, int64_t>> demandees;
    std::atomic<bool> arret{false};
    std::unique_ptr<db::TravailEnFond> lecteur;
    ~RelecturesProduction() {
      arret = true;
      lecteur.reset();
    }
  } relectures_production;

  // The loops of the process (the hourly check of sales, the automatic backup). Declared last:
  // they stop, a turn under way ending first, before anything they read is destroyed.
  std::vector<std::unique_ptr<db::TacheReguliere>> taches_regulieres;
};

// Builds the application. `config_name`: "development", "production" or "testing" (else
// FLASK_ENV, else production). `surcharges` replace configuration values (tests: data folders,
// SECRET_KEY). `commande` is the process command line, which decides whether a database
// migration command is running. Throws std::runtime_error when the configuration is refused.
std::unique_ptr<SorvaneApp> create_app(const std::optional<std::string>& config_name = std::nullopt,
                                       const nlohmann::json& surcharges = nlohmann::json::object(),
                                       const std::vector<std::string>& commande = {});

// JSON to place inside a <script> element of a page: non-ASCII, <, >, & and the apostrophe as
// \u escapes, so that no value can end the element.
std::string json_pour_script(const nlohmann::json& v);

// The key under which a session is stored: the SHA-256 of its id, in hexadecimal. The table of
// sessions is read before any cabinet is known; a copy of it gives no cookie that opens one.
std::string cle_session_stockee(const std::string& id);

// What the view of `endpoint` reads ahead on-line (db::Connexion::anticiper) before its request's
// first read, its session's: those reads then go to the database in that exchange, before any
// tenant is known (a read under a tenant is dropped when the tenant comes; a key from a sequence
// is no tenant's). Registered with its blueprint; not safe to call while requests are served.
void lire_avec_la_version(const std::string& endpoint, std::function<void(web::Contexte&)> lectures);

// Whether one of the first three words of the command line is exactly "db".
bool est_commande_db(const std::vector<std::string>& commande);

// The central revisions (the first one creates the schema of this version).
const std::vector<db::Revision>& revisions_centrales();

// Brings a central database that has just been put in place (a cabinet package installed) up
// to date: refuses one newer than this program (BaseVersionSuperieureError, nothing changed),
// stamps the first revision on one that predates the revisions, upgrades, creates missing tables.
void migrer_base_cabinet(SorvaneApp& app);

// Monotonic clock in seconds.
double horloge_monotone();

}  // namespace sorvane
