#include "app/en_ligne/contexte.hpp"

#include "app/cadre/application.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/en_ligne/lectures.hpp"
#include "app/socle/config.hpp"
#include "app/models/central.hpp"

namespace sorvane {

EtatRequeteApp& etat_requete(web::Contexte& ctx) {
  if (!ctx.etat) ctx.etat = std::make_unique<EtatRequeteApp>();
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
    while (e.central && (*e.central)->en_transaction()) (*e.central)->annuler();
    if (e.societe && (*e.societe)->en_transaction()) (*e.societe)->annuler();
  } catch (...) {
  }
}

void valider_a_part(web::Contexte& ctx, const std::function<void(db::Connexion&)>& travail) {
  auto& c = ctx.central();
  if (c.en_transaction())
    throw std::logic_error("Travail à valider à part demandé dans une transaction ouverte de la requête");
  c.commencer();
  try {
    travail(c);
    c.valider();
  } catch (...) {
    try {
      c.annuler();
    } catch (...) {
    }
    throw;
  }
}

void garder_ecritures(web::Contexte& ctx, std::function<void(db::Connexion&)> garde) {
  auto& e = etat_requete(ctx);
  e.garde_ecritures = std::move(garde);
  ctx.central().garde_ecritures(e.garde_ecritures);
}

void rendre_connexion(web::Contexte& ctx) {
  auto& e = etat_requete(ctx);
  if (e.central && (*e.central)->en_transaction())
    throw std::logic_error("Connexion rendue demandée dans une transaction ouverte de la requête");
  e.central.reset();
}

void sans_connexion(web::Contexte& ctx, const std::function<void()>& travail) {
  rendre_connexion(ctx);
  travail();
}

}  // namespace sorvane

namespace sorvane::web {

db::Connexion& Contexte::central() {
  auto& e = etat_requete(*this);
  if (!e.central) {
    e.central.emplace(app_de(*this).base_centrale->emprunter());
    if (e.garde_ecritures) (*e.central)->garde_ecritures(e.garde_ecritures);
  }
  // On-line the connection carries the request's tenant, read again at each use: the session,
  // and with it the cabinet, is known only once the request has begun.
  if (app_de(*this).en_ligne) {
    (*e.central)->permettre_imbrication(true);
    // A request reads far more than it writes: its reads share one transaction (still begun
    // with the tenant) until it writes, begins its own, or gives the connection back.
    (*e.central)->grouper_lectures(true);
    (*e.central)->definir_contexte(base_centrale::contexte_de(*this));
    // The same connection writes the société's entries on-line: their history names the user.
    (*e.central)->definir_auteur(id_utilisateur);
  }
  return **e.central;
}

db::Connexion& Contexte::societe() {
  auto& e = etat_requete(*this);
  if (!e.societe_bindee)
    throw std::runtime_error("db_societe n'est bindé sur aucun fichier : appelez rebind(uri) d'abord.");
  auto& sv = app_de(*this);
  // On-line the company tables live in the shared database beside the central ones, and one
  // connection serves both: what a view writes in one is seen, and committed, with the other
  // (a new société's registry row and its first rows, under the policies that read the registry).
  // A read-only page may be served by a replica (lectures.hpp): its company reads only, never the
  // session nor anything written.
  if (sv.en_ligne) {
    if (auto* replique = lectures::connexion_replique(*this)) return *replique;
    if (auto* instantane = lectures::connexion_instantanee(*this)) return *instantane;
    return central();
  }
  if (!e.societe) {
    const auto chemin = Config::chemin_db_societe(app.config, *e.societe_bindee);
    auto uri = "sqlite:///" + (e.societe_lecture_seule ? db::uri_fichier_lecture_seule(chemin) : chemin);
    e.societe.emplace(db::Base::pour_uri(uri)->emprunter());
  }
  lectures::instantane_fichier(*this, **e.societe);
  // The history of the entries names the user who writes them.
  (*e.societe)->definir_auteur(id_utilisateur);
  return **e.societe;
}

}  // namespace sorvane::web
