// The ledger of one account: fiscal-year selection and opening entries, the lettering filter and
// totals, simple entries beside lines, the counts of attachments and comments, and the pages.
#include "app/revision/consultation.hpp"
#include "tests/app/revision/outils_consultation.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Runs each case against the account's ledger as donnees_consultation_compte returns it, with no
// page number passed, and compares labels, balances and totals with entries written by the test
// itself.
struct ConsultationCompte : ConsultationTest {
  // The account must be a key of comptes, since at() throws otherwise. With an empty exercices the
  // year shown depends on principal, as two of the cases in the first test show.
  revision::DonneesConsultation grand_livre(const std::string& compte, std::vector<int64_t> exercices,
                                            std::optional<int64_t> principal = std::nullopt,
                                            const std::string& filtre = "toutes") {
    auto d = revision::donnees_consultation_compte(base(), sid, comptes.at(compte), {exercices, principal, filtre});
    EXPECT_TRUE(d);
    return *d;
  }
  // Keeps the ledger's order and its duplicates, so comparing the result checks both the sequence
  // and the number of rows.
  static std::vector<std::string> libelles(const revision::DonneesConsultation& d) {
    std::vector<std::string> r;
    for (const auto& l : d.lignes) r.push_back(l.libelle);
    return r;
  }
};

TEST_F(ConsultationCompte, ExercicesEtANouveaux) {
  ecr("411", "100.00", "701", "2024-03-15");
  valider_ok(ecriture("AN", "2025-01-01", {ligne("411", "100.00", nullptr, "Report"), ligne("401", nullptr, "100.00")}));
  // The piece number ties the opening entry to the year it carries forward. This must run before
  // the 7.00 entry is written, because the WHERE takes in all entries of 2025 and would turn that
  // one into an opening entry too.
  base().executer("UPDATE ecritures SET numero_piece = 'AN-' || ? WHERE exercice_id = ?", {std::to_string(ex2024), ex2025});
  ecr("411", "7.00", "701", "2025-02-01");
  // Dated outside its year's period: never shown.
  base().executer("UPDATE ecritures SET date_ecriture = '2026-01-05' WHERE id = ?", {ecr("411", "9.00", "701", "2025-03-01")});

  struct Cas {
    std::vector<int64_t> sel;
    std::optional<int64_t> principal;
    std::vector<std::string> attendu;
  };
  // With both years selected, the 100.00 of March 2024 is already a row, so showing "Report" as
  // well would count it twice. With 2025 alone, that row is what brings the 100.00 in. An unknown
  // id beside a real year adds no rows.
  for (const auto& k : std::vector<Cas>{
           {{ex2024, ex2025}, {}, {"Débit 411", "Débit 411"}},  // the opening entry is hidden
           {{ex2025}, {}, {"Report", "Débit 411"}},
           {{}, ex2024, {"Débit 411"}},
           {{}, 424242, {"Report", "Débit 411"}},  // a foreign principal year: the latest one
           {{ex2024, 424242}, {}, {"Débit 411"}}}) {
    auto d = grand_livre("411", k.sel, k.principal);
    EXPECT_EQ(libelles(d), k.attendu) << testing::PrintToString(k.sel);
  }
  auto d = grand_livre("411", {ex2025});
  ASSERT_FALSE(d.lignes.empty());
  EXPECT_TRUE(d.lignes[0].est_an);
  // 100.00 carried forward plus 7.00; the 9.00 entry re-dated to 2026 would have made it 116.00.
  EXPECT_EQ(d.lignes.back().solde, *Montant::lire("107.00"));
  // The selection comes back as it was asked for, including the id that matches no year.
  EXPECT_EQ(grand_livre("411", {ex2024, 424242}).exercice_ids_sel, (std::vector<int64_t>{ex2024, 424242}));
}

TEST_F(ConsultationCompte, FiltreDeLettrageEtSimplesAvantLignes) {
  auto a = ecr("411", "100.00", "701", "2024-03-15");
  auto b = ecr("571", "40.00", "411", "2024-03-15");
  auto c = ecr("411", "5.00", "701", "2024-03-16");
  base().executer("UPDATE ecriture_lignes SET lettrage = 'A*' WHERE id = ?", {ligne_de(a, "411")});
  // An empty lettering counts as none, just like NULL, so this line belongs with the unlettered
  // rows.
  base().executer("UPDATE ecriture_lignes SET lettrage = '' WHERE id = ?", {ligne_de(b, "411")});
  // The amount is in centimes: 2000 is 20.00. It is written last, yet must be shown first on its
  // date.
  simple("411", "701", 2000, "B", "2024-03-15");
  auto d = grand_livre("411", {ex2024});
  ASSERT_EQ(d.lignes.size(), 4u);
  // On one date the simple entry comes first, and the balance runs in the order shown.
  EXPECT_FALSE(d.lignes[0].is_multi);
  std::vector<std::string> soldes;
  for (const auto& l : d.lignes) soldes.push_back(l.solde.texte());
  // 20.00 from the simple entry, +100.00 = 120.00, -40.00 = 80.00, then +5.00 = 85.00 on the next
  // day.
  EXPECT_EQ(soldes, (std::vector<std::string>{"20.00", "120.00", "80.00", "85.00"}));
  // Lettered rows are 100.00 and 20.00; the others are 5.00 - 40.00 = -35.00. Together they give
  // the final balance of 85.00.
  EXPECT_EQ(d.total_lettree.texte(), "120.00");
  EXPECT_EQ(d.total_non_lettree.texte(), "-35.00");
  EXPECT_EQ(grand_livre("411", {ex2024}, {}, "lettrees").lignes.size(), 2u);
  EXPECT_EQ(grand_livre("411", {ex2024}, {}, "non_lettrees").lignes.size(), 2u);
  // An unknown filter is handed back unchanged and hides nothing.
  EXPECT_EQ(grand_livre("411", {ex2024}, {}, "tout").filtre_lettrage, "tout");
  EXPECT_EQ(grand_livre("411", {ex2024}, {}, "tout").lignes.size(), 4u);
  (void)c;
}

TEST_F(ConsultationCompte, PiecesEtCommentairesComptesParLigne) {
  auto e = ecr("411", "100.00", "701");
  auto l411 = ligne_de(e, "411");
  auto s = simple("411", "701", 500);
  // The type decides whether the id is read as a line's or an entry's; each call uploads one small
  // file.
  auto fichier = [&](const std::string& type, int64_t id) {
    return formulaire(client, "/api/ligne-pj/" + type + "/" + std::to_string(id) + "/upload", {},
                      {{"fichier", "releve.pdf", "%PDF-1.4"}});
  };
  EXPECT_EQ(fichier("ligne", l411).statut, 200);
  // Attached to the other line of the same entry, to show that the 411 row counts files of the
  // whole entry.
  EXPECT_EQ(fichier("ligne", ligne_de(e, "701")).statut, 200);
  EXPECT_EQ(fichier("ecriture", s).statut, 200);
  EXPECT_EQ(api("/api/ligne-comment/ligne/" + std::to_string(l411) + "/ajouter", {{"commentaire", "  à voir  "}}),
            (json{{"success", true}}));
  // A comment of blanks only is refused, which is why the simple entry's row still has zero
  // comments below.
  EXPECT_EQ(erreur(api("/api/ligne-comment/ecriture/" + std::to_string(s) + "/ajouter", {{"commentaire", " "}})),
            "Commentaire vide");
  auto d = grand_livre("411", {ex2024});
  ASSERT_EQ(d.lignes.size(), 2u);
  for (const auto& l : d.lignes) {
    // Both files of the entry count on its row; the comment only on its line.
    EXPECT_EQ(l.nb_pj, l.is_multi ? 2 : 1);
    EXPECT_EQ(l.nb_comments, l.is_multi ? 1 : 0);
  }
  auto liste = client.get("/api/ligne-comment/ligne/" + std::to_string(l411)).corps;
  EXPECT_NE(liste.find("à voir"), std::string::npos);
  EXPECT_NE(client.get("/api/ligne-pj/ligne/" + std::to_string(l411)).corps.find("releve.pdf"), std::string::npos);

  // Ids that are not of this société find nothing and change nothing.
  EXPECT_EQ(client.get("/api/ligne-pj/ligne/999999").corps, "<p class=\"text-muted text-center py-2\">Accès non autorisé</p>");
  EXPECT_EQ(fichier("ligne", 999999).statut, 403);
  EXPECT_EQ(api("/api/ligne-comment/ligne/999999/ajouter", {{"commentaire", "x"}}, 403)["error"], "Accès non autorisé");
  // Deleting takes a POST; a GET is refused and leaves the file in place.
  EXPECT_EQ(client.get("/api/ligne-pj/supprimer/1").statut, 405);
  auto pj = base().scalaire<int64_t>("SELECT MIN(id) FROM ligne_pieces_jointes");
  // The deletion goes through, but the redirect does not follow a Referer from another site and
  // lands on the dashboard.
  EXPECT_EQ(client.post("/api/ligne-pj/supprimer/" + std::to_string(pj), {}, {{"Referer", "https://ailleurs.example/x"}}).entetes.valeur("Location"),
            "/dashboard");
  // Three uploads less the one deletion; the refused requests neither added nor removed a file.
  EXPECT_EQ(nb("ligne_pieces_jointes"), 2);
}

// On one date the lines come by their place in the entry, then by id; an entry's documents count
// once whether direct or linked, and its former single file only when it has none.
TEST_F(ConsultationCompte, OrdreDesLignesEtDocumentsDesEcritures) {
  auto x = ecr("411", "10.00", "701", "2024-04-01");
  auto y = ecr("701", "20.00", "411", "2024-04-01");  // 411 is its second line
  auto z = ecr("411", "30.00", "701", "2024-04-01");
  auto document = [&](const std::string& nom) {
    return base().inserer("INSERT INTO documents (societe_id, type_document, filename, filepath) VALUES (?, 'facture', ?, ?)",
                          {sid, nom, "docs/" + nom});
  };
  auto d1 = document("d1.pdf"), d2 = document("d2.pdf");
  // This entry has d1 both directly and through a link, d2 through a link, and an old single file.
  // It must count 2: d1 once, d2 once, and the old file not at all.
  base().executer("UPDATE ecritures SET document_id = ?, piece_jointe = 'ancien.pdf' WHERE id = ?", {d1, x});
  for (auto d : {d1, d2})
    base().executer("INSERT INTO ecriture_documents (societe_id, ecriture_id, document_id) VALUES (?, ?, ?)", {sid, x, d});
  base().executer("UPDATE ecritures SET document_id = ? WHERE id = ?", {d2, z});
  base().executer("UPDATE ecritures SET piece_jointe = 'ancien.pdf' WHERE id = ?", {y});
  auto d = grand_livre("411", {ex2024});
  std::vector<std::pair<int64_t, int64_t>> vus;
  for (const auto& l : d.lignes) vus.emplace_back(l.ecriture_id, l.nb_pj);
  // z comes before y although it was created later, because place in the entry ranks ahead of id.
  ASSERT_EQ(vus, (std::vector<std::pair<int64_t, int64_t>>{{x, 2}, {z, 1}, {y, 1}}));
  // 10.00 + 30.00 - 20.00, the last row being the credit.
  EXPECT_EQ(d.lignes.back().solde.texte(), "20.00");
}

TEST_F(ConsultationCompte, PagesDuCompte) {
  ecr("411", "100.00", "701");
  const std::string base_url = "/societes/" + std::to_string(sid) + "/revision/consultation";
  auto index = client.get(base_url);
  EXPECT_EQ(index.statut, 200);
  EXPECT_NE(index.corps.find("41100000"), std::string::npos);
  // Nothing searched yet: the page says nothing about a search finding nothing.
  EXPECT_EQ(index.corps.find("Aucun compte ne correspond"), std::string::npos);
  // Malformed years or ids must still give a page with the entry on it. The entry carries no
  // lettering, so the non_lettrees filter keeps it too.
  for (const std::string& q : {"", "?exercices=3,x", "?exercice_id=abc&lettrage=non_lettrees", "?depuis=autre"}) {
    auto r = client.get(base_url + "/" + std::to_string(comptes.at("411")) + q);
    EXPECT_EQ(r.statut, 200) << q;
    EXPECT_NE(r.corps.find("Débit 411"), std::string::npos) << q;
  }
  // The last request of the loop passed depuis=autre, and that value must not end up in the
  // session.
  EXPECT_EQ(session_de(client)["consultation_depuis"], "revision");
  EXPECT_EQ(client.get(base_url + "/999999").statut, 404);
}

}  // namespace
