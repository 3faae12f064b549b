/*
 * Builds the request's state on demand and hangs its database connections on it: central() and
 * societe() borrow one at first call, then hand back the same one, which annuler_transactions
 * rolls back.
 */
#include "app/contexte.hpp"

#include "app/application.hpp"
#include "app/config.hpp"
#include "app/models/central.hpp"

namespace sorvane {

EtatRequeteApp& etat_requete(web::Contexte& ctx) {
  if (!ctx.etat) ctx.etat = std::make_unique<EtatRequeteApp>();
  // The cast is unchecked, so ctx.etat must hold nothing but an EtatRequeteApp.
  return static_cast<EtatRequeteApp&>(*ctx.etat);
}

SorvaneApp& app_de(web::Contexte& ctx) { return static_cast<SorvaneApp&>(ctx.app); }

db::Portee portee_cabinet(web::Contexte& ctx) {
  if (!ctx.current_user) throw std::logic_error("Portée du cabinet demandée sans utilisateur connecté");
  return db::Portee::cabinet(ctx.current_user->cabinet_id);
}

void annuler_transactions(web::Contexte& ctx) {
  try {
    auto& e = etat_requete(ctx);
    // en_transaction() is false while only shared reads are open, so those are left alone here.
    if (e.central && (*e.central)->en_transaction()) (*e.central)->annuler();
    if (e.societe && (*e.societe)->en_transaction()) (*e.societe)->annuler();
  } catch (...) {
  }
}

}  // namespace sorvane

namespace sorvane::web {

db::Connexion& Contexte::central() {
  auto& e = etat_requete(*this);
  if (!e.central) e.central.emplace(app_de(*this).base_centrale->emprunter());
  return **e.central;
}

db::Connexion& Contexte::societe() {
  auto& e = etat_requete(*this);
  if (!e.societe_bindee)
    throw std::runtime_error("db_societe n'est bindé sur aucun fichier : appelez rebind(uri) d'abord.");
  // The binding picks the file only at this first borrow; while e.societe is set, the path is not
  // looked at again.
  if (!e.societe) {
    auto uri = "sqlite:///" + Config::chemin_db_societe(app.config, *e.societe_bindee);
    e.societe.emplace(db::Base::pour_uri(uri)->emprunter());
  }
  return **e.societe;
}

}  // namespace sorvane::web
