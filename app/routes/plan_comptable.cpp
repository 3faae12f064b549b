#include "app/routes/plan_comptable.hpp"

#include "app/constants.hpp"
#include "app/db/mapper.hpp"
#include "app/decorators.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/module_access.hpp"
#include "app/pages.hpp"

namespace sorvane::routes {

namespace {

constexpr const char* MODULE_PLAN = "parametres.plan_comptable";

web::Reponse index(web::Contexte& ctx) {
  int64_t societe_id = *ctx.arg_entier("societe_id");
  auto portee = db::Portee::societe(societe_id);
  auto societe = db::charger<Societe>(ctx.societe(), portee, societe_id);
  nlohmann::json comptes = nlohmann::json::array();
  for (const auto& c : db::lister<Compte>(ctx.societe(), portee, "", {}, "numero, id")) {
    std::string cycle;
    if (c.cycle)
      if (const auto* cy = cycle_revision(*c.cycle)) cycle = std::string(cy->libelle);
    comptes.push_back({{"numero", c.numero},
                       {"libelle", c.libelle},
                       {"type_compte", c.type_compte.value_or("")},
                       {"cycle", cycle.empty() ? c.cycle.value_or("") : cycle},
                       {"inactif", !c.est_actif.value_or(true)},
                       {"auxiliaire", c.is_auxiliary.value_or(false)}});
  }
  nlohmann::json v = {{"societe", {{"id", societe_id}, {"raison_sociale", societe ? societe->raison_sociale : ""}}},
                      {"comptes", comptes},
                      {"aucun_compte", comptes.empty()},
                      {"nb_comptes", static_cast<int64_t>(comptes.size())}};
  return page(ctx, "user/plan_comptable.html", v, "Plan comptable");
}

}  // namespace

web::Blueprint bp_plan_comptable(SorvaneApp&) {
  web::Blueprint bp("plan_comptable");
  bp.avant([](web::Contexte& ctx) { return verrouiller_module(ctx, MODULE_PLAN); });
  bp.route("/societes/<int:societe_id>/plan-comptable", "index", societe_active_required(index));
  enregistrer_lien_module(MODULE_PLAN, "plan_comptable.index");
  return bp;
}

}  // namespace sorvane::routes
