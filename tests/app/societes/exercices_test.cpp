// The page of a société and the operations on its fiscal years, through HTTP.
#include <regex>
#include "app/comptabilite/exercices.hpp"
#include "tests/app/societes/outils_exercices.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using PageSociete = ExercicesTest;
using OperationsExercices = ExercicesTest;

// Three consecutive years with only the middle one active let one page show both neighbours. The
// test then checks which year the grid picks and, separately, which year the session remembers.
TEST_F(PageSociete, GrilleNavigationEtSession) {
  // Clears the year the fixture's société starts with. Otherwise its 2024-2024 would stand beside
  // the one added below.
  sql("DELETE FROM exercices");
  int64_t a22 = ajouter_annee("2022-2022", "2022-01-01", "2022-12-31");
  int64_t a23 = ajouter_annee("2023-2023", "2023-01-01", "2023-12-31", true);
  ajouter_annee("2024-2024", "2024-01-01", "2024-12-31");
  sql("INSERT INTO journaux (societe_id, code, libelle) VALUES (?, 'VT', 'Ventes')", {id});

  auto r = c.get(url());
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Écritures par mois — 2023-2023"));
  EXPECT_TRUE(montre(r, "aria-label=\"Exercice précédent\"><i class=\"bi bi-chevron-left\"></i> 2022-2022"));
  EXPECT_TRUE(montre(r, "2024-2024 <i class=\"bi bi-chevron-right\">"));
  EXPECT_TRUE(montre(r, "janvier"));
  EXPECT_EQ(session_de(c)["exercice_id"], a23);
  EXPECT_EQ(session_de(c)["societe_id"], id);

  // Naming a year in the query changes only the grid. The session stays on 2023, so looking at
  // another year does not move the user's work to it.
  r = c.get(url("?exercice_id=" + std::to_string(a22)));
  EXPECT_TRUE(montre(r, "Écritures par mois — 2022-2022"));
  // 2022 is the earliest year, so the link to a previous one must be missing rather than empty.
  EXPECT_FALSE(montre(r, "Exercice précédent"));
  EXPECT_EQ(session_de(c)["exercice_id"], a23);
  // Text, zero and an id that matches no year each fall back to the active year instead of giving
  // an error.
  for (const std::string q : {"abc", "0", "999"}) {
    SCOPED_TRACE(q);
    EXPECT_TRUE(montre(c.get(url("?exercice_id=" + q)), "Écritures par mois — 2023-2023"));
  }

  // Without an active year, the grid is the latest year's and the session keeps its year.
  sql("UPDATE exercices SET est_actif = ?", {false});
  EXPECT_TRUE(montre(c.get(url()), "Écritures par mois — 2024-2024"));
  EXPECT_EQ(session_de(c)["exercice_id"], a23);

  // With no year left, the page asks for the first one in place of the grid. The session still
  // holds the id of the deleted 2023 row, so that id alone does not prove that the year exists.
  sql("DELETE FROM exercices");
  r = c.get(url());
  EXPECT_TRUE(montre(r, "Définissez le premier exercice"));
  EXPECT_FALSE(montre(r, "Écritures par mois"));
  EXPECT_EQ(session_de(c)["exercice_id"], a23);
}

// The collaborator is already inside the société when the access row goes, so the refusal has to
// come from a check made on a later request, not at login. The first 200 proves that the access
// worked before.
TEST_F(PageSociete, AccesRetire) {
  t.donner_acces(id, collab, cabinet);
  Client d(*t.app);
  t.connecter(d, collab, id);
  ASSERT_EQ(d.get(url()).statut, 200);
  t.central().executer("DELETE FROM societe_utilisateurs WHERE utilisateur_id = ?", {collab});
  // The société page, or the entry it sends back to, refuses and leads to the dashboard.
  auto r = d.get(url());
  // Follows at most three redirects and stops once one points to the dashboard, without requesting
  // it. The bound keeps a redirect loop from hanging the test.
  for (int i = 0; i < 3 && r.statut == 302 && !location(r).ends_with("/dashboard"); ++i) r = d.get(location(r));
  EXPECT_TRUE(location(r).ends_with("/dashboard")) << location(r);
  EXPECT_TRUE(flash_contient(d, "Vous n'avez pas accès à cette société."));
}

// Each call builds on the years left by the one before, starting from the fixture's active
// 2024-2024, so the order of the posts matters.
TEST_F(OperationsExercices, AjoutsAvecLeursMessagesEtLeResume) {
  EXPECT_EQ(poster(url("/exercices/ajouter-n-plus-1")), "Exercice ajouté : 01/01/2025 → 31/12/2025");
  // The registry in the central database keeps its own count of years, which must follow the
  // société's file: 2024 and 2025 make 2.
  EXPECT_EQ(t.central().scalaire<int64_t>("SELECT nb_exercices_resume FROM societes_registry WHERE id = ?", {id}), 2);
  sql("UPDATE societes SET date_creation = '2022-03-15'");
  // The extended choice makes one long first year from the creation date to the eve of the
  // existing one: 15/03/2022 up to 31/12/2023, the day before 01/01/2024.
  EXPECT_EQ(poster(url("/exercices/ajouter-n-moins-1"), {{"choix_premier_exercice", "etendu"}}),
            "Exercice ajouté : 15/03/2022 → 31/12/2023");
  // A generated code holds one calendar year when the period stays within it (2025) and two when
  // it crosses into the next (2022-2023). Adding years on either side leaves 2024 active.
  EXPECT_EQ(annees(), (std::vector<std::string>{"2022-2023 2022-03-15 2023-12-31", "2024-2024 2024-01-01 2024-12-31 A",
                                                "2025 2025-01-01 2025-12-31"}));
  // The first year now starts on the creation date, 15/03/2022, so no earlier period can be worked
  // out.
  EXPECT_EQ(poster(url("/exercices/ajouter-n-moins-1")), "Impossible de calculer la période N-.");
  EXPECT_EQ(poster(url("/exercices/pousser-debut")), "Premier exercice repoussé : 15/03/2022 → 01/01/2023");
  EXPECT_EQ(poster(url("/exercices/definir-premier")), "Cette société a déjà des exercices.");
  // The operations change data, so a plain GET on their address is refused.
  EXPECT_EQ(c.get(url("/exercices/ajouter-n-plus-1")).statut, 405);
}

TEST_F(OperationsExercices, SuppressionPeriodeEtPremierExercice) {
  int64_t a24 = annee("2024-2024");
  int64_t a25 = ajouter_annee("2025-2025", "2025-01-01", "2025-12-31");
  // Moving the end to 30/06/2026 makes the period span two calendar years. The code is recomputed
  // from 2025-2025 to 2025-2026, and the message already uses the new one.
  EXPECT_EQ(poster(url("/exercices/" + std::to_string(a25) + "/modifier-periode"), {{"nouvelle_date_fin", "2026-06-30"}}),
            "Période de l'exercice 2025-2026 modifiée.");
  EXPECT_EQ(poster(url("/exercices/" + std::to_string(a24) + "/supprimer")), "Exercice 2024-2024 supprimé.");
  // 2024 was the active year. Its deletion hands the active flag to the remaining year, and the
  // registry's summary follows.
  EXPECT_EQ(annees(), std::vector<std::string>{"2025-2026 2025-01-01 2026-06-30 A"});
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT exercice_actif_code_resume FROM societes_registry WHERE id = ?", {id}),
            "2025-2026");
  // Posted directly, since the helper expects a redirect and an unknown year answers 404.
  EXPECT_EQ(c.post(url("/exercices/9999/supprimer")).statut, 404);
  EXPECT_EQ(poster(url("/exercices/" + std::to_string(a25) + "/supprimer")),
            "Exercice 2025-2026 supprimé. Il n'y a plus aucun exercice sur cette société : définissez le premier "
            "exercice ci-dessous pour continuer.");
  // The same address refuses a société that has years; here it succeeds because the last one has
  // just been deleted. The year it creates is active at once.
  EXPECT_EQ(poster(url("/exercices/definir-premier"), {{"exercice_n_debut", "2026-01-01"}, {"exercice_n_fin", "2026-12-31"}}),
            "Premier exercice défini : 01/01/2026 → 31/12/2026");
  EXPECT_EQ(annees(), std::vector<std::string>{"2026 2026-01-01 2026-12-31 A"});
}

TEST_F(OperationsExercices, ClotureReserveeALAdministrateurEtSession) {
  int64_t a24 = annee("2024-2024");
  int64_t a25 = ajouter_annee("2025-2025", "2025-01-01", "2025-12-31");
  t.donner_acces(id, collab, cabinet);
  Client d(*t.app);
  t.connecter(d, collab, id);
  // Access to the société is not enough to close a year: the collaborator is sent to the dashboard
  // and 2024 stays open for the administrator's attempt below.
  auto r = d.post(url("/exercices/" + std::to_string(a24) + "/cloturer"), {{"generer_an", "on"}});
  EXPECT_TRUE(location(r).ends_with("/dashboard"));
  EXPECT_EQ(flashes(d), std::vector<std::string>{"Accès réservé à l'administrateur du cabinet."});

  // A session is written from within a request, so a temporary route plants the key that closing
  // must remove.
  t.app->route("/_test/session/ref", "_test_ref", [](web::Contexte& ctx) {
    ctx.session.fixer("revision_ref_exercice_id", 1);
    return web::Reponse::texte("ok");
  });
  c.get("/_test/session/ref");
  EXPECT_EQ(poster(url("/exercices/" + std::to_string(a24) + "/cloturer"), {{"generer_an", "oui"}}),
            "Exercice 2024-2024 clôturé. 2025-2025 est maintenant l'exercice actif (N).");
  // Closing moves the session on to the new active year and drops the reference year planted
  // above, which was chosen while 2024 was active.
  auto s = session_de(c);
  EXPECT_EQ(s["exercice_id"], a25);
  EXPECT_FALSE(s.contains("revision_ref_exercice_id"));
  // Only 2024 and 2025 existed before. Closing 2024 activates 2025 and also creates 2026, so a
  // year still follows the active one.
  EXPECT_EQ(annees(), (std::vector<std::string>{"2024-2024 2024-01-01 2024-12-31 C", "2025-2025 2025-01-01 2025-12-31 A",
                                                "2026 2026-01-01 2026-12-31"}));
  EXPECT_EQ(t.central().scalaire<std::string>("SELECT exercice_actif_code_resume FROM societes_registry WHERE id = ?", {id}),
            "2025-2025");
  // Reopening lifts the closed flag only: the session stays on 2025. A second call changes nothing
  // and says that the year is open.
  EXPECT_EQ(poster(url("/exercices/" + std::to_string(a24) + "/declore")), "Exercice 2024-2024 déclôturé.");
  EXPECT_EQ(poster(url("/exercices/" + std::to_string(a24) + "/declore")), "Cet exercice est déjà ouvert.");
  EXPECT_EQ(session_de(c)["exercice_id"], a25);
}

TEST_F(PageSociete, LaClotureNommeLesCyclesDeRevisionNonValides) {
  const int64_t a24 = annee("2024-2024");
  // Reads the attribute from the page's HTML. A missing attribute gives "(absent)", which cannot
  // be mistaken for an empty list. The match points into the response body, so the text is copied
  // out before the response goes away.
  const auto cloture = [&] {
    auto r = c.get(url());
    std::smatch m;
    std::regex_search(r.corps, m, std::regex("data-exercice=\"2024-2024\" data-cycles-non-revus=\"([^\"]*)\""));
    return m.size() > 1 ? m[1].str() : std::string("(absent)");
  };
  // Nothing moved: nothing to review.
  EXPECT_EQ(cloture(), "");
  // The account may already exist in the société's chart, so the insert ignores a duplicate and
  // the id is read back in both cases.
  auto compte = [&](const std::string& numero) {
    sql("INSERT OR IGNORE INTO comptes (societe_id, numero, libelle, type_compte) VALUES (?, ?, ?, 'Actif')", {id, numero, numero});
    return nombre("SELECT id FROM comptes WHERE societe_id = ? AND numero = ?", {id, numero});
  };
  const int64_t banque = compte("52110000"), client = compte("41110000");
  const int64_t jnl = fichier().inserer("INSERT INTO journaux (societe_id, code, libelle) VALUES (?, 'OD', 'Opérations')", {id});
  const int64_t e = fichier().inserer(
      "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) VALUES (?, ?, ?, '2024-05-02', 'Règlement', 1000)",
      {id, a24, jnl});
  // A balanced entry, 1000 debited to the bank and 1000 credited to the client, moves one account
  // in each of two cycles.
  sql("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) VALUES "
      "(?, ?, 1, ?, 'Règlement', 1000, 0), (?, ?, 2, ?, 'Règlement', 0, 1000)",
      {id, e, banque, id, e, client});
  EXPECT_EQ(cloture(), "Trésorerie, Ventes + Clients");
  // Validation is recorded per account and per year. The bank is the only account moved in its
  // cycle, so validating it removes Trésorerie and leaves the client's cycle listed.
  sql("INSERT INTO revision_validations (societe_id, exercice_id, compte_id, statut) VALUES (?, ?, ?, 'valide')", {id, a24, banque});
  EXPECT_EQ(cloture(), "Ventes + Clients");
  sql("INSERT INTO revision_validations (societe_id, exercice_id, compte_id, statut) VALUES (?, ?, ?, 'valide')", {id, a24, client});
  EXPECT_EQ(cloture(), "");
}

}  // namespace
