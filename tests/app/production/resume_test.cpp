// The production board's summaries marked by the writes and equal to the books once the board is
// read, on the desktop files and on the on-line database: entries typed, validated, reversed,
// imported and deleted.
#include "tests/app/production/outils_production.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct ResumeProduction : TableauProductionTest {
  // After a write: the write marked its summary to be read again (on-line an entry saved from the
  // entry page is found by the board by its number), and the board reads it from the books.
  void apres(const std::string& quoi, int64_t brouillards_attendus, bool marque_par_l_ecriture = true) {
    if (marque_par_l_ecriture) {
      // (None before the board's first reading.)
      auto stocke = db::premier<TableauProduction>(t.central(), db::Portee::cabinet(cabinet), "societe_id = ?", {sid});
      EXPECT_FALSE(stocke && stocke->calcule_le) << quoi;
    }
    ASSERT_EQ(client.get("/production").statut, 200);
    EXPECT_EQ(brouillards(), brouillards_attendus) << quoi << ", vu du tableau";
    resume_egal_aux_livres(quoi + ", vu du tableau");
  }
};

TEST_P(ResumeProduction, LeResumeSuitLesLivresApresChaqueEcriture) {
  const int64_t e1 = valider_ok(ecriture("OD", "2024-03-15", {ligne("601", 100000, nullptr), ligne("401", nullptr, 100000)}));
  const int64_t e2 = valider_ok(ecriture("BNK", "2024-04-02", {ligne("521", 50000, nullptr), ligne("701", nullptr, 50000)}));
  apres("saisie", 2, !t.app->en_ligne);

  ASSERT_EQ(client.post(url("/validation/valider"), {{"jusqu_au", "2024-03-31"}, {"journal_id", ""}}).statut, 302);
  apres("validation", 1);

  auto r = client.post(url("/ecritures/" + std::to_string(e1) + "/contre-passer"),
                       {{"date_ecriture", "2024-04-30"}, {"action", "contre_passer"}});
  ASSERT_EQ(r.statut, 302) << r.corps;
  apres("contre-passation", 2);

  const std::string csv =
      "Date;Journal;Libelle;Compte;Compte_Auxiliaire;Libelle_Compte;Libelle_Compte_Auxiliaire;Debit;Credit;Piece_1;"
      "Piece_2;Echeance;Code_Lettrage\n"
      "10/05/2024;OD;Import;60100000;;Achats;;250,00;;P1;;;\n10/05/2024;OD;Import;40100000;;Fournisseurs;;;250,00;P1;;;\n";
  r = formulaire(client, url("/imports/ecritures"), {}, {{"fichier", "import.csv", csv}});
  ASSERT_EQ(r.statut, 302) << r.corps;
  apres("import", 3);

  // An entry changed from the entry page keeps its number: the change marks the summary itself.
  EXPECT_TRUE(modifier(e2, ecriture("BNK", "2024-04-20", {ligne("521", 50000, nullptr), ligne("701", nullptr, 50000)}))
                  .value("success", false));
  apres("modification depuis la saisie", 3);
  EXPECT_EQ(db::premier<TableauProduction>(t.central(), db::Portee::cabinet(cabinet), "societe_id = ?", {sid})
                ->brouillard_plus_ancien,
            year{2024} / 4 / 20);

  // Deletions leave the highest number as it was (the first) or lower it (the second): each
  // marks the summary itself, on-line too.
  r = client.post(url("/saisie/supprimer/" + std::to_string(e2)));
  ASSERT_EQ(r.statut, 302) << r.corps;
  apres("suppression depuis la saisie", 2);
  const int64_t importee = base().scalaire<int64_t>("SELECT MAX(id) FROM ecritures WHERE societe_id = ?", {sid});
  r = client.post_json("/api/ecritures/supprimer", {{"societe_id", sid}, {"ecriture_ids", {importee}}});
  ASSERT_EQ(r.statut, 200) << r.corps;
  apres("suppression depuis la révision", 1);
}

INSTANTIATE_TEST_SUITE_P(Dialectes, ResumeProduction, ::testing::Bool(), mode_production);

}  // namespace
