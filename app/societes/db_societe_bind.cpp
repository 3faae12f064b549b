#include "app/societes/db_societe_bind.hpp"

#include "app/cadre/application.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/socle/config.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/db/schema.hpp"
#include "app/societes/migrations_societe.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane {

std::optional<int64_t> societe_active_bindee(web::Contexte& ctx) { return etat_requete(ctx).societe_bindee; }

std::optional<int> rebinder_sur_societe(web::Contexte& ctx, int64_t societe_id, bool force) {
  auto& etat = etat_requete(ctx);
  auto& app = app_de(ctx);
  // On-line there is no file to open or migrate: the request is bound to a société of its cabinet.
  if (app.en_ligne) {
    base_centrale::lier_societe(ctx, societe_id);
    return std::nullopt;
  }
  if (etat.societe_bindee == societe_id && !force) return std::nullopt;
  std::string chemin = Config::chemin_db_societe(app.config, societe_id);
  etat.societe.reset();
  etat.societe_bindee = societe_id;
  {
    std::lock_guard l(app.verrou_fichiers_migres);
    if (!force && app.fichiers_migres.count(chemin)) return std::nullopt;
  }
  // First opening of the file by this process: create its missing tables and migrate it.
  // Two requests may do it at once; the migration runs in one transaction and is idempotent.
  auto& c = ctx.societe();
  db::creer_tables_manquantes(c, tables_societe());
  int version = migrer_base_societe(c, chemin);
  std::lock_guard l(app.verrou_fichiers_migres);
  app.fichiers_migres.insert(chemin);
  return version;
}

void fermer_binding_societe(web::Contexte& ctx) {
  if (app_de(ctx).en_ligne) return base_centrale::delier_societe(ctx);
  auto& etat = etat_requete(ctx);
  etat.societe.reset();
  etat.societe_bindee.reset();
}

void oublier_fichier_societe(web::Contexte& ctx, int64_t societe_id) {
  auto& app = app_de(ctx);
  std::string chemin = Config::chemin_db_societe(app.config, societe_id);
  if (etat_requete(ctx).societe_bindee == societe_id) fermer_binding_societe(ctx);
  db::Base::oublier_uri("sqlite:///" + chemin);
  std::lock_guard l(app.verrou_fichiers_migres);
  app.fichiers_migres.erase(chemin);
}

}  // namespace sorvane
