// The review on the on-line service: a user of cabinet A, on his own société, sends the ids of
// cabinet B's account, year, justification line, comment and attachment to every review
// endpoint. Nothing of B is found, shown or changed.
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Two cabinets with one société each, kept in the shared PostgreSQL database. SetUp gives B one
// row in each of the four review tables, and the word MARQUEUR stands in B's name, account,
// justification, comment and attachment. A leak therefore shows as that word in an answer, and a
// stray write as a difference in what lignes_de_b returns.
struct RevisionEnLigne : ::testing::Test {
  BaseEnLigne base;
  std::unique_ptr<AppTest> t;
  int64_t a = 0, b = 0, ua = 0, a1 = 0, b1 = 0, ea = 0, eb = 0, ka = 0, kb = 0;
  int64_t justif_b = 0, comm_b = 0, pj_b = 0;

  // The AppTest is built here and not with the fixture, because it needs the overrides of `base`,
  // which the requirement on the line below must have checked first.
  void SetUp() override {
    SORVANE_EXIGER_PG(base);
    t = std::make_unique<AppTest>(base.surcharges());
    a = t->creer_cabinet("Cabinet Alpha");
    b = t->creer_cabinet("Cabinet Bravo");
    ua = t->creer_utilisateur(a, "awa@alpha.bj", true);
    a1 = t->creer_societe(a, "Alpha Un");
    b1 = t->creer_societe(b, "Bravo MARQUEUR");
    auto& c = t->central();
    ea = c.scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ?", {a1});
    eb = c.scalaire<int64_t>("SELECT id FROM exercices WHERE societe_id = ?", {b1});
    // Both accounts carry the number 40100000, so only the société and the id tell them apart.
    ka = c.inserer("INSERT INTO comptes (societe_id, numero, libelle, type_compte, est_actif) VALUES (?, '40100000', 'Fournisseurs', 'Passif', true)", {a1});
    kb = c.inserer("INSERT INTO comptes (societe_id, numero, libelle, type_compte, est_actif) VALUES (?, '40100000', 'MARQUEUR', 'Passif', true)", {b1});
    justif_b = c.inserer("INSERT INTO revision_justifs (societe_id, exercice_id, compte_id, libelle, montant) VALUES (?, ?, ?, 'MARQUEUR', 100)",
                         {b1, eb, kb});
    comm_b = c.inserer("INSERT INTO revision_commentaires (societe_id, exercice_id, compte_id, commentaire) VALUES (?, ?, ?, 'MARQUEUR')",
                       {b1, eb, kb});
    pj_b = c.inserer("INSERT INTO revision_pieces_jointes (societe_id, exercice_id, compte_id, filename, filepath) "
                     "VALUES (?, ?, ?, 'MARQUEUR.pdf', 'revision/x.pdf')",
                     {b1, eb, kb});
    c.executer("INSERT INTO revision_validations (societe_id, exercice_id, compte_id, statut) VALUES (?, ?, ?, 'valide')",
               {b1, eb, kb});
  }

  // Turns whole rows into JSON text, so a changed column, a missing row and an added row all alter
  // the result. The order by id keeps two calls comparable.
  std::string lignes_de_b() {
    std::string r;
    for (const char* table : {"revision_justifs", "revision_commentaires", "revision_pieces_jointes", "revision_validations"})
      for (const auto& l : t->central().lignes(std::string("SELECT to_jsonb(x)::text FROM ") + table +
                                               " x WHERE societe_id = ? ORDER BY id", {b1}))
        r += l.get<std::string>(0) + "\n";
    return r;
  }
};

TEST_F(RevisionEnLigne, LesIdsDUnAutreCabinetNeTrouventRien) {
  SORVANE_EXIGER_PG(base);
  Client c(*t->app);
  t->connecter(c, ua, a1);
  const std::string u = "/societes/" + std::to_string(a1) + "/revision";
  ASSERT_EQ(c.get(u).statut, 200);  // A's active year becomes the reference
  // Taken after the page visit and before the first of B's ids is sent.
  const auto avant = lignes_de_b();
  // With this header a refusal comes back as a status; a plain form post would get a redirect.
  const std::map<std::string, std::string> xhr{{"X-Requested-With", "XMLHttpRequest"}};
  struct Cas {
    std::string chemin;
    std::map<std::string, std::string> form;
    int statut;
  };
  // B's comment or attachment under A's address gives 404; B's account, or A's account with B's
  // year, gives 400. Deleting B's justification through A's account answers 200, as for an unknown
  // line, so there only the final comparison shows that the row survived.
  const std::vector<Cas> posts{
      {u + "/commentaires/supprimer/" + std::to_string(comm_b), {}, 404},
      {u + "/pj/supprimer/" + std::to_string(pj_b), {}, 404},
      {u + "/justif/" + std::to_string(ka), {{"action", "delete"}, {"justif_id", std::to_string(justif_b)}}, 200},
      {u + "/justif/" + std::to_string(kb), {{"action", "add"}, {"libelle", "x"}, {"montant", "1"}}, 400},
      {u + "/valider/" + std::to_string(kb), {{"statut", "en_cours"}}, 400},
      {u + "/commentaires/" + std::to_string(kb), {{"commentaire", "x"}}, 400},
      {u + "/commentaires/" + std::to_string(ka) + "?exercice_id=" + std::to_string(eb), {{"commentaire", "x"}}, 400},
  };
  for (const auto& k : posts) {
    auto r = c.post(k.chemin, k.form, xhr);
    EXPECT_EQ(r.statut, k.statut) << k.chemin << " " << r.corps;
    EXPECT_EQ(r.corps.find("MARQUEUR"), std::string::npos) << k.chemin;
  }
  // The statuses differ between these reads, so only a 500 is ruled out; the marker is what
  // counts. The last address lists every cycle, where an account of B would appear if the list
  // were not limited to the société.
  for (const std::string chemin : {"/api/justifs/" + std::to_string(kb), "/api/commentaires/" + std::to_string(kb),
                                   "/api/pj/" + std::to_string(kb),
                                   "/api/commentaires/" + std::to_string(ka) + "?exercice_id=" + std::to_string(eb),
                                   u + "/justif-status/" + std::to_string(kb), u + "?ref_exercice_id=" + std::to_string(eb),
                                   u + "?cycle="}) {
    auto r = c.get(chemin);
    EXPECT_NE(r.statut, 500) << chemin;
    EXPECT_EQ(r.corps.find("MARQUEUR"), std::string::npos) << chemin;
  }
  // B's year named as the reference is not taken: the page stays on A's year.
  EXPECT_NE(c.get(u).corps.find("exercice de référence"), std::string::npos);
  EXPECT_EQ(lignes_de_b(), avant);
  // A's own work goes on under A.
  auto r = c.post(u + "/commentaires/" + std::to_string(ka), {{"commentaire", "Vu"}}, xhr);
  // One, although B already has a comment: a count across both cabinets would give two.
  EXPECT_EQ(nlohmann::json::parse(r.corps)["nb_commentaires"], 1);
  // Filtered on A's year, this also shows that B's year, sent earlier as the reference, was not
  // used for the write.
  EXPECT_EQ(t->central().scalaire<int64_t>("SELECT COUNT(*) FROM revision_commentaires WHERE societe_id = ? AND exercice_id = ?",
                                           {a1, ea}),
            1);
}

}  // namespace
