// The modification API: locks, guards of lettered, fixed-asset and pointed lines, lines kept in
// place, documents given back.
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// The constructor saves a two-line entry, so every test has a fresh one; tests then force a state
// on rows by direct SQL where they need it, resubmit the entry through modifier and check the
// answer and the rows left. The ids decide what happens to a line: garde sends back the id of a
// saved row, which asks to keep it, while a plain ligne carries none and counts as a new line, its
// predecessor being removed. The guards on lettered, fixed-asset and pointed lines act on that
// difference.
struct Modifier : SaisieTest {
  // An entry 601 D 150 / 401 C 150 of 2024; its lines' ids.
  int64_t id = 0;
  // The rows as first saved: index 0 is the 601 debit, index 1 the 401 credit. A modification does
  // not refresh them, so tests read the table again and compare ids.
  std::vector<EcritureLigne> lignes;
  Modifier() {
    id = valider_ok(ecriture("AC", "2024-03-15", {ligne("601", 150, nullptr, "Achat"), ligne("401", nullptr, 150, "Achat")}));
    lignes = lignes_de_ecriture(base(), portee(), id);
  }
  // The body that resubmits the entry with these lines.
  json corps(json ls, const std::string& date = "2024-03-15") { return ecriture("AC", date, ls); }
  // The id goes in as a json number; sent as text it does not designate the row, as the guards'
  // test shows.
  json garde(int64_t ligne_id, const std::string& compte, json debit, json credit) {
    auto l = ligne(compte, debit, credit, "Achat");
    l["id"] = ligne_id;
    return l;
  }
};

TEST_F(Modifier, VerrousDesANEtDesExercicesClotures) {
  base().executer("UPDATE ecritures SET numero_piece = 'AN-7', journal_id = ? WHERE id = ?", {journaux["AN"], id});
  auto j = modifier(id, corps({ligne("601", 1, nullptr), ligne("401", nullptr, 1)}));
  EXPECT_EQ(j.value("error", ""), "Cette écriture d'À-Nouveaux ne peut pas être modifiée.");
  base().executer("UPDATE ecritures SET numero_piece = 'X', journal_id = ?, exercice_id = ? WHERE id = ?",
                  {journaux["AC"], ex2023, id});
  // The requested date lies in 2025, yet the refusal stands: the fiscal year the entry already
  // belongs to is what locks it.
  j = modifier(id, corps({ligne("601", 1, nullptr), ligne("401", nullptr, 1)}, "2025-01-10"));
  EXPECT_EQ(j.value("error", ""), "Cette écriture appartient à un exercice clôturé et ne peut plus être modifiée.");
  EXPECT_EQ(lignes_de_ecriture(base(), portee(), id).size(), 2u);
  // The unknown entry is answered with a 404 even though the body has no lines to offer either.
  modifier(9999, corps({}), 404);
}

TEST_F(Modifier, LaLigneGardeeResteEnPlaceEtSaLettrePasse) {
  base().executer("UPDATE ecriture_lignes SET lettrage = 'AA' WHERE id = ?", {lignes[1].id});
  base().executer("INSERT INTO ligne_pieces_jointes (societe_id, ligne_id, ecriture_id, filename, filepath) VALUES (?, ?, ?, ?, ?)",
                  {sid, lignes[0].id, id, "a.pdf", "saisie/x.pdf"});
  // The 601 line is removed: its attachment passes to the entry. The lettered 401 line stays.
  auto j = modifier(id, corps({ligne("2154", 150, nullptr, "Immobilisation"), garde(lignes[1].id, "401", nullptr, 150)}, "2025-02-01"));
  ASSERT_TRUE(j.value("success", false)) << j.dump();
  auto apres = lignes_de_ecriture(base(), portee(), id);
  ASSERT_EQ(apres.size(), 2u);
  // Same id and same letter: the row was updated in place, not deleted and inserted again, which
  // would lose what refers to it.
  EXPECT_EQ(apres[1].id, lignes[1].id);
  EXPECT_EQ(apres[1].lettrage, "AA");
  EXPECT_NE(apres[0].id, lignes[0].id);
  // The new date moves the entry to the 2025 fiscal year; a lettered line does not prevent that.
  EXPECT_EQ(db::charger<Ecriture>(base(), portee(), id)->exercice_id, ex2025);
  auto pj = base().premiere("SELECT ligne_id, ecriture_id FROM ligne_pieces_jointes");
  EXPECT_TRUE(pj->est_nul(0));
  EXPECT_EQ(pj->get<int64_t>(1), id);
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE id = ?", {lignes[0].id}), 0);
}

TEST_F(Modifier, LesGardesComparentCompteSensEtMontantExactement) {
  base().executer("UPDATE ecriture_lignes SET lettrage = 'AA' WHERE id = ?", {lignes[1].id});
  std::string retiree = "Une ligne lettrée (AA) ne peut pas être supprimée. Délettrez-la d'abord si besoin.";
  std::string compte = "Cette ligne est lettrée (AA) : le compte ne peut pas être modifié. Délettrez-la d'abord si besoin.";
  std::string montant = "Cette ligne est lettrée (AA) : le montant ne peut pas être modifié. Délettrez-la d'abord si besoin.";
  auto l0 = garde(lignes[0].id, "601", 150, nullptr);
  auto texte_id = garde(lignes[1].id, "401", nullptr, 150);
  // Same row, account and amount, but the id is text: the line is taken for a new one and the
  // lettered row for a removed one.
  texte_id["id"] = std::to_string(lignes[1].id);
  struct Cas {
    json lignes;
    std::string message;
  } cas[] = {
      {{l0, ligne("401", nullptr, 150)}, retiree},
      {{l0, texte_id}, retiree},
      {{garde(lignes[0].id, "601", "150.01", nullptr), garde(lignes[1].id, "401", nullptr, "150.01")}, montant},
      {{garde(lignes[0].id, "601", nullptr, 150), garde(lignes[1].id, "401", 150, nullptr)}, montant},
      {{l0, garde(lignes[1].id, "411", nullptr, 150)}, compte},
  };
  // Both lines move to 150.01 together so that the entry stays balanced and the guard, not the
  // balance check, answers; one centime is enough to be refused. Swapping debit and credit at an
  // unchanged 150 also counts as a change of amount.
  for (const auto& k : cas) EXPECT_EQ(modifier(id, corps(k.lignes)).value("error", ""), k.message) << k.lignes.dump();
  auto apres = lignes_de_ecriture(base(), portee(), id);
  EXPECT_EQ(apres[1].credit->centimes(), 15000);

  // The line tied to a fixed asset, and a line a bank pointing ticks.
  base().executer("UPDATE ecriture_lignes SET lettrage = NULL");
  // The flag names an account, not a line: the entry's 601 line is the one guarded. The lettering
  // was cleared just before so that its own guard cannot answer instead.
  base().executer("UPDATE ecritures SET flag_type = 'IMMO', flag_compte_id = ? WHERE id = ?", {comptes["601"], id});
  auto r = modifier(id, corps({ligne("2154", 150, nullptr), garde(lignes[1].id, "401", nullptr, 150)}));
  // rfind from position 0 tests a prefix: the message may go on after this text.
  EXPECT_EQ(r.value("error", "").rfind("Cette ligne est liée à une immobilisation (flag IMMO) : elle ne peut pas être supprimée.", 0), 0u);
  r = modifier(id, corps({garde(lignes[0].id, "601", "150.01", nullptr), garde(lignes[1].id, "401", nullptr, "150.01")}));
  EXPECT_EQ(r.value("error", "").rfind("Cette ligne est liée à une immobilisation (flag IMMO) : le MONTANT", 0), 0u);
  // With the flag gone, the next refusal can come from the bank pointing alone.
  base().executer("UPDATE ecritures SET flag_type = NULL, flag_compte_id = NULL");
  base().executer("INSERT INTO pointage_lignes (societe_id, compte_id, ligne_id, date_pointage) VALUES (?, ?, ?, ?)",
                  {sid, comptes["401"], lignes[1].id, "2024-03-31"});
  // The 601 line is kept and the 401 line comes without its id, so the pointed row would be
  // deleted.
  r = modifier(id, corps({l0, ligne("401", nullptr, 150)}));
  EXPECT_EQ(r.value("error", ""), "Cette écriture est utilisée par le rapprochement bancaire : elle ne peut pas être supprimée.");
  EXPECT_EQ(lignes_de_ecriture(base(), portee(), id)[1].id, lignes[1].id);
}

TEST_F(Modifier, LesDocumentsLachesNeRedeviennentEnAttenteQueSansAutreEcriture) {
  int64_t d1 = document("d1.pdf"), d2 = document("d2.pdf");
  auto b = corps({garde(lignes[0].id, "601", 150, nullptr), garde(lignes[1].id, "401", nullptr, 150)});
  b["document_ids"] = {d1, d2};
  ASSERT_TRUE(modifier(id, b).value("success", false));
  // Another entry also links d2.
  auto autre = ecriture("AC", "2024-03-16", {ligne("601", 1, nullptr), ligne("401", nullptr, 1)});
  autre["document_ids"] = {d2};
  valider_ok(autre);
  // The list is present but empty while document_id still names d1: the list wins, and the entry
  // ends with no document.
  b["document_ids"] = json::array();
  b["document_id"] = d1;
  ASSERT_TRUE(modifier(id, b).value("success", false));
  EXPECT_FALSE(db::charger<Ecriture>(base(), portee(), id)->document_id);
  // d1 has no entry left and waits again; d2 is still held by the second entry, so it stays
  // entered.
  EXPECT_EQ(db::charger<Document>(base(), portee(), d1)->statut, "en_attente");
  EXPECT_EQ(db::charger<Document>(base(), portee(), d2)->statut, "saisi");
}

TEST_F(Modifier, UneEcritureSimpleDevientAPlusieursLignes) {
  // A simple entry holds its two accounts and its amount in its own row, without any line inserted
  // here.
  int64_t simple = base().inserer(
      "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, compte_debit_id, compte_credit_id, "
      "montant, lettrage) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      {sid, ex2024, journaux["OD"], "2024-02-01", "Simple", comptes["601"], comptes["401"], 50000, "Z"});
  auto j = modifier(simple, corps({ligne("601", 400, nullptr), ligne("401", nullptr, 400)}));
  ASSERT_TRUE(j.value("success", false)) << j.dump();
  auto e = db::charger<Ecriture>(base(), portee(), simple);
  // The accounts now live in the lines, so the entry's own columns are emptied; its amount follows
  // the new lines (400, or 40000 centimes) and its letter Z survives.
  EXPECT_FALSE(e->compte_debit_id);
  EXPECT_FALSE(e->compte_credit_id);
  EXPECT_EQ(e->montant.centimes(), 40000);
  EXPECT_EQ(e->lettrage, "Z");
  // The body's société plays no part: the checks use the entry's.
  auto b = corps({ligne("601", 1, nullptr), ligne("401", nullptr, 2)});
  b["societe_id"] = 424242;
  EXPECT_EQ(modifier(simple, b).value("error", ""), "L'écriture n'est pas équilibrée. Débit : 1, Crédit : 2");
}

}  // namespace
