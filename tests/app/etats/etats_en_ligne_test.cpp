// The financial statements on the on-line service: two cabinets keep their books in the shared
// PostgreSQL database; each cabinet's statements show its own figures only, and a société of the
// other cabinet is refused.
#include <gtest/gtest.h>

#include "tests/commun/outils.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

namespace sorvane::test {
namespace {

// A sale of `francs` (bank 52100000 against sales 70100000) in the société's fiscal year, and,
// when `achat` is not zero, a purchase of `achat` francs (60100000 against the bank).
void vente(db::Connexion& c, int64_t societe, int64_t francs, int64_t achat = 0) {
  const int64_t ex = c.scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ? ORDER BY id LIMIT 1", {societe});
  for (std::string n : {"13100000", "52100000", "60100000", "70100000"})
    c.executer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, ?, ?)", {societe, n, "Compte " + n});
  c.executer("INSERT INTO journaux (societe_id, code, libelle) VALUES (?, 'VEN', 'Ventes')", {societe});
  auto id = [&](const std::string& sql) { return c.scalaire<int64_t>(sql, {societe}); };
  const int64_t j = id("SELECT id FROM journaux WHERE societe_id = ? AND code = 'VEN'");
  auto compte = [&](const std::string& n) {
    return c.scalaire<int64_t>("SELECT id FROM comptes WHERE societe_id = ? AND numero = ?", {societe, n});
  };
  auto ecriture = [&](const std::string& debit, const std::string& credit, int64_t montant) {
    const int64_t e = c.inserer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, "
                                "montant) VALUES (?, ?, ?, (SELECT date_debut FROM exercices WHERE id = ?), 'Écriture', ?)",
                                {societe, ex, j, ex, montant * 100});
    c.executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
               "VALUES (?, ?, 1, ?, 'Débit', ?, 0), (?, ?, 2, ?, 'Crédit', 0, ?)",
               {societe, e, compte(debit), montant * 100, societe, e, compte(credit), montant * 100});
  };
  ecriture("52100000", "70100000", francs);
  if (achat) ecriture("60100000", "52100000", achat);
}

TEST(EtatsEnLigne, ChaqueCabinetVoitSesChiffres) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  AppTest t(base.surcharges());
  if (!t.app->a_endpoint("societes.dashboard"))
    t.app->route("/dashboard", "societes.dashboard", [](web::Contexte&) { return web::Reponse::texte("tableau de bord"); });
  const int64_t a = t.creer_cabinet("Cabinet Alpha"), b = t.creer_cabinet("Cabinet Bravo");
  const int64_t ua = t.creer_utilisateur(a, "awa@alpha.bj", true);
  const int64_t a1 = t.creer_societe(a, "Alpha Un"), b1 = t.creer_societe(b, "Bravo Un");
  vente(t.central(), a1, 1234, 234);
  vente(t.central(), b1, 777777);
  // Bravo's figure, printed or raw: a bare "777" could come from a token or a nonce.
  auto sans_bravo = [](const std::string& corps) {
    return corps.find("777\u00a0777") == std::string::npos && corps.find("777777") == std::string::npos;
  };

  Client c(*t.app);
  t.connecter(c, ua, a1);
  const std::string url = "/societes/" + std::to_string(a1) + "/etats/editions/";
  auto r = c.get(url + "bilan");
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_NE(r.corps.find("Bilan équilibré"), std::string::npos);
  EXPECT_NE(r.corps.find("1\u00a0234"), std::string::npos);
  // The purchase prints positive under the charges, and the result is I minus II as printed.
  EXPECT_NE(r.corps.find("TOTAL CHARGES D&apos;EXPLOITATION (II)</td><td class=\"text-end\">234</td>"), std::string::npos);
  EXPECT_NE(r.corps.find("RÉSULTAT D&apos;EXPLOITATION (I - II)</td><td class=\"text-end\">1\u00a0000</td>"),
            std::string::npos);
  for (std::string tab : {"bilan", "sig", "tft"}) {
    r = c.get(url + tab);
    ASSERT_EQ(r.statut, 200) << tab;
    EXPECT_TRUE(sans_bravo(r.corps)) << tab;
    EXPECT_EQ(c.get(url + tab + "/export/pdf").statut, 200) << tab;
    EXPECT_EQ(c.get(url + tab + "/export/excel").statut, 200) << tab;
  }
  r = c.get(url + "sig");
  EXPECT_NE(r.corps.find("1\u00a0234"), std::string::npos);
  // The general ledger's summary closes on the year's net result.
  r = c.get(url + "gl");
  ASSERT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("<td>Résultat</td><td class=\"text-end\">1\u00a0000</td>"), std::string::npos) << r.corps;
  // A half-year's statement names its period in its page header, not the active year.
  r = c.get(url + "bilan/export/pdf?date_debut=2024-01-01&date_fin=2024-06-30");
  ASSERT_EQ(r.statut, 200);
  Dossier d;
  std::ofstream(d / "bilan.pdf", std::ios::binary) << r.corps;
  auto texte = executer("pdftotext " + d / "bilan.pdf" + " -").texte;
  EXPECT_NE(texte.find("Période du 01/01/2024 au 30/06/2024"), std::string::npos) << texte;
  EXPECT_EQ(texte.find("Exercice du 01/01/2024 au 31/12/2024"), std::string::npos) << texte;
  // Bravo's société, even named in the address, is never computed for Alpha's user.
  r = c.get("/societes/" + std::to_string(b1) + "/etats/editions/bilan");
  EXPECT_EQ(r.statut, 302);
  EXPECT_TRUE(sans_bravo(r.corps));
}

}  // namespace
}  // namespace sorvane::test
