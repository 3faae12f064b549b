// The entry of a document in simple mode (invoice, pro forma or credit note): its form, and its
// post read whole before anything is written, the number drawn in the same transaction, the
// engine and the printed document; and the credit-note origins the entry forms' scripts ask for.
#include <algorithm>
#include <map>
#include <set>

#include "app/cadre/application.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/db/mapper.hpp"
#include "app/facturation/depot.hpp"
#include "app/facturation/pdf_generator.hpp"
#include "app/cadre/pages.hpp"
#include "app/routes/facturation_vues.hpp"
#include "app/stock/models.hpp"

namespace sorvane::routes::facturation_pages::vues {

using nlohmann::json;
using namespace sorvane::facturation;

namespace {

// ------------------------------------------------------------------ credit-note origins (page scripts)

json texte_ou_null(const std::optional<std::string>& s) { return s ? json(*s) : json(nullptr); }

// Answers the origin search of the form's script. The listing gives the invoices that can still be
// credited, and the loop keeps those whose number or client name contains the text typed, in the
// order the listing gave them.
web::Reponse api_factures_disponibles_avoir(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  // The company's setting picks the mode, not the request, so the script cannot ask for invoices
  // of the mode not in use.
  const auto mode = _parametres_facturation(ctx, societe_id).emecef_actif ? "emecef" : "simple";
  const auto q = minuscules(sans_blancs(ctx.req.args.valeur("q")));
  json r = json::array();
  for (const auto& f : _factures_disponibles_pour_avoir(ctx.societe(), societe_id, mode)) {
    // Both sides are lowered, so « dup » finds « DUPONT ». An empty search skips the test and lets
    // every invoice through.
    if (!q.empty() && minuscules(f.numero_interne).find(q) == std::string::npos &&
        minuscules(f.client_nom).find(q) == std::string::npos)
      continue;
    r.push_back({{"id", f.id}, {"numero", f.numero_interne}, {"date", db::date_vers_texte(f.date_facture)},
                 {"client", f.client_nom}, {"total_ttc", static_cast<double>(f.total_ttc.centimes()) / 100.0},
                 {"code_dgi", texte_ou_null(f.emecef_code_dgi)}});
    // The cap counts the invoices kept, not those examined: a match that stands far down the
    // listing is still returned.
    if (r.size() == 30) break;
  }
  return web::Reponse::json(r);
}

// Gives the script what it needs to fill a credit note from its origin: the client's details, the
// taxes and the lines still creditable. facture_ou_404 ends the request when the invoice is not
// one of this company's.
web::Reponse api_lignes_avoir(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  auto f = facture_ou_404(ctx, societe_id);
  std::string aib = f.emecef_aib_code.value_or("");
  // Each pass erases one prefix and searches again from the start, so « AIB_X » is sent as « X ».
  // The text gets shorter at each pass, which ends the loop.
  for (auto i = aib.find("AIB_"); i != std::string::npos; i = aib.find("AIB_")) aib.erase(i, 4);
  json jf = {{"id", f.id},
             {"numero", f.numero_interne},
             {"client_nom", f.client_nom},
             {"client_ifu", texte_ou_null(f.client_ifu)},
             {"client_rccm", texte_ou_null(f.client_rccm)},
             {"client_adresse", texte_ou_null(f.client_adresse)},
             {"compte_client_id", f.compte_client_id},
             {"devise", f.devise},
             {"client_contact", texte_ou_null(f.client_contact)},
             {"emecef_aib_code", aib},
             {"emecef_moyen_paiement_id", f.emecef_moyen_paiement_id ? json(*f.emecef_moyen_paiement_id) : json(nullptr)}};
  // What the entry form's running totals need of the origin: its applied taxes (simple mode;
  // the AIB in e-MECeF mode) and, per line, the stored values the credit note's line is
  // computed from.
  json taxes = json::array();
  // Rates travel as decimal text rather than as doubles, so the script starts from the same digits
  // as the server.
  for (const auto& t : taxes_de_facture(c, p, f.id))
    taxes.push_back({{"libelle", t.libelle}, {"taux", Decimal::lire_ou_zero(t.taux_applique).texte()}, {"retenue", t.est_retenue}});
  jf["taxes"] = taxes;
  json lignes = json::array();
  for (const auto& e : _lignes_disponibles_pour_avoir(c, f)) {
    const auto& l = e.ligne;
    std::optional<std::string> code;
    std::optional<GroupeFiscal> groupe;
    // The group is optional, and so is its row: when either is missing, the code and the tax label
    // go out as null and the line is still listed.
    if (l.groupe_fiscal_id) groupe = db::charger<GroupeFiscal>(c, p, *l.groupe_fiscal_id);
    if (groupe) code = groupe->code;
    // Whole cents avoid the rounding of a double. An amount that was never stored stays null,
    // which the script can tell from a real zero.
    auto centimes = [](const std::optional<Montant>& m) { return m ? json(m->centimes()) : json(nullptr); };
    const double quantite = Decimal::lire_ou_zero(l.quantite).en_double();
    const double ts = l.ts_montant ? static_cast<double>(l.ts_montant->centimes()) / 100.0 : 0.0;
    // The specific tax is stored for the whole line and sent here per unit: 300 on a quantity of 3
    // gives 100. A zero quantity gives 0 instead of a division by zero. The outer fields are
    // rounded doubles for filling the form; those under « calcul » are the stored values, in cents
    // or decimal text, for the totals.
    lignes.push_back({{"ligne_id", l.id},
                      {"libelle", l.libelle},
                      {"compte_produit_id", l.compte_produit_id},
                      {"produit_catalogue_id", l.produit_catalogue_id ? json(*l.produit_catalogue_id) : json(nullptr)},
                      {"groupe_fiscal_id", l.groupe_fiscal_id ? json(*l.groupe_fiscal_id) : json(nullptr)},
                      {"groupe_fiscal_code", texte_ou_null(code)},
                      {"prix_unitaire_ht", static_cast<double>(l.prix_unitaire_ht.centimes()) / 100.0},
                      {"montant_ttc_ligne_unitaire", _ttc_unitaire_ligne_avoir(l, f)},
                      {"max_creditable", e.max_creditable},
                      {"taux_tva_applique", Decimal::lire_ou_zero(l.taux_tva_applique).en_double()},
                      {"ts_montant_unitaire", ts != 0 && quantite != 0 ? ts / quantite : 0.0},
                      {"calcul",
                       {{"quantite", Decimal::lire_ou_zero(l.quantite).texte()},
                        {"total_ht", l.total_ht.centimes()},
                        {"prix_unitaire_ht", l.prix_unitaire_ht.centimes()},
                        {"remise", texte_ou_null(l.remise_pourcentage)},
                        {"montant_ttc_ligne", centimes(l.montant_ttc_ligne)},
                        {"ts_montant", centimes(l.ts_montant)},
                        {"taux_tva", Decimal::lire_ou_zero(l.taux_tva_applique).texte()},
                        {"libelle_tva", groupe ? json(libelle_tva_groupe(*groupe)) : json(nullptr)}}}});
  }
  return web::Reponse::json({{"facture", jf}, {"lignes", lignes}});
}

// ------------------------------------------------------------------ simple-mode entry

web::Reponse page_saisie_simple(web::Contexte& ctx, const Societe& societe, const ParametresFacturation& pf) {
  // Builds the form for a first visit and again after a refused post. Several lists go out twice:
  // as rows to display, and in `totaux` under their id, with unformatted values to compute from.
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe.id);
  json taxes = json::array(), fiches = json::array(), origines = json::array(), moyens = json::array();
  // The running totals of the page: the stored values the server computes from.
  json totaux = {{"mode", "simple"}, {"fiches", json::object()}, {"taxes", json::object()}};
  // Inactive taxes are left out, so they cannot be ticked. The displayed rate goes through
  // taux_imprime while the totals get the plain decimal text, since a formatted number would not
  // be fit for computing.
  for (const auto& t : db::lister<GroupeTaxe>(c, p, "actif = ?", {true}, "ordre_affichage, id")) {
    taxes.push_back({{"id", t.id}, {"libelle", t.libelle}, {"taux", taux_imprime(t.taux)}, {"est_retenue", t.est_retenue},
                     {"cochee_par_defaut", t.cochee_par_defaut}});
    totaux["taxes"][std::to_string(t.id)] = {{"libelle", t.libelle}, {"taux", Decimal::lire_ou_zero(t.taux).texte()},
                                             {"retenue", t.est_retenue}};
  }
  // A product follows the same split: a formatted price for the list, cents for the totals. A
  // product without a default discount sends an empty text there, not a zero.
  for (const auto& f : db::lister<ProduitCatalogue>(c, p, "actif = ?", {true}, "type_produit, libelle")) {
    totaux["fiches"][std::to_string(f.id)] = {{"prix", f.prix_ttc_sans_remise.centimes()},
                                              {"remise", f.remise_pourcentage_defaut.value_or("")}};
    std::string compte;
    // The label stays empty when the product has no account or when the account cannot be loaded;
    // the product is offered all the same.
    if (f.compte_produit_id)
      if (auto k = db::charger<Compte>(c, p, *f.compte_produit_id)) compte = k->numero + " — " + k->libelle;
    fiches.push_back({{"id", f.id}, {"libelle", f.libelle}, {"type_produit", f.type_produit},
                      {"prix_ttc_sans_remise", fmt_m(f.prix_ttc_sans_remise)},
                      {"prix_ttc_avec_remise", f.prix_ttc_avec_remise().en_double()},
                      {"remise_pourcentage_defaut", Decimal::lire_ou_zero(f.remise_pourcentage_defaut).en_double()},
                      {"compte_produit_id", f.compte_produit_id ? json(*f.compte_produit_id) : json(nullptr)},
                      {"compte_produit_label", compte}});
  }
  // The mode can be fixed here because etablir_facture sends companies using e-MECeF to their own
  // form before this page is built.
  for (const auto& f : _factures_disponibles_pour_avoir(c, societe.id, "simple"))
    origines.push_back({{"id", f.id}, {"numero", f.numero_interne}, {"client", f.client_nom}, {"date", date_fr(f.date_facture)}});
  // These rows are common to all companies, hence a scope without a company filter.
  for (const auto& m : db::lister<EmcefPaymentType>(c, db::Portee::sans_filtre("moyens de paiement e-MECeF communs"),
                                                    "actif = ?", {true}, "ordre_affichage, id"))
    moyens.push_back({{"id", m.id}, {"label_affiche", m.label_affiche}});
  // Read once, so that the date shown and the due date derived from it cannot fall on either side
  // of midnight.
  const auto aujourdhui = aujourdhui_local();
  const int delai = delai_echeance(pf);
  json rangs = json::array();
  // Ten row numbers, 0 to 9, for the template to loop over.
  for (int i = 0; i < 10; ++i) rangs.push_back({{"rang", i}});
  // « saisie_json » carries the posted fields after a refusal, so the user's entry can be put
  // back; on a GET it is an empty object. The default due date and the delay are both sent, so the
  // page can work out a new due date when the document's date changes.
  json v = {{"societe", {{"id", societe.id}, {"raison_sociale", societe.raison_sociale}}},
            {"parametres", {{"observations_defaut", pf.observations_defaut.value_or("")}}},
            {"groupes_taxes", taxes},
            {"fiches_catalogue_data", fiches},
            {"sans_produit", fiches.empty()},
            {"url_bibliotheque", url_bibliotheque(ctx, societe.id)},
            {"comptes_clients_data", _comptes_data_json(_comptes_clients_411(c, societe.id))},
            {"factures_pour_avoir", origines},
            {"moyens_paiement", moyens},
            {"today", db::date_vers_texte(aujourdhui)},
            {"date_echeance_defaut", db::date_vers_texte(plus_jours(aujourdhui, delai))},
            {"delai_echeance", delai},
            {"rangs", rangs},
            {"donnees_totaux", json_pour_script(totaux)},
            {"saisie_json", saisie_pour_script(ctx.req)}};
  return page(ctx, "user/etablir_facture.html", v, "Établir une facture");
}

// What etablir_facture needs for its messages once the transaction is committed. Missing tax
// accounts and a PDF error are warnings about a document that exists; a refusal never comes
// through here, it is thrown.
struct ResultatSaisie {
  Facture facture;
  std::vector<std::string> comptes_manquants;
  std::optional<std::string> erreur_pdf;
};

// A pro forma line must still name its product account (the table requires one): refused with
// the products that have none, each named once.
void refuser_sans_compte_produit(const std::vector<ProduitCatalogue>& fiches_utilisees) {
  // Products are compared by label, since the label is what the message shows: two rows of the
  // same product name it once, in the order of the rows.
  std::vector<std::string> sans_compte;
  for (const auto& fc : fiches_utilisees)
    if (!fc.compte_produit_id && std::find(sans_compte.begin(), sans_compte.end(), fc.libelle) == sans_compte.end())
      sans_compte.push_back(fc.libelle);
  if (sans_compte.empty()) return;
  std::string noms;
  for (const auto& n : sans_compte) noms += (noms.empty() ? "" : ", ") + n;
  throw RefusSaisie{"Impossible d'enregistrer cette facture : aucun compte de produit n'est configuré pour " + noms +
                        ". Configurez-le dans la Bibliothèque des produits.",
                    "danger"};
}

// The taxes ticked on the form (`taxe_id`): every id read into `taxe_ids`, and the active tax
// groups among them as applied taxes into `taxes`.
void lire_taxes_cochees(db::Connexion& c, const db::Portee& p, const web::MultiDict& form,
                        std::vector<FactureTaxeAppliquee>& taxes, std::vector<int64_t>& taxe_ids) {
  for (const auto& texte : form.toutes("taxe_id")) {
    // A blank entry is skipped, while one that is not a number throws RefusSaisie and stops the
    // whole post.
    auto id = id_saisi(texte, "Taxe");
    if (!id) continue;
    taxe_ids.push_back(*id);
    if (auto g = db::premier<GroupeTaxe>(c, p, "id = ? AND actif = ?", {*id, true})) {
      // The label, rate and account are copied onto the document's own row, so a later change to
      // the tax group does not alter what this document applied.
      FactureTaxeAppliquee t;
      t.groupe_taxe_id = g->id;
      t.code = g->code;
      t.libelle = g->libelle;
      t.taux_applique = g->taux;
      t.est_retenue = g->est_retenue;
      t.compte_id = g->compte_id;
      taxes.push_back(std::move(t));
    }
  }
}

// The whole post in the caller's transaction: checks, number, document, lines, taxes, engine,
// PDF. Throws RefusSaisie (the caller rolls back: no number consumed).
ResultatSaisie enregistrer_saisie_simple(web::Contexte& ctx, const Societe& societe, ParametresFacturation& pf) {
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe.id);
  const auto& form = ctx.req.form;
  // An unknown type is treated as an invoice, so the code below has three cases only: « facture »,
  // « avoir » and « proforma ».
  std::string type = form.valeur("type_facture", "facture");
  if (type != "proforma" && type != "avoir") type = "facture";
  const bool avoir = type == "avoir";

  // Absent, non-numeric and zero ids all end in the same refusal, as does an id that belongs to
  // another company. This is checked for a credit note too, although its client is replaced
  // further down.
  auto client_id = entier(form.valeur("compte_client_id"));
  std::optional<Compte> client;
  if (client_id && *client_id != 0) client = db::premier<Compte>(c, p, "id = ? AND societe_id = ?", {*client_id, societe.id});
  if (!client) throw RefusSaisie{"Veuillez sélectionner un client.", "warning"};
  // An empty date means today; a malformed one is refused by date_saisie rather than silently
  // replaced.
  const auto date = date_saisie(form.valeur("date_facture")).value_or(aujourdhui_local());
  const auto echeance = echeance_saisie(form, date, pf);

  std::optional<Facture> origine;
  std::map<int64_t, LigneCreditable> creditables;
  if (avoir) {
    // Two credit notes at once never credit more than was sold: the origin's lines are read
    // under its lock, held until this transaction ends.
    origine = origine_verrouillee(c, societe.id, entier(form.valeur("facture_origine_id")));
    // Only a validated sales invoice can be credited. A draft, a pro forma or another credit note
    // is refused, as is an id that finds nothing.
    if (!origine || origine->type_facture != "facture" || origine->statut != "validee")
      throw RefusSaisie{"Sélectionnez la facture de vente d'origine de cet avoir.", "warning"};
    // Must come after the lock: quantities read earlier could miss a credit note that another
    // request was about to commit.
    creditables = index_creditables(c, *origine);
    // The origin decides whose account is credited, whatever client was posted.
    client = db::premier<Compte>(c, p, "id = ? AND societe_id = ?", {origine->compte_client_id, societe.id});
    if (!client) throw RefusSaisie{"Veuillez sélectionner un client.", "warning"};
  }

  auto f = document_saisi(ctx, pf, type, "simple", date, echeance, *client, origine);
  f.conforme_dgi_sans_emecef = true;
  // A draft until the number is drawn; a pro forma keeps this status, the other types become «
  // validee » just before the insert.
  f.statut = "brouillon";

  // Lines, read whole before anything is written: a malformed value refuses the post. Each line
  // carries its TTC (a catalogue price includes the ticked collected taxes), from which the
  // totals are computed; beside it, the unit price HT before it is rounded to the cent, from
  // which a credited line whose origin has no TTC computes its HT.
  std::vector<LigneFacture> lignes;
  // Runs parallel to `lignes`: each line added must add one entry here, even an empty one, because
  // the loops below read both with the same index.
  std::vector<std::optional<Decimal>> prix_exacts;
  std::vector<ProduitCatalogue> fiches_utilisees;
  if (avoir) {
    // Every credited line is rebuilt from its origin: the post supplies only the line's id and the
    // quantity, never a price.
    for (const auto& r : lire_rangs_avoir(form, creditables)) {
      const auto& o = r.origine;
      auto l = ligne_d_avoir(r);
      l.remise_pourcentage = o.remise_pourcentage;
      l.montant_ttc_ligne = part_du_ttc(o, r.quantite);
      // The origin's products are collected for the check of prerequisites further down. A product
      // that can no longer be loaded is left out of it.
      if (o.produit_catalogue_id)
        if (auto fc = db::charger<ProduitCatalogue>(c, p, *o.produit_catalogue_id)) fiches_utilisees.push_back(*fc);
      lignes.push_back(std::move(l));
      // A share of the origin's HT, so that crediting all of a line gives back its HT exactly.
      prix_exacts.push_back(prix_exact_depuis_total(o));
    }
  } else {
    for (const auto& r : lire_rangs_catalogue(c, societe.id, form, false)) {
      LigneFacture l;
      l.ordre = r.ordre;
      l.libelle = r.fiche.libelle;
      l.quantite = r.quantite.arrondi(3, Arrondi::demi_haut).texte();
      // Holds the catalogue price, taxes included, for now. The division further down turns it
      // into a price before tax; when no collected tax is ticked the two are equal and it stays as
      // it is.
      l.prix_unitaire_ht = r.fiche.prix_ttc_sans_remise;
      // No discount is stored as null rather than as a zero.
      l.remise_pourcentage = r.remise.est_zero() ? std::nullopt : std::optional<std::string>(r.remise.arrondi(3, Arrondi::demi_haut).texte());
      // Reads back the quantity and the discount just rounded for storage, not the figures typed,
      // so the TTC can be recomputed from the stored line.
      l.montant_ttc_ligne = ttc_ligne_simple(Decimal::lire_ou_zero(l.quantite), r.fiche.prix_ttc_sans_remise,
                                             Decimal::lire_ou_zero(l.remise_pourcentage));
      // 0 stands for no account. For a pro forma, refuser_sans_compte_produit stops the post
      // before such a line is written; for the other types the products go to the check of
      // prerequisites.
      l.compte_produit_id = r.fiche.compte_produit_id.value_or(0);
      l.produit_catalogue_id = r.fiche.id;
      fiches_utilisees.push_back(r.fiche);
      lignes.push_back(std::move(l));
      prix_exacts.push_back(std::nullopt);
    }
  }
  // Both readers skip rows without a quantity, so a form full of blank rows arrives here with no
  // line.
  if (lignes.empty()) throw RefusSaisie{"Ajoutez au moins une ligne à la facture.", "warning"};
  if (type == "proforma") refuser_sans_compte_produit(fiches_utilisees);

  // Applied taxes: the ticked ones; a credit note carries the origin's, so it mirrors what it credits.
  std::vector<FactureTaxeAppliquee> taxes;
  std::vector<int64_t> taxe_ids;
  if (avoir) {
    // The taxes are copies to be inserted as new rows, hence the id reset to 0. The amount is
    // cleared because the origin's covers the whole invoice, while the credit note may cover only
    // part of it.
    for (auto t : taxes_de_facture(c, p, origine->id)) {
      t.id = 0;
      t.montant = Montant{};
      if (t.groupe_taxe_id) taxe_ids.push_back(*t.groupe_taxe_id);
      taxes.push_back(std::move(t));
    }
  } else {
    lire_taxes_cochees(c, p, form, taxes, taxe_ids);
  }

  // A pro forma is not issued, so it can be saved before the company's settings are complete. For
  // the others, everything missing is gathered into one message instead of being refused item by
  // item.
  if (type != "proforma") {
    DocumentAEmettre d;
    d.mode_facturation = "simple";
    d.taxe_ids_coches = taxe_ids;
    d.fiches_utilisees = fiches_utilisees;
    auto manquants = _prerequis_emission_manquants(c, societe.id, pf, d);
    if (!manquants.empty()) {
      std::string liste;
      for (const auto& m : manquants) liste += (liste.empty() ? "" : " ; ") + m;
      throw RefusSaisie{"Impossible d'émettre cette facture, il manque : " + liste + ".", "danger"};
    }
  }

  // Catalogue prices include the ticked taxes that are not withholdings.
  if (!avoir) {
    Decimal somme;
    // The set counts a tax once even if its id was posted twice. Withholdings stay out of the sum
    // because the catalogue price does not include them.
    for (int64_t id : std::set<int64_t>(taxe_ids.begin(), taxe_ids.end()))
      if (auto g = db::charger<GroupeTaxe>(c, p, id); g && !g->est_retenue) somme += Decimal::lire_ou_zero(g->taux);
    if (!somme.est_zero()) {
      // With one tax of 18 the divisor is 1.18: a price of 1180 becomes 1000. A credit note skips
      // this, its prices being already before tax.
      const Decimal diviseur = Decimal(1) + somme / Decimal(100);
      for (size_t i = 0; i < lignes.size(); ++i) {
        // The quotient is kept before rounding: 1000 / 1.18 is 847.4576…, stored as 847.46.
        // Multiplying the rounded price by a large quantity would multiply the rounding too.
        prix_exacts[i] = Decimal::depuis_montant(lignes[i].prix_unitaire_ht) / diviseur;
        lignes[i].prix_unitaire_ht = prix_exacts[i]->en_montant(Arrondi::demi_haut);
      }
    }
  }

  // Drawn after the checks on the entry, and for the year of the document, not the current one: an
  // invoice dated last year takes a number of last year.
  f.numero_interne = generer_prochain_numero(c, p, pf, type, static_cast<int>(f.date_facture.year()));
  if (type != "proforma") {
    f.statut = "validee";
    f.valide_le = maintenant_utc();
  }
  // The document goes in first because its lines and taxes need its id.
  db::inserer(c, p, f);
  PrixExacts exacts;
  for (size_t i = 0; i < lignes.size(); ++i) {
    lignes[i].facture_id = f.id;
    db::inserer(c, p, lignes[i]);
    // Keyed by line id, which exists only once the line is inserted. Lines without an exact price
    // have no entry, so the engine must cope with a missing key.
    if (prix_exacts[i]) exacts[lignes[i].id] = *prix_exacts[i];
  }
  for (auto& t : taxes) {
    t.facture_id = f.id;
    db::inserer(c, p, t);
  }
  auto parametres_stock = db::premier<stock::ParametresStock>(c, p, "societe_id = ?", {societe.id});
  ResultatSaisie r;
  try {
    // The empty Normalisation means that no e-MECeF step takes part in this mode;
    // normalisation_emecef builds the one for the other mode.
    auto e = emettre_facture(c, p, f, societe, pf, parametres_stock, emetteur_courant(ctx), Normalisation{}, exacts);
    r.comptes_manquants = e.comptes_manquants;
  } catch (const EmissionFactureError& e) {
    // Turned into a refusal so the caller undoes the document, its lines and its number together
    // and shows the form again.
    throw RefusSaisie{e.what(), "danger"};
  }
  // Still inside the transaction. A failed PDF comes back as text and the document stands, but a
  // database error passes through and undoes everything.
  r.erreur_pdf = imprimer_et_attacher(ctx, f, pf, societe);
  r.facture = f;
  return r;
}

// Shows the form on GET and records it on POST. It owns the transaction: enregistrer_saisie_simple
// neither commits nor rolls back, it returns a result or throws.
web::Reponse etablir_facture(web::Contexte& ctx) {
  const int64_t societe_id = *ctx.arg_entier("societe_id");
  auto societe = _societe_ou_403(ctx, societe_id);
  if (!societe) return web::rediriger(ctx, "societes.dashboard");
  auto pf = _parametres_facturation(ctx, societe_id);
  if (pf.emecef_actif)
    return web::rediriger(ctx, "facturation.etablir_facture_emecef", {{"societe_id", std::to_string(societe_id)}});
  auto& c = ctx.societe();
  const auto p = db::Portee::societe(societe_id);
  if (ctx.req.methode != "POST") return page_saisie_simple(ctx, *societe, pf);
  // Done before the transaction opens, so the rollback of a refused post does not cover these
  // default rows.
  assurer_taxes_par_defaut(c, p);
  seed_moyens_paiement(c);

  ResultatSaisie r;
  c.commencer();
  try {
    r = enregistrer_saisie_simple(ctx, *societe, pf);
    c.valider();
  } catch (const RefusSaisie& refus) {
    // Tested first because the failure may come when no transaction is open any more, for instance
    // from the commit itself.
    if (c.en_transaction()) c.annuler();
    web::flash(ctx, refus.message, refus.categorie);
    // The settings are read again: `pf` was handed by reference to the entry and may hold changes
    // that the rollback has just undone.
    return page_saisie_simple(ctx, *societe, _parametres_facturation(ctx, societe_id));
  } catch (...) {
    // Anything that is not a refusal is rolled back as well, then passed on instead of being shown
    // as a message on the form.
    if (c.en_transaction()) c.annuler();
    throw;
  }
  const auto& f = r.facture;
  // The pro forma comes first because its message tells the user the next step; missing tax
  // accounts are reported for the other types only.
  if (f.type_facture == "proforma") {
    web::flash(ctx, "Proforma " + f.numero_interne + " enregistré. Utilisez « Émettre » depuis sa fiche quand il sera confirmé.",
               "success");
  } else if (auto manquants = message_comptes_manquants(f, r.comptes_manquants)) {
    web::flash(ctx, *manquants, "warning");
  } else {
    web::flash(ctx, document_accorde(f, "créé") + " avec succès.", "success");
  }
  // Added to the message above, not in place of it: the document is committed by now.
  if (r.erreur_pdf) web::flash(ctx, "La facture est enregistrée, mais le PDF n'a pas pu être généré : " + *r.erreur_pdf, "warning");
  // A redirect after the post, so reloading the page that follows does not record a second
  // document.
  return web::rediriger(ctx, "facturation.voir_facture",
                        {{"societe_id", std::to_string(societe_id)}, {"facture_id", std::to_string(f.id)}});
}

}  // namespace

// `base` must carry the « societe_id » argument, since the handlers read it without testing for
// its absence. The wrapper checks that company before each handler runs.
void routes_saisie(web::Blueprint& bp, const std::string& base) {
  bp.route(base + "/api/factures-disponibles-avoir", "api_factures_disponibles_avoir",
           vue_de_la_societe(api_factures_disponibles_avoir));
  bp.route(base + "/api/facture/<int:facture_id>/lignes-avoir", "api_lignes_avoir", vue_de_la_societe(api_lignes_avoir));
  bp.route(base + "/etablir", "etablir_facture", vue_de_la_societe(etablir_facture), {"GET", "POST"});
}

}  // namespace sorvane::routes::facturation_pages::vues
