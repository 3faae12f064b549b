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

// Before the opening is made, the closing's lettering step offers the third-party lines that
// settle each other: a supplier whose open lines all cancel, and on the customer the invoices
// paid, by the payment's reference first (the payment of FA-3 names it, though FA-1 has the same
// amount), then by amount; the invoice left unpaid is carried to the opening alone. The step is a
// page read by GET; its lettering is posted and answered by a redirect.
TEST_P(FacturesReportees, LeLettrageDeLaClotureProposeLesPairesEtReporteLaFactureOuverte) {
  facture("FA-1", "590000.00", "2025-01-31");
  facture("FA-2", "1250000.00", "2025-02-28");
  facture("FA-3", "590000.00", "2025-03-31");
  json reglement_fa3 = ligne("411", nullptr, "590000.00", "Règlement FA-3");
  reglement_fa3["piece_1"] = "FA-3";
  const int64_t reg3 = valider_ok(ecriture("BNK", "2024-12-10", {ligne("521", "590000.00", nullptr, "Banque"), reglement_fa3}));
  const int64_t reg2 = ecr("521", "1250000.00", "411", "2024-12-15", "BNK");
  ecr("601", "300.00", "401", "2024-12-01", "AC");
  ecr("401", "100.00", "521", "2024-12-05", "BNK");
  ecr("401", "200.00", "521", "2024-12-20", "BNK");
  auto facture_de = [&](const std::string& numero) {
    return base().scalaire<int64_t>("SELECT id FROM ecriture_lignes WHERE compte_id = ? AND piece_1 = ? AND debit > 0",
                                    {comptes.at("411"), numero});
  };
  const std::string paire3 = "p" + std::to_string(facture_de("FA-3")) + "-" + std::to_string(ligne_de(reg3, "411"));
  const std::string paire2 = "p" + std::to_string(facture_de("FA-2")) + "-" + std::to_string(ligne_de(reg2, "411"));
  const std::string fournisseur = "c" + std::to_string(comptes.at("401"));
  const std::string fa1 = "p" + std::to_string(facture_de("FA-1")) + "-";

  const std::string exercice = "/societes/" + std::to_string(sid) + "/exercices/" + std::to_string(ex2024);
  auto r = client.post(exercice + "/cloturer", {{"generer_an", "on"}});
  ASSERT_EQ(r.statut, 302);
  const std::string etape = r.entetes.valeur("Location");
  EXPECT_EQ(etape, exercice + "/cloturer/lettrage");
  EXPECT_FALSE(base().scalaire<bool>("SELECT est_cloture FROM exercices WHERE id = ?", {ex2024}));
  auto valeurs_offertes = [&] {
    auto page = client.get(etape);
    EXPECT_EQ(page.statut, 200);
    std::set<std::string> v;
    for (std::size_t i = page.corps.find("name=\"lettrer\" value=\""); i != std::string::npos;
         i = page.corps.find("name=\"lettrer\" value=\"", i + 1)) {
      const auto debut = i + 22;
      v.insert(page.corps.substr(debut, page.corps.find('"', debut) - debut));
    }
    EXPECT_EQ(page.corps.find("value=\"" + fa1), std::string::npos) << "FA-1 n'est pas réglée";
    return v;
  };
  EXPECT_EQ(valeurs_offertes(), (std::set<std::string>{paire3, paire2, fournisseur}));
  // Read again, as a reload does: the same offer, nothing written.
  EXPECT_EQ(valeurs_offertes(), (std::set<std::string>{paire3, paire2, fournisseur}));

  // One pair lettered alone: back to the step, which lists what is left.
  r = client.post(etape, {{"action", "lettrer"}, {"lettrer", paire2}});
  ASSERT_EQ(r.statut, 302);
  EXPECT_EQ(r.entetes.valeur("Location"), etape);
  EXPECT_TRUE(flash_contient(client, "1 groupe(s) de lignes de tiers lettré(s)."));
  EXPECT_EQ(valeurs_offertes(), (std::set<std::string>{paire3, fournisseur}));

  // The rest lettered with the closing; a pair lettered already and one across two accounts are
  // set aside.
  const std::string croisee = fa1 + std::to_string(ligne_de(reg3, "521"));
  web::Requete envoi;
  envoi.methode = "POST";
  envoi.chemin = etape;
  envoi.form.ajouter("action", "lettrer_cloturer");
  for (const std::string& choix : {paire3, fournisseur, paire2, croisee, std::string("p12")}) envoi.form.ajouter("lettrer", choix);
  r = client.envoyer(envoi);
  ASSERT_EQ(r.statut, 302);
  EXPECT_TRUE(r.entetes.valeur("Location").ends_with("/societes/" + std::to_string(sid)));
  EXPECT_TRUE(flash_contient(client, "2 groupe(s) de lignes de tiers lettré(s). 2 choix écarté(s)"));
  EXPECT_TRUE(base().scalaire<bool>("SELECT est_cloture FROM exercices WHERE id = ?", {ex2024}));
  std::map<std::string, std::string> codes;
  for (const auto& l : base().lignes("SELECT libelle, lettrage FROM ecriture_lignes l WHERE compte_id IN (?, ?) AND "
                                     "date_ecriture <= '2024-12-31'",
                                     {comptes.at("411"), comptes.at("401")}))
    codes[l.get<std::string>(0)] = l.get<std::optional<std::string>>(1).value_or("");
  EXPECT_EQ(codes.at("Facture FA-1"), "");
  EXPECT_EQ(codes.at("Facture FA-2"), codes.at("Crédit 411"));
  EXPECT_EQ(codes.at("Facture FA-3"), codes.at("Règlement FA-3"));
  EXPECT_NE(codes.at("Facture FA-2"), codes.at("Facture FA-3"));
  EXPECT_NE(codes.at("Débit 401"), "");

  // The opening carries the unpaid invoice alone, and nothing of the supplier.
  std::vector<std::string> reportees;
  for (const auto& l : base().lignes("SELECT l.libelle, l.debit, k.numero FROM ecriture_lignes l JOIN ecritures e ON "
                                     "e.id = l.ecriture_id JOIN comptes k ON k.id = l.compte_id WHERE e.exercice_id = ? "
                                     "AND l.compte_id IN (?, ?)",
                                     {ex2025, comptes.at("411"), comptes.at("401")}))
    reportees.push_back(l.get<std::string>(2) + " " + l.get<std::string>(0) + " " + l.get<Montant>(1).texte());
  EXPECT_EQ(reportees, std::vector<std::string>{"41100000 Facture FA-1 590000.00"});

  // The step of a year closed sends back to the company page.
  r = client.get(etape);
  ASSERT_EQ(r.statut, 302);
  EXPECT_TRUE(flash_contient(client, "Cet exercice est déjà clôturé."));
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, FacturesReportees, ::testing::Values(false, true), nom_mode);

}  // namespace
