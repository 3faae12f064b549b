// The payslips of a société: their register, the opening of the next payslip of an employee, the
// deletion of a draft, the correction of a validated one by the reversal of its entry, and the
// payslip's page.

#include "app/db/verrous.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/comptabilite/validation_ecritures.hpp"
#include "app/cadre/pages.hpp"
#include "app/paie/avances.hpp"
#include "app/paie/baremes.hpp"
#include "app/paie/bulletins.hpp"
#include "app/paie/stockage.hpp"
#include "app/paie/documents.hpp"
#include "app/paie/exports.hpp"
#include "app/routes/paie_vues.hpp"
#include "app/valeurs/elision.hpp"

namespace sorvane::routes::paie_pages {

using namespace std::chrono;
using namespace sorvane::paie;
using nlohmann::json;

std::optional<std::pair<year_month_day, year_month_day>> mois_saisi(const std::string& texte) {
  try {
    auto d = date_saisie(sans_blancs(texte) + "-01", "Mois");
    if (!d) return std::nullopt;
    return std::make_pair(*d, paie::fin_de_mois(*d));
  } catch (const SaisieInvalide&) {
    return std::nullopt;
  }
}

std::optional<MoisPoste> mois_poste(web::Contexte& ctx, const std::string& refus) {
  const int64_t societe_id = sid(ctx);
  societe_ou_404(ctx, societe_id);
  auto texte = ctx.req.form.valeur("mois", "");
  auto m = mois_saisi(texte);
  if (!m) {
    web::flash(ctx, refus, "danger");
    return std::nullopt;
  }
  return MoisPoste{societe_id, std::move(texte), *m};
}

namespace {

const std::vector<std::string> MODES_PAIEMENT{"Virement bancaire", "Chèque", "Espèces", "Mobile money", "Autre"};

// ------------------------------------------------------------------ payslip register

json bulletin_json(web::Contexte& ctx, const BulletinPaie& b, const std::map<int64_t, Salarie>& salaries) {
  auto it = salaries.find(b.salarie_id);
  return {{"id", b.id},
          {"salarie", it == salaries.end() ? "" : it->second.nom_complet()},
          {"periode", paie::date_fr(b.periode_debut) + " – " + paie::date_fr(b.periode_fin)},
          {"statut", b.statut},
          {"valide", b.statut == "valide"},
          {"brut", fmt_m(b.salaire_brut.value_or(Montant{}))},
          {"net", fmt_m(b.net_paye.value_or(Montant{}))},
          {"url", ctx.app.url_for("paie.etablir_bulletin",
                                  {{"societe_id", std::to_string(b.societe_id)}, {"bulletin_id", std::to_string(b.id)}})}};
}

// The register; `refus` is the message of an opening refused for want of a scale, shown with the
// link to the settings; the form then keeps the employee and the date typed.
web::Reponse page_liste(web::Contexte& ctx, const std::string& refus = "") {
  auto societe = societe_ou_404(ctx, sid(ctx));
  const std::string salarie_saisi = refus.empty() ? "" : ctx.req.form.valeur("salarie_id", "");
  auto& c = ctx.societe();
  const auto p = portee(societe.id);
  std::map<int64_t, Salarie> salaries;
  json offerts = json::array();
  for (auto& s : db::lister<Salarie>(c, p, {}, {}, "nom")) {
    auto fin = derniere_fin(c, p, s.id);
    if (s.est_actif.value_or(true) && peut_etablir_nouveau_bulletin(s, fin)) {
      auto debut = prochaine_periode_debut(s, fin);
      auto plafond = borne_fin_max(debut, &s);
      offerts.push_back({{"id", s.id},
                         {"choisi", std::to_string(s.id) == salarie_saisi},
                         {"nom_complet", s.nom_complet()},
                         {"debut", db::date_vers_texte(debut)},
                         {"debut_fr", paie::date_fr(debut)},
                         {"plafond", db::date_vers_texte(plafond)},
                         {"plafond_fr", paie::date_fr(plafond)}});
    }
    salaries.emplace(s.id, std::move(s));
  }
  // The month chosen shows its payslips and the summary of its drafts, which « Valider le mois »
  // validates.
  const auto mois = mois_saisi(ctx.req.args.valeur("mois", ""));
  json liste = json::array();
  int64_t brouillons = 0;
  Montant brut, net, charges;
  for (const auto& b : mois ? db::lister<BulletinPaie>(c, p, "periode_fin >= ? AND periode_fin <= ?",
                                                       {mois->first, mois->second}, "periode_debut DESC, id DESC")
                            : db::lister<BulletinPaie>(c, p, {}, {}, "periode_debut DESC, id DESC")) {
    liste.push_back(bulletin_json(ctx, b, salaries));
    if (mois && b.est_modifiable()) {
      ++brouillons;
      brut += b.salaire_brut.value_or(Montant{});
      net += b.net_paye.value_or(Montant{});
      charges += b.total_cotisations_patronales.value_or(Montant{});
    }
  }
  const std::string id = std::to_string(societe.id);
  json mois_json = nullptr;
  if (mois)
    mois_json = {{"valeur", ctx.req.args.valeur("mois", "")},
                 {"libelle", paie::mois_fr(mois->first)},
                 {"brouillons", brouillons},
                 {"a_brouillons", brouillons > 0},
                 {"brut", fmt_m(brut)},
                 {"net", fmt_m(net)},
                 {"charges", fmt_m(charges)},
                 {"url_etablir", ctx.app.url_for("paie.etablir_mois", {{"societe_id", id}})},
                 {"url_valider", ctx.app.url_for("paie.valider_mois", {{"societe_id", id}})}};
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"bulletins", liste},
            {"mois", mois_json},
            {"url_liste", ctx.app.url_for("paie.liste_bulletins", {{"societe_id", id}})},
            {"aucun_bulletin", liste.empty()},
            {"salaries", offerts},
            {"a_salaries", !offerts.empty()},
            {"url_nouveau", ctx.app.url_for("paie.nouveau_bulletin", {{"societe_id", id}})},
            {"url_salaries", ctx.app.url_for("paie.liste_salaries", {{"societe_id", id}})},
            {"url_parametres", url_parametres_paie(ctx, societe.id)},
            {"erreur_parametres", refus.empty() ? json(nullptr) : json(refus)},
            {"periode_fin_saisie", refus.empty() ? "" : ctx.req.form.valeur("periode_fin", "")}};
  return page(ctx, "user/paie_bulletins_liste.html", v, "Bulletins de paie");
}

web::Reponse liste_bulletins(web::Contexte& ctx) { return page_liste(ctx); }

web::Reponse nouveau_bulletin(web::Contexte& ctx) {
  int64_t societe_id = sid(ctx);
  societe_ou_404(ctx, societe_id);
  auto& f = ctx.req.form;
  if (!f.contient("salarie_id") || !f.contient("periode_fin")) web::abort(400);
  auto salarie_id = entier_texte(f.valeur("salarie_id", ""));
  if (!salarie_id) web::abort(404);
  auto s = salarie_ou_404(ctx, societe_id, *salarie_id);
  if (!s.est_actif.value_or(true)) {
    web::flash(ctx, s.nom_complet() + " est archivé : réactivez-le dans la liste des salariés avant de lui établir un bulletin.",
               "danger");
    return vers(ctx, "liste_bulletins");
  }
  auto& c = ctx.societe();
  const auto p = portee(societe_id);
  BulletinPaie b;
  try {
    auto fin = date_saisie(f.valeur("periode_fin", ""), "Fin de période");
    if (!fin) throw SaisieInvalide("La date « Fin de période » est obligatoire.");
    c.commencer();
    // Two openings for one employee wait for each other: the chain is read again once the lock is held.
    verrous::verrouiller_jusqu_au_commit(c, "paie_ouverture", {societe_id, s.id});
    auto [debut, f_] = valider_nouvelle_periode(s, derniere_fin(c, p, s.id), *fin);
    // No payslip is opened on scales nobody has confirmed: the proposed ones wait on the payroll
    // settings page, open to whoever establishes payslips.
    if (auto manque = premier_bareme_manquant(resolveur(c, p), f_, false)) {
      c.annuler();
      return page_liste(ctx, "Impossible d'établir ce bulletin : aucun barème « " + libelle_bareme(*manque) +
                                 " » n'est en vigueur au " + paie::date_fr(f_) +
                                 ". Confirmez d'abord les barèmes proposés (ou enregistrez une version) dans "
                                 "Paie > Paramètres.");
    }
    b = ouvrir_bulletin(c, p, s, debut, f_, ctx.current_user->id);
    c.valider();
  } catch (const std::runtime_error& e) {
    if (!dynamic_cast<const PeriodeInvalide*>(&e) && !dynamic_cast<const SaisieInvalide*>(&e)) throw;
    c.annuler();
    web::flash(ctx, e.what(), "danger");
    return vers(ctx, "liste_bulletins");
  }
  return vers_bulletin(ctx, b.id);
}

// « Établir les fiches du mois »: the payslip of the month of every active employee whose next period
// begins in it (a hire from his hire date, a departure up to his exit date), with the fixed
// elements of his payslip before; those already made, or with a month missing before, are left.
web::Reponse etablir_mois(web::Contexte& ctx) {
  const auto poste = mois_poste(ctx, "Choisissez le mois (AAAA-MM) des fiches à établir.");
  if (!poste) return vers(ctx, "liste_bulletins");
  const auto& [societe_id, texte, mois] = *poste;
  auto& c = ctx.societe();
  c.commencer();
  const auto r = etablir_fiches_du_mois(c, portee(societe_id), mois.first, mois.second, ctx.current_user->id);
  if (r.refus) {
    c.annuler();
    web::flash(ctx, *r.refus, "danger");
    return vers(ctx, "liste_bulletins", {{"mois", texte}});
  }
  c.valider();
  std::string m = std::to_string(r.faites) + (r.faites > 1 ? " fiches de paie établies" : " fiche de paie établie") +
                  " pour " + paie::mois_fr(mois.first);
  if (r.deja) m += " ; " + std::to_string(r.deja) + " salarié(s) en avaient déjà une";
  if (r.en_retard)
    m += " ; " + std::to_string(r.en_retard) + " salarié(s) dont un mois précédent manque, à établir un par un";
  web::flash(ctx, m + ".", r.faites ? "success" : "info");
  return vers(ctx, "liste_bulletins", {{"mois", texte}});
}

web::Reponse supprimer_bulletin_vue(web::Contexte& ctx) {
  auto b = bulletin_ou_404(ctx);
  if (b.statut != "brouillon") {
    web::flash(ctx, "Seul un bulletin en brouillon peut être supprimé.", "danger");
    return vers_bulletin(ctx, b.id);
  }
  auto& c = ctx.societe();
  c.commencer();
  supprimer_bulletin(c, portee(b.societe_id), b.id);
  c.valider();
  web::flash(ctx, "Bulletin supprimé.", "success");
  return vers(ctx, "liste_bulletins");
}

}  // namespace

BulletinPaie bulletin_sous_verrou(web::Contexte& ctx) {
  auto b = bulletin_ou_404(ctx);
  auto& c = ctx.societe();
  c.commencer();
  verrous::verrouiller_jusqu_au_commit(c, "paie_validation", {b.societe_id});
  auto relu = db::charger<BulletinPaie>(c, portee(b.societe_id), b.id);
  if (!relu) web::abort(404);
  return *relu;
}

namespace {

// A validated payslip is a document handed over and posted: it is corrected by the reversal of its
// entry (dated the period's end unless another date is posted), which keeps both entries in the
// books, and goes back to draft to be corrected and validated again into a new entry.
web::Reponse corriger_bulletin_valide(web::Contexte& ctx) {
  auto& c = ctx.societe();
  auto b = bulletin_sous_verrou(ctx);
  const auto p = portee(b.societe_id);
  // The refused form comes back with the date typed.
  auto refus = [&](const std::string& m) {
    c.annuler();
    web::flash(ctx, m, "danger");
    return vers(ctx, "etablir_bulletin",
                {{"bulletin_id", std::to_string(b.id)},
                 {"date_contre_passation", ctx.req.form.valeur("date_contre_passation", "")}});
  };
  if (b.statut != "valide") return refus("Cette action ne concerne que les bulletins déjà validés.");
  std::optional<year_month_day> date;
  try {
    date = date_saisie(ctx.req.form.valeur("date_contre_passation", ""), "Date de la contre-passation");
  } catch (const SaisieInvalide& e) {
    return refus(e.what());
  }
  std::string numero;
  if (b.ecriture_id && db::charger<Ecriture>(c, p, *b.ecriture_id)) {
    auto r = contre_passer(c, p, *b.ecriture_id, date.value_or(b.periode_fin), false, ctx.current_user->id);
    if (!r.r.ok) return refus("Impossible de contre-passer l'écriture de ce bulletin : " + r.r.message);
    auto inverse = db::charger<Ecriture>(c, p, r.contre_passation_id);
    numero = nom_ecriture(*inverse);
  }
  b.statut = "brouillon";
  b.ecriture_id.reset();
  b.totaux_valides.reset();
  b.date_validation.reset();
  b.updated_at = maintenant_utc();
  db::mettre_a_jour(c, p, b);
  c.valider();
  web::flash(ctx,
             (numero.empty() ? std::string("Bulletin repassé en brouillon")
                             : "Écriture du bulletin contre-passée (écriture " + numero +
                                   ") : le bulletin est repassé en brouillon") +
                 ". Corrigez-le puis validez-le à nouveau : une nouvelle écriture sera générée.",
             "success");
  return vers_bulletin(ctx, b.id);
}

// The reliefs offered on the payslip page, each with its rate shown the house way.
json catalogue_affiche(const Json& bareme) {
  json options = json::array();
  if (!bareme.is_object() || !bareme.contains("allegements_vps") || !bareme["allegements_vps"].is_array()) return options;
  for (json o : bareme["allegements_vps"]) {
    if (!o.is_object()) continue;
    o["taux_texte"] = o.contains("taux") && o["taux"].is_number() ? paie::fmt_taux(o["taux"].get<double>()) : "";
    options.push_back(o);
  }
  return options;
}

web::Reponse etablir_bulletin(web::Contexte& ctx) {
  auto b = bulletin_ou_404(ctx);
  auto societe = societe_ou_404(ctx, b.societe_id);
  auto& c = ctx.societe();
  const auto p = portee(b.societe_id);
  auto s = salarie_ou_404(ctx, b.societe_id, b.salarie_id);
  bool sortie_dans_periode = s.date_sortie && *s.date_sortie >= b.periode_debut && *s.date_sortie <= b.periode_fin;
  json suggestions = json::array();
  if (sortie_dans_periode)
    for (const auto& l : lignes_suggerees_sortie()) suggestions.push_back(l);
  auto [bareme, erreur] = bareme_pour_affichage(resolveur(c, p), b.periode_fin, b.applique_plafond_ss.value_or(false));
  // A validated payslip shows the figures it was validated with: a scale missing since is no concern of it.
  if (!b.est_modifiable()) erreur.clear();
  bool de_sortie = s.date_sortie && *s.date_sortie == b.periode_fin;
  bool solde_nul = false;
  if (de_sortie) {
    auto solde = compteur_conge(c, p, b.salarie_id, static_cast<int>(b.periode_fin.year()), b.periode_fin).solde;
    solde_nul = !((solde.est_negatif() ? -solde : solde) >= *Decimal::lire("0.005"));
  }
  // A draft of a locked month says so before the user works on it.
  json verrou = nullptr;
  if (b.est_modifiable() && mois_verrouille(c, p, b.societe_id, b.periode_fin))
    verrou = "Le mois de " + nom_du_mois(b.periode_fin) +
             " est verrouillé : ce brouillon ne pourra être validé qu'une fois le mois déverrouillé, et il n'acquiert "
             "pas de congés d'ici là.";
  // The year to date, from the payslips validated before this one and this one.
  json cumuls = nullptr;
  try {
    auto a = calculer_recap_annuel(c, p, b);
    cumuls = {{"depuis", "01/01/" + std::to_string(static_cast<int>(b.periode_fin.year()))},
              {"brut", fmt_paie(a["brut"].get<double>())},
              {"cnss_salarial", fmt_paie(a["cnss_salarial"].get<double>())},
              {"its", fmt_paie(a["its"].get<double>())},
              {"net_imposable", fmt_paie(a["net_imposable"].get<double>())}};
  } catch (const ParametragePaieIncomplet&) {
  }
  // The date typed on a refused correction, else the period's end.
  std::string date_cp = ctx.req.args.valeur("date_contre_passation", "");
  if (date_cp.empty() || date_cp.size() > 40) date_cp = db::date_vers_texte(b.periode_fin);
  const std::string id = std::to_string(societe.id), bid = std::to_string(b.id);
  auto url = [&](const char* vue) { return ctx.app.url_for(std::string("paie.") + vue, {{"societe_id", id}, {"bulletin_id", bid}}); };
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"bulletin", {{"id", b.id},
                          {"salarie", salarie_json(s)},
                          {"de_salarie", de(s.nom_complet())},
                          {"periode", paie::date_fr(b.periode_debut) + " – " + paie::date_fr(b.periode_fin)},
                          {"modifiable", b.est_modifiable()},
                          {"statut", b.statut}}},
            {"suggestions_sortie", suggestions},
            {"a_suggestions", !suggestions.empty()},
            // Embedded in a script: escaped for that context by the template's filter.
            {"bareme_json", bareme.is_null() ? "null" : bareme.dump(-1, ' ', true)},
            {"erreur_bareme", erreur.empty() ? json(nullptr) : json(erreur)},
            {"est_bulletin_de_sortie", de_sortie},
            {"solde_avances", db::premier<AvanceSalarie>(c, p, "salarie_id = ? AND date_versement <= ?",
                                                         {b.salarie_id, b.periode_fin})
                                  ? json(fmt_m(solde_avances_apres(c, p, b)))
                                  : json(nullptr)},
            {"solde_conges_nul", solde_nul},
            {"modes_paiement", MODES_PAIEMENT},
            {"catalogue_allegements", catalogue_affiche(bareme)},
            {"seuil_virement", SEUIL_VIREMENT},
            {"modes_scripturaux", MODES_SCRIPTURAUX},
            {"url_etat", url("api_etat_bulletin")},
            {"url_valider", url("valider_bulletin")},
            {"url_supprimer", url("supprimer_bulletin")},
            {"url_corriger", url("corriger_bulletin_valide")},
            {"date_contre_passation", date_cp},
            {"mois_verrouille", verrou},
            {"cumuls", cumuls},
            {"url_pdf", ctx.app.url_for("paie.export_bulletin", {{"societe_id", id}, {"bulletin_id", bid}, {"fmt", "pdf"}})},
            {"url_excel", ctx.app.url_for("paie.export_bulletin", {{"societe_id", id}, {"bulletin_id", bid}, {"fmt", "excel"}})},
            {"url_liste", ctx.app.url_for("paie.liste_bulletins", {{"societe_id", id}})},
            {"url_parametres", url_parametres_paie(ctx, societe.id)}};
  return page(ctx, "user/paie_bulletin.html", v, "Bulletin de paie");
}

}  // namespace

void routes_bulletins(web::Blueprint& bp) {
  route(bp, "/bulletins", "liste_bulletins", liste_bulletins);
  route(bp, "/bulletins/nouveau", "nouveau_bulletin", nouveau_bulletin, {"POST"});
  route(bp, "/bulletins/mois/etablir", "etablir_mois", etablir_mois, {"POST"});
  route(bp, "/bulletins/<int:bulletin_id>/supprimer", "supprimer_bulletin", supprimer_bulletin_vue, {"POST"});
  route(bp, "/bulletins/<int:bulletin_id>/corriger", "corriger_bulletin_valide", corriger_bulletin_valide, {"POST"},
        true);
  route(bp, "/bulletins/<int:bulletin_id>", "etablir_bulletin", etablir_bulletin);
}

}  // namespace sorvane::routes::paie_pages
