// On the on-line service, a user of cabinet A who sends the account consultation the ids of
// cabinet B's société (account, entry, line, fiscal year, comment, attachment) finds and changes
// nothing of B.
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace sorvane::test;
using nlohmann::json;

namespace {

// The fixture stores one complete booking of the second cabinet in a shared PostgreSQL base:
// accounts, journal, a balanced entry, a comment and an attachment. The test dumps those rows to
// text, logs in as a user of the first cabinet, and sends the seeded ids to the writing endpoints
// and then to the reading ones. Responses are searched for the seeded labels, and one last
// comparison with the dump shows whether a row moved. The labels written in SetUp and the texts
// searched for must therefore stay the same.
struct IsolationComptes : ::testing::Test {
  BaseEnLigne base;
  std::unique_ptr<AppTest> t;
  int64_t a = 0, b = 0, ua = 0, a1 = 0, b1 = 0, eb = 0, cb = 0, cb2 = 0, jb = 0, ecb = 0, lb = 0, comb = 0, pjb = 0;

  // Inserts a row as the administrator, with the cabinet column when the table has one.
  int64_t inserer(const std::string& table, std::vector<std::string> colonnes, db::Params valeurs, int64_t cabinet) {
    // Asking the schema lets one helper serve tables with and without the column. The name and its
    // value are appended together because values are bound by position.
    auto cols = t->central().colonnes(table);
    if (std::find(cols.begin(), cols.end(), "cabinet_id") != cols.end()) {
      colonnes.push_back("cabinet_id");
      valeurs.emplace_back(cabinet);
    }
    // Builds two lists of equal length: societe_id and code give "societe_id, code" and "?, ?".
    // Table and column names go into the SQL as text, so they must come from literals in this
    // fixture; only the values are bound.
    std::string noms, marques;
    for (const auto& c : colonnes) {
      noms += (noms.empty() ? "" : ", ") + c;
      marques += marques.empty() ? "?" : ", ?";
    }
    return t->central().inserer("INSERT INTO " + table + " (" + noms + ") VALUES (" + marques + ")", valeurs);
  }

  void SetUp() override {
    SORVANE_EXIGER_PG(base);
    t = std::make_unique<AppTest>(base.surcharges());
    a = t->creer_cabinet("Cabinet Alpha");
    b = t->creer_cabinet("Cabinet Bravo");
    ua = t->creer_utilisateur(a, "awa@alpha.bj", true);
    a1 = t->creer_societe(a, "Alpha Un");
    b1 = t->creer_societe(b, "Bravo Un");
    // No fiscal year is inserted here: the query relies on the one that exists once the société
    // has been created.
    eb = t->central().scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ?", {b1});
    cb = inserer("comptes", {"societe_id", "numero", "libelle", "est_actif"}, {b1, "41100000", "Clients B", true}, b);
    cb2 = inserer("comptes", {"societe_id", "numero", "libelle", "est_actif"}, {b1, "70100000", "Ventes B", true}, b);
    jb = inserer("journaux", {"societe_id", "code", "libelle", "est_actif"}, {b1, "OD", "OD B", true}, b);
    // Dating the entry on the first day of its own fiscal year keeps it inside that year,
    // whichever year it is.
    auto date = t->central().scalaire<std::string>("SELECT CAST(date_debut AS TEXT) FROM exercices WHERE id = ?", {eb});
    // Rows are inserted parents first, since each insert returns the id that the next ones store:
    // accounts and journal, then the entry, its lines, and what hangs on a line.
    ecb = inserer("ecritures", {"societe_id", "exercice_id", "journal_id", "date_ecriture", "libelle", "montant"},
                  {b1, eb, jb, date, "Facture B", 10000}, b);
    // This debit of 10000 and the credit of 10000 below balance, and both match the entry's
    // montant. Only this line's id is kept, because the requests, the comment and the attachment
    // all point at it.
    lb = inserer("ecriture_lignes", {"societe_id", "ecriture_id", "ordre", "compte_id", "libelle", "debit", "credit"},
                 {b1, ecb, 0, cb, "Client B", 10000, 0}, b);
    inserer("ecriture_lignes", {"societe_id", "ecriture_id", "ordre", "compte_id", "libelle", "debit", "credit"},
            {b1, ecb, 1, cb2, "Vente B", 0, 10000}, b);
    comb = inserer("ligne_commentaires", {"societe_id", "ligne_id", "commentaire"}, {b1, lb, "Note B"}, b);
    pjb = inserer("ligne_pieces_jointes", {"societe_id", "ligne_id", "filename", "filepath"}, {b1, lb, "b.pdf", "revision/b.pdf"}, b);
  }

  // Each row is dumped whole, so a change in any column shows, as does a row added or removed
  // under this société. Ordering by id keeps two dumps of unchanged data identical.
  // revision_comments is not seeded here but is read too, so that an inserted row would show.
  std::string lignes_de_b() {
    std::string r;
    for (const char* table : {"comptes", "journaux", "ecritures", "ecriture_lignes", "ligne_commentaires",
                              "ligne_pieces_jointes", "revision_comments", "exercices"})
      for (const auto& l : t->central().lignes(std::string("SELECT to_jsonb(x)::text FROM ") + table +
                                                " x WHERE societe_id = ? ORDER BY id", {b1}))
        r += l.get<std::string>(0) + "\n";
    return r;
  }
};

TEST_F(IsolationComptes, LesIdsDUnAutreCabinetNeTrouventRien) {
  SORVANE_EXIGER_PG(base);
  Client c(*t->app);
  t->connecter(c, ua, a1);
  auto avant = lignes_de_b();
  // Without this check, an empty dump before and after would compare equal and prove nothing.
  ASSERT_NE(avant.find("Facture B"), std::string::npos);
  const json selection = {{{"ecriture_id", ecb}, {"is_multi", true}, {"ligne_id", lb}}};
  struct Appel {
    std::string chemin;
    json corps;
  };
  // Most bodies name the user's own société with foreign ids, so the société alone gives no reason
  // to refuse. The second call names the foreign société outright, and the bodies without
  // societe_id leave the ids to speak for themselves.
  const std::vector<Appel> appels{
      {"/api/ecritures/lettrer", {{"societe_id", a1}, {"compte_id", cb}, {"lignes", selection}}},
      {"/api/ecritures/lettrer", {{"societe_id", b1}, {"compte_id", cb}, {"lignes", selection}}},
      {"/api/ecritures/lettrer-partiel", {{"societe_id", a1}, {"compte_id", cb}, {"lignes", selection}}},
      {"/api/ecritures/delettrer", {{"societe_id", a1}, {"compte_id", cb}, {"code", "A"}}},
      {"/api/ecriture/" + std::to_string(ecb) + "/modifier",
       {{"journal_id", jb}, {"date_ecriture", "2024-01-02"}, {"lignes", json::array()}}},
      {"/api/ecritures/changer-compte",
       {{"societe_id", a1}, {"nouveau_compte_id", cb2}, {"lignes", selection}}},
      {"/api/ecritures/changer-journal", {{"societe_id", a1}, {"nouveau_journal_id", jb}, {"ecriture_ids", {ecb}}}},
      {"/api/ecritures/changer-date", {{"societe_id", a1}, {"nouvelle_date", "2024-06-01"}, {"ecriture_ids", {ecb}}}},
      {"/api/ecritures/dupliquer", {{"societe_id", a1}, {"nouvelle_date", "2024-06-01"}, {"ecriture_ids", {ecb}}}},
      {"/api/ecritures/supprimer", {{"societe_id", a1}, {"ecriture_ids", {ecb}}}},
      {"/api/flag/set", {{"ligne_id", ecb}, {"flag_type", "IMMO"}, {"compte_id", cb}}},
      {"/api/flag/remove", {{"ligne_id", ecb}}},
      {"/api/ligne-comment/ligne/" + std::to_string(lb) + "/ajouter", {{"commentaire", "intrus"}}},
      {"/api/ligne-comment/supprimer/" + std::to_string(comb), json::object()},
      {"/api/ligne-pj/supprimer/" + std::to_string(pjb), json::object()},
  };
  // The status is not asserted: a refusal and an empty success both pass, provided no seeded label
  // comes back. The path is printed on failure to tell the calls apart.
  for (const auto& a_ : appels) {
    auto r = c.post_json(a_.chemin, a_.corps);
    EXPECT_EQ(r.corps.find("Facture B"), std::string::npos) << a_.chemin;
    EXPECT_EQ(r.corps.find("Client B"), std::string::npos) << a_.chemin;
  }
  // The last three addresses combine the user's own société with a foreign account or fiscal year,
  // as the first posts do.
  for (const std::string& chemin : {"/api/ecriture/" + std::to_string(ecb) + "/lignes",
                                    "/api/ligne-comment/ligne/" + std::to_string(lb),
                                    "/api/ligne-pj/ligne/" + std::to_string(lb),
                                    "/api/consultation/recherche-avancee?societe_id=" + std::to_string(a1) + "&exercice_ids=" +
                                        std::to_string(eb),
                                    "/societes/" + std::to_string(a1) + "/revision/consultation/" + std::to_string(cb),
                                    "/societes/" + std::to_string(a1) + "/revision/consultation/" + std::to_string(cb) +
                                        "/export?exercice_id=" + std::to_string(eb)}) {
    auto r = c.get(chemin);
    EXPECT_EQ(r.corps.find("Facture B"), std::string::npos) << chemin;
    EXPECT_EQ(r.corps.find("Client B"), std::string::npos) << chemin;
    // The comment's text is searched for only in these reads, one of which asks for the comments
    // of the very line that carries it.
    EXPECT_EQ(r.corps.find("Note B"), std::string::npos) << chemin;
  }
  // Compared once, after the reads as well as the writes, so a difference does not tell which call
  // caused it.
  EXPECT_EQ(lignes_de_b(), avant);
}

}  // namespace
