// The review and account pages of the consultation window: another société of the cabinet read
// through the read-only session, its state carried by the query string alone, on the desktop and
// on-line.
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct PagesExternes : AvecPostgres, SaisieTest, ::testing::WithParamInterface<bool> {
  int64_t ouverte = 0;
  std::string jeton;
  PagesExternes() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {}

  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
    base().executer("UPDATE comptes SET type_compte = 'Charge' WHERE numero = '60100000'");
    valider_ok(ecriture("AC", "2024-03-15", {ligne("601", "1500.00", nullptr, "Achat MARQUEUR"), ligne("401", nullptr, "1500.00")}));
    // The consulting user works on another société meanwhile.
    ouverte = t.creer_societe(cabinet, "Bravo ouverte");
    t.connecter(client, admin, ouverte);
    auto r = client.get(url("/ouvrir"));
    jeton = r.entetes.valeur("Location").substr(r.entetes.valeur("Location").find("token=") + 6);
    ASSERT_EQ(jeton.size(), 32u) << r.statut << " " << r.entetes.valeur("Location");
  }
  std::string url(const std::string& fin, int64_t societe = 0) {
    return "/consultation-externe/societes/" + std::to_string(societe ? societe : sid) + fin;
  }
  web::Reponse revue(const std::string& requete) { return client.get(url("/revision?token=" + jeton + requete)); }
  web::Reponse compte(const std::string& numero, const std::string& requete) {
    return client.get(url("/revision/consultation/" + std::to_string(comptes.at(numero)) + "?token=" + jeton + requete));
  }
  static bool contient(const web::Reponse& r, const std::string& texte) {
    return r.corps.find(texte) != std::string::npos;
  }
};

}  // namespace

TEST_P(PagesExternes, LaRevisionLueSansToucherALaSession) {
  const std::string e24 = std::to_string(ex2024), e25 = std::to_string(ex2025);
  // Default cycle, reference year the active one; every link keeps the token.
  auto r = revue("");
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(contient(r, "Alpha SARL — consultation en lecture seule"));
  EXPECT_TRUE(contient(r, "Exercice de référence : 2024-2024"));
  EXPECT_TRUE(contient(r, url("/revision?cycle=achats_fournisseurs&amp;ref_exercice_id=" + e24 + "&amp;token=" + jeton)));
  EXPECT_FALSE(contient(r, "60100000"));  // not in the default cycle

  // Every cycle at once; the account links to its page with the reference year.
  r = revue("&cycle=");
  EXPECT_TRUE(contient(r, "60100000"));
  EXPECT_TRUE(contient(r, "40100000"));
  EXPECT_TRUE(contient(r, "1 500,00") || contient(r, "1\u00a0500,00") || contient(r, "1\u202f500,00"));
  EXPECT_TRUE(contient(r, "/revision/consultation/" + std::to_string(comptes.at("601")) + "?token=" + jeton +
                              "&amp;exercice_id=" + e24 + "&amp;exercices=" + e24));
  EXPECT_FALSE(contient(r, "<select"));  // nothing to change
  EXPECT_FALSE(contient(r, "csrf_token\" value"));

  // Another reference year counts the labels from it; one of no year shows no year N.
  r = revue("&cycle=&ref_exercice_id=" + e25);
  EXPECT_TRUE(contient(r, "Exercice de référence : 2025-2025"));
  EXPECT_TRUE(contient(r, "2024-2024 (N-1)"));
  r = revue("&ref_exercice_id=999999");
  EXPECT_EQ(r.statut, 200);
  EXPECT_TRUE(contient(r, "Exercice de référence : aucun"));
  EXPECT_TRUE(contient(r, "SIG (0)"));
  EXPECT_TRUE(contient(r, "Tous les comptes de gestion mouvementés sont couverts."));
  EXPECT_EQ(revue("&ref_exercice_id=abc").statut, 400);
  EXPECT_EQ(client.get(url("/revision?token=" + jeton, 999999)).statut, 404);

  // The writing side's review keeps its own reference year: nothing was remembered here.
  EXPECT_EQ(t.central().scalaire<int64_t>("SELECT COUNT(*) FROM sessions_web WHERE donnees LIKE ?",
                                          {"%revision_ref_exercice_id%"}),
            0);
}

TEST_P(PagesExternes, LeGrandLivreDUnCompte) {
  const std::string e24 = std::to_string(ex2024), e25 = std::to_string(ex2025);
  auto r = compte("601", "&exercice_id=" + e24);
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(contient(r, "Achat MARQUEUR"));
  EXPECT_TRUE(contient(r, "Retour à la révision"));
  EXPECT_TRUE(contient(r, url("/revision?ref_exercice_id=" + e24 + "&amp;token=" + jeton)));
  EXPECT_FALSE(contient(r, "sv-lettrer"));  // no writing control
  EXPECT_FALSE(contient(r, "<textarea"));

  // Years chosen in the query: blanks and empty pieces skipped; one unreadable piece chooses none,
  // and the page falls back to the year it came from.
  r = compte("601", "&exercice_id=" + e24 + "&exercices=" + e25 + ",,%20" + e24 + "%20");
  EXPECT_TRUE(contient(r, "value=\"" + e25 + "," + e24 + "\"") || contient(r, "value=\"" + e24 + "," + e25 + "\""));
  r = compte("601", "&exercice_id=" + e24 + "&exercices=" + e25 + ",x");
  EXPECT_TRUE(contient(r, "Achat MARQUEUR"));
  EXPECT_TRUE(contient(r, "name=\"exercice_id\" value=\"" + e24 + "\""));
  // Reached with year 0: the return goes to the year the ledger selected.
  r = compte("601", "&exercice_id=0");
  EXPECT_EQ(r.statut, 200);
  EXPECT_FALSE(contient(r, "name=\"exercice_id\" value=\"0\""));
  EXPECT_TRUE(contient(r, "value=\"lettrees\""));

  EXPECT_EQ(client.get(url("/revision/consultation/999999?token=" + jeton)).statut, 404);
  // The société open for writing is refused: back to the dashboard with the warning.
  t.connecter(client, admin, sid);
  r = compte("601", "");
  EXPECT_EQ(r.statut, 302);
  EXPECT_TRUE(flash_contient(client, "Cette société est actuellement ouverte en écriture sur ce poste"));
}

INSTANTIATE_TEST_SUITE_P(Modes, PagesExternes, ::testing::Values(false, true),
                         [](const auto& i) { return std::string(i.param ? "EnLigne" : "Bureau"); });
