#include "app/cadre/decorators.hpp"

#include "app/en_ligne/contexte.hpp"
#include "app/db/mapper.hpp"

#include "app/societes/db_societe_bind.hpp"
#include "app/societes/module_access.hpp"
#include "app/models/central.hpp"

namespace sorvane {

web::Vue admin_required(web::Vue vue) {
  return web::login_required([vue = std::move(vue)](web::Contexte& ctx) -> web::Reponse {
    if (!ctx.current_user || !ctx.current_user->is_admin) {
      web::flash(ctx, "Accès réservé à l'administrateur du cabinet.", "danger");
      return web::rediriger(ctx, "societes.dashboard");
    }
    return vue(ctx);
  });
}

web::Vue societe_active_required(web::Vue vue) {
  return web::login_required([vue = std::move(vue)](web::Contexte& ctx) -> web::Reponse {
    std::optional<int64_t> id = ctx.arg_entier("societe_id");
    if (id && *id == 0) id.reset();
    auto active = ctx.session.entier("societe_active_id");
    if (!id) id = active;
    if (!id || *id == 0) {
      web::flash(ctx, "Veuillez d'abord ouvrir une société.", "warning");
      return web::rediriger(ctx, "societes.dashboard");
    }
    // A page of another société (a cell of the production board) is shown once it is entered.
    if (active != id || societe_active_bindee(ctx) != id) return rediriger_vers_entree(ctx, *id);
    return vue(ctx);
  });
}

web::Vue parametres_societe_required(web::Vue vue) {
  return societe_active_required([vue = std::move(vue)](web::Contexte& ctx) -> web::Reponse {
    // The société is the one bound for this request: the URL's, else the session's.
    std::optional<int64_t> id = ctx.arg_entier("societe_id");
    if (!id || *id == 0) id = ctx.session.entier("societe_active_id");
    if (peut_parametrer_societe(ctx, *id)) return vue(ctx);
    web::flash(ctx, REFUS_PARAMETRES, "danger");
    return web::rediriger(ctx, "societes.voir_societe", {{"societe_id", std::to_string(*id)}});
  });
}

std::optional<Societe> societe_du_cabinet(web::Contexte& ctx, int64_t societe_id) {
  auto s = charger_une_fois<Societe>(ctx, ctx.societe(), db::Portee::societe(societe_id), societe_id);
  if (!s) web::abort(404);
  if (s->cabinet_id != ctx.current_user->cabinet_id) return std::nullopt;
  return s;
}

web::Reponse refus_cabinet(web::Contexte& ctx) {
  web::flash(ctx, "Accès non autorisé", "danger");
  return web::rediriger(ctx, "societes.dashboard");
}

}  // namespace sorvane
