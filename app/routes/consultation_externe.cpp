#include "app/routes/consultation_externe.hpp"

#include "app/application.hpp"
#include "app/consultation_externe.hpp"
#include "app/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/db_societe_bind.hpp"
#include "app/models_societe/societe.hpp"
#include "app/societe_session.hpp"
#include "app/utils_exercice.hpp"

namespace sorvane::routes {

namespace {

using nlohmann::json;
using web::Contexte;
using web::Reponse;

constexpr const char* SOCIETE_OUVERTE =
    "Cette société est actuellement ouverte en écriture sur ce poste — utilisez la vue normale.";

// The token of a post: the form field, else the query argument; empty when neither gives one.
std::string jeton_poste(Contexte& ctx) {
  std::string t = ctx.req.form.valeur("token");
  return t.empty() ? ctx.req.args.valeur("token") : t;
}

Reponse vers_tableau_de_bord(Contexte& ctx) { return web::rediriger(ctx, "societes.dashboard"); }

Reponse societes_disponibles(Contexte& ctx) {
  const auto& u = *ctx.current_user;
  auto liee = societe_active_bindee(ctx);
  auto portee = db::Portee::cabinet(u.cabinet_id);
  std::vector<SocieteRegistry> lignes;
  if (u.is_admin)
    lignes = db::lister<SocieteRegistry>(ctx.central(), portee, "actif = ?", {true}, "nom_affichage");
  else
    lignes = db::lister<SocieteRegistry>(
        ctx.central(), portee,
        "actif = ? AND id IN (SELECT societe_id FROM societe_utilisateurs WHERE utilisateur_id = ? AND cabinet_id = ?)",
        {true, u.id, u.cabinet_id}, "nom_affichage");
  json societes = json::array();
  for (const auto& r : lignes)
    if (r.id != liee) societes.push_back({{"id", r.id}, {"nom", r.nom_affichage}});
  return Reponse::json({{"societes", societes}});
}

Reponse ouvrir(Contexte& ctx) {
  int64_t id = *ctx.arg_entier("societe_id");
  auto trouvee = charger_societe_et_verifier(ctx, id);
  if (!trouvee) return vers_tableau_de_bord(ctx);
  std::string jeton;
  try {
    jeton = ouvrir_consultation(ctx, trouvee->first);
  } catch (const AccesLectureSeuleRefuse& e) {
    web::flash(ctx, e.what(), "danger");
    return vers_tableau_de_bord(ctx);
  }
  return Reponse::redirection(ctx.app.url_for("consultation_externe.revision_externe", {{"societe_id", std::to_string(id)}}) +
                              "?token=" + jeton);
}

Reponse actualiser(Contexte& ctx) {
  auto trouvee = charger_societe_et_verifier(ctx, *ctx.arg_entier("societe_id"));
  if (!trouvee) return Reponse::json({{"success", false}, {"erreur", "Société active sur ce poste."}}, 409);
  std::string jeton = jeton_poste(ctx);
  if (jeton.empty()) return Reponse::json({{"success", false}, {"erreur", "Token de consultation manquant."}}, 400);
  try {
    actualiser_consultation(ctx, trouvee->first, jeton);
  } catch (const AccesLectureSeuleRefuse& e) {
    return Reponse::json({{"success", false}, {"erreur", e.what()}}, 502);
  }
  return Reponse::json({{"success", true}});
}

// Closing is accepted for any société, with or without a token: it only forgets the token.
Reponse fermer(Contexte& ctx) {
  std::string jeton = jeton_poste(ctx);
  if (!jeton.empty()) fermer_consultation(ctx, jeton);
  return Reponse::json({{"success", true}});
}

// The consultation window: the consulted société read through the read-only session. Its
// review and account pages are laid inside this window.
Reponse revision_externe(Contexte& ctx) {
  int64_t id = *ctx.arg_entier("societe_id");
  auto trouvee = charger_societe_et_verifier(ctx, id);
  if (!trouvee) return vers_tableau_de_bord(ctx);
  std::string jeton = ctx.req.args.valeur("token");
  json v = {{"titre", "Consultation — " + trouvee->first.nom_affichage},
            {"nom", trouvee->first.nom_affichage},
            {"lecture_seule_token", jeton},
            {"csrf_token", web::jeton_csrf(ctx)},
            {"url_actualiser", ctx.app.url_for("consultation_externe.actualiser", {{"societe_id", std::to_string(id)}})},
            {"url_fermer", ctx.app.url_for("consultation_externe.fermer", {{"societe_id", std::to_string(id)}})}};
  try {
    auto s = session_lecture_seule(ctx, trouvee->first, jeton);
    auto& c = s->connexion();
    auto p = db::Portee::societe(id);
    if (auto fiche = db::premier<Societe>(c, p)) {
      v["raison_sociale"] = fiche->raison_sociale;
      v["forme_juridique"] = fiche->forme_juridique.value_or("");
      v["ifu"] = fiche->ifu.value_or("");
    }
    json exercices = json::array();
    for (const auto& e : db::lister<Exercice>(c, p, "", {}, "date_debut DESC"))
      exercices.push_back({{"code", e.code}, {"debut", date_fr(e.date_debut)}, {"fin", date_fr(e.date_fin)},
                           {"cloture", e.est_cloture.value_or(false)}});
    v["exercices"] = exercices;
  } catch (const AccesLectureSeuleRefuse& e) {
    web::flash(ctx, e.what(), "danger");
    return vers_tableau_de_bord(ctx);
  }
  for (const char* cle : {"lecture_seule_token", "csrf_token", "url_actualiser", "url_fermer"})
    v[std::string(cle) + "_js"] = json_pour_script(v[cle]);
  return Reponse::html(ctx.app.rendre(ctx, "user/base_lecture_seule.html", v));
}

}  // namespace

std::optional<std::pair<SocieteRegistry, Cabinet>> charger_societe_et_verifier(Contexte& ctx, int64_t societe_id) {
  const auto& u = *ctx.current_user;
  // On-line the cabinet's own rows only (another cabinet's société is not found); on the desktop
  // the row is read by its key, so that another cabinet's société is refused as such.
  auto portee = app_de(ctx).en_ligne ? db::Portee::cabinet(u.cabinet_id)
                                     : db::Portee::sans_filtre("une société d'un autre cabinet est refusée (403)");
  auto r = db::charger<SocieteRegistry>(ctx.central(), portee, societe_id);
  if (!r || !r->actif) web::abort(404);
  if (!peut_ouvrir_societe(ctx, u, *r)) web::abort(403);
  if (societe_active_bindee(ctx) == societe_id) {
    web::flash(ctx, SOCIETE_OUVERTE, "warning");
    return std::nullopt;
  }
  auto cab = db::charger<Cabinet>(ctx.central(), db::Portee::cabinet(u.cabinet_id), r->cabinet_id);
  if (!cab) web::abort(404);
  return std::make_pair(std::move(*r), std::move(*cab));
}

web::Blueprint bp_consultation_externe(SorvaneApp&) {
  web::Blueprint bp("consultation_externe", "/consultation-externe");
  const std::string s = "/societes/<int:societe_id>";
  bp.route("/societes-disponibles", "societes_disponibles", web::login_required(societes_disponibles));
  bp.route(s + "/ouvrir", "ouvrir", web::login_required(ouvrir));
  bp.route(s + "/actualiser", "actualiser", web::login_required(actualiser), {"POST"});
  bp.route(s + "/fermer", "fermer", web::login_required(fermer), {"POST"});
  bp.route(s + "/revision", "revision_externe", web::login_required(revision_externe));
  return bp;
}

}  // namespace sorvane::routes
