// Each return's periods filed one by one, on the desktop files and on the on-line database: a
// lone locked month files nothing before it, a month marked filed, nil, or a société not liable
// changes that month or that return only, a mark is undone, a refused mark writes nothing and
// keeps what was typed, a collaborator without the module files nothing; the payroll column.
#include "app/production/obligations.hpp"
#include "tests/app/production/outils_production.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct DepotsProduction : TableauProductionTest {
  year_month_day aujourdhui = aujourdhui_local();
  year_month_day debut = mois_avant(aujourdhui, 12);
  std::string page_depot = "/production/societes/" + std::to_string(sid) + "/depot";

  // Alpha's active year began twelve months ago; the cabinet follows the VAT only, due by the
  // month's last day, so that the last month ended is never late and eleven are.
  void SetUp() override {
    TableauProductionTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    base().executer("UPDATE exercices SET date_debut = ?, date_fin = ? WHERE societe_id = ? AND est_actif = ?",
                    {iso(debut), iso(year_month_day{sys_days{mois_avant(debut, -12)} - days{1}}), sid, true});
    for (const char* o : {"aib", "is", "etats"}) regler(std::nullopt, o, false);
    regler(std::nullopt, "tva", std::nullopt, 31);
  }
  std::string ligne() {
    EXPECT_EQ(client.post("/production/actualiser").statut, 302);
    return rangee(client.get("/production").corps, sid);
  }
  web::Reponse marquer(Client& c, year_month_day mois, const std::string& action, const std::string& le,
                       const std::string& reference = "") {
    return c.post(page_depot + "/enregistrer", {{"obligation", "tva"}, {"periode", iso(mois)}, {"action", action},
                                                {"depose_le", le}, {"reference", reference}});
  }
  int64_t depots(const std::string& ou = "1 = 1") {
    return t.central().scalaire<int64_t>("SELECT COUNT(*) FROM depots_production WHERE " + ou);
  }
};

TEST_P(DepotsProduction, LeVerrouDuDernierMoisNeDeposePasLesAutres) {
  verrouiller_mois(sid, mois_avant(aujourdhui, 1));
  const auto l = ligne();
  EXPECT_TRUE(contient(l, lien("production.depot", sid, {{"obligation", "tva"}, {"periode", iso(debut)}}) +
                              " class=\"text-danger fw-semibold\">11 mois en retard"))
      << l;
  EXPECT_FALSE(contient(l, "Déposée")) << l;
  EXPECT_TRUE(contient(l, "data-en-retard=\"1\"")) << l;
}

TEST_P(DepotsProduction, ChaqueFaconDeDeposerNeDeposeQueSonMois) {
  const auto aujourdhui_iso = iso(aujourdhui);
  // Marked filed, with its reference: that month only.
  ASSERT_EQ(marquer(client, debut, "marque", aujourdhui_iso, "Q-2026-001").statut, 302);
  EXPECT_EQ(depots("obligation = 'tva' AND mode = 'marque' AND reference = 'Q-2026-001'"), 1);
  EXPECT_TRUE(contient(ligne(), ">10 mois en retard"));
  EXPECT_TRUE(contient(client.get(page_depot + "?obligation=tva&periode=" + iso(debut)).corps, "Q-2026-001"));
  // Nil: that month only.
  ASSERT_EQ(marquer(client, mois_avant(debut, -1), "neant", aujourdhui_iso).statut, 302);
  EXPECT_EQ(depots("mode = 'neant'"), 1);
  EXPECT_TRUE(contient(ligne(), ">9 mois en retard"));
  // Exported: that month only.
  deposer(sid, "tva", mois_avant(debut, -2), DEPOT_EXPORT);
  EXPECT_TRUE(contient(ligne(), ">8 mois en retard"));

  // A refused mark names its field, writes nothing and keeps what was typed.
  const auto demain = iso(year_month_day{sys_days{aujourdhui} + days{1}});
  for (const auto& [le, champ] : std::vector<std::pair<std::string, std::string>>{{demain, "« Date de dépôt » : pas après"},
                                                                                  {"31/13/2026", "« Date de dépôt » : une date"}}) {
    ASSERT_EQ(marquer(client, mois_avant(debut, -3), "marque", le, "REF-TAPEE").statut, 302);
    EXPECT_TRUE(flash_contient(client, champ)) << le;
    EXPECT_TRUE(contient(client.get(page_depot + "?obligation=tva&periode=" + iso(mois_avant(debut, -3))).corps,
                         "value=\"REF-TAPEE\""))
        << le;
  }
  EXPECT_EQ(depots(), 3);

  // The mark undone: the month is due again; an export is not undone from here.
  ASSERT_EQ(marquer(client, debut, "annuler", "").statut, 302);
  EXPECT_EQ(depots("mode = 'marque'"), 0);
  EXPECT_TRUE(contient(ligne(), ">9 mois en retard"));
  ASSERT_EQ(marquer(client, mois_avant(debut, -2), "annuler", "").statut, 302);
  EXPECT_EQ(depots("mode = 'export'"), 1);

  // A collaborator on the société without the declarations module files nothing.
  t.donner_acces(sid, collab, cabinet);
  base().executer("INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, ?)",
                  {sid, collab, std::string("edition.declarations")});
  ligne();
  Client awa{*t.app};
  t.connecter(awa, collab);
  marquer(awa, mois_avant(debut, -4), "marque", aujourdhui_iso);
  EXPECT_EQ(depots(), 2);

  // Not liable to VAT: no VAT due, the row no longer late.
  ASSERT_EQ(client.post("/production/societes/" + std::to_string(sid) + "/declarations", {{"suivie_tva", "non"}}).statut, 302);
  const auto l = ligne();
  EXPECT_TRUE(contient(l, ">Non assujettie<")) << l;
  EXPECT_FALSE(contient(l, "data-en-retard")) << l;
}

// The société's calendar page names each return's rule and its default, and a day refused
// names its field.
TEST_P(DepotsProduction, CalendrierDeLaSociete) {
  regler(sid, "cnss", true, std::nullopt, std::string("trimestrielle"));
  ligne();
  const std::string echeances = "/production/societes/" + std::to_string(sid) + "/echeances";
  const auto p = client.get(echeances).corps;
  EXPECT_TRUE(contient(p, "Par défaut : le 15 du mois suivant, suivie dès que la société a des salariés")) << p;
  EXPECT_TRUE(contient(p, "le 15 du mois suivant le trimestre")) << p;
  EXPECT_TRUE(contient(p, "un samedi, un dimanche ou un jour férié est affichée telle quelle")) << p;
  ASSERT_EQ(client.post("/production/societes/" + std::to_string(sid) + "/declarations", {{"jour_aib", "40"}}).statut, 302);
  EXPECT_TRUE(flash_contient(client, "Jour de dépôt (AIB)"));
  EXPECT_EQ(t.central().scalaire<int64_t>("SELECT COUNT(*) FROM reglages_obligations WHERE societe_id = ?", {sid}), 1);
}

// The payroll of the last month ended: its payslips made and validated, its CNSS annex; ITS and
// CNSS followed once the société has employees.
TEST_P(DepotsProduction, ColonnePaie) {
  const auto mois = mois_avant(aujourdhui, 1);
  const auto fin = year_month_day{sys_days{premier_du_mois(aujourdhui)} - days{1}};
  std::vector<int64_t> salaries;
  for (const char* nom : {"Adjovi", "Bossou"})
    salaries.push_back(base().inserer("INSERT INTO salaries (societe_id, nom, date_entree, est_actif) VALUES (?, ?, ?, ?)",
                                      {sid, std::string(nom), std::string("2020-01-01"), true}));
  base().executer("INSERT INTO bulletins_paie (societe_id, salarie_id, periode_debut, periode_fin, statut) VALUES (?, ?, ?, ?, ?)",
                  {sid, salaries[0], iso(mois), iso(fin), std::string("brouillon")});
  auto l = ligne();
  EXPECT_TRUE(contient(l, production::mois_court(mois) + " : 1/2 établis")) << l;
  EXPECT_TRUE(contient(l, ">1 à valider<")) << l;
  EXPECT_TRUE(contient(l, ">CNSS non exportée<")) << l;
  EXPECT_TRUE(contient(l, ">ITS : ")) << l;
  base().executer("INSERT INTO bulletins_paie (societe_id, salarie_id, periode_debut, periode_fin, statut) VALUES (?, ?, ?, ?, ?)",
                  {sid, salaries[1], iso(mois), iso(fin), std::string("valide")});
  base().executer("UPDATE bulletins_paie SET statut = 'valide' WHERE societe_id = ?", {sid});
  deposer(sid, "cnss", mois, DEPOT_EXPORT);
  l = ligne();
  EXPECT_TRUE(contient(l, production::mois_court(mois) + " : 2/2 validés")) << l;
  EXPECT_TRUE(contient(l, ">CNSS exportée<")) << l;
}

INSTANTIATE_TEST_SUITE_P(Dialectes, DepotsProduction, ::testing::Bool(), mode_production);

}  // namespace
