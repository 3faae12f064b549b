// The normalisation flow against a stand-in for the service: success, mismatch, failures at
// creation (the document claimed during the call) and at confirmation, retries without a
// second creation, the clean-up.
#include <cstdlib>

#include "app/securite/fernet.hpp"
#include "app/facturation/emecef_flux.hpp"
#include "app/facturation/vente_engine.hpp"
#include "app/models_societe/documents.hpp"
#include "tests/commun/outils.hpp"
#include "tests/app/facturation/outils_facturation.hpp"

namespace sorvane::test_societe {
namespace {

// Records the requests and answers as told.
struct ServiceSimule {
  std::vector<std::string> requetes;
  std::function<nlohmann::json()> creation = [] { return nlohmann::json{{"uid", "uid-1"}, {"total", 11800}}; };
  std::function<nlohmann::json()> confirmation = [] {
    return nlohmann::json{{"codeMECeFDGI", "ABCD-EFGH-IJKL-MNOP-QRST-UVWX"}, {"qrCode", "F;TS01;ABCD;32;20240315"},
                          {"counters", "12/12 FV"}, {"nim", "TS01000001"}, {"dateTime", "15/03/2024 10:00:00"}};
  };
};

class ClientSimule : public EMCeFClient {
 public:
  explicit ClientSimule(ServiceSimule& s) : EMCeFClient("jeton", ConfigurationEmecef{}), s_(s) {}
  nlohmann::json create_invoice(const JsonOrdonne& corps) override {
    s_.requetes.push_back("creation " + corps.dump());
    return s_.creation();
  }
  nlohmann::json confirm_invoice(const std::string& uid) override {
    s_.requetes.push_back("confirmation " + uid);
    return s_.confirmation();
  }
  nlohmann::json cancel_invoice(const std::string& uid) override {
    s_.requetes.push_back("annulation " + uid);
    return nlohmann::json::object();
  }
  nlohmann::json info_status() override { return s_.creation(); }
  nlohmann::json status() override {
    s_.requetes.push_back("en attente");
    return nlohmann::json{{"pendingRequestsCount", 0}, {"pendingRequestsList", nlohmann::json::array()}};
  }

 private:
  ServiceSimule& s_;
};

class Flux : public Facturation {
 protected:
  void SetUp() override {
    Facturation::SetUp();
    if (IsSkipped()) return;
    setenv("EMCEF_ENCRYPTION_KEY", fernet::nouvelle_cle_fernet().c_str(), 1);
    assurer_donnees_fiscales_par_defaut(c(), p, 1);
    seed_moyens_paiement(c());
    pf_ = parametres_facturation(c(), p, 1);
    pf_.emecef_token(std::string("jeton"));
    pf_.emecef_identifiant_contribuable = "3201234567890";
    enregistrer_parametres(c(), p, pf_);
    f_ = facture("FA-1", "facture", "emecef");
    f_.type_emcef = "FV";
    f_.emecef_moyen_paiement_id = c().scalaire<int64_t>("SELECT id FROM emecef_payment_type WHERE code_api = 'ESPECES'");
    auto l = ligne(f_, 0, "Ciment", compte("70100000"));
    l.montant_ttc_ligne = m(1180000);
    l.groupe_fiscal_id = db::premier<GroupeFiscal>(c(), p, "code = 'B'")->id;
    l.taux_tva_applique = "18.000";
    db::inserer(c(), p, l);
    calculer_totaux(c(), p, f_);
  }
  void TearDown() override {
    unsetenv("EMCEF_ENCRYPTION_KEY");
    Facturation::TearDown();
  }
  FabriqueClient fabrique() {
    return [this](const std::string&, const ConfigurationEmecef&) { return std::make_unique<ClientSimule>(service_); };
  }
  void emettre() {
    c().commencer();
    emettre_facture_normalisee(c(), p, f_, pf_, Operateur{3, "Afi Dossou"}, fabrique());
    c().valider();
  }
  Facture relue() { return *db::charger<Facture>(c(), p, f_.id); }
  ServiceSimule service_;
  ParametresFacturation pf_;
  Facture f_;
};
SORVANE_SUR_LES_DEUX_BASES(Flux);

TEST_P(Flux, ConfirmeeAvecSesElementsDeSecurite) {
  emettre();
  auto r = relue();
  EXPECT_EQ(r.emecef_statut, "confirmee");
  EXPECT_EQ(r.emecef_uid, "uid-1");
  EXPECT_EQ(r.emecef_mode_utilise, "test");
  EXPECT_EQ(r.emecef_qrcode, "F;TS01;ABCD;32;20240315");
  EXPECT_EQ(r.emecef_datetime_dgi, "15/03/2024 10:00:00");
  ASSERT_EQ(service_.requetes.size(), 2u);
  EXPECT_NE(service_.requetes[0].find(R"("payment":[{"name":"ESPECES","amount":11800}])"), std::string::npos);
  EXPECT_NE(service_.requetes[0].find(R"("operator":{"id":"3","name":"Afi Dossou"})"), std::string::npos);
}

TEST_P(Flux, EcartDUnFrancAnnule) {
  for (int ecart : {1, -1}) {
    service_.requetes.clear();
    service_.creation = [ecart] { return nlohmann::json{{"uid", "uid-2"}, {"total", 11800 + ecart}}; };
    f_.emecef_statut = "non_applicable";
    c().commencer();
    EXPECT_THROW(emettre_facture_normalisee(c(), p, f_, pf_, Operateur{3, "A"}, fabrique()), EmcefTotalMismatchError);
    c().annuler();
    EXPECT_EQ(relue().emecef_statut, "annulee");
    EXPECT_EQ(service_.requetes.back(), "annulation uid-2");
  }
  // No total in the answer is a mismatch as well.
  service_.creation = [] { return nlohmann::json{{"uid", "uid-3"}}; };
  try {
    emettre();
    FAIL();
  } catch (const EmcefTotalMismatchError& e) {
    EXPECT_FALSE(e.total_dgi);
    c().annuler();
  }
}

TEST_P(Flux, EchecsALaCreation) {
  // Network failure, or an answer without a usable uid: delivered unnormalised, normal return.
  for (auto creation : std::vector<std::function<nlohmann::json()>>{
           []() -> nlohmann::json { throw EMCeFNetworkError("délai dépassé"); },
           [] { return nlohmann::json{{"uid", "../x"}, {"total", 11800}}; }}) {
    service_.creation = creation;
    f_.emecef_statut = "non_applicable";
    emettre();
    auto r = relue();
    EXPECT_EQ(r.emecef_statut, "echec_reseau");
    EXPECT_FALSE(r.emecef_uid);
    EXPECT_EQ(r.emecef_mode_utilise, "test");
  }
  // A refusal is no outage: refused with its reasons, raised; no late normalisation takes it.
  service_.creation = []() -> nlohmann::json { throw EMCeFError("7", std::string("IFU inconnu")); };
  c().commencer();
  EXPECT_THROW(retenter_normalisation(c(), p, f_, pf_, Operateur{3, "A"}, fabrique()), EMCeFError);
  c().annuler();
  EXPECT_EQ(relue().emecef_statut, "refusee");
  // Its reasons, what to correct, then the service's own words, kept apart.
  EXPECT_EQ(relue().emecef_erreur_message,
            "IFU inconnu. Corrigez le mode de paiement de la facture.\nLes mots de la DGI : [e-MCF #7] IFU inconnu");
  EXPECT_THROW(retenter_normalisation(c(), p, f_, pf_, Operateur{3, "A"}, fabrique()), EmcefValidationError);
  f_.emecef_statut = "echec_reseau";
  // During the call the document is claimed, committed as waiting without identifier; an
  // unforeseen failure gives it back for a later try.
  service_.creation = [this]() -> nlohmann::json {
    auto r = relue();
    EXPECT_EQ(r.emecef_statut, "en_attente");
    EXPECT_FALSE(r.emecef_uid);
    throw std::logic_error("imprévu");
  };
  c().commencer();
  EXPECT_THROW(retenter_normalisation(c(), p, f_, pf_, Operateur{3, "A"}, fabrique()), std::logic_error);
  c().annuler();
  EXPECT_EQ(relue().emecef_statut, "echec_reseau");
}

TEST_P(Flux, ConfirmationPerdueReessayeeSansSecondeCreation) {
  int appels = 0;
  service_.confirmation = [&]() -> nlohmann::json {
    if (++appels == 1) throw EMCeFNetworkError("connexion coupée");
    return nlohmann::json{{"codeMECeFDGI", "CODE"}, {"qrCode", "QR"}};
  };
  c().commencer();
  EXPECT_THROW(emettre_facture_normalisee(c(), p, f_, pf_, Operateur{3, "A"}, fabrique()), EMCeFNetworkError);
  // The clean-up of the entry view neither cancels nor turns back the waiting document.
  nettoyer_facture_apres_echec_emecef(c(), p, f_, false);
  EXPECT_EQ(f_.emecef_statut, "en_attente");
  EXPECT_EQ(f_.statut, "validee");
  nettoyer_facture_apres_echec_emecef(c(), p, f_, true);
  EXPECT_EQ(f_.type_facture, "facture");
  EXPECT_THROW(retenter_normalisation(c(), p, f_, pf_, Operateur{3, "A"}, fabrique()), EmcefValidationError);
  retenter_confirmation(c(), p, f_, pf_, fabrique());
  EXPECT_EQ(relue().emecef_statut, "confirmee");
  EXPECT_EQ(relue().emecef_code_dgi, "CODE");
  EXPECT_FALSE(relue().emecef_nim);
  ASSERT_FALSE(service_.requetes.empty());
  EXPECT_EQ(service_.requetes, (std::vector<std::string>{service_.requetes[0], "confirmation uid-1", "confirmation uid-1"}));
  EXPECT_EQ(service_.requetes[0].rfind("creation ", 0), 0u);
}

// A sale left waiting by a lost confirmation is finished by the retry: posted in the year of its
// date with the test mark, printed with its DGI block and attached, once.
TEST_P(Flux, VenteTermineeApresLaConfirmationReessayee) {
  int appels = 0;
  service_.confirmation = [&]() -> nlohmann::json {
    if (++appels == 1) throw EMCeFNetworkError("délai dépassé");
    return nlohmann::json{{"codeMECeFDGI", "ABCD-EFGH-IJKL-MNOP-QRST-UVWX"}, {"qrCode", "F;TS01;ABCD;32;20240315"}};
  };
  auto tva = compte("44310000");
  auto g = *db::premier<GroupeFiscal>(c(), p, "code = 'B'");
  g.compte_tva_id = tva;
  db::mettre_a_jour(c(), p, g);
  pf_.journal_vente_id = journal("VT", "ventes");
  enregistrer_parametres(c(), p, pf_);
  calculer_totaux(c(), p, f_);  // the tax rows take the group's account
  c().commencer();
  EXPECT_THROW(emettre_facture_normalisee(c(), p, f_, pf_, Operateur{3, "A"}, fabrique()), EMCeFNetworkError);
  nettoyer_facture_apres_echec_emecef(c(), p, f_, false);
  ASSERT_EQ(f_.emecef_statut, "en_attente");
  EXPECT_FALSE(f_.ecriture_id);

  sorvane::test::Dossier uploads;
  web::Application app;
  app.config["UPLOAD_FOLDER"] = uploads / "";
  auto societe = *db::charger<Societe>(c(), p, 1);
  c().commencer();
  retenter_confirmation(c(), p, f_, pf_, fabrique());
  auto r = completer_vente_normalisee(c(), p, app, f_, societe, pf_, std::nullopt, true, 3);
  c().valider();
  EXPECT_TRUE(r.comptes_manquants.empty()) << r.comptes_manquants[0];
  auto lue = relue();
  ASSERT_TRUE(lue.ecriture_id);
  auto e = *db::charger<Ecriture>(c(), p, *lue.ecriture_id);
  EXPECT_EQ(e.exercice_id, exercice());
  EXPECT_EQ(e.libelle.rfind("[TEST] ", 0), 0u) << e.libelle;
  ASSERT_TRUE(lue.pdf_chemin);
  auto docs = documents_associes(c(), p, e);
  ASSERT_EQ(docs.size(), 1u);
  EXPECT_EQ(docs[0].filepath, *lue.pdf_chemin);
  auto texte = sorvane::test::executer("pdftotext '" + uploads / *lue.pdf_chemin + "' -").texte;
  EXPECT_NE(texte.find("Code MECeF/DGI"), std::string::npos) << texte;

  // Run again (a double click): no second entry.
  c().commencer();
  completer_vente_normalisee(c(), p, app, f_, societe, pf_, std::nullopt, false, 3);
  c().valider();
  EXPECT_EQ(c().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE id = " + std::to_string(*lue.ecriture_id)), 1);
  EXPECT_EQ(relue().ecriture_id, lue.ecriture_id);
}

TEST_P(Flux, NettoyageEtConnexion) {
  // A direct creation that failed before any uid: validated without entry, cancelled.
  c().commencer();
  nettoyer_facture_apres_echec_emecef(c(), p, f_, false);
  EXPECT_EQ(relue().statut, "annulee");
  // A failed pro forma emission goes back to a draft pro forma.
  f_.emecef_statut = "confirmee";
  f_.emecef_code_dgi = "X";
  db::mettre_a_jour(c(), p, f_);
  nettoyer_facture_apres_echec_emecef(c(), p, f_, true);
  auto r = relue();
  EXPECT_EQ(r.type_facture, "proforma");
  EXPECT_EQ(r.statut, "brouillon");
  EXPECT_EQ(r.emecef_statut, "non_applicable");
  EXPECT_FALSE(r.emecef_code_dgi);

  EXPECT_TRUE(tester_connexion_emecef(pf_, fabrique()).ok);
  service_.creation = []() -> nlohmann::json { throw EMCeFError("3", std::nullopt); };
  const auto refus = tester_connexion_emecef(pf_, fabrique());
  EXPECT_FALSE(refus.ok);
  EXPECT_EQ(refus.compte_rendu.rfind("refus du service : ", 0), 0u) << refus.compte_rendu;
  auto sans = pf_;
  sans.emecef_token(std::string());
  EXPECT_EQ(tester_connexion_emecef(sans, fabrique()).compte_rendu,
            "IFU et/ou jeton e-MECeF non configurés dans les Paramètres de facturation.");
  // No address for the mode in use: said as such, and no client is even made.
  auto sans_adresse = pf_;
  sans_adresse.emecef_url_test.reset();
  bool fabrique_appelee = false;
  const FabriqueClient temoin = [&](const std::string& j, const ConfigurationEmecef& cfg) {
    fabrique_appelee = true;
    return fabrique()(j, cfg);
  };
  EXPECT_EQ(tester_connexion_emecef(sans_adresse, temoin).compte_rendu, ADRESSE_NON_RENSEIGNEE);
  EXPECT_FALSE(fabrique_appelee);
}

}  // namespace
}  // namespace sorvane::test_societe
