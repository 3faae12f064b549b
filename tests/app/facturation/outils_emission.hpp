// An invoicing société over HTTP with the local e-MECeF service: e-MECeF on in test mode, a
// token and an IFU, group B and AIB A on their accounts, the sales journal, one item "Conseil"
// (1 180 TTC, group B, 70600000), and helpers that post forms and read documents back.
#pragma once

#include <filesystem>
#include <memory>
#include <unistd.h>

#include "app/facturation/depot.hpp"
#include "app/facturation/emecef_flux.hpp"
#include "app/securite/fernet.hpp"
#include "app/comptabilite/exercices.hpp"
#include "tests/app/saisie/outils_saisie.hpp"
#include "tests/emecef/emulateur.hpp"

namespace sorvane::test {

struct EmissionHttp : SaisieTest {
  std::filesystem::path dossier;
  std::unique_ptr<EmulateurEmecef> service;
  facturation::ParametresFacturation pf;
  int64_t c706 = 0, c4431 = 0, conseil = 0, especes = 0;

  explicit EmissionHttp(const json& surcharges = json::object()) : SaisieTest(surcharges) {
    static int n = 0;
    dossier = std::filesystem::temp_directory_path() / ("emission-" + std::to_string(::getpid()) + "-" + std::to_string(++n));
    std::filesystem::create_directories(dossier);
    service = std::make_unique<EmulateurEmecef>("jeton", dossier.string());
    setenv("SORVANE_EMECEF_URL_TEST", service->adresse().c_str(), 1);
    setenv("SORVANE_EMECEF_CA", service->ca().c_str(), 1);
    setenv("SORVANE_EMECEF_TIMEOUT", "2", 1);
    setenv("EMCEF_ENCRYPTION_KEY", fernet::nouvelle_cle_fernet().c_str(), 1);
    const auto p = portee();
    facturation::assurer_donnees_fiscales_par_defaut(base(), p, sid);
    facturation::seed_moyens_paiement(base());
    c706 = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '70600000', 'Services', ?)", {sid, true});
    c4431 = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '44310000', 'TVA', ?)", {sid, true});
    const auto c4479 = base().inserer("INSERT INTO comptes (societe_id, numero, libelle, est_actif) VALUES (?, '44790000', 'AIB', ?)", {sid, true});
    base().executer("UPDATE groupes_fiscaux SET compte_tva_id = ? WHERE societe_id = ?", {c4431, sid});
    base().executer("UPDATE aib_taux SET compte_id = ? WHERE societe_id = ?", {c4479, sid});
    pf = facturation::parametres_facturation(base(), p, sid);
    pf.emecef_actif = true;
    pf.emecef_token(std::string("jeton"));
    pf.emecef_identifiant_contribuable = "3201234567890";
    pf.journal_vente_id = journaux.at("VT");
    facturation::enregistrer_parametres(base(), p, pf);
    especes = base().scalaire<int64_t>("SELECT id FROM emecef_payment_type WHERE code_api = 'ESPECES'");
    conseil = fiche("Conseil", 118000, "B");
  }
  ~EmissionHttp() override {
    service.reset();
    std::filesystem::remove_all(dossier);
    for (const char* v : {"SORVANE_EMECEF_URL_TEST", "SORVANE_EMECEF_CA", "SORVANE_EMECEF_TIMEOUT", "EMCEF_ENCRYPTION_KEY"}) unsetenv(v);
  }

  std::string base_url() const { return "/societes/" + std::to_string(sid) + "/facturation"; }
  // A catalogue item on 70600000 (price TTC in centimes), in a fiscal group or none.
  int64_t fiche(const std::string& libelle, int64_t centimes, const std::string& groupe = "") {
    facturation::ProduitCatalogue f;
    f.societe_id = sid;
    f.type_produit = "prestation";
    f.libelle = libelle;
    f.prix_ttc_sans_remise = Montant::depuis_centimes(centimes);
    f.compte_produit_id = c706;
    if (!groupe.empty()) f.groupe_fiscal_id = base().scalaire<int64_t>("SELECT id FROM groupes_fiscaux WHERE code = ? AND societe_id = ?", {groupe, sid});
    db::inserer(base(), portee(), f);
    return f.id;
  }
  void mode_simple() {
    facturation::assurer_taxes_par_defaut(base(), portee());
    base().executer("UPDATE parametres_facturation SET emecef_actif = ? WHERE societe_id = ?", {false, sid});
  }

  using Champs = std::vector<std::pair<std::string, std::string>>;
  web::Reponse poster(Client& c, const std::string& suite, const Champs& champs) {
    return formulaire(c, base_url() + suite, champs, {});
  }
  // An e-MECeF invoice of `quantite` × Conseil to the 411 client, dated 2024-03-15, paid in cash.
  Champs facture_emecef(const std::string& quantite = "3", const std::string& type = "facture") {
    return {{"type_document", type}, {"type_emcef", "FV"}, {"compte_client_id", std::to_string(comptes.at("411"))},
            {"date_facture", "2024-03-15"}, {"emecef_moyen_paiement_id", std::to_string(especes)},
            {"ligne_fiche_id", std::to_string(conseil)}, {"ligne_quantite", quantite}};
  }
  // An e-MECeF sale of one line of `ttc` centimes in group B on account `compte`, sent to the
  // service as the invoice page's emission does, by the flow alone: nothing posts it. A failure
  // of the service stays in the document, read back.
  facturation::Facture normalisee_par_le_flux(const std::string& numero, std::chrono::year_month_day date, int64_t compte,
                                              int64_t ttc, const std::string& client_nom = "Client") {
    const auto p = portee();
    facturation::Facture f;
    f.societe_id = sid;
    f.numero_interne = numero;
    f.mode_facturation = "emecef";
    f.type_emcef = "FV";
    f.statut = "validee";
    f.date_facture = date;
    f.compte_client_id = comptes.at("411");
    f.client_nom = client_nom;
    f.emecef_moyen_paiement_id = especes;
    db::inserer(base(), p, f);
    facturation::LigneFacture l;
    l.facture_id = f.id;
    l.libelle = "Ciment";
    l.quantite = "1.000";
    l.compte_produit_id = compte;
    l.montant_ttc_ligne = Montant::depuis_centimes(ttc);
    auto g = *db::premier<facturation::GroupeFiscal>(base(), p, "code = 'B'", {});
    l.groupe_fiscal_id = g.id;
    l.taux_tva_applique = g.taux;
    db::inserer(base(), p, l);
    facturation::calculer_totaux(base(), p, f);
    try {
      facturation::emettre_facture_normalisee(base(), p, f, pf, facturation::Operateur{admin, "Koffi Admin"});
    } catch (const std::exception&) {
    }
    return document(f.id);
  }
  // One line of 11 800 TTC (unless `ttc` centimes) in group B on 70100000, dated 15/03/2024 unless said.
  facturation::Facture emise_a_la_dgi(const std::string& numero, const std::string& client_nom = "Client",
                                      std::chrono::year_month_day date = std::chrono::year{2024} / 3 / 15,
                                      int64_t ttc = 1180000) {
    return normalisee_par_le_flux(numero, date, comptes.at("701"), ttc, client_nom);
  }
  facturation::Facture document(int64_t id) { return *db::charger<facturation::Facture>(base(), portee(), id); }
  facturation::Facture dernier() {
    return db::lister<facturation::Facture>(base(), portee(), "", {}, "id DESC LIMIT 1").at(0);
  }
  int64_t compteur(const std::string& colonne = "prochain_numero_facture") {
    return base().scalaire<int64_t>("SELECT " + colonne + " FROM parametres_facturation WHERE societe_id = ?", {sid});
  }
  // The number of the n-th document of a type dated in `annee` (the fixtures' documents are of 2024).
  static std::string numero(const std::string& prefixe, int n, int annee = 2024) {
    char t[32];
    std::snprintf(t, sizeof t, "%s-%d-%05d", prefixe.c_str(), annee, n);
    return t;
  }
  std::string flash(Client& c) {
    auto f = flashes(c);
    return f.empty() ? "" : f.back();
  }
};

}  // namespace sorvane::test
