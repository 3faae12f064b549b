// A sale's state, its entry and its stock exit commit together, on the real program ended by
// kill -9 at several moments, on the desktop files and on the shared database: the e-MECeF issue killed just after
// the service answered its confirmation (or while it answers), the simple-mode validation killed
// during its request. After a restart the sale is either not confirmed and without entry, or
// confirmed with exactly one entry. A confirmed sale left without entry (an older version, a
// database edited by hand) is posted once by the check the program runs at start-up; the same
// check run twice at once, or again, posts nothing more; « Comptabiliser » on the invoice page
// posts a confirmed sale whose fiscal year was closed, once it is open again (the invoice page
// itself sends nothing to the DGI while the year is closed).
#include <set>
#include <thread>

#include "app/cadre/application.hpp"
#include "app/cadre/controle_ventes.hpp"
#include "app/facturation/emecef_flux.hpp"
#include "app/facturation/vente_engine.hpp"
#include "app/securite/mots_de_passe.hpp"
#include "app/stock/calculs.hpp"
#include "tests/app/facturation/outils_emission.hpp"
#include "tests/app/service_en_ligne.hpp"

using namespace sorvane;
using namespace sorvane::test;
using namespace sorvane::facturation;
using namespace std::chrono_literals;

namespace {

// Parameter: on-line (true) or desktop (false).
struct CoupuresComptabilisation : ::testing::WithParamInterface<bool>, AvecPostgres, EmissionHttp {
  CoupuresComptabilisation() : EmissionHttp(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam() && !pg.disponible()) GTEST_SKIP() << "SORVANE_TEST_PG_URL non défini";
    // A stock article, 1 180 TTC in group B, 100 bags in stock, drawn at each sale.
    const auto p = portee();
    stock::Produit pr;
    pr.societe_id = sid;
    pr.libelle = "Ciment";
    db::inserer(base(), p, pr);
    produit = pr.id;
    stock::Lot lot;
    lot.societe_id = sid;
    lot.produit_id = pr.id;
    lot.date_entree = std::chrono::year{2024} / 1 / 1;
    lot.quantite_entree = lot.quantite_restante = "100.000";
    lot.cout_unitaire = Montant::depuis_centimes(50000);
    db::inserer(base(), p, lot);
    ProduitCatalogue a;
    a.societe_id = sid;
    a.type_produit = "stock";
    a.produit_stock_id = pr.id;
    a.libelle = "Ciment";
    a.prix_ttc_sans_remise = Montant::depuis_centimes(118000);
    a.compte_produit_id = c706;
    a.groupe_fiscal_id = base().scalaire<int64_t>("SELECT id FROM groupes_fiscaux WHERE code = 'B' AND societe_id = ?", {sid});
    db::inserer(base(), p, a);
    ciment = a.id;
    auto ps = db::premier<stock::ParametresStock>(base(), p, "societe_id = ?", {sid}).value_or(stock::ParametresStock{});
    ps.societe_id = sid;
    ps.generer_sortie_stock_a_la_facture = true;
    if (ps.id) db::mettre_a_jour(base(), p, ps);
    else db::inserer(base(), p, ps);
    email = t.central().scalaire<std::string>("SELECT email FROM utilisateurs WHERE id = ?", {admin});
    t.central().executer("UPDATE utilisateurs SET password_hash = ?, email_a_verifier = ? WHERE id = ?",
                         {generer_hash_mot_de_passe("secret"), false, admin});
  }
  std::map<std::string, std::string> reglages() const {
    const std::map<std::string, std::string> r{{"SORVANE_EMECEF_TIMEOUT", "3"}};
    return GetParam() ? programme::reglages_service(pg, t.dossier, std::getenv("EMCEF_ENCRYPTION_KEY"), r)
                      : programme::reglages_bureau(t.dossier, r);
  }
  // The program started and logged in, the société entered.
  std::unique_ptr<programme::Navigateur> ouvrir(programme::Serveur& s) {
    auto nav = std::make_unique<programme::Navigateur>(s.url());
    EXPECT_TRUE(nav->connexion(email, "secret")) << s.journal();
    EXPECT_EQ(nav->entrer(sid), 200) << s.journal();
    return nav;
  }
  int64_t ecritures_de(const Facture& f) {
    return base().scalaire<int64_t>("SELECT COUNT(*) FROM ecritures WHERE societe_id = ? AND numero_piece = ?",
                                    {sid, f.numero_interne});
  }
  // The invariant: not confirmed and without entry, or confirmed with exactly one entry, the
  // invoice's own. `attendre`: read once the restarted program's start-up check had its time;
  // else read as the killed program left it. Returns the state read.
  std::string verifier_invariant(int64_t facture_id, bool attendre) {
    Facture f = document(facture_id);
    for (auto limite = std::chrono::steady_clock::now() + 20s; attendre && a_comptabiliser(f) &&
                                                              std::chrono::steady_clock::now() < limite;
         f = document(facture_id))
      std::this_thread::sleep_for(50ms);
    const bool confirmee = f.statut == "validee" && (f.emecef_statut == "confirmee" || f.emecef_statut == "non_applicable");
    const auto etat = f.statut + " / " + f.emecef_statut;
    SCOPED_TRACE(etat + (attendre ? " après redémarrage" : " laissée par le programme tué"));
    if (confirmee) {
      EXPECT_TRUE(f.ecriture_id);
      if (!f.ecriture_id) return etat;
      EXPECT_EQ(ecritures_de(f), 1);
      EXPECT_EQ(base().scalaire<std::string>("SELECT numero_piece FROM ecritures WHERE id = ?", {*f.ecriture_id}),
                f.numero_interne);
    } else {
      EXPECT_FALSE(f.ecriture_id);
      EXPECT_EQ(ecritures_de(f), 0);
    }
    // Its stock exit, when it sells cement, comes with it, and the lots give what the exits took.
    const bool du_stock =
        base().scalaire<int64_t>("SELECT COUNT(*) FROM lignes_facture WHERE facture_id = ? AND produit_catalogue_id = ?",
                                 {f.id, ciment}) > 0;
    EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM mouvements_stock WHERE facture_id = ? AND sens = 'sortie'", {f.id}),
              confirmee && du_stock ? 1 : 0);
    Decimal sorti;
    for (const auto& l : base().lignes("SELECT quantite FROM mouvements_stock WHERE produit_id = ? AND sens = 'sortie'", {produit}))
      sorti += Decimal::lire_ou_zero(l[0].comme<std::string>());
    EXPECT_EQ(sorti + stock::stock_disponible(base(), portee(), produit), Decimal(100));
    return etat;
  }
  // One line of 11 800 TTC in group B, normalised by the flow alone: confirmed without its entry,
  // as an older version left a sale it stopped between the two.
  Facture emise_sans_ecriture(const std::string& numero) {
    return normalisee_par_le_flux(numero, std::chrono::year{2024} / 3 / 15, comptes.at("701"), 1180000, "Client " + numero);
  }
  std::string flash() { return EmissionHttp::flash(client); }
  std::string base_programme() const { return "/societes/" + std::to_string(sid) + "/facturation"; }
  std::string email;
  int64_t produit = 0, ciment = 0;
  // The issue form of one bag of cement.
  Champs vente_de_ciment() {
    auto champs = facture_emecef("1");
    for (auto& [k, v] : champs)
      if (k == "ligne_fiche_id") v = std::to_string(ciment);
    return champs;
  }
};

// The issue of an e-MECeF invoice killed `ms` after the service received its confirmation: right
// after it answered (the window between the answer and its commit), or while it holds its answer.
TEST_P(CoupuresComptabilisation, EmissionEmecefTueeApresLaReponseDeLaDgi) {
  struct Cas {
    int ms;
    int delai_dgi_s;  // the service holds its answer this long
  };
  std::set<std::string> etats;
  for (const auto& k : std::vector<Cas>{{0, 0}, {5, 0}, {10, 0}, {20, 0}, {30, 0}, {50, 0}, {100, 0}, {300, 1}}) {
    SCOPED_TRACE("tuée " + std::to_string(k.ms) + " ms après la confirmation, DGI " + std::to_string(k.delai_dgi_s) + " s");
    const auto avant = db::lister<Facture>(base(), portee(), "", {}, "id DESC LIMIT 1");
    {
      programme::Serveur s(t.dossier, reglages());
      auto nav = ouvrir(s);
      nav->get(base_programme() + "/etablir-emecef");
      if (k.delai_dgi_s) service->consigner("confirmation", {EmulateurEmecef::Panne::delai, 0, k.delai_dgi_s});
      const auto confirmations = service->compter("PUT", "/confirm");
      std::thread clic([&] {
        try {
          nav->post(base_programme() + "/etablir-emecef", vente_de_ciment());
        } catch (const Poco::Exception&) {
        }
      });
      const auto limite = std::chrono::steady_clock::now() + 20s;
      while (service->compter("PUT", "/confirm") == confirmations && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      std::this_thread::sleep_for(std::chrono::milliseconds(k.ms));
      s.tuer();
      clic.join();
      ASSERT_EQ(service->compter("PUT", "/confirm"), confirmations + 1) << s.journal();
    }
    auto f = dernier();
    ASSERT_TRUE(avant.empty() || f.id != avant[0].id);
    etats.insert(verifier_invariant(f.id, false));
    // Restarted: its start-up check runs, and the invariant still holds.
    programme::Serveur s(t.dossier, reglages());
    verifier_invariant(f.id, true);
  }
  // The kills landed on both sides of the commit.
  EXPECT_TRUE(etats.count("validee / confirmee")) << ::testing::PrintToString(etats);
  EXPECT_TRUE(etats.count("validee / en_attente")) << ::testing::PrintToString(etats);
}

// The simple mode has no external call: its validation and its entry are one transaction, killed
// at several moments of its request.
TEST_P(CoupuresComptabilisation, ValidationSimpleTueePendantLaRequete) {
  mode_simple();
  int ecrites = 0;
  for (int ms : {0, 10, 20, 40, 60, 80, 100, 150, 300}) {
    SCOPED_TRACE("tuée " + std::to_string(ms) + " ms après l'envoi");
    const auto avant = base().scalaire<int64_t>("SELECT COUNT(*) FROM factures");
    {
      programme::Serveur s(t.dossier, reglages());
      auto nav = ouvrir(s);
      nav->get(base_programme() + "/etablir");
      std::thread clic([&] {
        try {
          nav->post(base_programme() + "/etablir",
                    {{"type_facture", "facture"}, {"compte_client_id", std::to_string(comptes.at("411"))},
                     {"date_facture", "2024-03-15"}, {"ligne_fiche_id", std::to_string(ciment)},
                     {"ligne_quantite", "2"}, {"ligne_remise", ""}});
        } catch (const Poco::Exception&) {
        }
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      s.tuer();
      clic.join();
    }
    if (base().scalaire<int64_t>("SELECT COUNT(*) FROM factures") == avant) continue;  // killed before its commit
    ++ecrites;
    verifier_invariant(dernier().id, false);
    programme::Serveur s(t.dossier, reglages());
    verifier_invariant(dernier().id, true);
  }
  EXPECT_GT(ecrites, 0);
}

// A confirmed sale without its entry, as an older version left it: the program's start-up check
// posts it once and says so in the log; started again, it posts nothing more.
TEST_P(CoupuresComptabilisation, ControleAuDemarrageComptabiliseUneFois) {
  auto f = emise_sans_ecriture("FA-2024-00071");
  ASSERT_EQ(f.emecef_statut, "confirmee");
  ASSERT_FALSE(f.ecriture_id);
  {
    programme::Serveur s(t.dossier, reglages());
    verifier_invariant(f.id, true);
    EXPECT_NE(s.journal().find("Facture FA-2024-00071 comptabilisée par le contrôle"), std::string::npos) << s.journal();
  }
  programme::Serveur s(t.dossier, reglages());
  auto nav = ouvrir(s);  // served: its start-up check has begun
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(ecritures_de(f), 1);
}

// The check run twice at once, then again, in the process: one entry per sale.
TEST_P(CoupuresComptabilisation, ControleIdempotent) {
  std::vector<Facture> ventes;
  for (const char* n : {"FA-2024-00081", "FA-2024-00082", "FA-2024-00083"}) ventes.push_back(emise_sans_ecriture(n));
  std::vector<int> postees(2);
  {
    std::vector<std::thread> fils;
    for (int i = 0; i < 2; ++i) fils.emplace_back([&, i] { postees[i] = controle_ventes::controler(*t.app); });
    for (auto& fil : fils) fil.join();
  }
  EXPECT_EQ(postees[0] + postees[1], 3);
  EXPECT_EQ(controle_ventes::controler(*t.app), 0);
  for (const auto& v : ventes) {
    EXPECT_EQ(ecritures_de(v), 1) << v.numero_interne;
    EXPECT_TRUE(document(v.id).ecriture_id);
  }
}

// Confirmed while its fiscal year is closed: the answer is kept, the page offers « Comptabiliser »,
// which refuses while the year stays closed and posts once it is open again.
TEST_P(CoupuresComptabilisation, ComptabiliserUneFoisLaCauseReparee) {
  service->consigner("confirmation", {EmulateurEmecef::Panne::coupure});
  auto f = emise_sans_ecriture("FA-2024-00091");
  ASSERT_EQ(f.emecef_statut, "en_attente");
  base().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {true, ex2024});
  const auto url = base_url() + "/facture/" + std::to_string(f.id);
  // Its entry would be refused: nothing is sent to the DGI.
  const auto confirmations = service->compter("PUT", "/confirm");
  client.post(url + "/reconfirmer");
  EXPECT_EQ(flash().rfind("Rien n'a été envoyé à la DGI : ", 0), 0u);
  EXPECT_EQ(document(f.id).emecef_statut, "en_attente");
  EXPECT_EQ(service->compter("PUT", "/confirm"), confirmations);
  // Confirmed without its entry all the same, as an older version left such sales.
  f = document(f.id);
  retenter_confirmation(base(), portee(), f, pf);
  auto lue = document(f.id);
  EXPECT_EQ(lue.emecef_statut, "confirmee");
  EXPECT_FALSE(lue.ecriture_id);
  auto fiche = client.get(base_url() + "/" + std::to_string(f.id)).corps;
  EXPECT_NE(fiche.find("action=\"facture/" + std::to_string(f.id) + "/comptabiliser\""), std::string::npos);

  client.post(url + "/comptabiliser");
  EXPECT_NE(flash().find("Facture FA-2024-00091 non comptabilisée : "), std::string::npos);
  EXPECT_FALSE(document(f.id).ecriture_id);
  EXPECT_EQ(controle_ventes::controler(*t.app), 0);

  base().executer("UPDATE exercices SET est_cloture = ? WHERE id = ?", {false, ex2024});
  client.post(url + "/comptabiliser");
  EXPECT_EQ(flash(), "Facture FA-2024-00091 comptabilisée.");
  lue = document(f.id);
  ASSERT_TRUE(lue.ecriture_id);
  EXPECT_EQ(ecritures_de(lue), 1);
  EXPECT_EQ(client.get(base_url() + "/" + std::to_string(f.id)).corps.find("/comptabiliser\""), std::string::npos);
  client.post(url + "/comptabiliser");
  EXPECT_EQ(flash(), "Facture FA-2024-00091 est déjà comptabilisée.");
  EXPECT_EQ(ecritures_de(lue), 1);
}

INSTANTIATE_TEST_SUITE_P(Dialectes, CoupuresComptabilisation, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "PostgreSQL" : "SQLite"; });

}  // namespace
