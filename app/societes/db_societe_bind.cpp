#include "app/societes/db_societe_bind.hpp"

#include "app/cadre/application.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/socle/config.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/migrations.hpp"
#include "app/db/schema.hpp"
#include "app/societes/migrations_societe.hpp"
#include "app/societes/societe_session.hpp"
#include "app/socle/db_versioning.hpp"
#include "app/socle/journal.hpp"
#include "app/models/central.hpp"
#include "app/models_societe/appartenance.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane {

std::optional<int64_t> societe_active_bindee(web::Contexte& ctx) { return etat_requete(ctx).societe_bindee; }

namespace {

// A file opened for the first time by this process gets the planner's statistics of the indexes
// that lack them (a file written by an older version, or whose indexes were made again). They only
// speed the reads: a file that cannot take them (a full disk) is opened all the same.
void analyser_a_l_ouverture(db::Connexion& c, const std::string& chemin) {
  try {
    db::analyser_index_sans_statistiques(c);
  } catch (const db::ErreurBase& e) {
    journal::warning("app", "Statistiques des index du fichier " + chemin + " non mises à jour : " + e.what());
  }
}

// A file marked by its migration with its société alone gets its cabinet at the first entry: the
// société's row and its registry's say whose it is. Only the mark is at stake: a file that cannot
// take it (a full disk) is opened all the same, and its backups' copies are marked instead.
void revendiquer(web::Contexte& ctx, db::Connexion& c, int64_t societe_id) {
  try {
    if (auto m = appartenance::lire(c); m && m->cabinet_uuid) return;
    const auto ids = c.lignes("SELECT id FROM societes ORDER BY id LIMIT 2");
    if (ids.size() != 1 || ids.front().get<int64_t>(0) != societe_id) return;
    auto& central = ctx.central();
    const auto registre = central.premiere("SELECT cabinet_id FROM societes_registry WHERE id = ?", {societe_id});
    if (!registre) return;
    appartenance::marquer(c, societe_id, uuid_du_cabinet(central, registre->get<int64_t>(0)));
  } catch (const db::ErreurBase& e) {
    journal::warning("app", "Fichier de la société " + std::to_string(societe_id) + " non marqué : " + e.what());
  }
}

}  // namespace

std::optional<int> rebinder_sur_societe(web::Contexte& ctx, int64_t societe_id, bool force) {
  auto& etat = etat_requete(ctx);
  auto& app = app_de(ctx);
  // On-line there is no file to open or migrate: the request is bound to a société of its cabinet.
  if (app.en_ligne) {
    etat.societe_lecture_seule = false;
    base_centrale::lier_societe(ctx, societe_id);
    return std::nullopt;
  }
  if (etat.societe_bindee == societe_id && !etat.societe_lecture_seule && !force) return std::nullopt;
  std::string chemin = Config::chemin_db_societe(app.config, societe_id);
  etat.societe.reset();
  etat.instantane_pris = false;
  etat.societe_lecture_seule = false;
  etat.societe_bindee = societe_id;
  {
    std::lock_guard l(app.verrou_fichiers_migres);
    if (!force && app.fichiers_migres.count(chemin)) return std::nullopt;
  }
  auto retenir = [&](int version) {
    std::lock_guard l(app.verrou_fichiers_migres);
    app.fichiers_migres.insert(chemin);
    return version;
  };
  if (!force) {
    if (auto fin = app.migrations_en_fond.prendre_fin(chemin)) {
      if (fin->statut == db::EtatMigration::Statut::Terminee) return retenir(fin->version_avant.value_or(0));
      // A failed one is tried again below; its page has shown why.
    } else if (app.migrations_en_fond.etat(chemin)) {
      fermer_binding_societe(ctx);
      throw MigrationEnCours(societe_id);
    }
  }
  // First opening of the file by this process: migrate it and create its missing tables. Two
  // requests may do it at once; the migration runs in one transaction and is idempotent.
  auto& c = ctx.societe();
  if (!force && db::version_schema(c) < APP_DB_VERSION_SOCIETE && c.table_existe("ecriture_lignes") &&
      c.scalaire<std::optional<int64_t>>("SELECT MAX(id) FROM ecriture_lignes").value_or(0) >=
          seuil_migration_en_fond(ctx)) {
    // The thread opens its own connection; the request gives its own back unbound.
    const std::string uri = "sqlite:///" + chemin;
    app.migrations_en_fond.lancer(chemin, [uri, chemin, societe_id](db::Avancement& avancement) {
      try {
        auto c = db::Base::pour_uri(uri)->emprunter();
        int version = migrer_base_societe(*c, chemin, avancement);
        db::creer_tables_manquantes(*c, tables_societe());
        // The migration's pages are in the file by now; its journal need not keep their size on
        // disk (a reader still open leaves it as it is).
        try {
          c->lignes("PRAGMA wal_checkpoint(TRUNCATE)");
        } catch (const std::exception& e) {
          journal::warning("app", "Journal du fichier " + chemin + " non vidé après sa migration : " + e.what());
        }
        return version;
      } catch (const std::exception& e) {
        journal::error("app", "Migration du fichier de la société " + std::to_string(societe_id) +
                                  " impossible : " + e.what());
        throw;
      }
    });
    fermer_binding_societe(ctx);
    throw MigrationEnCours(societe_id);
  }
  int version = migrer_base_societe(c, chemin);
  db::creer_tables_manquantes(c, tables_societe());
  analyser_a_l_ouverture(c, chemin);
  revendiquer(ctx, c, societe_id);
  return retenir(version);
}

bool lier_en_lecture_seule(web::Contexte& ctx, int64_t societe_id) {
  auto& etat = etat_requete(ctx);
  if (app_de(ctx).en_ligne) return false;
  etat.societe.reset();
  etat.instantane_pris = false;
  etat.societe_bindee = societe_id;
  etat.societe_lecture_seule = true;
  // Only a file at this program's version can be read as it stands: an older one needs its
  // migration, a write.
  bool lisible = false;
  try {
    lisible = db::version_schema(ctx.societe()) == APP_DB_VERSION_SOCIETE;
  } catch (const db::ErreurBase& e) {
    journal::warning("app", "Fichier de la société " + std::to_string(societe_id) +
                                " illisible en lecture seule : " + e.what());
  }
  if (!lisible) fermer_binding_societe(ctx);
  return lisible;
}

bool societe_liee_en_lecture_seule(web::Contexte& ctx) {
  auto& etat = etat_requete(ctx);
  return etat.societe_bindee && etat.societe_lecture_seule;
}

std::string message_echec_migration(const std::exception_ptr& echec) {
  try {
    if (echec) std::rethrow_exception(echec);
  } catch (const BaseVersionSuperieureError& e) {
    return message_version_superieure(e.version_base, e.version_code);
  } catch (const std::exception& e) {
    return std::string("La mise à jour du fichier de cette société n'a pas pu aboutir ; le fichier est resté tel qu'il "
                       "était. Rouvrez la société pour réessayer, ou contactez le support si l'échec se répète. (") +
           e.what() + ")";
  } catch (...) {
  }
  return "La mise à jour du fichier de cette société n'a pas pu aboutir ; le fichier est resté tel qu'il était.";
}

int64_t seuil_migration_en_fond(web::Contexte& ctx) {
  auto v = ctx.app.config.find("MIGRATION_EN_FOND_LIGNES");
  return v != ctx.app.config.end() && v->is_number_integer() ? v->get<int64_t>() : 100'000;
}

std::optional<db::EtatMigration> etat_migration_societe(web::Contexte& ctx, int64_t societe_id) {
  auto& app = app_de(ctx);
  if (app.en_ligne) return std::nullopt;
  return app.migrations_en_fond.etat(Config::chemin_db_societe(app.config, societe_id));
}

void fermer_binding_societe(web::Contexte& ctx) {
  auto& etat = etat_requete(ctx);
  etat.societe_lecture_seule = false;
  if (app_de(ctx).en_ligne) return base_centrale::delier_societe(ctx);
  etat.societe.reset();
  etat.instantane_pris = false;
  etat.societe_bindee.reset();
}

void oublier_fichier_societe(web::Contexte& ctx, int64_t societe_id) {
  auto& app = app_de(ctx);
  std::string chemin = Config::chemin_db_societe(app.config, societe_id);
  if (etat_requete(ctx).societe_bindee == societe_id) fermer_binding_societe(ctx);
  db::Base::oublier_uri("sqlite:///" + chemin);
  db::Base::oublier_uri("sqlite:///" + db::uri_fichier_lecture_seule(chemin));
  std::lock_guard l(app.verrou_fichiers_migres);
  app.fichiers_migres.erase(chemin);
}

}  // namespace sorvane
