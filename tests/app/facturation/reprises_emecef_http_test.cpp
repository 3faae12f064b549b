// Finishing an e-MECeF normalisation from the invoice page, against the local HTTPS service, on
// the desktop files and on the on-line database: a lost confirmation retried (one creation, two
// confirmations) then posted, printed and attached; a sale delivered without normalisation
// normalised late, once even when asked twice at the same moment; the refusals of both buttons.
#include <algorithm>
#include <thread>

#include "app/facturation/emecef_flux.hpp"
#include "tests/app/facturation/outils_emission.hpp"

using namespace sorvane;
using namespace sorvane::test;
using namespace sorvane::facturation;

namespace {

// Parameter: on-line (true) or desktop (false).
struct ReprisesEmecef : ::testing::WithParamInterface<bool>, AvecPostgres, EmissionHttp {
  ReprisesEmecef() : EmissionHttp(GetParam() ? pg.surcharges() : json::object()) {}
  // One line of 11 800 TTC in group B, sent to the service as the invoice page's emission does.
  Facture emise(const std::string& numero) {
    const auto p = portee();
    Facture f;
    f.societe_id = sid;
    f.numero_interne = numero;
    f.mode_facturation = "emecef";
    f.type_emcef = "FV";
    f.statut = "validee";
    f.date_facture = std::chrono::year{2024} / 3 / 15;
    f.compte_client_id = comptes.at("411");
    f.client_nom = "Client";
    f.emecef_moyen_paiement_id = base().scalaire<int64_t>("SELECT id FROM emecef_payment_type WHERE code_api = 'ESPECES'");
    db::inserer(base(), p, f);
    LigneFacture l;
    l.facture_id = f.id;
    l.libelle = "Ciment";
    l.quantite = "1.000";
    l.compte_produit_id = comptes.at("701");
    l.montant_ttc_ligne = Montant::depuis_centimes(1180000);
    auto g = *db::premier<GroupeFiscal>(base(), p, "code = 'B'", {});
    l.groupe_fiscal_id = g.id;
    l.taux_tva_applique = g.taux;
    db::inserer(base(), p, l);
    calculer_totaux(base(), p, f);
    try {
      emettre_facture_normalisee(base(), p, f, pf, Operateur{admin, "Koffi Admin"});
    } catch (const std::exception&) {
    }
    return *db::charger<Facture>(base(), p, f.id);
  }
  std::string flash() { return EmissionHttp::flash(client); }
};

TEST_P(ReprisesEmecef, ConfirmationReessayeePuisNormalisationTardive) {
  service->consigner("confirmation", {EmulateurEmecef::Panne::delai, 0, 3});
  auto f = emise("FA-2024-00001");
  ASSERT_EQ(f.emecef_statut, "en_attente");
  const auto url = base_url() + "/facture/" + std::to_string(f.id);

  // Not pending for a late normalisation.
  client.post(url + "/normaliser");
  EXPECT_EQ(flash(), "Cette facture n'est pas en attente de normalisation.");

  auto r = client.post(url + "/reconfirmer");
  EXPECT_EQ(r.statut, 302);
  auto lue = *db::charger<Facture>(base(), portee(), f.id);
  EXPECT_EQ(lue.emecef_statut, "confirmee");
  EXPECT_EQ(flash(), "Facture confirmée avec succès (Code DGI : " + lue.emecef_code_dgi.value_or("") + ").");
  ASSERT_TRUE(lue.ecriture_id);
  ASSERT_TRUE(lue.pdf_chemin);
  EXPECT_EQ(base().scalaire<std::string>("SELECT libelle FROM ecritures WHERE id = ?", {*lue.ecriture_id}).rfind("[TEST] ", 0), 0u);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_documents WHERE ecriture_id = ?", {*lue.ecriture_id}), 1);
  EXPECT_EQ(service->compter("POST", "/invoice"), 1);
  EXPECT_EQ(service->compter("PUT", "/confirm"), 2);
  // A second click: nothing pending any more, nothing sent.
  client.post(url + "/reconfirmer");
  EXPECT_EQ(flash(), "Échec de la reconfirmation : Cette facture n'est pas en attente de confirmation e-MECeF.");
  EXPECT_EQ(service->compter("PUT", "/confirm"), 2);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), 1);

  // Delivered without normalisation, then normalised late: posted once.
  service->consigner("creation", {EmulateurEmecef::Panne::coupure});
  auto g = emise("FA-2024-00002");
  ASSERT_EQ(g.emecef_statut, "echec_reseau");
  const auto url2 = base_url() + "/facture/" + std::to_string(g.id);
  client.post(url2 + "/reconfirmer");
  EXPECT_EQ(flash(), "Échec de la reconfirmation : Cette facture n'est pas en attente de confirmation e-MECeF.");
  service->consigner("creation", {EmulateurEmecef::Panne::coupure});
  client.post(url2 + "/normaliser");
  EXPECT_EQ(flash(), "La DGI n'a toujours pas répondu — la facture reste non normalisée, non comptabilisée. Réessayez plus tard.");
  client.post(url2 + "/normaliser");
  auto lue2 = *db::charger<Facture>(base(), portee(), g.id);
  EXPECT_EQ(lue2.emecef_statut, "confirmee");
  EXPECT_EQ(flash(), "Facture normalisée et comptabilisée avec succès (Code DGI : " + lue2.emecef_code_dgi.value_or("") + ").");
  EXPECT_TRUE(lue2.ecriture_id);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), 2);
}

// « Normaliser la facture » twice at the same moment: the first claims the document before it
// calls the service, so the second is told a normalisation is under way and sends nothing.
TEST_P(ReprisesEmecef, DeuxNormalisationsSimultaneesUneSeuleCreation) {
  service->consigner("creation", {EmulateurEmecef::Panne::coupure});
  auto f = emise("FA-2024-00001");
  ASSERT_EQ(f.emecef_statut, "echec_reseau");
  const auto creations = service->compter("POST", "/invoice");
  // The service takes a second to answer, within the time-out: both clicks meet during it.
  setenv("SORVANE_EMECEF_TIMEOUT", "4", 1);
  service->consigner("creation", {EmulateurEmecef::Panne::delai, 0, 1});
  const auto url = base_url() + "/facture/" + std::to_string(f.id) + "/normaliser";
  // Two sessions of the user, each keeping its own message.
  Client autre{*t.app};
  t.connecter(autre, admin, sid);
  std::vector<Client*> clics{&client, &autre};
  std::vector<int> statuts(2);
  {
    std::vector<std::thread> fils;
    for (int i = 0; i < 2; ++i) fils.emplace_back([&, i] { statuts[i] = clics[i]->post(url).statut; });
    for (auto& t : fils) t.join();
  }
  EXPECT_EQ(statuts, (std::vector<int>{302, 302}));
  EXPECT_EQ(service->compter("POST", "/invoice") - creations, 1);
  auto lue = document(f.id);
  EXPECT_EQ(lue.emecef_statut, "confirmee");
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures"), 1);
  std::vector<std::string> messages{flash(), EmissionHttp::flash(autre)};
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Facture normalisée et comptabilisée avec succès (Code DGI : " + lue.emecef_code_dgi.value_or("") + ").",
                          "La normalisation de cette facture est déjà en cours."}));
}

INSTANTIATE_TEST_SUITE_P(Dialectes, ReprisesEmecef, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "PostgreSQL" : "SQLite"; });

}  // namespace
