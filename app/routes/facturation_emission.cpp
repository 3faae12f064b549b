// The e-MECeF entry page of a société and the emission of a pro forma as an invoice: the form
// read whole before anything is written, the number drawn in the same transaction, the engine,
// its clean-up when the service refuses, the printed invoice, one commit and one message.
#include <cstdio>

#include "app/cadre/application.hpp"
#include "app/db/mapper.hpp"
#include "app/cadre/decorators.hpp"
#include "app/facturation/depot.hpp"
#include "app/facturation/pdf_generator.hpp"
#include "app/cadre/pages.hpp"
#include "app/routes/facturation_vues.hpp"
#include "app/stock/models.hpp"
#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"

namespace sorvane::routes::facturation_pages::vues {

using nlohmann::json;
using namespace sorvane::facturation;

namespace {

// An amount computed in double precision, rounded to the cent from the double's exact value,
// exact ties to even (2.675 gives 2.67); printf is exact in both respects.
Montant montant_du_double(double v) {
  char tampon[64];
  std::snprintf(tampon, sizeof tampon, "%.2f", v);
  return Montant::lire(tampon).value_or(Montant{});
}

double en_double(const std::optional<Montant>& m) { return m ? static_cast<double>(m->centimes()) / 100.0 : 0.0; }

std::string taux_trois_decimales(const std::string& taux) {
  return Decimal::lire_ou_zero(taux).arrondi(3, Arrondi::demi_haut).texte();
}

web::Reponse page_saisie_emecef(web::Contexte& ctx, const Societe& societe, const ParametresFacturation& pf) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe.id);
  json fiches = json::array(), aib = json::array(), moyens = json::array(), origines = json::array();
  // The running totals of the page: the stored values the server computes from.
  json totaux = {{"mode", "emecef"}, {"fiches", json::object()}, {"aib", json::object()}};
  for (const auto& f : db::lister<ProduitCatalogue>(c, p, "actif = ?", {true}, "type_produit, libelle")) {
    std::optional<GroupeFiscal> g;
    if (f.groupe_fiscal_id) g = db::charger<GroupeFiscal>(c, p, *f.groupe_fiscal_id);
    totaux["fiches"][std::to_string(f.id)] = {{"prix", f.prix_ttc_sans_remise.centimes()},
                                              {"remise", f.remise_pourcentage_defaut.value_or("")},
                                              {"groupe_id", g ? json(g->id) : json(nullptr)},
                                              {"taux_tva", g ? taux_trois_decimales(g->taux) : "0.000"},
                                              {"libelle_tva", g ? json(libelle_tva_groupe(*g)) : json(nullptr)}};
    fiches.push_back({{"id", f.id}, {"libelle", f.libelle}, {"type_produit", f.type_produit},
                      {"prix_ttc_avec_remise", f.prix_ttc_avec_remise().en_double()},
                      {"prix_ttc_sans_remise", fmt_m(f.prix_ttc_sans_remise)},
                      {"remise_pourcentage_defaut", Decimal::lire_ou_zero(f.remise_pourcentage_defaut).en_double()},
                      {"compte_produit_id", f.compte_produit_id ? json(*f.compte_produit_id) : json(nullptr)},
                      {"groupe_fiscal_id", g ? json(g->id) : json(nullptr)},
                      {"groupe_fiscal_taux", g ? Decimal::lire_ou_zero(g->taux).en_double() : 0.0},
                      {"groupe_fiscal_label", g ? g->code + " — " + g->libelle + " (" + taux_imprime(g->taux) + ")"
                                                : "— aucun groupe fiscal, à configurer dans la Bibliothèque —"}});
  }
  for (const auto& a : db::lister<AIBTaux>(c, p, "actif = ?", {true}, "ordre_affichage, id")) {
    const auto lettre = a.code.rfind("AIB_", 0) == 0 ? a.code.substr(4) : a.code;
    aib.push_back({{"id", a.id}, {"code", a.code}, {"lettre", lettre}, {"libelle", a.libelle}, {"taux", a.taux},
                   {"cochee_par_defaut", a.cochee_par_defaut}});
    // The first rate of the code, as the engine takes it.
    if (!totaux["aib"].contains(lettre))
      totaux["aib"][lettre] = {{"libelle", a.libelle}, {"taux", Decimal::lire_ou_zero(a.taux).texte()}};
  }
  for (const auto& m : db::lister<EmcefPaymentType>(c, db::Portee::sans_filtre("moyens de paiement e-MECeF communs"),
                                                    "actif = ?", {true}, "ordre_affichage, id"))
    moyens.push_back({{"id", m.id}, {"code_api", m.code_api}, {"label_affiche", m.label_affiche}});
  for (const auto& f : _factures_disponibles_pour_avoir(c, societe.id, "emecef"))
    origines.push_back({{"id", f.id}, {"numero", f.numero_interne}, {"client", f.client_nom}, {"date", date_fr(f.date_facture)},
                        {"code_dgi", f.emecef_code_dgi.value_or("")}});
  const auto aujourdhui = aujourdhui_local();
  json rangs = json::array();
  for (int i = 0; i < 10; ++i) rangs.push_back({{"rang", i}});
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"parametres", {{"observations_defaut", pf.observations_defaut.value_or("")}, {"mode_test", pf.emecef_mode != "production"}}},
            {"fiches_catalogue_data", fiches},
            {"sans_produit", fiches.empty()},
            {"url_bibliotheque", url_bibliotheque(ctx, societe.id)},
            {"comptes_clients_data", _comptes_data_json(_comptes_clients_411(c, societe.id))},
            {"aib_taux", aib},
            {"moyens_paiement", moyens},
            {"factures_pour_avoir", origines},
            {"today", db::date_vers_texte(aujourdhui)},
            {"date_echeance_defaut", db::date_vers_texte(plus_jours(aujourdhui, delai_echeance(pf)))},
            {"delai_echeance", delai_echeance(pf)},
            {"rangs", rangs},
            {"lignes_emecef", true},  // the lines' partial with its fiscal groups and TS column
            {"donnees_totaux", json_pour_script(totaux)},
            {"saisie_json", saisie_pour_script(ctx.req)}};
  return page(ctx, "user/etablir_facture_emecef.html", v, "Établir une facture e-MECeF");
}

// The document of an e-MECeF post, its lines and what the checks need, read whole from the form.
struct SaisieEmecef {
  Facture facture;
  std::vector<LigneFacture> lignes;
  std::vector<ProduitCatalogue> fiches_utilisees;
  std::vector<int64_t> groupes_fiscaux_ids;
  std::vector<std::string> sans_compte;
  bool ts_utilisee = false;
};

void noter_sans_compte(SaisieEmecef& s, const std::string& libelle) {
  if (std::find(s.sans_compte.begin(), s.sans_compte.end(), libelle) == s.sans_compte.end()) s.sans_compte.push_back(libelle);
}

// Reads and checks the post in the caller's transaction; writes nothing. Throws RefusSaisie.
SaisieEmecef lire_saisie_emecef(web::Contexte& ctx, const Societe& societe, const ParametresFacturation& pf) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe.id);
  const auto& form = ctx.req.form;
  std::string type = form.valeur("type_document", "facture");
  if (type != "proforma" && type != "avoir") type = "facture";
  const auto type_emcef = form.valeur("type_emcef");
  if (type == "facture" && type_emcef != "FV" && type_emcef != "EV")
    throw RefusSaisie{"Choisissez FV (marché intérieur) ou EV (exportation).", "warning"};
  if (type == "avoir" && type_emcef != "FA" && type_emcef != "EA")
    throw RefusSaisie{"Choisissez FA (avoir intérieur) ou EA (avoir exportation).", "warning"};

  std::optional<Compte> client;
  if (auto id = entier(form.valeur("compte_client_id")))
    client = db::premier<Compte>(c, p, "id = ? AND societe_id = ?", {*id, societe.id});
  if (type != "avoir" && !client) throw RefusSaisie{"Veuillez sélectionner un client.", "warning"};
  const auto date = date_saisie(form.valeur("date_facture")).value_or(aujourdhui_local());
  const auto echeance = echeance_saisie(form, date, pf);

  SaisieEmecef s;
  auto& f = s.facture;
  std::optional<Facture> origine;
  std::map<int64_t, LigneCreditable> creditables;
  if (type == "avoir") {
    origine = origine_verrouillee(c, societe.id, entier(form.valeur("facture_origine_id")));
    if (!origine || origine->type_facture != "facture" || origine->statut != "validee" ||
        origine->emecef_statut != "confirmee" || (origine->type_emcef != "FV" && origine->type_emcef != "EV"))
      throw RefusSaisie{"Sélectionnez une facture de vente normalisée (FV/EV confirmée) comme origine.", "warning"};
    creditables = index_creditables(c, *origine);
    client = db::premier<Compte>(c, p, "id = ? AND societe_id = ?", {origine->compte_client_id, societe.id});
    if (!client) throw RefusSaisie{"Veuillez sélectionner un client.", "warning"};
  }

  f = document_saisi(ctx, pf, type, "emecef", date, echeance, *client, origine);
  if (type != "proforma") f.type_emcef = type_emcef;
  if (origine) {
    // A credit note reverses its origin's AIB with the rest: the origin's letter, whatever is
    // posted; it is paid back the way the origin was paid unless another way is chosen.
    f.emecef_aib_code = origine->emecef_aib_code;
    if (!f.emecef_moyen_paiement_id) f.emecef_moyen_paiement_id = origine->emecef_moyen_paiement_id;
  } else {
    if (auto aib = sans_blancs(form.valeur("emecef_aib_code")); !aib.empty()) f.emecef_aib_code = aib;
    f.client_contact = texte_ou_nul(form, "client_contact");
  }
  f.conforme_dgi_sans_emecef = false;
  f.statut = type == "proforma" ? "brouillon" : "validee";

  if (origine) {
    for (const auto& r : lire_rangs_avoir(form, creditables)) {
      const auto& o = r.origine;
      double q0 = Decimal::lire_ou_zero(o.quantite).en_double();
      if (q0 == 0) q0 = 1;
      const double q = r.quantite.en_double();
      auto l = ligne_d_avoir(r);
      l.groupe_fiscal_id = o.groupe_fiscal_id;
      l.taux_tva_applique = o.taux_tva_applique;
      l.montant_ttc_ligne = montant_du_double(en_double(o.montant_ttc_ligne) / q0 * q);
      const double ts_unitaire = en_double(o.ts_montant) / q0;
      if (ts_unitaire != 0) l.ts_montant = montant_du_double(ts_unitaire * q);
      if (!o.compte_produit_id) noter_sans_compte(s, o.libelle);
      if (o.groupe_fiscal_id) s.groupes_fiscaux_ids.push_back(*o.groupe_fiscal_id);
      if (o.produit_catalogue_id)
        if (auto fc = db::charger<ProduitCatalogue>(c, p, *o.produit_catalogue_id)) s.fiches_utilisees.push_back(*fc);
      if (ts_unitaire != 0) s.ts_utilisee = true;
      s.lignes.push_back(std::move(l));
    }
  } else {
    for (const auto& r : lire_rangs_catalogue(c, societe.id, form, true)) {
      const auto& fiche = r.fiche;
      const double remise = r.remise.en_double();
      const double ttc_unitaire = en_double(fiche.prix_ttc_sans_remise) * (1 - remise / 100);
      std::optional<GroupeFiscal> g;
      if (fiche.groupe_fiscal_id) g = db::charger<GroupeFiscal>(c, p, *fiche.groupe_fiscal_id);
      LigneFacture l;
      l.ordre = r.ordre;
      l.libelle = fiche.libelle;
      l.quantite = r.quantite.arrondi(3, Arrondi::demi_haut).texte();
      l.prix_unitaire_ht = Montant{};
      l.remise_pourcentage = remise == 0 ? std::nullopt : std::optional<std::string>(r.remise.arrondi(3, Arrondi::demi_haut).texte());
      l.compte_produit_id = fiche.compte_produit_id.value_or(0);
      l.produit_catalogue_id = fiche.id;
      l.groupe_fiscal_id = g ? std::optional<int64_t>(g->id) : std::nullopt;
      l.taux_tva_applique = g ? taux_trois_decimales(g->taux) : "0.000";
      l.montant_ttc_ligne = montant_du_double(ttc_unitaire * r.quantite.en_double());
      if (r.ts) l.ts_montant = montant_du_double(r.ts->en_double());
      if (!fiche.compte_produit_id) noter_sans_compte(s, fiche.libelle);
      s.fiches_utilisees.push_back(fiche);
      if (g) s.groupes_fiscaux_ids.push_back(g->id);
      if (r.ts && !r.ts->est_zero()) s.ts_utilisee = true;
      s.lignes.push_back(std::move(l));
    }
  }
  if (s.lignes.empty()) throw RefusSaisie{"Ajoutez au moins une ligne à la facture.", "warning"};
  if (!s.sans_compte.empty())
    throw RefusSaisie{"Impossible d'enregistrer cette facture : aucun compte de produit n'est configuré pour " +
                          joindre(s.sans_compte, ", ") + ". Configurez-le dans la Bibliothèque des produits.",
                      "danger"};
  if (type != "proforma") {
    DocumentAEmettre d;
    d.mode_facturation = "emecef";
    d.groupes_fiscaux_ids = s.groupes_fiscaux_ids;
    d.aib_code = f.emecef_aib_code;
    d.ts_utilisee = s.ts_utilisee;
    d.fiches_utilisees = s.fiches_utilisees;
    auto manquants = _prerequis_emission_manquants(c, societe.id, pf, d);
    if (!f.emecef_moyen_paiement_id) manquants.push_back("Moyen de paiement");
    if (!manquants.empty())
      throw RefusSaisie{"Impossible d'émettre cette facture, il manque : " + joindre(manquants, " ; ") + ".", "danger"};
  }
  return s;
}

// " et sortie de stock effectuée" when the stock link is on and a line names a catalogue item.
std::string mention_stock(const std::optional<stock::ParametresStock>& ps, const std::vector<LigneFacture>& lignes) {
  if (!ps || !ps->generer_sortie_stock_a_la_facture) return "";
  for (const auto& l : lignes)
    if (l.produit_catalogue_id) return " et sortie de stock effectuée";
  return "";
}

// The message of an issued document in e-MECeF mode, with what was not done after it.
void flasher_issue(web::Contexte& ctx, const Facture& f, const ResultatEmission& r, const std::string& mention,
                   const std::string& succes) {
  if (bloquee_par_les_attentes(f))
    web::flash(ctx, message_bloquee_par_les_attentes(f), "warning");
  else if (f.emecef_statut == "echec_reseau" && (!f.emecef_uid || f.emecef_uid->empty()))
    web::flash(ctx, document_accorde(f, "enregistré") + mention +
                        ", mais la DGI n'a pas répondu : la facture n'est PAS normalisée et n'est PAS encore "
                        "comptabilisée. Utilisez « Normaliser la facture » sur sa fiche dès que la DGI est de nouveau joignable.",
               "warning");
  else
    web::flash(ctx, succes, "success");
  if (auto m = message_comptes_manquants(f, r.comptes_manquants)) web::flash(ctx, *m, "warning");
  for (const auto& a : r.avertissements) web::flash(ctx, a, "warning");
}

web::Reponse etablir_facture_emecef(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto pf = _parametres_facturation(ctx, societe_id);
  if (!pf.emecef_actif) return web::rediriger(ctx, "facturation.etablir_facture", {{"societe_id", std::to_string(societe_id)}});
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  if (ctx.req.methode != "POST") return page_saisie_emecef(ctx, *societe, pf);
  assurer_donnees_fiscales_par_defaut(c, p, societe_id);
  seed_moyens_paiement(c);

  auto refuser = [&](const std::string& message, const std::string& categorie) {
    if (c.en_transaction()) c.annuler();
    web::flash(ctx, message, categorie);
    return page_saisie_emecef(ctx, *societe, _parametres_facturation(ctx, societe_id));
  };
  Facture f;
  std::optional<stock::ParametresStock> ps;
  std::vector<LigneFacture> lignes;
  ResultatEmission r;
  std::optional<std::string> erreur_pdf;
  c.commencer();
  try {
    auto s = lire_saisie_emecef(ctx, *societe, pf);
    f = std::move(s.facture);
    f.numero_interne = generer_prochain_numero(c, p, pf, f.type_facture, static_cast<int>(f.date_facture.year()));
    if (f.type_facture != "proforma") f.valide_le = maintenant_utc();
    db::inserer(c, p, f);
    for (auto& l : s.lignes) {
      l.facture_id = f.id;
      db::inserer(c, p, l);
    }
    lignes = std::move(s.lignes);
    ps = db::premier<stock::ParametresStock>(c, p, "societe_id = ?", {societe_id});
    try {
      r = emettre_facture(c, p, f, *societe, pf, ps, emetteur_courant(ctx), normalisation_emecef(ctx, pf));
    } catch (const EmissionFactureError& e) {
      nettoyer_facture_apres_echec_emecef(c, p, f, false);
      web::flash(ctx, e.what(), "danger");
      // A creation the service accepted waits for its confirmation, or for its cancellation: its
      // page offers the retry.
      if (f.id && (f.emecef_statut == "en_attente" || f.emecef_statut == "a_verifier"))
        return vers_la_facture(ctx, societe_id, f.id);
      return page_saisie_emecef(ctx, *societe, _parametres_facturation(ctx, societe_id));
    }
    erreur_pdf = imprimer_et_attacher(ctx, f, pf, *societe);
    c.valider();
  } catch (const RefusSaisie& refus) {
    return refuser(refus.message, refus.categorie);
  } catch (...) {
    if (c.en_transaction()) c.annuler();
    throw;
  }
  if (f.type_facture == "proforma")
    web::flash(ctx, "Proforma " + f.numero_interne + " enregistré. Utilisez « Émettre » depuis sa fiche.", "success");
  else
    flasher_issue(ctx, f, r, mention_stock(ps, lignes),
                  f.emecef_code_dgi ? document_accorde(f, "normalisé") + " avec succès (Code DGI : " + *f.emecef_code_dgi + ")."
                                    : document_accorde(f, "créé") + " avec succès.");
  if (erreur_pdf) web::flash(ctx, "La facture est enregistrée, mais le PDF n'a pas pu être généré : " + *erreur_pdf, "warning");
  return vers_la_facture(ctx, societe_id, f.id);
}

// ------------------------------------------------------------------ a pro forma issued as an invoice

// What a pro forma needs before it is issued, its payment method included in e-MECeF mode.
std::vector<std::string> prerequis_du_proforma(db::Connexion& c, const db::Portee& p, const Facture& f,
                                               const ParametresFacturation& pf, const std::vector<LigneFacture>& lignes) {
  DocumentAEmettre d;
  d.mode_facturation = f.mode_facturation;
  for (const auto& t : taxes_de_facture(c, p, f.id))
    if (t.groupe_taxe_id) d.taxe_ids_coches.push_back(*t.groupe_taxe_id);
  for (const auto& l : lignes) {
    if (l.groupe_fiscal_id) d.groupes_fiscaux_ids.push_back(*l.groupe_fiscal_id);
    if (l.ts_montant && l.ts_montant->centimes() != 0) d.ts_utilisee = true;
    if (l.produit_catalogue_id)
      if (auto fc = db::charger<ProduitCatalogue>(c, p, *l.produit_catalogue_id)) d.fiches_utilisees.push_back(*fc);
  }
  d.aib_code = f.emecef_aib_code;
  auto manquants = _prerequis_emission_manquants(c, f.societe_id, pf, d);
  if (f.mode_facturation == "emecef" && !f.emecef_moyen_paiement_id)
    manquants.push_back("Moyen de paiement (retournez modifier le proforma pour le renseigner)");
  return manquants;
}

// An issued pro forma is an invoice now: a later « Émettre » is told so in the view. A credit note
// never was a pro forma.
bool peut_avoir_ete_un_proforma(const Facture& f) { return f.type_facture == "proforma" || f.type_facture == "facture"; }

web::Reponse emettre_proforma(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto d = document_a_traiter(ctx, societe_id, peut_avoir_ete_un_proforma);
  if (!d) return web::rediriger(ctx, "societes.dashboard");
  auto& [societe, f, pf, c, p] = *d;
  auto refuser = [&](const std::string& message, const std::string& categorie) {
    if (c.en_transaction()) c.annuler();
    web::flash(ctx, message, categorie);
    return vers_la_facture(ctx, societe_id, f.id);
  };
  ResultatEmission r;
  try {
    // One emission per document: a second click waits here, then finds it issued.
    f = facture_sous_verrou(c, p, f.id);
    if (f.type_facture != "proforma" || f.statut != "brouillon") return refuser("Ce proforma a déjà été traité.", "warning");
    const auto type_emcef = ctx.req.form.valeur("type_emcef");
    if (f.mode_facturation == "emecef" && type_emcef != "FV" && type_emcef != "EV")
      return refuser("Choisissez FV (marché intérieur) ou EV (exportation) pour émettre ce proforma.", "warning");
    const auto lignes = lignes_de_facture(c, p, f.id);
    auto manquants = prerequis_du_proforma(c, p, f, pf, lignes);
    if (!manquants.empty()) return refuser("Impossible d'émettre : il manque " + joindre(manquants, " ; ") + ".", "danger");
    // A pro forma brought back after the service had its number keeps it: the sequence has no hole.
    const bool numero_deja_tire = f.emise_par && !f.emise_par->empty();
    f.type_facture = "facture";
    if (!numero_deja_tire)
      f.numero_interne = generer_prochain_numero(c, p, pf, "facture", static_cast<int>(f.date_facture.year()));
    if (f.mode_facturation == "emecef") f.type_emcef = type_emcef;
    f.statut = "validee";
    f.valide_le = maintenant_utc();
    db::mettre_a_jour(c, p, f);
    // The totals the client was quoted: each line keeps the HT computed on the pro forma.
    PrixExacts exacts;
    if (f.mode_facturation != "emecef")
      for (const auto& l : lignes)
        if (auto e = prix_exact_depuis_total(l)) exacts[l.id] = *e;
    auto ps = db::premier<stock::ParametresStock>(c, p, "societe_id = ?", {societe_id});
    try {
      r = emettre_facture(c, p, f, societe, pf, ps, emetteur_courant(ctx), normalisation_emecef(ctx, pf), exacts);
    } catch (const EmissionFactureError& e) {
      nettoyer_facture_apres_echec_emecef(c, p, f, true);
      if (f.emecef_statut == "en_attente" || f.emecef_statut == "a_verifier") {
        web::flash(ctx, e.what(), "danger");
        return vers_la_facture(ctx, societe_id, f.id);
      }
      web::flash(ctx, std::string("Émission annulée : ") + e.what() + " Le document reste au statut proforma, vous pouvez réessayer.",
                 "danger");
      return vers_la_facture(ctx, societe_id, f.id);
    }
    imprimer_et_attacher(ctx, f, pf, societe);
    c.valider();
  } catch (...) {
    if (c.en_transaction()) c.annuler();
    throw;
  }
  flasher_issue(ctx, f, r, "", f.libelle_type() + " " + f.numero_interne + " émise avec succès.");
  return vers_la_facture(ctx, societe_id, f.id);
}

}  // namespace

void routes_emission(web::Blueprint& bp, const std::string& base) {
  bp.route(base + "/etablir-emecef", "etablir_facture_emecef", vue_de_la_societe(etablir_facture_emecef), {"GET", "POST"});
  bp.route(base + "/facture/<int:facture_id>/emettre", "emettre_proforma", vue_de_la_societe(emettre_proforma), {"POST"});
}

}  // namespace sorvane::routes::facturation_pages::vues
