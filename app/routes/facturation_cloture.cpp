// The monthly closure of the DGI and the books: the page of a month (facturation/cloture_dgi.hpp
// computes it), each difference with the action that settles it, on the pages that exist or here:
// a confirmed sale whose entry was reversed booked again, a sale typed by hand normalised at the
// DGI from its entry or recorded outside e-MECeF (facturation/ventes_saisies.hpp).
#include <algorithm>

#include "app/comptabilite/exercices.hpp"
#include "app/cadre/pages.hpp"
#include "app/cadre/idempotence.hpp"
#include "app/db/transaction.hpp"
#include "app/facturation/cloture_dgi.hpp"
#include "app/facturation/emecef_erreurs.hpp"
#include "app/facturation/emecef_flux.hpp"
#include "app/facturation/vente_engine.hpp"
#include "app/facturation/ventes_saisies.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/socle/journal.hpp"
#include "app/stock/models.hpp"
#include "app/models_societe/commun.hpp"
#include "app/models_societe/periodes.hpp"
#include "app/routes/facturation_vues.hpp"
#include "app/societes/module_access.hpp"
#include "app/valeurs/mois.hpp"

namespace sorvane::routes::facturation_pages::vues {

using nlohmann::json;
using namespace sorvane::facturation;

namespace {

constexpr std::size_t VENTES_PAR_PAGE = 200;

json totaux_json(const TotauxHtTvaAib& t) {
  return {{"ht", fmt_m(t.ht)}, {"tva", fmt_m(t.tva)}, {"aib", fmt_m(t.aib)}};
}

std::string document(const FactureDgi& f) {
  return (f.type_facture == "avoir" ? "Avoir " : "Facture ") + f.numero_interne;
}

json facture_json(const FactureDgi& f) {
  return {{"id", f.id},
          {"document", document(f)},
          {"date", date_fr(f.date_facture)},
          {"client_nom", f.client_nom},
          {"code_dgi", f.code_dgi.value_or("")},
          {"counters", f.counters.value_or("")},
          {"nim", f.nim.value_or("")},
          {"test", f.test}};
}

// An action of a difference: a link, or a form posted to `url` (`post`).
json action(const std::string& libelle, const std::string& url, bool post = false) {
  return {{"libelle", libelle}, {"url", url}, {"post", post}};
}

// What a refused form of the page held, to be shown again: the entry whose « hors e-MECeF »
// reason was refused, and the reason as typed.
struct Saisie {
  int64_t ecriture_id = 0;
  std::string raison;
};

// `etablir`: the user may issue invoices, hence make the settlements that write them and entries.
json ecart_json(web::Contexte& ctx, int64_t societe_id, const Ecart& e, const Saisie& saisie, bool etablir) {
  json actions = json::array();
  const std::string sid = std::to_string(societe_id);
  auto contre_passer = [&](const EcritureVente& ecriture) {
    if (ctx.app.a_endpoint("validation.corriger"))
      actions.push_back(action("Contre-passer l'écriture " + nom_ecriture(ecriture.numero_validation, ecriture.numero),
                               ctx.app.url_for("validation.corriger", {{"societe_id", sid}, {"ecriture_id", std::to_string(ecriture.id)}})));
  };
  const std::string fiche = e.facture ? std::to_string(e.facture->id) : std::string();
  switch (e.type) {
    case TypeEcart::confirmee_sans_ecriture:
      if (e.facture->statut == "validee" && !e.facture->ecriture_id)
        actions.push_back(action("Comptabiliser", "facture/" + fiche + "/comptabiliser", true));
      else if (e.facture->statut == "validee" && etablir)  // its entry was reversed
        actions.push_back(action("Comptabiliser à nouveau", "facture/" + fiche + "/comptabiliser-a-nouveau", true));
      else
        actions.push_back(action("Ouvrir la facture", fiche));
      break;
    case TypeEcart::a_verifier:
      if (e.facture->emecef_statut == "a_verifier")
        actions.push_back(action("Compléter avec les éléments de la DGI", "facture/" + fiche + "/verifier-dgi"));
      else
        actions.push_back(action("Vérifier auprès de la DGI", "facture/" + fiche + "/reconfirmer", true));
      break;
    case TypeEcart::annulee_comptabilisee:
      contre_passer(*e.ecriture);
      actions.push_back(action("Ouvrir la facture", fiche));
      break;
    case TypeEcart::ecriture_sans_facture:
      if (!e.facture && etablir) {
        // A sale typed by hand: normalised at the DGI from the entry, or recorded outside e-MECeF.
        const std::string eid = std::to_string(e.ecriture->id);
        actions.push_back(action("Normaliser à la DGI", "ecriture/" + eid + "/normaliser-dgi", true));
        auto hors = action("Enregistrer hors e-MECeF", "ecriture/" + eid + "/hors-emecef", true);
        hors["raison"] = {{"id", "sv-raison-" + eid},
                          {"valeur", saisie.ecriture_id == e.ecriture->id ? saisie.raison : std::string()},
                          {"refusee", saisie.ecriture_id == e.ecriture->id}};
        actions.push_back(hors);
      }
      contre_passer(*e.ecriture);
      if (e.facture) actions.push_back(action("Ouvrir la facture", fiche));
      break;
    case TypeEcart::compteurs_manquants:
      actions.push_back(action("Factures en attente à la DGI", "attentes-dgi"));
      break;
    case TypeEcart::montants_dgi_differents:
      actions.push_back(action("Ouvrir la facture", fiche));
      break;
  }
  json j = {{"type", libelle_ecart(e.type)}, {"detail", e.detail}, {"montants", totaux_json(e.montants)},
            {"actions", actions}, {"facture", nullptr}, {"ecriture", nullptr}};
  if (e.facture) j["facture"] = facture_json(*e.facture);
  if (e.ecriture)
    j["ecriture"] = {{"nom", nom_ecriture(e.ecriture->numero_validation, e.ecriture->numero)}, {"date", date_fr(e.ecriture->date)},
                     {"piece", e.ecriture->numero_piece}, {"libelle", e.ecriture->libelle}};
  return j;
}

// A number of the query string between `min` and `max`; `defaut` otherwise.
int entier_borne(web::Contexte& ctx, const std::string& cle, int min, int max, int defaut) {
  auto v = entier(ctx.req.args.valeur(cle));
  return v && *v >= min && *v <= max ? static_cast<int>(*v) : defaut;
}

// The page of month `mois` of `annee`; `saisie`: a refused form shown again, with `statut`.
web::Reponse page_cloture(web::Contexte& ctx, const Societe& societe, int annee, int mois, const Saisie& saisie = {},
                          int statut = 200) {
  const int64_t societe_id = societe.id;
  // The rows a page at a time, the same page of each list (the differences, the sales outside
  // e-MECeF, the normalised sales); the totals are the whole month's. A refused form is shown on
  // the page of its row.
  const auto tranche = page_cloture_dgi(ctx.societe(), societe_id, annee, mois, VENTES_PAR_PAGE,
                                        static_cast<std::size_t>(entier_borne(ctx, "page", 1, 1'000'000, 1)),
                                        saisie.ecriture_id ? std::optional<int64_t>(saisie.ecriture_id) : std::nullopt);
  const auto& cl = tranche.cloture;

  json labels = json::array();
  for (std::size_t i = 0; i < MOIS_NOMS.size(); ++i)
    labels.push_back({{"numero", i + 1}, {"label", MOIS_NOMS[i]}, {"choisi", static_cast<int>(i + 1) == mois}});
  const auto ecart = tranche.ecart();
  // The sales recorded outside e-MECeF explain their part of the gap: it is shown, not flagged.
  const auto hors_total = tranche.total_hors_emecef;
  const auto restant = tranche.ecart_restant();
  json totaux = json::array();
  for (const auto& [libelle, dgi, journaux, diff, hors_part, reste] :
       {std::tuple{"HT (ventes 70…)", cl.dgi.ht, cl.journaux.ht, ecart.ht, hors_total.ht, restant.ht},
        std::tuple{"TVA (443…)", cl.dgi.tva, cl.journaux.tva, ecart.tva, hors_total.tva, restant.tva},
        std::tuple{"AIB (4471…)", cl.dgi.aib, cl.journaux.aib, ecart.aib, hors_total.aib, restant.aib}})
    totaux.push_back({{"libelle", libelle}, {"dgi", fmt_m(dgi)}, {"journaux", fmt_m(journaux)}, {"ecart", fmt_m(diff)},
                      {"ecart_nul", reste == Montant{}},
                      {"dont_hors_emecef", hors_part == Montant{} ? json(nullptr) : json(fmt_m(hors_part))}});
  json ventes = json::array();
  for (const auto& v : cl.ventes) {
    ventes.push_back({{"facture", facture_json(v.facture)},
                      {"dgi", totaux_json(v.dgi)},
                      {"journaux", totaux_json(v.journaux)},
                      {"ecriture_nom", v.ecriture_nom ? json(*v.ecriture_nom) : json(nullptr)},
                      {"montants_differents", v.montants_differents()}});
  }
  json ecarts = json::array();
  const bool etablir = peut_voir_module(ctx, "facturation.etablir", societe_id);
  for (const auto& e : cl.ecarts) ecarts.push_back(ecart_json(ctx, societe_id, e, saisie, etablir));
  json hors = json::array();
  for (const auto& e : cl.hors_emecef) {
    hors.push_back({{"nom", nom_ecriture(e.numero_validation, e.numero)}, {"date", date_fr(e.date)}, {"piece", e.numero_piece}, {"libelle", e.libelle},
                    {"raison", e.hors_emecef.value_or("")}, {"montants", totaux_json(e.montants)}});
  }
  const auto premier = std::chrono::year{annee} / std::chrono::month{static_cast<unsigned>(mois)} / 1;
  const std::string sid = std::to_string(societe_id);
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"annee", annee},
            {"mois", mois},
            {"mois_labels", labels},
            {"nom_mois", nom_du_mois(premier)},
            {"nb_ventes", tranche.nb_ventes},
            {"ventes", ventes},
            {"aucune_vente", tranche.nb_ventes == 0},
            {"ecarts", ecarts},
            {"aucun_ecart", tranche.nb_ecarts == 0},
            {"nb_ecarts", tranche.nb_ecarts},
            {"hors_emecef", hors},
            {"aucune_hors_emecef", tranche.nb_hors_emecef == 0},
            {"nb_hors_emecef", tranche.nb_hors_emecef},
            {"totaux", totaux},
            {"page", tranche.page},
            {"nb_pages", tranche.nb_pages},
            {"plusieurs_pages", tranche.nb_pages > 1},
            {"lignes_de_la_page", "lignes " + std::to_string(tranche.debut + 1) + " à " + std::to_string(tranche.fin) + " de chaque liste"},
            {"page_precedente", tranche.page > 1 ? json(tranche.page - 1) : json(nullptr)},
            {"page_suivante", tranche.page < tranche.nb_pages ? json(tranche.page + 1) : json(nullptr)},
            {"url_aide_tva", ctx.app.a_endpoint("declarations.index") && peut_voir_module(ctx, "edition.declarations", societe_id)
                                 ? json(ctx.app.url_for("declarations.index", {{"societe_id", sid}}) + "?type=tva_deductible&annee=" +
                                        std::to_string(annee) + "&mois=" + std::to_string(mois))
                                 : json(nullptr)}};
  auto r = page(ctx, "user/cloture_dgi.html", v, "Clôture DGI du mois");
  r.statut = statut;
  return r;
}

web::Reponse cloture_dgi(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  const auto aujourdhui = aujourdhui_local();
  const int annee = entier_borne(ctx, "annee", 1, 9999, static_cast<int>(aujourdhui.year()));
  const int mois = entier_borne(ctx, "mois", 1, 12, static_cast<int>(static_cast<unsigned>(aujourdhui.month())));
  return page_cloture(ctx, *societe, annee, mois);
}

// ---------------------------------------------------------------- the settlements of a row

web::Reponse vers_la_cloture(web::Contexte& ctx, int64_t societe_id, std::chrono::year_month_day jour) {
  return web::Reponse::redirection(ctx.app.url_for("facturation.cloture_dgi", {{"societe_id", std::to_string(societe_id)}}) +
                                   "?annee=" + std::to_string(static_cast<int>(jour.year())) +
                                   "&mois=" + std::to_string(static_cast<unsigned>(jour.month())));
}

// Whether the closure of its month still shows the confirmed sale `f` without an amount in the
// sales journals although it has its entry: that entry was reversed.
bool ecriture_contre_passee(db::Connexion& c, const Facture& f) {
  if (f.statut != "validee" || f.emecef_statut != "confirmee" || !f.ecriture_id) return false;
  const auto cl = cloture_dgi_du_mois(c, f.societe_id, static_cast<int>(f.date_facture.year()),
                                      static_cast<int>(static_cast<unsigned>(f.date_facture.month())));
  return std::any_of(cl.ecarts.begin(), cl.ecarts.end(), [&](const Ecart& e) {
    return e.type == TypeEcart::confirmee_sans_ecriture && e.facture && e.facture->id == f.id;
  });
}

std::string nom_de_l_ecriture(db::Connexion& c, const db::Portee& p, int64_t ecriture_id) {
  auto e = db::charger<Ecriture>(c, p, ecriture_id);
  return e ? nom_ecriture(*e) : "n° " + std::to_string(ecriture_id);
}

// « Comptabiliser à nouveau »: a confirmed sale whose entry was reversed is booked again, a new
// entry of its own linked to it as its first posting made. Under the invoice's lock and only while
// its month's closure shows it without amount, so that a second click books nothing.
web::Reponse comptabiliser_a_nouveau(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto d = document_a_traiter(ctx, societe_id);
  if (!d) return web::rediriger(ctx, "societes.dashboard");
  auto& [societe, f, pf, c, p] = *d;
  const std::string nom = f.libelle_type() + " " + f.numero_interne;
  std::string numero;  // of the new entry
  ResultatEmission r;
  try {
    f = facture_sous_verrou(c, p, f.id);
    if (!ecriture_contre_passee(c, f)) {
      c.annuler();
      web::flash(ctx, nom + " n'est pas une vente confirmée dont l'écriture a été contre-passée : rien n'a été comptabilisé.",
                 "warning");
      return vers_la_cloture(ctx, societe_id, f.date_facture);
    }
    // A sale normalised from an entry typed by hand is booked on its own now: that entry is reversed.
    if (vente_saisie_de_la_facture(c, p, f.id) == f.ecriture_id)
      c.executer("DELETE FROM ventes_saisies_reglees WHERE societe_id = ? AND facture_id = ?", {societe_id, f.id});
    f.ecriture_id.reset();
    auto ps = db::premier<stock::ParametresStock>(c, p, "societe_id = ?", {societe_id});
    r = comptabiliser_vente(c, p, f, societe, pf, ps, !sorties_tirees(c, f), ctx.current_user->id);
    if (!f.ecriture_id) {
      c.annuler();
      std::string raison = r.refus.value_or("");
      for (const auto& m : r.comptes_manquants) raison += (raison.empty() ? "il manque : " : " ; ") + m;
      web::flash(ctx, nom + " non comptabilisée : " + raison + ". Corrigez la cause, puis réessayez.", "danger");
      return vers_la_cloture(ctx, societe_id, f.date_facture);
    }
    imprimer_vente(c, p, ctx.app, f, societe, pf);
    numero = nom_de_l_ecriture(c, p, *f.ecriture_id);
    idempotence::reference(ctx, nom + " comptabilisée à nouveau, écriture " + numero);
    c.valider();
  } catch (...) {
    if (c.en_transaction()) c.annuler();
    throw;
  }
  web::flash(ctx, nom + " comptabilisée à nouveau : écriture " + numero + ".", "success");
  for (const auto& a : r.avertissements) web::flash(ctx, a, "warning");
  return vers_la_cloture(ctx, societe_id, f.date_facture);
}

// The entry of the URL in the société, 404 otherwise.
Ecriture ecriture_ou_404(web::Contexte& ctx, int64_t societe_id) {
  auto e = db::charger<Ecriture>(ctx.societe(), db::Portee::societe(societe_id), *ctx.arg_entier("ecriture_id"));
  if (!e) web::abort(404);
  return *e;
}

// Opens a transaction holding the entry's lock and reads the typed sale to settle; none, the
// transaction rolled back and the reason flashed, when the closure no longer lists it so.
std::optional<EcritureVente> vente_sous_verrou(web::Contexte& ctx, db::Connexion& c, const db::Portee& p,
                                               const Ecriture& ecriture) {
  c.commencer();
  verrouiller_vente_saisie(c, ecriture.id);
  auto lue = vente_saisie_a_regler(c, p, ecriture.societe_id, ecriture.id);
  if (!lue.vente) {
    c.annuler();
    web::flash(ctx, lue.refus, "warning");
  }
  return lue.vente;
}

// « Normaliser à la DGI »: the sale typed by hand becomes an e-MECeF invoice made from its entry,
// sent through the e-MECeF flow; once the DGI confirms it, the entry is the invoice's, committed
// with the DGI's answer. The invoice and its link to the entry are committed before the service
// is called (the flow's claim), under the entry's lock, so that a second request finds the entry
// settled and sends nothing.
web::Reponse normaliser_vente_saisie(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  const auto ecriture = ecriture_ou_404(ctx, societe_id);
  auto pf = _parametres_facturation(ctx, societe_id);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const auto retour = [&] { return vers_la_cloture(ctx, societe_id, ecriture.date_ecriture); };
  const std::string numero_saisi = nom_ecriture(ecriture);
  if (!pf.emecef_actif) {
    web::flash(ctx, "La facturation e-MECeF n'est pas activée (Paramètres de facturation) : la vente ne peut pas être "
                    "normalisée.", "danger");
    return retour();
  }
  Facture f;
  try {
    auto lue = vente_sous_verrou(ctx, c, p, ecriture);
    if (!lue) return retour();
    auto faite = preparer_facture_de_vente_saisie(c, p, societe_id, *lue, pf, ctx.current_user->id);
    if (!faite.facture) {
      c.annuler();
      web::flash(ctx, "Rien n'a été envoyé à la DGI : " + faite.refus, "danger");
      return retour();
    }
    f = *faite.facture;
    idempotence::reference(ctx, "Facture " + f.numero_interne + " de l'écriture " + nom_ecriture(lue->numero_validation, lue->numero));
    emettre_facture_normalisee(c, p, f, pf, operateur_courant(ctx), fabrique_par_defaut(), [&](Facture& x) {
      if (auto saisie = vente_saisie_de_la_facture(c, p, x.id)) {
        x.ecriture_id = saisie;
        db::mettre_a_jour(c, p, x);
      }
    });
    if (c.en_transaction()) c.valider();
  } catch (const EMCeFNetworkError& e) {
    if (c.en_transaction()) c.annuler();
    journal::warning("emecef", "Normalisation de l'écriture " + std::to_string(ecriture.id) + " sans réponse — " + e.what());
    web::flash(ctx, MSG_REPONSE_PERDUE, "danger");
    return retour();
  } catch (const std::exception& e) {
    // Refused, cancelled or never sent: the invoice goes, the entry is a typed sale again.
    if (c.en_transaction()) c.annuler();
    const std::string motif = dynamic_cast<const EMCeFError*>(&e) ? "La DGI a refusé la facture : " +
                                                                         scinder_refus(refus_a_enregistrer(
                                                                             static_cast<const EMCeFError&>(e))).first
                                                                   : std::string(e.what());
    if (f.id) nettoyer_facture_apres_echec_emecef(c, p, f);
    web::flash(ctx, "La vente n'est pas normalisée : " + motif, "danger");
    return retour();
  }
  f = *db::charger<Facture>(c, p, f.id);
  if (f.emecef_statut != "confirmee") {
    web::flash(ctx, "Facture " + f.numero_interne + " établie pour l'écriture " + numero_saisi +
                        ", pas encore normalisée : finissez sa normalisation depuis sa fiche.", "warning");
    return retour();
  }
  if (f.ecriture_id) {
    try {
      db::dans_une_transaction_validee(c, [&] { imprimer_vente(c, p, ctx.app, f, *societe, pf); });
    } catch (const std::exception& e) {
      journal::warning("facturation", "Facture " + std::to_string(f.id) + " normalisée, non imprimée — " + e.what());
    }
  }
  web::flash(ctx, "Facture " + f.numero_interne + " normalisée (Code DGI : " + f.emecef_code_dgi.value_or("") +
                      ") et liée à l'écriture " + numero_saisi + " : aucune autre écriture passée.",
             "success");
  return retour();
}

// « Enregistrer hors e-MECeF »: the sale typed by hand stays outside the normalisation for the
// reason given; a form without reason is refused, the page shown again with what was typed.
web::Reponse vente_hors_emecef(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  const auto ecriture = ecriture_ou_404(ctx, societe_id);
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  const std::string raison = ctx.req.form.valeur("raison");
  std::string numero;
  try {
    auto lue = vente_sous_verrou(ctx, c, p, ecriture);
    if (!lue) return vers_la_cloture(ctx, societe_id, ecriture.date_ecriture);
    if (auto refus = enregistrer_hors_emecef(c, p, ecriture.id, raison, ctx.current_user->id)) {
      c.annuler();
      web::flash(ctx, *refus, "danger");
      return page_cloture(ctx, *societe, static_cast<int>(ecriture.date_ecriture.year()),
                          static_cast<int>(static_cast<unsigned>(ecriture.date_ecriture.month())), {ecriture.id, raison}, 422);
    }
    numero = nom_ecriture(lue->numero_validation, lue->numero);
    idempotence::reference(ctx, "Écriture " + numero + " hors e-MECeF");
    c.valider();
  } catch (...) {
    if (c.en_transaction()) c.annuler();
    throw;
  }
  web::flash(ctx, "Écriture " + numero + " enregistrée hors e-MECeF : " + sans_blancs(raison) + ".",
             "success");
  return vers_la_cloture(ctx, societe_id, ecriture.date_ecriture);
}

}  // namespace

void routes_cloture(web::Blueprint& bp, const std::string& base) {
  bp.route(base + "/cloture-dgi", "cloture_dgi", vue_de_la_societe(cloture_dgi));
  bp.route(base + "/facture/<int:facture_id>/comptabiliser-a-nouveau", "comptabiliser_a_nouveau",
           vue_de_la_societe(comptabiliser_a_nouveau), {"POST"});
  bp.route(base + "/ecriture/<int:ecriture_id>/normaliser-dgi", "normaliser_vente_saisie",
           vue_de_la_societe(normaliser_vente_saisie), {"POST"});
  bp.route(base + "/ecriture/<int:ecriture_id>/hors-emecef", "vente_hors_emecef", vue_de_la_societe(vente_hors_emecef),
           {"POST"});
}

}  // namespace sorvane::routes::facturation_pages::vues
