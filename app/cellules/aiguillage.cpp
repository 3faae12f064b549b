#include "app/cellules/aiguillage.hpp"

#include "app/cadre/application.hpp"
#include "app/cellules/deplacement.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/models/central.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::cellules {

namespace {

web::Cookie cookie_de(SorvaneApp& app, const Annuaire& annuaire, const std::string& cellule) {
  web::Cookie c;
  c.nom = COOKIE;
  c.valeur = annuaire.cookie_pour(cellule);
  c.max_age = int64_t{30} * 86400;
  c.http_only = true;
  c.secure = app.config.value("SESSION_COOKIE_SECURE", false);
  c.same_site = "Lax";
  return c;
}

bool pour_un_script(const web::Requete& req) {
  return req.est_xhr() || req.est_json() || req.entetes.valeur("Accept").find("application/json") != std::string::npos;
}

}  // namespace

web::Reponse vers_cellule(web::Contexte& ctx, const Cellule& cellule, const std::string& chemin) {
  auto& app = app_de(ctx);
  std::string cible = cellule.url + chemin;
  web::Reponse r;
  if (pour_un_script(ctx.req)) {
    r = web::Reponse::json({{"success", false},
                            {"error", "autre_cellule"},
                            {"message", "Votre cabinet est servi ailleurs : rechargez la page."},
                            {"url", cible}},
                           421);
  } else {
    r = web::Reponse::redirection(cible, 303);
  }
  r.cookies.push_back(cookie_de(app, *app.annuaire, cellule.nom));
  return r;
}

std::optional<web::Reponse> verifier_cellule(SorvaneApp& app, web::Contexte& ctx) {
  if (!app.annuaire || !ctx.est_authentifie() || ctx.endpoint == "static") return std::nullopt;
  auto& annuaire = *app.annuaire;
  const int64_t cabinet = ctx.current_user->cabinet_id;
  auto cellule = annuaire.cellule_du_cabinet(cabinet);
  if (cellule == annuaire.cellule()) {
    const auto& m = ctx.req.methode;
    if (m != "GET" && m != "HEAD" && m != "OPTIONS" && ctx.endpoint != "auth.logout") {
      // A cabinet being moved away reads, and writes nothing: refused here at once, and at the
      // commit of a write that began before the mark.
      auto c = charger_une_fois<Cabinet>(ctx, ctx.central(), db::Portee::cabinet(cabinet), cabinet, true);
      if (c && en_deplacement(*c)) throw CabinetEnDeplacement();
      garder_ecritures(ctx.central(), cabinet);
    }
    return std::nullopt;
  }
  if (cellule) {
    if (auto c = annuaire.cellule_nommee(*cellule)) {
      // A page read goes on where it was; a form is not sent again elsewhere.
      std::string chemin = "/";
      if (ctx.req.methode == "GET") {
        chemin = web::encoder_url(ctx.req.chemin, true);
        if (!ctx.req.chaine_requete.empty()) chemin += "?" + ctx.req.chaine_requete;
      }
      return vers_cellule(ctx, *c, chemin);
    }
  }
  // A cabinet no cell holds (removed, or left by a restored cell) is served nowhere: the session
  // ends here.
  journal::warning("sorvane.cellules", "Cabinet " + std::to_string(cabinet) + " absent de l'annuaire sur la cellule " +
                                           annuaire.cellule() + " : requête refusée.");
  web::logout_user(ctx);
  ctx.session.vider();
  if (pour_un_script(ctx.req)) return web::Reponse::json({{"success", false}, {"error", "session_invalidee"}}, 401);
  web::flash(ctx, "Votre cabinet n'est pas servi ici. Reconnectez-vous.", "warning");
  return web::Reponse::redirection(ctx.app.url_for("auth.login_local"), 303);
}

void poser_cookie_cellule(SorvaneApp& app, web::Contexte& ctx, web::Reponse& rep) {
  if (!app.annuaire) return;
  for (const auto& c : rep.cookies)
    if (c.nom == COOKIE) return;
  if (auto it = ctx.req.cookies.find(COOKIE);
      it != ctx.req.cookies.end() && app.annuaire->cellule_du_cookie(it->second) == app.annuaire->cellule())
    return;
  rep.cookies.push_back(cookie_de(app, *app.annuaire, app.annuaire->cellule()));
}

}  // namespace sorvane::cellules
