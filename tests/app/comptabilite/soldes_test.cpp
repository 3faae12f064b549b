// Account balances over a fiscal year and a range of dates, the grouped loaders, and the
// opening entry of the next fiscal year, on SQLite and PostgreSQL.
#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

class Soldes : public LivresSociete {};

TEST_P(Soldes, CentimesExactsEtLesDeuxFormesDEcriture) {
  const auto a = compte("41100000"), b = compte("70100000"), od = journal("OD");
  saisir(od, exercice(), 2024y / 3 / 1, {ligne(a, 10, 0), ligne(b, 0, 10)});
  saisir(od, exercice(), 2024y / 3 / 2, {ligne(a, 20, 0), ligne(b, 0, 20)});
  EXPECT_EQ(get_solde_compte(c(), a, exercice()), m(30));
  EXPECT_EQ(get_solde_compte(c(), b, exercice()), m(-30));
  EXPECT_EQ(get_mouvements_an_vs_exercice(c(), a, exercice()).mouvement_debit, m(30));

  // The older simple form counts beside the lines; the same account on both sides adds 0.
  saisir_simple(od, exercice(), 2024y / 4 / 1, a, b, 5000);
  saisir_simple(od, exercice(), 2024y / 4 / 2, b, b, 7000);
  saisir_simple(od, exercice(), 2024y / 4 / 3, a, std::nullopt, 100);  // debit side only
  EXPECT_EQ(get_solde_compte(c(), a, exercice()), m(5130));
  EXPECT_EQ(get_solde_compte(c(), b, exercice()), m(-5030));

  auto tous = charger_soldes_exercice(c(), exercice());
  EXPECT_EQ(tous.size(), 2u);
  EXPECT_EQ(tous[a], m(5130));
  EXPECT_EQ(tous[b], m(-5030));
}

TEST_P(Soldes, PerimetreDeLExercice) {
  const auto a = compte("52100000"), b = compte("70100000"), od = journal("OD");
  const auto ex25 = exercice_de("2025-2025", 2025y / 1 / 1, 2025y / 12 / 31);
  saisir(od, exercice(), 2024y / 1 / 1, {ligne(a, 100, 0), ligne(b, 0, 100)});     // first day: counts
  saisir(od, exercice(), 2024y / 12 / 31, {ligne(a, 200, 0), ligne(b, 0, 200)});   // last day: counts
  saisir(od, exercice(), 2025y / 1 / 1, {ligne(a, 400, 0), ligne(b, 0, 400)});     // attached to 2024, dated 2025
  saisir(od, ex25, 2024y / 6 / 1, {ligne(a, 800, 0), ligne(b, 0, 800)});           // dated 2024, attached to 2025
  saisir_simple(od, exercice(), 2023y / 12 / 31, a, b, 1600);                      // simple form outside too

  EXPECT_EQ(get_solde_compte(c(), a, exercice()), m(300));
  EXPECT_EQ(get_solde_compte(c(), a, ex25), m(0));
  EXPECT_EQ(charger_soldes_exercice(c(), exercice())[a], m(300));
  EXPECT_EQ(charger_mouvements_exercice(c(), exercice())[a].solde(), m(300));
  EXPECT_EQ(get_solde_compte_an_et_mouvements(c(), a, ex25), std::make_pair(m(0), m(0)));
  // Over a range of dates every entry dated inside counts, whatever its fiscal year.
  EXPECT_EQ(get_solde_compte_periode(c(), a, 2024y / 1 / 1, 2024y / 12 / 31), m(1100));
  EXPECT_EQ(get_solde_compte_periode(c(), b, 2023y / 1 / 1, 2025y / 12 / 31), m(-3100));
  // An unknown fiscal year reads zero everywhere.
  EXPECT_EQ(get_solde_compte(c(), a, 9999), m(0));
  EXPECT_EQ(get_mouvements_an_vs_exercice(c(), a, 9999), MouvementsAnExercice{});
  EXPECT_TRUE(charger_soldes_exercice(c(), 9999).empty());
  EXPECT_TRUE(charger_mouvements_exercice(c(), 9999).empty());
}

TEST_P(Soldes, SeparationOuvertureEtMouvements) {
  const auto a = compte("24100000"), b = compte("10100000");
  const auto an = journal("AN"), an_minuscule = journal("an"), od = journal("OD");
  saisir(an, exercice(), 2024y / 1 / 1, {ligne(a, 100000, 0), ligne(b, 0, 100000)});
  saisir(an_minuscule, exercice(), 2024y / 2 / 1, {ligne(a, 3000, 0), ligne(b, 0, 3000)});
  saisir(od, exercice(), 2024y / 5 / 1, {ligne(b, 2500, 0), ligne(a, 0, 2500)});
  saisir_simple(an, exercice(), 2024y / 1 / 1, a, b, 700);

  const MouvementsAnExercice attendu_a{m(100700), m(0), m(3000), m(2500)};
  EXPECT_EQ(get_mouvements_an_vs_exercice(c(), a, exercice()), attendu_a);
  EXPECT_EQ(charger_mouvements_exercice(c(), exercice())[a], attendu_a);
  auto [an_b, mvt_b] = get_solde_compte_an_et_mouvements(c(), b, exercice());
  EXPECT_EQ(an_b, m(-100700));
  EXPECT_EQ(mvt_b, m(-500));
  EXPECT_EQ(an_b + mvt_b, get_solde_compte(c(), b, exercice()));
}

// ---------------------------------------------------------------- opening entry

class ANouveaux : public LivresSociete {
protected:
  void SetUp() override {
    LivresSociete::SetUp();
    if (IsSkipped()) return;
    societe = *db::charger<Societe>(c(), p, 1);
    cloture = *db::charger<Exercice>(c(), p, exercice());
    suivant = exercice_de("2025-2025", 2025y / 1 / 1, 2025y / 12 / 31);
  }
  std::vector<EcritureLigne> lignes_de(const Ecriture& e) { return lignes_de_ecriture(c(), p, e.id); }
  Societe societe;
  Exercice cloture;
  std::int64_t suivant = 0;
};

TEST_P(ANouveaux, ResultatBeneficiaireAvecClasse8) {
  const auto ventes = compte("70100000"), achats = compte("60100000"), impot = compte("89100000");
  const auto banque = compte("52100000"), client = compte("47100000"), od = journal("OD");
  compte("13100000");
  saisir(od, exercice(), 2024y / 2 / 1, {ligne(client, 90000, 0), ligne(ventes, 0, 90000)});
  saisir(od, exercice(), 2024y / 3 / 1, {ligne(achats, 70000, 0), ligne(banque, 0, 70000)});
  saisir(od, exercice(), 2024y / 4 / 1, {ligne(impot, 5000, 0), ligne(banque, 0, 5000)});
  // Not carried: dated before the closed year's start.
  saisir(od, exercice(), 2023y / 12 / 1, {ligne(client, 99, 0), ligne(ventes, 0, 99)});

  auto e = generer_an_exercice(c(), societe, cloture);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->exercice_id, suivant);
  EXPECT_EQ(e->date_ecriture, 2025y / 1 / 1);
  EXPECT_EQ(e->numero_piece, "AN-" + std::to_string(exercice()));
  EXPECT_EQ(e->libelle, "À Nouveaux — report exercice 2024-2024");
  EXPECT_FALSE(e->compte_debit_id);
  auto journal_an = db::charger<Journal>(c(), p, e->journal_id);
  EXPECT_EQ(journal_an->code, "AN");
  EXPECT_EQ(journal_an->libelle, "À Nouveaux");
  EXPECT_EQ(journal_an->type_journal, "operations_diverses");

  auto lignes = lignes_de(*e);
  ASSERT_EQ(lignes.size(), 3u);
  EXPECT_EQ(lignes[0].compte_id, client);
  EXPECT_EQ(lignes[0].libelle, "AN 47100000 — Compte 47100000");
  EXPECT_EQ(lignes[0].debit, m(90000));
  EXPECT_EQ(lignes[1].compte_id, banque);
  EXPECT_EQ(lignes[1].credit, m(75000));
  EXPECT_EQ(lignes[2].libelle, "AN — Report du résultat bénéficiaire");
  EXPECT_EQ(lignes[2].credit, m(15000));
  EXPECT_EQ(lignes[2].debit, m(0));
  EXPECT_EQ(e->montant, m(90000));
  EXPECT_FALSE(c().en_transaction());

  // Generated once: a second run creates nothing.
  EXPECT_TRUE(exercice_a_un_an(c(), 1, cloture));
  EXPECT_FALSE(generer_an_exercice(c(), societe, cloture));
  EXPECT_EQ(nombre("ecritures", "numero_piece = ?", {"AN-" + std::to_string(exercice())}), 1);
}

TEST_P(ANouveaux, PerteSurUnCompteDeResultatCreeAuBesoin) {
  const auto ventes = compte("70100000"), achats = compte("60100000"), banque = compte("52100000"), od = journal("OD");
  saisir(od, exercice(), 2024y / 2 / 1, {ligne(banque, 50000, 0), ligne(ventes, 0, 50000)});
  saisir(od, exercice(), 2024y / 3 / 1, {ligne(achats, 70000, 0), ligne(banque, 0, 70000)});
  ASSERT_EQ(nombre("comptes", "numero = ?", {"13900000"}), 0);

  auto e = generer_an_exercice(c(), societe, cloture);
  ASSERT_TRUE(e);
  auto perte = db::premier<Compte>(c(), p, "numero = ?", {"13900000"});
  ASSERT_TRUE(perte);
  EXPECT_EQ(perte->libelle, "RÉSULTAT NET PERTE");
  auto lignes = lignes_de(*e);
  ASSERT_EQ(lignes.size(), 2u);
  EXPECT_EQ(lignes[0].credit, m(20000));  // the bank's credit balance
  EXPECT_EQ(lignes[1].compte_id, perte->id);
  EXPECT_EQ(lignes[1].libelle, "AN — Report du résultat déficitaire");
  EXPECT_EQ(lignes[1].debit, m(20000));
  EXPECT_EQ(e->montant, m(20000));
}

TEST_P(ANouveaux, CompteInactifAvecSoldeReporteEtSoldesNulsOmis) {
  const auto capital = compte("10100000"), banque = compte("52100000"), caisse = compte("57100000");
  const auto od = journal("OD");
  saisir(od, exercice(), 2024y / 1 / 10, {ligne(banque, 100, 0), ligne(capital, 0, 100)});
  saisir(od, exercice(), 2024y / 1 / 11, {ligne(caisse, 1, 0), ligne(capital, 0, 1)});
  saisir(od, exercice(), 2024y / 1 / 12, {ligne(caisse, 500, 0), ligne(banque, 0, 500)});
  saisir(od, exercice(), 2024y / 1 / 13, {ligne(banque, 500, 0), ligne(caisse, 0, 500)});  // caisse back to 0.01
  c().executer("UPDATE comptes SET est_actif = ? WHERE id = ?", {false, banque});
  const auto vide = compte("47200000");
  saisir(od, exercice(), 2024y / 1 / 14, {ligne(vide, 300, 0), ligne(vide, 0, 300)});

  auto e = generer_an_exercice(c(), societe, cloture);
  ASSERT_TRUE(e);
  auto lignes = lignes_de(*e);
  ASSERT_EQ(lignes.size(), 3u);  // capital, bank (inactive), cash at 0.01; not the zero account
  EXPECT_EQ(lignes[0].compte_id, capital);
  EXPECT_EQ(lignes[0].credit, m(101));
  EXPECT_EQ(lignes[1].compte_id, banque);
  EXPECT_EQ(lignes[1].debit, m(100));
  EXPECT_EQ(lignes[2].compte_id, caisse);
  EXPECT_EQ(lignes[2].debit, m(1));
  EXPECT_EQ(lignes[2].ordre, 2);
}

// Customers, suppliers and lettered accounts bring their open movements one by one, each with
// what identifies it; a lettering code counts as closed only when its movements of the year
// balance exactly. Every account still opens the next year on its closing balance.
TEST_P(ANouveaux, MouvementsOuvertsDesTiersEtDesComptesLettres) {
  const auto client = compte("41100000"), fournisseur = compte("40100000"), solde_nul = compte("40110000");
  const auto attente = compte("47100000"), banque = compte("52100000"), achats = compte("60100000");
  const auto ventes = compte("70100000"), od = journal("OD");
  compte("13100000");
  auto l = [](std::int64_t compte_id, std::int64_t debit, std::int64_t credit, std::optional<std::string> code = {}) {
    auto x = ligne(compte_id, debit, credit);
    x.lettrage = std::move(code);
    return x;
  };
  auto f1 = l(client, 100000, 0);
  f1.libelle = "Facture F-001";
  f1.piece_1 = "F-001";
  f1.piece_2 = "BC-7";
  f1.echeance = 2025y / 1 / 31;
  saisir(od, exercice(), 2024y / 2 / 1, {f1, l(ventes, 0, 100000)});
  // No reference on the line: the entry's piece number stands for it.
  auto f2 = l(client, 200000, 0);
  f2.libelle = "Facture F-002";
  f2.piece_1 = "";
  auto e2 = saisir(od, exercice(), 2024y / 2 / 2, {f2, l(ventes, 0, 200000)});
  c().executer("UPDATE ecritures SET numero_piece = 'F-002' WHERE id = ?", {e2.id});
  // Lettered and balanced (codes compared as the lettering compares them): not carried.
  saisir(od, exercice(), 2024y / 2 / 3, {l(client, 50000, 0, "a "), l(ventes, 0, 50000)});
  saisir(od, exercice(), 2024y / 2 / 10, {l(banque, 50000, 0), l(client, 0, 50000, "A")});
  // A partial lettering, and a complete one a centime off: still open.
  saisir(od, exercice(), 2024y / 3 / 1, {l(client, 40000, 0, "B*"), l(ventes, 0, 40000)});
  saisir(od, exercice(), 2024y / 3 / 5, {l(banque, 10000, 0), l(client, 0, 10000, "B*")});
  saisir(od, exercice(), 2024y / 4 / 1, {l(client, 1000, 0, "C"), l(ventes, 0, 1000)});
  saisir(od, exercice(), 2024y / 4 / 2, {l(banque, 999, 0), l(client, 0, 999, "C")});
  // Lettered with a payment of the next year: open at the closing.
  saisir(od, exercice(), 2024y / 6 / 1, {l(client, 7000, 0, "D"), l(ventes, 0, 7000)});
  saisir(od, suivant, 2025y / 1 / 15, {l(banque, 7000, 0), l(client, 0, 7000, "D")});
  auto s = saisir_simple(od, exercice(), 2024y / 7 / 1, client, ventes, 800);
  c().executer("UPDATE ecritures SET numero_piece = 'S-1' WHERE id = ?", {s.id});
  saisir(od, exercice(), 2024y / 5 / 1, {l(achats, 30000, 0), l(fournisseur, 0, 30000)});
  // Open items of a supplier whose balance is nil are still open items.
  saisir(od, exercice(), 2024y / 5 / 2, {l(achats, 300, 0), l(solde_nul, 0, 300)});
  saisir(od, exercice(), 2024y / 5 / 3, {l(solde_nul, 300, 0), l(banque, 0, 300)});
  // An account outside classes 40 and 41 that the accountant letters.
  saisir(od, exercice(), 2024y / 8 / 1, {l(attente, 500, 0, "A"), l(banque, 0, 500)});
  saisir(od, exercice(), 2024y / 8 / 2, {l(banque, 500, 0), l(attente, 0, 500, "A")});
  saisir(od, exercice(), 2024y / 8 / 3, {l(attente, 2500, 0), l(banque, 0, 2500)});

  std::map<std::int64_t, Montant> soldes;
  for (auto id : {client, fournisseur, solde_nul, attente, banque})
    soldes[id] = get_solde_compte_periode(c(), id, 2024y / 1 / 1, 2024y / 12 / 31);
  auto e = generer_an_exercice(c(), societe, cloture);
  ASSERT_TRUE(e);
  std::vector<std::string> vues;
  for (const auto& x : lignes_de(*e)) {
    auto numero = db::charger<Compte>(c(), p, x.compte_id)->numero;
    vues.push_back(std::to_string(*x.ordre) + " " + numero + " | " + x.libelle + " | " + x.piece_1.value_or("-") +
                   " | " + x.piece_2.value_or("-") + " | " + (x.echeance ? date_fr(*x.echeance) : "-") + " | " +
                   x.debit->texte() + " | " + x.credit->texte() + " | " + x.lettrage.value_or("-"));
  }
  EXPECT_EQ(vues, (std::vector<std::string>{
                      "0 40100000 | Ligne | - | - | - | 0.00 | 300.00 | -",
                      "1 40110000 | Ligne | - | - | - | 0.00 | 3.00 | -",
                      "2 40110000 | Ligne | - | - | - | 3.00 | 0.00 | -",
                      "3 41100000 | Facture F-001 | F-001 | BC-7 | 31/01/2025 | 1000.00 | 0.00 | -",
                      "4 41100000 | Facture F-002 | F-002 | - | - | 2000.00 | 0.00 | -",
                      "5 41100000 | Ligne | - | - | - | 400.00 | 0.00 | B*",
                      "6 41100000 | Ligne | - | - | - | 0.00 | 100.00 | B*",
                      "7 41100000 | Ligne | - | - | - | 10.00 | 0.00 | C",
                      "8 41100000 | Ligne | - | - | - | 0.00 | 9.99 | C",
                      "9 41100000 | Ligne | - | - | - | 70.00 | 0.00 | D",
                      "10 41100000 | Simple | S-1 | - | - | 8.00 | 0.00 | -",
                      "11 47100000 | Ligne | - | - | - | 25.00 | 0.00 | -",
                      "12 52100000 | AN 52100000 — Compte 52100000 | - | - | - | 581.99 | 0.00 | -",
                      "13 13100000 | AN — Report du résultat bénéficiaire | - | - | - | 0.00 | 3685.00 | -"}));
  auto totaux = c().premiere("SELECT SUM(debit), SUM(credit) FROM ecriture_lignes WHERE ecriture_id = ?", {e->id});
  EXPECT_EQ((*totaux)[0].comme<Montant>(), e->montant);
  EXPECT_EQ((*totaux)[1].comme<Montant>(), e->montant);
  EXPECT_EQ(e->montant, m(409799));
  for (const auto& [id, solde] : soldes) EXPECT_EQ(get_mouvements_an_vs_exercice(c(), id, suivant).montant_an(), solde);
  // The group lettered across the closing is whole again in the new year.
  EXPECT_EQ(c().scalaire<std::int64_t>("SELECT SUM(l.debit - l.credit) FROM ecriture_lignes l JOIN ecritures x ON "
                                       "x.id = l.ecriture_id WHERE l.lettrage = 'D' AND x.exercice_id = ?",
                                       {suivant}),
            0);
}

TEST_P(ANouveaux, LibelleDeLigneCoupeA60Caracteres) {
  // 76 characters, several of them two or three bytes long: the cut counts characters.
  const auto capital = compte("10100000"), banque = compte("52100000"), od = journal("OD");
  c().executer("UPDATE comptes SET libelle = ? WHERE id = ?",
               {"Capital social souscrit, appelé, versé, non amorti — réévalué après échéance", capital});
  saisir(od, exercice(), 2024y / 5 / 1, {ligne(banque, 100, 0), ligne(capital, 0, 100)});
  auto e = generer_an_exercice(c(), societe, cloture);
  ASSERT_TRUE(e);
  auto lignes = lignes_de(*e);
  ASSERT_EQ(lignes.size(), 2u);
  EXPECT_EQ(lignes[0].libelle, "AN 10100000 — Capital social souscrit, appelé, versé, non amorti — réévalu");
}

TEST_P(ANouveaux, RienAReporterOuPasDExerciceSuivant) {
  // Nothing in the closed year: nothing created, not even the journal.
  EXPECT_FALSE(generer_an_exercice(c(), societe, cloture));
  EXPECT_EQ(nombre("journaux", "code = ?", {"AN"}), 0);

  // The next year is the earliest one starting after the end, even after a gap and closed.
  const auto od = journal("OD"), banque = compte("52100000"), capital = compte("10100000");
  saisir(od, exercice(), 2024y / 5 / 1, {ligne(banque, 100, 0), ligne(capital, 0, 100)});
  c().executer("DELETE FROM exercices WHERE id = ?", {suivant});
  EXPECT_FALSE(generer_an_exercice(c(), societe, cloture));
  exercice_de("2026-2026", 2026y / 1 / 1, 2026y / 12 / 31);
  const auto avec_trou = exercice_de("2025-2025", 2025y / 3 / 1, 2025y / 12 / 31, true);
  auto e = generer_an_exercice(c(), societe, cloture);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->exercice_id, avec_trou);
  EXPECT_EQ(e->date_ecriture, 2025y / 3 / 1);
}

TEST_P(ANouveaux, EcritureImporteeNeBloquePasLaGeneration) {
  const auto od = journal("OD"), an = journal("AN"), banque = compte("52100000"), capital = compte("10100000");
  saisir(od, exercice(), 2024y / 5 / 1, {ligne(banque, 100, 0), ligne(capital, 0, 100)});
  ImportBatch lot;
  lot.type_import = "ecritures";
  db::inserer(c(), p, lot);
  Ecriture importee;
  importee.exercice_id = suivant;
  importee.journal_id = an;
  importee.date_ecriture = 2025y / 1 / 1;
  importee.numero_piece = "AN-" + std::to_string(exercice());
  importee.libelle = "Import";
  importee.import_batch_id = lot.id;
  db::inserer(c(), p, importee);

  EXPECT_FALSE(exercice_a_un_an(c(), 1, cloture));
  EXPECT_TRUE(generer_an_exercice(c(), societe, cloture));
  EXPECT_EQ(nombre("ecritures", "numero_piece = ?", {"AN-" + std::to_string(exercice())}), 2);
}

TEST_P(ANouveaux, DesequilibreRefuseSansRienEcrire) {
  const auto banque = compte("52100000"), annexe = compte("90100000"), od = journal("OD");
  // An entry between a balance-sheet account and an annex account: the annex is not carried,
  // so the opening entry could not balance.
  saisir(od, exercice(), 2024y / 5 / 1, {ligne(banque, 100, 0), ligne(annexe, 0, 100)});
  const auto avant = nombre("ecritures");
  EXPECT_THROW(generer_an_exercice(c(), societe, cloture), std::runtime_error);
  EXPECT_EQ(nombre("ecritures"), avant);
  EXPECT_EQ(nombre("journaux", "code = ?", {"AN"}), 0);
  EXPECT_FALSE(c().en_transaction());
}

TEST_P(ANouveaux, JournalDOuvertureCreeUneFois) {
  auto j1 = get_ou_creer_journal_an(c(), 1);
  auto j2 = get_ou_creer_journal_an(c(), 1);
  EXPECT_EQ(j1.id, j2.id);
  EXPECT_GT(j1.id, 0);
  EXPECT_EQ(nombre("journaux", "code = ?", {"AN"}), 1);
}

SORVANE_SUR_LES_DEUX_BASES(Soldes);
SORVANE_SUR_LES_DEUX_BASES(ANouveaux);

}  // namespace
}  // namespace sorvane::test_societe
