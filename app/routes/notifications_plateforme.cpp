#include "app/routes/notifications_plateforme.hpp"

#include "app/cadre/application.hpp"
#include "app/models/central.hpp"
#include "app/plateforme/notifications_plateforme.hpp"

namespace sorvane::routes {

namespace {

namespace np = notifications_plateforme;
using nlohmann::json;
using web::Contexte;
using web::Reponse;

std::string dossier(const SorvaneApp& app) { return app.config["LOCAL_DATA_DIR"].get<std::string>(); }

// Where the current user's flags live: on-line the shared database, for every process alike.
std::optional<np::EtatsPartages> partages(SorvaneApp& app, Contexte& ctx) {
  if (!app.en_ligne) return std::nullopt;
  return np::EtatsPartages{ctx.central(), ctx.current_user->cabinet_id};
}

Reponse reponse_json(const json& payload) {
  Reponse r = Reponse::json(payload);
  r.entetes.fixer("Cache-Control", "no-store");
  return r;
}

Reponse etat(SorvaneApp& app, Contexte& ctx) {
  auto p = partages(app, ctx);
  auto e = np::etat_pour_utilisateur(dossier(app), ctx.current_user->id, std::chrono::system_clock::now(), p ? &*p : nullptr);
  return reponse_json({{"non_lues", e.non_lues}, {"flash", e.flash}});
}

Reponse liste(SorvaneApp& app, Contexte& ctx) {
  json notifications = json::array();
  int64_t non_lues = 0;
  auto p = partages(app, ctx);
  for (const auto& l : np::lignes_utilisateur(dossier(app), ctx.current_user->id, p ? &*p : nullptr)) {
    json n = np::en_public(l.n);
    n["lue"] = l.lue;
    if (!l.lue) ++non_lues;
    notifications.push_back(std::move(n));
  }
  return reponse_json({{"non_lues", non_lues}, {"notifications", notifications}});
}

// Marks what the store holds now, whatever the page showed.
Reponse marquer_lues(SorvaneApp& app, Contexte& ctx) {
  std::vector<int64_t> ids;
  auto p = partages(app, ctx);
  for (const auto& l : np::lignes_utilisateur(dossier(app), ctx.current_user->id, p ? &*p : nullptr)) ids.push_back(l.n.id);
  np::marquer(dossier(app), ctx.current_user->id, ids, np::Marque::lue_et_fermee, p ? &*p : nullptr);
  return reponse_json({{"ok", true}, {"non_lues", 0}});
}

Reponse fermer_flash(SorvaneApp& app, Contexte& ctx) {
  auto p = partages(app, ctx);
  np::marquer(dossier(app), ctx.current_user->id, {*ctx.arg_entier("nid")}, np::Marque::fermee, p ? &*p : nullptr);
  auto e = np::etat_pour_utilisateur(dossier(app), ctx.current_user->id, std::chrono::system_clock::now(), p ? &*p : nullptr);
  return reponse_json({{"ok", true}, {"non_lues", e.non_lues}});
}

// Every page of a logged-in user shows the bell and the banners; a store that cannot be read
// leaves them empty rather than failing the page.
void injecter(SorvaneApp& app, Contexte& ctx, json& d) {
  d["notifs_non_lues"] = 0;
  d["notifs_flash"] = json::array();
  if (!ctx.est_authentifie()) return;
  try {
    auto p = partages(app, ctx);
    auto e = np::etat_pour_utilisateur(dossier(app), ctx.current_user->id, std::chrono::system_clock::now(), p ? &*p : nullptr);
    d["notifs_non_lues"] = e.non_lues;
    d["notifs_flash"] = e.flash;
  } catch (const std::exception&) {
  }
}

}  // namespace

void enregistrer_notifications_plateforme(SorvaneApp& app, const std::string& mode) {
  np::init_db(dossier(app));
  web::Blueprint bp("notifications_plateforme", "/notifications-plateforme");
  auto vue = [&app](Reponse (*f)(SorvaneApp&, Contexte&)) {
    return web::login_required([&app, f](Contexte& ctx) { return f(app, ctx); });
  };
  bp.route("/etat", "etat", vue(etat));
  bp.route("/liste", "liste", vue(liste));
  bp.route("/marquer-lues", "marquer_lues", vue(marquer_lues), {"POST"});
  bp.route("/<int:nid>/fermer-flash", "fermer_flash", vue(fermer_flash), {"POST"});
  app.enregistrer_blueprint(bp);
  app.processeur_contexte([&app](Contexte& ctx, json& d) { injecter(app, ctx, d); });
  np::demarrer_recuperation_periodique(app.config, mode);
}

}  // namespace sorvane::routes
