// The payroll blueprint: what its views share (reading input, the lookups of the URL, the
// redirections; declared in paie_vues.hpp), the société's logo, the module guard of each endpoint
// and the registration, in order, of the views of each page family, which live in
// paie_salaries.cpp, paie_parametres.cpp, paie_bulletins.cpp, paie_saisie.cpp and paie_etats.cpp.
#include "app/routes/paie.hpp"

#include <algorithm>

#include "app/cadre/application.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/cadre/decorators.hpp"
#include "app/societes/module_access.hpp"
#include "app/valeurs/nombres.hpp"
#include "app/cadre/pages.hpp"
#include "app/paie/calcul.hpp"
#include "app/routes/paie_vues.hpp"
#include "app/societes/storage.hpp"

namespace sorvane::routes {

namespace paie_pages {

using namespace std::chrono;
using namespace sorvane::paie;
using nlohmann::json;

const std::string MODE_PAIEMENT_DEFAUT = "Virement bancaire";
const std::vector<std::string> MODES_SCRIPTURAUX{"Virement bancaire", "Chèque"};

std::optional<int64_t> entier_texte(const std::string& t) {
  if (t.empty()) return std::nullopt;
  std::size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
  if (i == t.size() || t.size() - i > 18) return std::nullopt;
  for (std::size_t k = i; k < t.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(t[k]))) return std::nullopt;
  return std::stoll(t);
}

// ------------------------------------------------------------------ reading input

std::optional<year_month_day> date_saisie(const std::string& texte, const std::string& champ) {
  auto t = texte;
  t.erase(0, t.find_first_not_of(" \t"));
  t.erase(t.find_last_not_of(" \t") + 1);
  if (t.empty()) return std::nullopt;
  auto d = t.size() == 10 ? db::texte_vers_date(t) : std::nullopt;
  if (!d) throw SaisieInvalide("La date « " + champ + " » est invalide (format attendu AAAA-MM-JJ).");
  return d;
}

std::optional<Decimal> nombre_saisi(const json& v, const nombres::Format& format, std::string_view libelle) {
  auto lu = nombres::lire_json(v, format, libelle);
  if (!lu.erreur.empty()) throw SaisieInvalide(lu.erreur);
  return lu.valeur;
}
std::optional<Decimal> nombre_form(web::Contexte& ctx, const std::string& champ, const nombres::Format& format,
                                   std::string_view libelle) {
  return nombre_saisi(json(ctx.req.form.valeur(champ, "")), format, libelle);
}

Decimal montant_calcule(const Decimal& v, std::string_view libelle) {
  return *nombre_saisi(json(v.arrondi(2, Arrondi::demi_haut).texte()), nombres::montant(true), libelle);
}

nombres::Format heures_du_mois() { return {2, Decimal(0), Decimal(744), "quantité", "173,33"}; }
nombres::Format heures_signees() { return {2, Decimal(-744), Decimal(744), "quantité", "2,5"}; }
nombres::Format taux_horaire_format() {
  auto f = nombres::montant();
  f.maximum = *Decimal::lire("9999999999.99");
  return f;
}
nombres::Format jours_format(bool negatif) {
  return {2, Decimal(negatif ? -9999 : 0), Decimal(9999), "quantité", "2,5"};
}
nombres::Format quantite_signee() {
  auto f = nombres::quantite(2);
  f.minimum = -f.maximum;
  return f;
}

std::string sans_blancs(std::string t) {
  t.erase(0, t.find_first_not_of(" \t\r\n"));
  t.erase(t.find_last_not_of(" \t\r\n") + 1);
  return t;
}

// ------------------------------------------------------------------ shared lookups

db::Portee portee(int64_t societe_id) { return db::Portee::societe(societe_id); }

Societe societe_ou_404(web::Contexte& ctx, int64_t societe_id) {
  auto s = db::charger<Societe>(ctx.societe(), portee(societe_id), societe_id);
  if (!s || s->cabinet_id != ctx.current_user->cabinet_id) web::abort(404);
  return *s;
}

int64_t sid(web::Contexte& ctx) { return *ctx.arg_entier("societe_id"); }

BulletinPaie bulletin_ou_404(web::Contexte& ctx) {
  int64_t societe_id = sid(ctx);
  societe_ou_404(ctx, societe_id);
  auto b = db::charger<BulletinPaie>(ctx.societe(), portee(societe_id), *ctx.arg_entier("bulletin_id"));
  if (!b) web::abort(404);
  return *b;
}

Salarie salarie_ou_404(web::Contexte& ctx, int64_t societe_id, int64_t salarie_id) {
  auto s = db::charger<Salarie>(ctx.societe(), portee(societe_id), salarie_id);
  if (!s) web::abort(404);
  return *s;
}

web::Reponse vers(web::Contexte& ctx, const std::string& vue, std::map<std::string, std::string> valeurs) {
  valeurs["societe_id"] = std::to_string(sid(ctx));
  return web::rediriger(ctx, "paie." + vue, valeurs);
}
web::Reponse vers_bulletin(web::Contexte& ctx, int64_t bulletin_id) {
  return vers(ctx, "etablir_bulletin", {{"bulletin_id", std::to_string(bulletin_id)}});
}

bool peut_parametrer_paie(web::Contexte& ctx) {
  return ctx.current_user && peut_voir_module(ctx, MODULE_PARAMETRES_PAIE);
}

json url_parametres_paie(web::Contexte& ctx, int64_t societe_id) {
  if (!ctx.current_user || !peut_voir_module(ctx, MODULE_PARAMETRES_PAIE, societe_id)) return nullptr;
  return ctx.app.url_for("paie.parametres", {{"societe_id", std::to_string(societe_id)}});
}

bool virement_recommande(const std::optional<std::string>& mode, std::optional<Montant> net) {
  if (net.value_or(Montant{}) < Montant::depuis_centimes(SEUIL_VIREMENT * 100)) return false;
  std::string m = mode && !mode->empty() ? *mode : MODE_PAIEMENT_DEFAUT;
  return std::find(MODES_SCRIPTURAUX.begin(), MODES_SCRIPTURAUX.end(), m) == MODES_SCRIPTURAUX.end();
}

json salarie_json(const Salarie& s) {
  auto date = [](const std::optional<year_month_day>& d) { return d ? db::date_vers_texte(*d) : std::string(); };
  return {{"id", s.id},
          {"nom", s.nom},
          {"prenoms", s.prenoms.value_or("")},
          {"nom_complet", s.nom_complet()},
          {"adresse", s.adresse.value_or("")},
          {"ville", s.ville.value_or("")},
          {"date_entree", s.date_entree.ok() ? db::date_vers_texte(s.date_entree) : ""},
          {"date_entree_fr", s.date_entree.ok() ? paie::date_fr(s.date_entree) : ""},
          {"date_sortie", date(s.date_sortie)},
          {"poste", s.poste.value_or("")},
          {"matricule", s.matricule.value_or("")},
          {"n_cnss", s.n_cnss.value_or("")},
          {"n_ifu", s.n_ifu.value_or("")},
          {"rib", s.rib.value_or("")},
          {"statut_professionnel", s.statut_professionnel.value_or("")},
          {"niveau", s.niveau.value_or("")},
          {"coefficient", s.coefficient.value_or("")},
          {"nature_contrat", s.nature_contrat.value_or("")},
          {"convention_collective", s.convention_collective.value_or("")},
          {"categorie_cnss", s.categorie_cnss.value_or("")},
          {"heures_mensuelles", s.heures_mensuelles ? nombres::fmt_nombre(d(s.heures_mensuelles), 2) : ""},
          {"taux_horaire", s.taux_horaire ? nombres::valeur_champ_montant(*s.taux_horaire) : ""},
          {"date_dernier_bulletin_externe", date(s.date_dernier_bulletin_externe)},
          {"solde_conges_dernier_bulletin_externe", s.solde_conges_dernier_bulletin_externe
                                                        ? nombres::fmt_nombre(d(s.solde_conges_dernier_bulletin_externe), 2)
                                                        : ""},
          {"sorti", s.est_sorti()}};
}

void route(web::Blueprint& bp, const std::string& motif, const std::string& vue, web::Vue v, std::set<std::string> m,
           bool admin) {
  web::Vue g = admin ? admin_required(v) : v;
  bp.route(motif, vue, societe_active_required(g), std::move(m));
}

namespace {

// ------------------------------------------------------------------ logo

web::Reponse logo(web::Contexte& ctx) {
  auto societe = societe_ou_404(ctx, sid(ctx));
  if (!societe.logo_path || societe.logo_path->empty()) web::abort(404);
  auto contenu = storage_app::lire_logo_societe(ctx, *societe.logo_path);
  if (!contenu) web::abort(404);
  web::Reponse r;
  r.corps = std::move(*contenu);
  r.type_contenu = web::type_mime(*societe.logo_path);
  r.passage_direct = true;
  return r;
}

// The module key of an endpoint, or none.
std::optional<std::string> cle_module(const std::string& endpoint) {
  if (endpoint == "paie.liste_salaries" || endpoint == "paie.nouveau_salarie" || endpoint == "paie.modifier_salarie")
    return "paie.salaries";
  if (endpoint == "paie.logo") return std::nullopt;
  static const std::set<std::string> parametres{"paie.parametres", "paie.enregistrer_conformite",
                                                 "paie.enregistrer_apparence", "paie.enregistrer_bareme",
                                                 "paie.confirmer_baremes_proposes"};
  if (parametres.count(endpoint)) return std::string(MODULE_PARAMETRES_PAIE);
  if (endpoint == "paie.edi_cnss" || endpoint == "paie.edi_cnss_export" || endpoint == "paie.api_edi_cnss_ligne_valeur")
    return "edition.edi_cnss";
  if (endpoint.starts_with("paie.etats")) return "paie.etats";
  return "paie.bulletins";
}

}  // namespace

}  // namespace paie_pages

web::Blueprint bp_paie(SorvaneApp&) {
  using namespace paie_pages;
  web::Blueprint bp("paie", "/societes/<int:societe_id>/paie");
  bp.avant([](web::Contexte& ctx) -> std::optional<web::Reponse> {
    if (!ctx.current_user) return web::rediriger(ctx, ctx.app.login_view);
    auto cle = cle_module(ctx.endpoint);
    if (!cle) return std::nullopt;
    return verrouiller_module(ctx, *cle);
  });
  route(bp, "/logo", "logo", logo);
  routes_salaries(bp);
  routes_parametres(bp);
  routes_bulletins(bp);
  routes_saisie(bp);
  routes_etats(bp);
  enregistrer_lien_module("paie.salaries", "paie.liste_salaries");
  enregistrer_lien_module("paie.bulletins", "paie.liste_bulletins");
  enregistrer_lien_module("paie.etats", "paie.etats");
  enregistrer_entree_menu({"paie", "Paramètres", "paie.parametres", peut_parametrer_paie, {"Paie > Paramètres"}});
  enregistrer_lien_module("edition.edi_cnss", "paie.edi_cnss");
  return bp;
}

}  // namespace sorvane::routes

