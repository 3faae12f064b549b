// Entries and their lines, lettering codes, documents and the attachments and comments of
// lines.
#include <filesystem>
#include <fstream>

#include "tests/app/models_societe/outils_societe.hpp"

namespace sorvane::test_societe {
namespace {

// Codes count like letters without a zero digit: indexes 0 to 25 give the 26 one-letter codes, the
// next 676 the two-letter ones. Index 26 is therefore AA, 701 (26 + 675) is ZZ and 702 opens the
// three-letter codes.
TEST(Lettrage, CodesSuccessifs) {
  struct Cas {
    std::int64_t index;
    std::string code;
  };
  for (const auto& cas : std::vector<Cas>{{0, "A"}, {1, "B"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"},
                                          {52, "BA"}, {701, "ZZ"}, {702, "AAA"}})
    EXPECT_EQ(code_lettrage(cas.index), cas.code) << cas.index;
}

// The first free code fills gaps rather than following the highest one: with A, B and D taken the
// answer is C. Normalising trims the blanks, puts the letters in upper case and drops the trailing
// asterisks, so B* and B count as one code.
TEST(Lettrage, PremierCodeLibre) {
  std::set<std::string> a_z;
  // With A to Z all taken, the search has to move on to two letters.
  for (int i = 0; i < 26; ++i) a_z.insert(code_lettrage(i));
  EXPECT_EQ(premier_code_libre({}), "A");
  EXPECT_EQ(premier_code_libre({"A", "B", "D"}), "C");
  EXPECT_EQ(premier_code_libre(a_z), "AA");
  EXPECT_EQ(normaliser_code_lettrage("  b** "), "B");
  EXPECT_EQ(normaliser_code_lettrage("aa*"), "AA");
}

class Ecritures : public FichierSociete {};
SORVANE_SUR_LES_DEUX_BASES(Ecritures);

// The arguments of ligne are the account, the debit, the credit and the rank. The amount of the
// entry is derived from one side of its lines, 6000 + 4000 = 10000, not from both sides added up.
TEST_P(Ecritures, MontantDUneEcritureMultiLignes) {
  auto od = journal("OD");
  auto c601 = compte("601"), c602 = compte("602"), c401 = compte("401");
  auto e = nouvelle_ecriture(od);
  // A writer that leaves simple-entry accounts set gets them emptied.
  e.compte_debit_id = c601;
  std::vector<EcritureLigne> lignes{ligne(c601, 6000, 0, 0), ligne(c602, 4000, 0, 1), ligne(c401, 0, 10000, 2)};
  ASSERT_TRUE(creer_ecriture(c(), p, e, lignes).ok);
  auto lue = db::charger<Ecriture>(c(), p, e.id);
  ASSERT_TRUE(lue);
  EXPECT_EQ(lue->montant, m(10000));
  EXPECT_FALSE(lue->compte_debit_id);
  EXPECT_FALSE(lue->compte_credit_id);
  auto lues = lignes_de_ecriture(c(), p, e.id);
  ASSERT_EQ(lues.size(), 3u);
  // Index 2 is the credit line because lines are read back by rank.
  EXPECT_EQ(lues[2].credit, m(10000));
  // A movement is debit minus credit, so the 10000 credited to 401 reads as -10000.
  EXPECT_EQ(mouvement_sur_compte(c(), p, *lue, c601), m(6000));
  EXPECT_EQ(mouvement_sur_compte(c(), p, *lue, c401), m(-10000));
}

TEST_P(Ecritures, EcrituresRefuseesSansRienEcrire) {
  auto od = journal("OD");
  auto a = compte("601"), b = compte("401");
  struct Cas {
    std::vector<EcritureLigne> lignes;
    Montant tolerance;
    bool ok;
  };
  // In turn: no line at all; a line with both a debit and a credit, refused though the totals
  // agree; negative amounts, refused though they balance; a gap of 1 without tolerance; the same
  // gap with a tolerance of 1, accepted since the limit is included; a gap of 2, beyond it.
  for (const auto& cas : std::vector<Cas>{{{}, m(0), false},
                                          {{ligne(a, 100, 100), ligne(b, 0, 0)}, m(0), false},
                                          {{ligne(a, -100, 0), ligne(b, 0, -100)}, m(0), false},
                                          {{ligne(a, 10000, 0), ligne(b, 0, 9999)}, m(0), false},
                                          {{ligne(a, 10000, 0), ligne(b, 0, 9999)}, m(1), true},
                                          {{ligne(a, 10000, 0), ligne(b, 0, 9998)}, m(1), false}}) {
    auto e = nouvelle_ecriture(od);
    auto lignes = cas.lignes;
    // Counted again for each case, because the accepted one leaves an entry behind and the last
    // case must be compared with that new count.
    auto avant = nombre("ecritures");
    auto r = creer_ecriture(c(), p, e, lignes, cas.tolerance);
    EXPECT_EQ(r.ok, cas.ok) << r.message;
    if (!cas.ok) {
      EXPECT_FALSE(r.message.empty());
      EXPECT_EQ(nombre("ecritures"), avant);
    }
  }
}

// A simple entry carries its two accounts and its amount itself, so the movement must be found
// without lines. With the same account on both sides, 10000 - 10000 gives 0.
TEST_P(Ecritures, MouvementDUneEcritureSimple) {
  auto od = journal("OD");
  auto a = compte("411"), b = compte("701");
  auto e = ecriture_simple(od, a, b, 10000);
  EXPECT_EQ(mouvement_sur_compte(c(), p, e, a), m(10000));
  EXPECT_EQ(mouvement_sur_compte(c(), p, e, b), m(-10000));
  auto meme = ecriture_simple(od, a, a, 10000);
  EXPECT_EQ(mouvement_sur_compte(c(), p, meme, a), m(0));
}

TEST_P(Ecritures, ProchainCodeEtDelettrage) {
  auto od = journal("OD");
  auto c401 = compte("401"), c601 = compte("601");
  auto e1 = ecriture(od, {ligne(c601, 100, 0), ligne(c401, 0, 100)});
  auto e2 = ecriture(od, {ligne(c601, 200, 0), ligne(c401, 0, 200)});
  auto lignes1 = lignes_de_ecriture(c(), p, e1.id), lignes2 = lignes_de_ecriture(c(), p, e2.id);
  ASSERT_GE(lignes1.size(), 2u);
  ASSERT_GE(lignes2.size(), 2u);
  // Index 1 is the 401 line of each entry. The codes go in through SQL in untidy forms, "a " and
  // "B*", and must still count as A and B.
  c().executer("UPDATE ecriture_lignes SET lettrage = ? WHERE id = ?", {"a ", lignes1[1].id});
  c().executer("UPDATE ecriture_lignes SET lettrage = ? WHERE id = ?", {"B*", lignes2[1].id});
  // D on a simple entry crediting the account; Z on another account counts for nothing.
  ecriture_simple(od, c601, c401, 50, "D");
  // C is put on the 601 line of the first entry. Account 401 holds A, B and D, so C is still free
  // for it.
  c().executer("UPDATE ecriture_lignes SET lettrage = ? WHERE id = ?", {"C", lignes1[0].id});
  EXPECT_EQ(prochain_code_lettrage(c(), p, c401), "C");
  EXPECT_EQ(prochain_code_lettrage(c(), p, compte("512")), "A");

  // Unlettering B on 401 clears B and B*, not the same code elsewhere.
  c().executer("UPDATE ecriture_lignes SET lettrage = ? WHERE id = ?", {"B", lignes2[0].id});
  // The result is the number of rows cleared. The second entry now has B on both lines, yet 1 is
  // expected, since its 601 line is on another account.
  EXPECT_EQ(delettrer(c(), p, c401, "B"), 1);
  EXPECT_FALSE(db::charger<EcritureLigne>(c(), p, lignes2[1].id)->lettrage);
  EXPECT_EQ(db::charger<EcritureLigne>(c(), p, lignes2[0].id)->lettrage, "B");
  // D is held by the simple entry alone, so unlettering has to reach entries as well as lines.
  // With B and D gone, 401 keeps A and its next code is B again.
  EXPECT_EQ(delettrer(c(), p, c401, "D"), 1);
  EXPECT_EQ(prochain_code_lettrage(c(), p, c401), "B");
}

// Deleting an entry takes its lines, its document links and its declaration values with it. The
// document, the attachment and the comment survive, the last two with their link to the line
// emptied.
TEST_P(Ecritures, SuppressionDUneEcriture) {
  auto od = journal("OD");
  auto c601 = compte("601"), c401 = compte("401");
  auto e = ecriture(od, {ligne(c601, 100, 0), ligne(c401, 0, 100)});
  auto lignes = lignes_de_ecriture(c(), p, e.id);
  ASSERT_FALSE(lignes.empty());
  Document d;
  d.type_document = "achat";
  d.filename = "f.pdf";
  d.filepath = "depot/societe_1/f.pdf";
  db::inserer(c(), p, d);
  EcritureDocument lien;
  lien.ecriture_id = e.id;
  lien.document_id = d.id;
  db::inserer(c(), p, lien);
  LignePieceJointe pj;
  pj.ligne_id = lignes[0].id;
  pj.filename = "justif.pdf";
  pj.filepath = "revision/societe_1/x.pdf";
  db::inserer(c(), p, pj);
  LigneCommentaire com;
  com.ligne_id = lignes[1].id;
  com.commentaire = "À vérifier";
  ASSERT_TRUE(ajouter_commentaire_ligne(c(), p, com).ok);
  ASSERT_TRUE(enregistrer_valeur_declaration(c(), p, TVA_DEDUCTIBLE, e.id, lignes[0].id, "base", "100").ok);

  // The deletion touches several tables, so it runs in a transaction opened and committed by the
  // caller.
  c().commencer();
  EXPECT_TRUE(supprimer_ecriture(c(), p, e.id));
  c().valider();
  EXPECT_EQ(nombre("ecriture_lignes"), 0);
  EXPECT_EQ(nombre("ecriture_documents"), 0);
  EXPECT_EQ(nombre("declaration_ligne_valeurs"), 0);
  EXPECT_TRUE(db::charger<Document>(c(), p, d.id));
  auto pj_lue = db::charger<LignePieceJointe>(c(), p, pj.id);
  ASSERT_TRUE(pj_lue);
  EXPECT_FALSE(pj_lue->ligne_id);
  EXPECT_FALSE(pj_lue->ecriture_id);
  EXPECT_FALSE(db::charger<LigneCommentaire>(c(), p, com.id)->ligne_id);
  // A second deletion finds no entry and answers false instead of failing.
  EXPECT_FALSE(supprimer_ecriture(c(), p, e.id));
}

TEST_P(Ecritures, DocumentsAssociesEtEcritureLiee) {
  auto od = journal("OD");
  auto a = compte("601"), b = compte("401");
  auto doc = [&](const std::string& nom) {
    Document d;
    d.type_document = "achat";
    d.filename = nom;
    d.filepath = "depot/societe_1/" + nom;
    db::inserer(c(), p, d);
    return d;
  };
  auto d1 = doc("d1.pdf"), d2 = doc("d2.pdf"), d3 = doc("d3.pdf"), seul = doc("seul.pdf");
  auto e = ecriture(od, {ligne(a, 100, 0), ligne(b, 0, 100)});
  e.document_id = d1.id;
  mettre_a_jour_horodate(c(), p, e);
  // Inserted out of order, so the expected order cannot come from the insertion. d1 has the
  // highest rank, 3, but is also the direct document: it must come first and once, followed by d2
  // (1) and d3 (2).
  for (auto [ordre, d] : std::vector<std::pair<int, std::int64_t>>{{2, d3.id}, {1, d2.id}, {3, d1.id}}) {
    EcritureDocument l;
    l.ecriture_id = e.id;
    l.document_id = d;
    l.ordre = ordre;
    db::inserer(c(), p, l);
  }
  std::vector<std::int64_t> ids;
  for (const auto& d : documents_associes(c(), p, e)) ids.push_back(d.id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{d1.id, d2.id, d3.id}));
  EXPECT_TRUE(documents_associes(c(), p, ecriture(od, {ligne(a, 1, 0), ligne(b, 0, 1)})).empty());

  // d2 is tied to the entry by a link row alone, d1 by the direct field too, and seul by neither.
  EXPECT_EQ(ecriture_liee(c(), p, d2)->id, e.id);
  EXPECT_EQ(ecriture_liee(c(), p, d1)->id, e.id);
  EXPECT_FALSE(ecriture_liee(c(), p, seul));

  // Taking the direct document out moves the direct link to the lowest remaining link.
  auto chemin = retirer_document(c(), p, d1.id);
  EXPECT_EQ(chemin, "depot/societe_1/d1.pdf");
  // The links left are d2 at rank 1 and d3 at rank 2, so d2 becomes the direct document.
  EXPECT_EQ(db::charger<Ecriture>(c(), p, e.id)->document_id, d2.id);
  EXPECT_FALSE(db::charger<Document>(c(), p, d1.id));
  EXPECT_EQ(nombre("ecriture_documents", "document_id = ?", {d1.id}), 0);
  // A document of société 1 is out of reach of société 2.
  EXPECT_FALSE(retirer_document(c(), p2, d2.id));
}

TEST_P(Ecritures, CommentairesDeLigne) {
  auto od = journal("OD");
  auto e = ecriture(od, {ligne(compte("601"), 100, 0), ligne(compte("401"), 0, 100)});
  auto lignes = lignes_de_ecriture(c(), p, e.id);
  ASSERT_FALSE(lignes.empty());
  LigneCommentaire vide;
  vide.ligne_id = lignes[0].id;
  vide.commentaire = "   ";
  // The text is trimmed before it is checked, so blanks alone count as empty.
  EXPECT_EQ(ajouter_commentaire_ligne(c(), p, vide).message, "Commentaire vide");
  LigneCommentaire com;
  com.ligne_id = lignes[0].id;
  com.utilisateur_id = 7;
  com.commentaire = "  Pièce manquante  ";
  ASSERT_TRUE(ajouter_commentaire_ligne(c(), p, com).ok);
  EXPECT_EQ(db::charger<LigneCommentaire>(c(), p, com.id)->commentaire, "Pièce manquante");
  // User 8 did not write the comment and is refused; the same call by its author, user 7,
  // succeeds.
  EXPECT_EQ(supprimer_commentaire_ligne(c(), p, com.id, 8, false).message,
            "Vous ne pouvez supprimer que vos propres commentaires.");
  EXPECT_TRUE(supprimer_commentaire_ligne(c(), p, com.id, 7, false).ok);
  // Zero also shows that the blank comment was not stored.
  EXPECT_EQ(nombre("ligne_commentaires"), 0);
}

}  // namespace
}  // namespace sorvane::test_societe
