#include "app/routes/admin.hpp"

#include "app/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/decorators.hpp"
#include "app/models/central.hpp"
#include "app/pages.hpp"

namespace sorvane::routes {

namespace {

// The users of the cabinet, deleted accounts excepted, in order of creation; the creation
// form comes back filled with what a refused creation typed.
web::Reponse liste_utilisateurs(web::Contexte& ctx) {
  const Utilisateur& moi = *ctx.current_user;
  auto utilisateurs = db::lister<Utilisateur>(ctx.central(), db::Portee::cabinet(moi.cabinet_id), "role <> ?",
                                              {std::string("compte_supprime")}, "created_at, id");
  nlohmann::json lignes = nlohmann::json::array();
  for (const auto& u : utilisateurs) {
    lignes.push_back({{"id", u.id},
                      {"nom_complet", u.nom_complet()},
                      {"email", u.email},
                      {"role_libelle", u.role_libelle()},
                      {"actif", u.actif},
                      {"est_externe", u.est_compte_externe()},
                      {"verrouille", u.est_verrouille()},
                      {"moi", u.id == moi.id}});
  }
  auto saisie = ctx.session.get("saisie_ajout_utilisateur");
  if (!saisie.is_object()) saisie = nlohmann::json::object();
  ctx.session.retirer("saisie_ajout_utilisateur");
  std::string role_choisi = saisie.value("role", std::string("collaborateur"));
  nlohmann::json roles = nlohmann::json::array();
  for (const auto& r : ROLES_COLLABORATEUR)
    roles.push_back({{"code", r.code}, {"libelle", r.libelle}, {"choisi", role_choisi == r.code}});
  return page(ctx, "admin/utilisateurs.html",
              {{"utilisateurs", lignes}, {"saisie", saisie}, {"roles", roles}}, "Utilisateurs du cabinet");
}

}  // namespace

web::Blueprint bp_admin(SorvaneApp&) {
  web::Blueprint bp("admin", "/admin");
  bp.route("/utilisateurs", "liste_utilisateurs", admin_required(liste_utilisateurs));
  return bp;
}

}  // namespace sorvane::routes
