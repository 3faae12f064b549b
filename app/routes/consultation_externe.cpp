#include "app/routes/consultation_externe.hpp"

#include <cctype>
#include <charconv>

#include "app/application.hpp"
#include "app/consultation_externe.hpp"
#include "app/contexte.hpp"
#include "app/db/mapper.hpp"
#include "app/db_societe_bind.hpp"
#include "app/models_societe/societe.hpp"
#include "app/revision/consultation.hpp"
#include "app/routes/revision.hpp"
#include "app/routes/revision_comptes.hpp"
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

// The values of the consultation window around its page: its title, the société's name and the
// token its buttons post.
json valeurs_fenetre(Contexte& ctx, const SocieteRegistry& registre, const std::string& jeton) {
  const std::string sid = std::to_string(registre.id);
  json v = {{"titre", "Consultation — " + registre.nom_affichage},
            {"nom", registre.nom_affichage},
            {"lecture_seule", true},
            {"lecture_seule_token", jeton},
            {"lecture_seule_societe_nom", registre.nom_affichage},
            {"csrf_token", web::jeton_csrf(ctx)},
            {"url_actualiser", ctx.app.url_for("consultation_externe.actualiser", {{"societe_id", sid}})},
            {"url_fermer", ctx.app.url_for("consultation_externe.fermer", {{"societe_id", sid}})}};
  for (const char* cle : {"lecture_seule_token", "csrf_token", "url_actualiser", "url_fermer"})
    v[std::string(cle) + "_js"] = json_pour_script(v[cle]);
  return v;
}

// A page of the window: `contenu` rendered inside the window's frame.
Reponse page_fenetre(Contexte& ctx, json fenetre, const std::string& gabarit, const json& valeurs) {
  fenetre["contenu"] = ctx.app.rendre(ctx, gabarit, valeurs);
  return Reponse::html(ctx.app.rendre(ctx, "user/base_lecture_seule.html", fenetre));
}

// A whole number, blanks around allowed; none otherwise.
std::optional<int64_t> entier_requete(std::string t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.erase(t.begin());
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.pop_back();
  int64_t v = 0;
  auto [fin, err] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || err != std::errc() || fin != t.data() + t.size()) return std::nullopt;
  return v;
}

// The address of an account's page in the window, without its account id and query.
std::string base_comptes(Contexte& ctx, int64_t id) {
  return ctx.app.url_for("consultation_externe.revision_externe", {{"societe_id", std::to_string(id)}}) +
         "/consultation/";
}

// The review by cycles of the consulted société, read through the read-only session; its state
// (cycle, reference year, token) lives in the query string only, never in the web session.
Reponse revision_externe(Contexte& ctx) {
  int64_t id = *ctx.arg_entier("societe_id");
  auto trouvee = charger_societe_et_verifier(ctx, id);
  if (!trouvee) return vers_tableau_de_bord(ctx);
  const std::string jeton = ctx.req.args.valeur("token");
  const std::string cycle = ctx.req.args.get("cycle").value_or("regularite");
  std::optional<int64_t> ref_demande;
  if (auto t = ctx.req.args.valeur("ref_exercice_id"); !t.empty()) {
    ref_demande = entier_requete(t);
    if (!ref_demande) web::abort(400);
  }
  json fenetre = valeurs_fenetre(ctx, trouvee->first, jeton);
  try {
    auto session = session_lecture_seule(ctx, trouvee->first, jeton);
    auto& c = session->connexion();
    auto p = db::Portee::societe(id);
    auto fiche = db::charger<Societe>(c, p, id);
    if (!fiche) web::abort(404);
    auto actif = db::premier<Exercice>(c, p, "est_actif = ?", {true}, "id ASC");
    const int64_t ref = ref_demande ? *ref_demande : actif ? actif->id : 0;
    json v = valeurs_revision(c, id, ref, cycle, [&](const std::string& cy, int64_t r) {
      return ctx.app.url_for("consultation_externe.revision_externe",
                             {{"societe_id", std::to_string(id)},
                              {"token", jeton},
                              {"cycle", cy},
                              {"ref_exercice_id", std::to_string(r ? r : ref)}});
    });
    v["societe"] = {{"id", id}, {"raison_sociale", fiche->raison_sociale}};
    if (auto n = db::charger<Exercice>(c, p, ref)) v["exercice"] = {{"id", n->id}, {"code", n->code}};
    v["url_comptes"] = base_comptes(ctx, id);
    v["suite_compte"] = "?token=" + web::encoder_url(jeton) + "&exercice_id=" + std::to_string(ref) +
                        "&exercices=" + std::to_string(ref);
    return page_fenetre(ctx, fenetre, "user/revision_externe.html", v);
  } catch (const AccesLectureSeuleRefuse& e) {
    web::flash(ctx, e.what(), "danger");
    return vers_tableau_de_bord(ctx);
  }
}

// The ledger of one account of the consulted société, read-only.
Reponse consultation_compte_externe(Contexte& ctx) {
  int64_t id = *ctx.arg_entier("societe_id");
  int64_t compte_id = *ctx.arg_entier("compte_id");
  auto trouvee = charger_societe_et_verifier(ctx, id);
  if (!trouvee) return vers_tableau_de_bord(ctx);
  const auto& args = ctx.req.args;
  const std::string jeton = args.valeur("token");
  const std::optional<int64_t> principal = entier_requete(args.valeur("exercice_id"));
  std::vector<int64_t> choisis = exercices_choisis(args.valeur("exercices"));
  if (args.valeur("exercices").empty() && principal && *principal != 0) choisis = {*principal};
  const std::string filtre = args.valeur("lettrage", "toutes");
  json fenetre = valeurs_fenetre(ctx, trouvee->first, jeton);
  try {
    auto session = session_lecture_seule(ctx, trouvee->first, jeton);
    auto& c = session->connexion();
    auto fiche = db::charger<Societe>(c, db::Portee::societe(id), id);
    if (!fiche) web::abort(404);
    auto d = revision::donnees_consultation_compte(c, id, compte_id, choisis, principal, filtre);
    if (!d) web::abort(404);
    json v = valeurs_consultation_compte(*d);
    v["societe"] = {{"id", id}, {"raison_sociale", fiche->raison_sociale}};
    v["depuis"] = "revision";
    std::string retour = principal && *principal != 0 ? std::to_string(*principal)
                         : d->exercices_selectionnes.empty() ? ""
                                                             : std::to_string(d->exercices_selectionnes.front().id);
    v["ref_exercice_retour"] = retour;
    std::map<std::string, std::string> a{{"societe_id", std::to_string(id)}, {"token", jeton}};
    if (!retour.empty()) a["ref_exercice_id"] = retour;
    v["url_retour"] = ctx.app.url_for("consultation_externe.revision_externe", a);
    v["url_filtre"] = base_comptes(ctx, id) + std::to_string(compte_id);
    return page_fenetre(ctx, fenetre, "user/consultation_compte_externe.html", v);
  } catch (const AccesLectureSeuleRefuse& e) {
    web::flash(ctx, e.what(), "danger");
    return vers_tableau_de_bord(ctx);
  }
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
  bp.route(s + "/revision/consultation/<int:compte_id>", "consultation_compte_externe",
           web::login_required(consultation_compte_externe));
  return bp;
}

}  // namespace sorvane::routes
