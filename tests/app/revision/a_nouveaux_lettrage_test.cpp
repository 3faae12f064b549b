// Open invoices carried into the next year by the closing, then lettered there one by one from
// the account consultation, which shows each carried line's references and due date; on the
// desktop files and on the on-line database.
#include "tests/app/revision/outils_consultation.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct FacturesReportees : ::testing::WithParamInterface<bool>, AvecPostgres, ConsultationTest {
  FacturesReportees() : ConsultationTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
  // A sales invoice of 2024 on the customer, with its references and due date.
  void facture(const std::string& numero, const std::string& montant, const std::string& echeance) {
    json client = ligne("411", montant, nullptr, "Facture " + numero);
    client["piece_1"] = numero;
    client["piece_2"] = "BC-" + numero;
    client["echeance"] = echeance;
    valider_ok(ecriture("VT", "2024-11-20", {client, ligne("701", nullptr, montant, "Ventes")}));
  }
};

TEST_P(FacturesReportees, ChaqueFactureSeLettreSeuleLAnneeSuivante) {
  facture("FA-1", "590000.00", "2025-01-31");
  facture("FA-2", "1250000.00", "2025-02-28");
  facture("FA-3", "1469900.00", "2025-03-31");
  auto r = client.post("/societes/" + std::to_string(sid) + "/exercices/" + std::to_string(ex2024) + "/cloturer",
                       {{"generer_an", "on"}});
  ASSERT_EQ(r.statut, 302);
  const auto an = base().scalaire<int64_t>(
      "SELECT e.id FROM ecritures e JOIN journaux j ON j.id = e.journal_id WHERE e.societe_id = ? AND j.code = 'AN' "
      "AND e.numero_piece = ?",
      {sid, "AN-" + std::to_string(ex2024)});
  std::vector<int64_t> reportees;
  std::vector<std::string> vues;
  for (const auto& l : base().lignes("SELECT id, libelle, piece_1, piece_2, echeance, debit FROM ecriture_lignes WHERE "
                                     "ecriture_id = ? AND compte_id = ? ORDER BY ordre",
                                     {an, comptes.at("411")})) {
    reportees.push_back(l.get<int64_t>(0));
    vues.push_back(l.get<std::string>(1) + " " + l.get<std::string>(2) + " " + l.get<std::string>(3) + " " +
                   db::date_vers_texte(l.get<std::chrono::year_month_day>(4)) + " " + l.get<Montant>(5).texte());
  }
  EXPECT_EQ(vues, (std::vector<std::string>{"Facture FA-1 FA-1 BC-FA-1 2025-01-31 590000.00",
                                            "Facture FA-2 FA-2 BC-FA-2 2025-02-28 1250000.00",
                                            "Facture FA-3 FA-3 BC-FA-3 2025-03-31 1469900.00"}));
  ASSERT_EQ(reportees.size(), 3u);

  // The consultation of the new year names each carried invoice.
  const std::string page = client.get("/societes/" + std::to_string(sid) + "/revision/consultation/" +
                                      std::to_string(comptes.at("411")) + "?exercices=" + std::to_string(ex2025))
                               .corps;
  for (const char* attendu : {"<th>Pièce</th><th>Réf. 2</th><th>Échéance</th>",
                              "<td class=\"sv-ref\">FA-2</td><td class=\"sv-ref\">BC-FA-2</td><td class=\"text-nowrap\">28/02/2025</td>"})
    EXPECT_NE(page.find(attendu), std::string::npos) << attendu;

  std::vector<json> reglements;
  for (const char* montant : {"590000.00", "1250000.00", "1469900.00"}) {
    auto e = ecr("571", montant, "411", "2025-02-10");
    reglements.push_back(item_ligne(e, ligne_de(e, "411")));
  }
  // One invoice against another's payment: refused, as the balance says.
  EXPECT_EQ(erreur(lettrer("411", {item_ligne(an, reportees[1]), reglements[0]})), "Solde non nul (660\u00a0000,00)");
  const std::vector<std::string> codes{"A", "B", "C"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto j = lettrer("411", {item_ligne(an, reportees[i]), reglements[i]});
    EXPECT_EQ(j, (json{{"success", true}, {"code", codes[i]}, {"nb", 2}})) << i;
    EXPECT_EQ(code_ligne(reportees[i]), codes[i]);
  }
}

// An invoice and its payment never lettered: the closing lists the customer account before the
// opening is made and, on the user's word, letters them, so that the opening carries neither.
TEST_P(FacturesReportees, LaClotureProposeDeLettrerLesTiersSoldes) {
  facture("FA-1", "590000.00", "2025-01-31");
  const int64_t reglement = ecr("521", "590000.00", "411", "2024-12-10", "BNK");
  ecr("601", "1000.00", "401", "2024-12-12", "AC");  // a supplier still owed: not listed
  const std::string cloturer = "/societes/" + std::to_string(sid) + "/exercices/" + std::to_string(ex2024) + "/cloturer";
  auto r = client.post(cloturer, {{"generer_an", "on"}});
  ASSERT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("value=\"" + std::to_string(comptes.at("411")) + "\""), std::string::npos);
  EXPECT_NE(r.corps.find("590\u00a0000,00"), std::string::npos);
  EXPECT_EQ(r.corps.find("value=\"" + std::to_string(comptes.at("401")) + "\""), std::string::npos);
  EXPECT_FALSE(base().scalaire<bool>("SELECT est_cloture FROM exercices WHERE id = ?", {ex2024}));

  r = client.post(cloturer, {{"generer_an", "on"},
                             {"tiers_vus", "1"},
                             {"action", "lettrer"},
                             {"lettrer_compte", std::to_string(comptes.at("411"))}});
  ASSERT_EQ(r.statut, 302);
  EXPECT_TRUE(flash_contient(client, "1 compte(s) de tiers lettré(s) avant les À-Nouveaux."));
  EXPECT_TRUE(base().scalaire<bool>("SELECT est_cloture FROM exercices WHERE id = ?", {ex2024}));
  EXPECT_EQ(code_ligne(ligne_de(reglement, "411")), "A");
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(DISTINCT lettrage) FROM ecriture_lignes WHERE compte_id = ? AND "
                                     "lettrage = 'A'",
                                     {comptes.at("411")}),
            1);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                                     "WHERE e.exercice_id = ? AND l.compte_id = ?",
                                     {ex2025, comptes.at("411")}),
            0);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                                     "WHERE e.exercice_id = ? AND l.compte_id = ?",
                                     {ex2025, comptes.at("401")}),
            1);
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, FacturesReportees, ::testing::Values(false, true), nom_mode);

}  // namespace
