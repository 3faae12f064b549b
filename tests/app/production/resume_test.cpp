// The production board's summaries marked by the writes and equal to the books once the board is
// read, on the desktop files and on the on-line database: entries typed, validated, reversed,
// imported and deleted.
#include <thread>

#include "app/facturation/cloture_dgi.hpp"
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

// The DGI closure of the month that matters on the day the board is read: a summary made on
// 20 November and read on 1 January shows December's; a month's differences stay, whatever month
// follows, until they are settled; their count is the closure page's rows.
TEST_P(ResumeProduction, LaClotureDgiSuitLesMoisEtGardeSesEcarts) {
  const int64_t client_c = base().scalaire<int64_t>("SELECT id FROM comptes WHERE societe_id = ? ORDER BY id LIMIT 1", {sid});
  const auto facture = [&](const std::string& numero, year_month_day date) {
    return base().inserer(
        "INSERT INTO factures (societe_id, numero_interne, type_facture, mode_facturation, date_facture, devise, "
        "compte_client_id, client_nom, statut, emecef_statut, conforme_dgi_sans_emecef) VALUES "
        "(?, ?, 'facture', 'emecef', ?, 'XOF', ?, 'Client', 'validee', 'a_verifier', ?)",
        {sid, numero, date, client_c, false});
  };
  const int64_t decembre = facture("F-12", 2026y / 12 / 5);
  facture("F-12b", 2026y / 12 / 28);
  const auto lu = [&](year_month_day jour, std::optional<year_month_day> ouvert) {
    return production::calculer_resume(base(), sid, jour, ouvert).ligne;
  };
  auto novembre = lu(2026y / 11 / 20, std::nullopt);
  EXPECT_EQ(novembre.cloture_mois, 2026y / 10 / 1);
  EXPECT_EQ(novembre.cloture_ecarts, 0);
  auto janvier = lu(2027y / 1 / 1, std::nullopt);
  EXPECT_EQ(janvier.cloture_mois, 2026y / 12 / 1);
  EXPECT_EQ(janvier.cloture_ecarts,
            static_cast<int64_t>(facturation::cloture_dgi_du_mois(base(), sid, 2026, 12).ecarts.size()));
  EXPECT_EQ(janvier.cloture_ecarts, 2);
  // February, March: December's differences stay; once settled, the last month ended shows.
  for (const auto jour : {2027y / 2 / 2, 2027y / 3 / 15}) {
    auto suite = lu(jour, janvier.cloture_mois);
    EXPECT_EQ(suite.cloture_mois, 2026y / 12 / 1) << iso(jour);
    EXPECT_EQ(suite.cloture_ecarts, 2) << iso(jour);
  }
  base().executer("UPDATE factures SET emecef_statut = 'annulee' WHERE id = ?", {decembre});
  EXPECT_EQ(lu(2027y / 3 / 15, janvier.cloture_mois).cloture_ecarts, 1);
  base().executer("UPDATE factures SET emecef_statut = 'annulee' WHERE societe_id = ?", {sid});
  auto reglee = lu(2027y / 3 / 15, janvier.cloture_mois);
  EXPECT_EQ(reglee.cloture_mois, 2027y / 2 / 1);
  EXPECT_EQ(reglee.cloture_ecarts, 0);

  // The board: a summary made in an earlier month (its closure the month before) is read again
  // on the next visit, nobody pressing « Relire les sociétés », and shows the last month ended.
  const auto mois_clos = production::mois_clos(aujourdhui_local());
  facture("F-M", mois_clos);
  const auto avant = mois_avant(mois_clos, 1);
  auto ancien = production::calculer_resume(base(), sid, avant.year() / avant.month() / day{20});
  ASSERT_EQ(ancien.ligne.cloture_mois, mois_avant(mois_clos, 2));
  t.central().executer("DELETE FROM tableau_production WHERE cabinet_id = ?", {cabinet});
  production::ecrire_resume(t.central(), cabinet, ancien);
  ASSERT_EQ(client.get("/production").statut, 200);
  auto stocke = db::premier<TableauProduction>(t.central(), db::Portee::cabinet(cabinet), "societe_id = ?", {sid});
  ASSERT_TRUE(stocke);
  EXPECT_EQ(stocke->cloture_mois, mois_clos);
  EXPECT_EQ(stocke->cloture_ecarts, 1);
}

// After a restore (every summary to be read again) the board answers with the few it reads in
// its request and shows the others « en cours de relecture », without their former figures;
// the process's background reader reads them, and the board shows them all read.
TEST_P(ResumeProduction, ApresUneRestaurationLeTableauRelitEnArrierePlan) {
  const int n = production::LUES_DANS_LA_REQUETE + 3;
  for (int i = 0; i < n; ++i) t.creer_societe(cabinet, "Relue " + std::to_string(i));
  const auto lues = [&] {
    return t.central().scalaire<int64_t>(
        "SELECT COUNT(*) FROM tableau_production WHERE cabinet_id = ? AND calcule_le IS NOT NULL", {cabinet});
  };
  const auto attendre = [&] {
    for (int i = 0; i < 500 && lues() < n + 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return lues();
  };
  ASSERT_EQ(client.get("/production").statut, 200);
  ASSERT_EQ(attendre(), n + 1);
  t.central().executer("UPDATE tableau_production SET calcule_le = NULL, brouillards = 777 WHERE cabinet_id = ?", {cabinet});

  auto page = client.get("/production");
  ASSERT_EQ(page.statut, 200);
  const auto compter = [](const std::string& texte, const std::string& motif) {
    int k = 0;
    for (auto p = texte.find(motif); p != std::string::npos; p = texte.find(motif, p + 1)) ++k;
    return k;
  };
  const int en_cours = compter(page.corps, "En cours de relecture");
  EXPECT_GE(en_cours, 4);
  EXPECT_LE(en_cours, n + 1);
  EXPECT_EQ(compter(page.corps, "777 brouillards"), 0) << "un résumé d'avant la restauration montré";

  ASSERT_EQ(attendre(), n + 1);
  page = client.get("/production");
  EXPECT_EQ(compter(page.corps, "En cours de relecture"), 0);
  resume_egal_aux_livres("relu en arrière-plan");
}

INSTANTIATE_TEST_SUITE_P(Dialectes, ResumeProduction, ::testing::Bool(), mode_production);

}  // namespace
