#include "app/routes/en_ligne.hpp"

#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/en_ligne/lectures.hpp"
#include "app/db/verrous.hpp"

namespace sorvane::routes {

using web::Contexte;
using web::Reponse;

const std::map<std::string, std::string>& OPERATIONS_EXCLUSIVES() {
  static const std::map<std::string, std::string> m{
      {"societes.cloturer_exercice", "clôture d'exercice"},
      {"societes.lettrer_avant_cloture", "clôture d'exercice"},
      {"societes.declore_exercice", "réouverture d'exercice"},
      {"societes.ajouter_exercice_n_moins_1", "modification des exercices"},
      {"societes.ajouter_exercice_n_plus_1", "modification des exercices"},
      {"societes.pousser_debut_exercice", "modification des exercices"},
      {"societes.supprimer_exercice", "modification des exercices"},
      {"societes.definir_premier_exercice", "modification des exercices"},
      {"societes.modifier_periode_exercice", "modification des exercices"},
      {"imports.importer_plan_comptable", "import"},
      {"imports.importer_journaux", "import"},
      {"imports.importer_ecritures", "import"},
      {"imports.importer_fec", "import"},
      {"imports.importer_immobilisations", "import"},
      {"imports.importer_balance", "import"},
      {"imports.supprimer_import", "suppression d'un import"},
      {"immo.generer_dotations", "génération des dotations"},
      {"avances.reg_tout_generer", "génération des régularisations"},
  };
  return m;
}

bool debut_operation(Contexte& ctx, const std::string& endpoint, std::optional<int64_t> societe_id) {
  auto& app = app_de(ctx);
  if (!app.en_ligne || !OPERATIONS_EXCLUSIVES().count(endpoint) || !societe_id) return true;
  // One key per société, whatever the kind: any two heavy operations on it exclude each other.
  // A connection of its own, outside the request's tenant and transactions: the lock is held by
  // a transaction open on it until the request ends, across the commits of the view.
  auto c = app.base_centrale->emprunter();
  if (!verrous::essayer_pour_la_transaction(*c, "operation", {*societe_id})) return false;
  auto& e = etat_requete(ctx);
  e.operation_exclusive.emplace(std::move(c));
  e.cle_operation = verrous::cle("operation", {*societe_id});
  return true;
}

void fin_operation(Contexte& ctx) {
  auto& e = etat_requete(ctx);
  if (!e.operation_exclusive) return;
  // Ending its transaction frees the lock; a connection lost has freed it with its server side,
  // and one that cannot roll back is not given back to the pool.
  e.operation_exclusive.reset();
}

namespace {

bool veut_du_json(const Contexte& ctx) {
  if (ctx.req.est_json()) return true;
  std::string accept = ctx.req.entetes.valeur("Accept");
  auto premier = accept.substr(0, accept.find_first_of(",;"));
  return premier.find("application/json") != std::string::npos;
}

// The referring page when it is one of this site (its path), else the dashboard: an outside
// referrer is no place to send the user back to.
std::string page_precedente(SorvaneApp& app, const Contexte& ctx) {
  std::string retour = ctx.req.entetes.valeur("Referer");
  std::string hote = ctx.req.entetes.valeur("Host");
  for (std::string schema : {"http://", "https://"})
    if (!hote.empty() && retour.rfind(schema + hote + "/", 0) == 0) retour = retour.substr(schema.size() + hote.size());
  if (retour.empty() || retour[0] != '/' || retour.rfind("//", 0) == 0 || retour.find('\\') != std::string::npos)
    return app.url_for("societes.dashboard");
  return retour;
}

std::optional<Reponse> operation_exclusive(SorvaneApp& app, Contexte& ctx) {
  if (ctx.req.methode != "POST" || !app.en_ligne) return std::nullopt;
  if (debut_operation(ctx, ctx.endpoint, ctx.arg_entier("societe_id"))) return std::nullopt;
  std::string message = "Une opération lourde est déjà en cours sur ce dossier (" + OPERATIONS_EXCLUSIVES().at(ctx.endpoint) +
                        " ou autre), lancée par un autre utilisateur. Réessayez dans un instant.";
  if (veut_du_json(ctx)) return Reponse::json({{"success", false}, {"error", message}}, 409);
  web::flash(ctx, message, "warning");
  return Reponse::redirection(page_precedente(app, ctx));
}

}  // namespace

web::Blueprint bp_en_ligne(SorvaneApp& app) {
  // Application-wide hooks, registered after the frame's: the société of the session is bound
  // when a heavy operation is tested.
  app.avant_requete([&app](Contexte& ctx) { return operation_exclusive(app, ctx); });
  app.fin_requete([](Contexte& ctx) { fin_operation(ctx); });
  lectures::installer(app);
  app.processeur_contexte([&app](Contexte&, nlohmann::json& d) { d["en_ligne_actif"] = app.en_ligne; });
  return web::Blueprint("en_ligne", "/en-ligne");
}

}  // namespace sorvane::routes
