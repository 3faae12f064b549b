// The client and the flow against the local e-MECeF service over HTTPS: success to the franc,
// refusals and failures of the exchange, the reference data, an item whose price was changed, a
// wrong total, a lost confirmation retried without a second creation, an expired invoice, a
// certificate that is not trusted.
#include <chrono>
#include <filesystem>
#include <set>

#include "app/facturation/emecef_flux.hpp"
#include "tests/app/facturation/outils_facturation.hpp"
#include "tests/emecef/emulateur.hpp"
#include "tests/commun/elements.hpp"

using sorvane::test::premier_de;
using sorvane::test::dernier_de;

namespace sorvane::test_societe {
namespace {

using test::EmulateurEmecef;

class ServiceHttps : public Facturation {
 protected:
  void SetUp() override {
    Facturation::SetUp();
    if (IsSkipped()) return;
    dossier_ = std::filesystem::temp_directory_path() / ("emecef-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    std::filesystem::create_directories(dossier_);
    service_ = std::make_unique<EmulateurEmecef>("jeton", dossier_.string());
  }
  void TearDown() override {
    service_.reset();
    if (!dossier_.empty()) std::filesystem::remove_all(dossier_);
    unsetenv("EMCEF_ENCRYPTION_KEY");
    Facturation::TearDown();
  }
  ConfigurationEmecef configuration(bool confiance = true, int timeout = 15) {
    ConfigurationEmecef cfg;
    cfg.adresse = service_->adresse();
    cfg.variable = "SORVANE_EMECEF_URL_TEST";
    cfg.chemin_base = "/sygmef-emcf/api";
    if (confiance) cfg.ca = service_->ca();
    cfg.timeout = timeout;
    return cfg;
  }
  FabriqueClient fabrique(int timeout = 15) {
    return [this, timeout](const std::string& jeton, const ConfigurationEmecef&) {
      return std::make_unique<EMCeFClient>(jeton, configuration(true, timeout));
    };
  }
  std::filesystem::path dossier_;
  std::unique_ptr<EmulateurEmecef> service_;
};
SORVANE_SUR_LES_DEUX_BASES(ServiceHttps);

TEST_P(ServiceHttps, EchangesEtEchecsDuTransport) {
  EXPECT_EQ(EMCeFClient("jeton", configuration()).info_status()["status"], true);
  EXPECT_THROW(EMCeFClient("autre", configuration()).info_status(), EMCeFNetworkError);  // 401
  service_->consigner("/info/status", {EmulateurEmecef::Panne::statut, 503});
  EXPECT_THROW(EMCeFClient("jeton", configuration()).info_status(), EMCeFNetworkError);
  service_->consigner("/info/status", {EmulateurEmecef::Panne::non_json});
  EXPECT_THROW(EMCeFClient("jeton", configuration()).info_status(), EMCeFNetworkError);
  service_->consigner("/info/status", {EmulateurEmecef::Panne::delai, 0, 3});
  EXPECT_THROW(EMCeFClient("jeton", configuration(true, 1)).info_status(), EMCeFNetworkError);
  // Its certificate is not trusted without the authority file.
  EXPECT_THROW(EMCeFClient("jeton", configuration(false)).info_status(), EMCeFNetworkError);
  // A refusal stated by the service.
  EXPECT_THROW(EMCeFClient("jeton", configuration()).confirm_invoice("inconnu"), EMCeFError);
}

// The reference data come back as the service sends them, each from its own path, and fail like
// any other exchange.
TEST_P(ServiceHttps, DonneesDeReference) {
  EMCeFClient client("jeton", configuration());
  auto groupes = client.tax_groups();
  ASSERT_TRUE(groupes.is_object()) << groupes;
  EXPECT_EQ(groupes["a"], 0);
  EXPECT_EQ(groupes["b"], 18);
  EXPECT_EQ(groupes["aibB"], 5);
  auto types = client.invoice_types();
  ASSERT_TRUE(types.is_array()) << types;
  std::vector<std::string> codes;
  for (const auto& t : types) codes.push_back(t["type"]);
  EXPECT_EQ(codes, (std::vector<std::string>{"FV", "EV", "FA", "EA"}));
  auto paiements = client.payment_types();
  ASSERT_TRUE(paiements.is_array()) << paiements;
  std::set<std::string> moyens;
  for (const auto& m : paiements) moyens.insert(m["type"].get<std::string>());
  EXPECT_TRUE(moyens.count("ESPECES") && moyens.count("MOBILEMONEY")) << paiements;
  std::vector<std::string> chemins;
  for (const auto& r : service_->requetes()) chemins.push_back(r.methode + " " + r.chemin);
  EXPECT_EQ(chemins, (std::vector<std::string>{"GET /sygmef-emcf/api/info/taxGroups",
                                               "GET /sygmef-emcf/api/info/invoiceTypes",
                                               "GET /sygmef-emcf/api/info/paymentTypes"}));

  EXPECT_THROW(EMCeFClient("autre", configuration()).tax_groups(), EMCeFNetworkError);  // 401
  service_->consigner("/info/paymentTypes", {EmulateurEmecef::Panne::statut, 503});
  EXPECT_THROW(client.payment_types(), EMCeFNetworkError);
  service_->consigner("/info/invoiceTypes", {EmulateurEmecef::Panne::non_json});
  EXPECT_THROW(client.invoice_types(), EMCeFNetworkError);
}

// A changed price travels as the price before the change and its reason, after the other members
// of the item; the service takes the invoice and totals it on the price charged.
TEST_P(ServiceHttps, PrixModifieTransmis) {
  EMCeFClient client("jeton", configuration());
  auto item = build_item("Ciment remisé", 11000.0, 2, "B", std::nullopt, std::nullopt, JsonOrdonne(11800),
                         JsonOrdonne("Remise fidélité"));
  auto r = client.create_invoice(build_invoice_payload("3201234567890", "FV", {item}, "Afi Dossou", std::nullopt,
                                                       {{"ESPECES", 22000}}));
  EXPECT_EQ(r["total"], 22000);
  EXPECT_NE(dernier_de(service_->requetes()).corps.find(
                R"("items":[{"name":"Ciment remisé","price":11000,"quantity":2.0,"taxGroup":"B","originalPrice":11800,)"
                R"("priceModification":"Remise fidélité"}])"),
            std::string::npos)
      << dernier_de(service_->requetes()).corps;
  // A reason without the former price is the service's refusal, its words given to the caller.
  try {
    client.create_invoice(build_invoice_payload(
        "3201234567890", "FV",
        {build_item("Ciment", 11000.0, 1, "B", std::nullopt, std::nullopt, std::nullopt, JsonOrdonne("Remise"))},
        "Afi Dossou"));
    ADD_FAILURE() << "facture acceptée";
  } catch (const EMCeFError& e) {
    EXPECT_EQ(e.desc, "modification de prix sans prix d'origine");
  }
}

// The setting bounds the whole exchange: an answer one second late is refused, and the refusal
// comes at the setting, not at twice it (the TLS layer waits again after each timed-out read).
TEST_P(ServiceHttps, DelaiBorneTouteLaRequete) {
  service_->consigner("/info/status", {EmulateurEmecef::Panne::delai, 0, 3});
  const auto debut = std::chrono::steady_clock::now();
  try {
    EMCeFClient("jeton", configuration(true, 2)).info_status();
    ADD_FAILURE() << "réponse acceptée après le délai";
  } catch (const EMCeFNetworkError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("délai dépassé", 0), 0u) << e.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::milliseconds(3000));
  // Within the setting, the answer is taken.
  service_->consigner("/info/status", {EmulateurEmecef::Panne::delai, 0, 1});
  EXPECT_EQ(EMCeFClient("jeton", configuration(true, 3)).info_status()["status"], true);
}

TEST_P(ServiceHttps, ExempleNormaliseAuFrancPres) {
  auto pf = parametres_emecef();
  auto f = facture_ciment();
  EXPECT_EQ(f.net_a_payer, m(4186500));
  emettre_facture_normalisee(c(), p, f, pf, Operateur{3, "Afi Dossou"}, fabrique());
  auto r = *db::charger<Facture>(c(), p, f.id);
  EXPECT_EQ(r.emecef_statut, "confirmee");
  ASSERT_TRUE(r.emecef_qrcode);
  // « F;NIM;CODE;IFU;AAAAMMJJhhmmss », the code being the one printed without its hyphens.
  ASSERT_TRUE(r.emecef_code_dgi);
  std::string code = *r.emecef_code_dgi;
  std::erase(code, '-');
  EXPECT_EQ(code.size(), 24u);
  EXPECT_EQ(r.emecef_qrcode->rfind("F;TS01000001;" + code + ";" + *pf.emecef_identifiant_contribuable + ";", 0), 0u)
      << *r.emecef_qrcode;
  EXPECT_EQ(r.emecef_counters, "1/1 FV");
  // The société's first normalisation read its e-MCF's NIM from the service's status, and kept it.
  EXPECT_TRUE(premier_de(service_->requetes()).chemin.ends_with("/info/status")) << premier_de(service_->requetes()).chemin;
  EXPECT_EQ(parametres_facturation(c(), p, pf.societe_id).emecef_nim, EmulateurEmecef::NIM);
  auto creation = service_->requetes()[1];
  EXPECT_NE(creation.corps.find(R"("payment":[{"name":"ESPECES","amount":41865}],"aib":"B")"), std::string::npos);
  EXPECT_NE(creation.corps.find(R"("price":666,"quantity":3.0,"taxGroup":"D")"), std::string::npos);

  // A credit note refers to the confirmed code, without its hyphens.
  auto avoir = facture("AV-1", "avoir", "emecef");
  avoir.type_emcef = "FA";
  avoir.facture_origine_id = f.id;
  avoir.emecef_moyen_paiement_id = f.emecef_moyen_paiement_id;
  db::mettre_a_jour(c(), p, avoir);
  auto l = premier_de(lignes_de_facture(c(), p, f.id));
  l.id = 0;
  l.facture_id = avoir.id;
  l.quantite = "1.000";
  l.montant_ttc_ligne = m(1180000);
  l.ts_montant.reset();
  db::inserer(c(), p, l);
  calculer_totaux(c(), p, avoir);
  emettre_facture_normalisee(c(), p, avoir, pf, Operateur{3, "Afi Dossou"}, fabrique());
  auto a = *db::charger<Facture>(c(), p, avoir.id);
  EXPECT_EQ(a.emecef_statut, "confirmee");
  EXPECT_EQ(a.emecef_counters, "1/2 FA");
}

TEST_P(ServiceHttps, EcartEtConfirmationPerdue) {
  auto pf = parametres_emecef();
  auto f = facture_ciment();
  service_->ecart_total(1);
  EXPECT_THROW(emettre_facture_normalisee(c(), p, f, pf, Operateur{3, "A"}, fabrique()), EmcefTotalMismatchError);
  EXPECT_EQ(db::charger<Facture>(c(), p, f.id)->emecef_statut, "annulee");
  EXPECT_EQ(service_->compter("PUT", "/cancel"), 1);

  service_->ecart_total(0);
  auto g = facture_ciment("FA-D");
  // No answer to the confirmation, which the service never handled: the retry confirms it.
  service_->consigner("confirmation", {EmulateurEmecef::Panne::coupure});
  EXPECT_THROW(emettre_facture_normalisee(c(), p, g, pf, Operateur{3, "A"}, fabrique(2)), EMCeFNetworkError);
  g = *db::charger<Facture>(c(), p, g.id);
  EXPECT_EQ(g.emecef_statut, "en_attente");
  EXPECT_TRUE(g.emecef_confirmation_envoyee_le);
  // The retry asks the confirmation only: one creation, two confirmations reached the service.
  retenter_confirmation(c(), p, g, pf, fabrique());
  EXPECT_EQ(db::charger<Facture>(c(), p, g.id)->emecef_statut, "confirmee");
  EXPECT_EQ(service_->compter("POST", "/invoice"), 2);
  EXPECT_EQ(service_->compter("PUT", "/confirm"), 2);

  // A confirmation handled late (its answer after the time-out): the service counted it, and the
  // retry gets 20, never the elements a second time: the document is to be checked at the DGI.
  auto g2 = facture_ciment("FA-D2");
  service_->consigner("confirmation", {EmulateurEmecef::Panne::delai, 0, 5});
  EXPECT_THROW(emettre_facture_normalisee(c(), p, g2, pf, Operateur{3, "A"}, fabrique(2)), EMCeFNetworkError);
  g2 = *db::charger<Facture>(c(), p, g2.id);
  EXPECT_THROW(retenter_confirmation(c(), p, g2, pf, fabrique()), EmcefAVerifierError);
  EXPECT_EQ(db::charger<Facture>(c(), p, g2.id)->emecef_statut, "a_verifier");
  EXPECT_EQ(service_->confirmees().size(), 2u);

  // A dropped connection at creation: delivered unnormalised.
  auto h = facture_ciment("FA-E");
  service_->consigner("creation", {EmulateurEmecef::Panne::coupure});
  emettre_facture_normalisee(c(), p, h, pf, Operateur{3, "A"}, fabrique());
  EXPECT_EQ(db::charger<Facture>(c(), p, h.id)->emecef_statut, "echec_reseau");

  // An invoice left pending beyond the service's delay cannot be confirmed any more.
  service_->expiration(std::chrono::milliseconds(0));
  auto i = facture_ciment("FA-F");
  try {
    emettre_facture_normalisee(c(), p, i, pf, Operateur{3, "A"}, fabrique());
    ADD_FAILURE() << "facture expirée confirmée";
  } catch (const EMCeFError& e) {
    EXPECT_EQ(e.code, "20");
    EXPECT_EQ(e.desc, "La facture n'existe pas ou elle est déjà finalisée / annulée");
  }
  // A refusal is not an outage: no late normalisation will be offered for it.
  EXPECT_EQ(db::charger<Facture>(c(), p, i.id)->emecef_statut, "refusee");
}

// The service's own rules, as its public description gives them, answered to the raw client.
TEST_P(ServiceHttps, ReglesDuService) {
  EMCeFClient client("jeton", configuration());
  const auto item = build_item("Ciment", 1180.0, 1, "B");
  const auto creer = [&](const JsonOrdonne& corps) { return client.create_invoice(corps); };
  const auto code_du_refus = [&](const JsonOrdonne& corps) -> std::string {
    try {
      creer(corps);
      return "accepté";
    } catch (const EMCeFError& e) {
      return e.code;
    }
  };
  // The full creation answer: a GUID, the breakdown by group, the AIB, the TS, the total.
  auto r = creer(build_invoice_payload("3201234567890", "FV", {item}, "A", std::nullopt, {{"ESPECES", 1192}}, "A"));
  ASSERT_TRUE(r["uid"].is_string());
  const std::string uid = r["uid"];
  EXPECT_EQ(uid.size(), 36u);
  EXPECT_EQ(uid[8], '-');
  EXPECT_EQ(uid[14], '4');
  for (const char* m : {"ta", "tb", "tc", "td", "te", "tf", "taa", "tab", "tac", "tad", "tae", "taf", "hab", "hac",
                        "had", "hae", "haf", "vab", "vac", "vad", "vae", "vaf", "aib", "ts", "total", "errorCode"})
    EXPECT_TRUE(r.contains(m)) << m;
  EXPECT_EQ(r["tb"], 18);
  EXPECT_EQ(r["tab"], 1180);
  EXPECT_EQ(r["hab"], 1000);
  EXPECT_EQ(r["vab"], 180);
  EXPECT_EQ(r["aib"], 10);
  EXPECT_EQ(r["total"], 1190);
  EXPECT_TRUE(r["errorCode"].is_null());
  // The pending invoice as stored, then confirmed once: a second confirmation or a cancellation gets 20.
  EXPECT_EQ(client.get_pending_invoice(uid)["type"], "FV");
  EXPECT_EQ(client.status()["pendingRequestsCount"], 1);
  auto securite = client.confirm_invoice(uid);
  EXPECT_EQ(securite["counters"], "1/1 FV");
  for (const auto& appel : std::vector<std::function<void()>>{[&] { client.confirm_invoice(uid); },
                                                               [&] { client.cancel_invoice(uid); }}) {
    try {
      appel();
      ADD_FAILURE() << "éléments envoyés deux fois";
    } catch (const EMCeFError& e) {
      EXPECT_EQ(e.code, "20");
    }
  }
  // No cookie was ever set.
  EXPECT_EQ(client.status()["pendingRequestsCount"], 0);

  // Refusals, each with its code as a string.
  struct Cas {
    JsonOrdonne corps;
    std::string code;
  };
  auto avec = [&](const char* cle, JsonOrdonne v) {
    auto c = build_invoice_payload("3201234567890", "FV", {item}, "A");
    c[cle] = std::move(v);
    return c;
  };
  for (const auto& c : std::vector<Cas>{
           {avec("type", "XX"), "3"},
           {avec("type", "FA"), "4"},
           {[&] { auto c = avec("type", "FA"); c["reference"] = "ABC"; return c; }(), "5"},
           {[&] { auto c = avec("type", "FA"); c["reference"] = std::string(24, 'Z'); return c; }(), "10"},
           {avec("aib", "C"), "6"},
           {avec("payment", JsonOrdonne::array({{{"name", "TROC"}, {"amount", 1}}})), "7"},
           {avec("items", JsonOrdonne::array()), "8"},
           {build_invoice_payload("3201234567890", "FV", {build_item("X", 10.0, 1, "G")}, "A"), "9"},
           // A request the framework cannot read: its 400 ProblemDetails, without errorCode.
           {avec("items", JsonOrdonne::array({{{"name", "X"}, {"price", "dix"}, {"quantity", 1}, {"taxGroup", "A"}}})), "400"},
           {avec("remise", 5), "400"}})
    EXPECT_EQ(code_du_refus(c.corps), c.code) << c.corps.dump();
  try {
    creer(avec("remise", 5));
  } catch (const EMCeFError& e) {
    EXPECT_NE(e.desc.value_or("").find("$.remise"), std::string::npos) << e.what();
  }

  // At most ten invoices wait at once.
  for (int i = 0; i < EmulateurEmecef::MAX_EN_ATTENTE; ++i) creer(build_invoice_payload("3201234567890", "FV", {item}, "A"));
  EXPECT_EQ(code_du_refus(build_invoice_payload("3201234567890", "FV", {item}, "A")), "1");
  // Expired after the delay: the confirmation gets 20, a new creation is taken.
  service_->expiration(std::chrono::milliseconds(0));
  EXPECT_EQ(code_du_refus(build_invoice_payload("3201234567890", "FV", {item}, "A")), "accepté");
}

}  // namespace
}  // namespace sorvane::test_societe
