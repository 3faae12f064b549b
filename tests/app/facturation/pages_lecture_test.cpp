// The pages that only read the invoicing defaults and the tax-return package, on the desktop file
// and on the shared on-line database: shown for a société that never had them, they store
// nothing; entering the société makes the defaults once (settings, the simple mode's TVA, the
// fiscal groups A–F, the AIB rates, the specific tax, the payment methods), which the pages then
// show, still writing nothing; the package of a year is made by the first cell typed.
#include "tests/app/plan_comptable/outils_plan.hpp"
#include "tests/db/outils.hpp"
#include "tests/fixtures/en_ligne.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct PagesDeLecture : AvecBaseEnLigne, PlanTest, ::testing::WithParamInterface<db::Dialecte> {
  PagesDeLecture()
      : PlanTest(GetParam() == db::Dialecte::PostgreSQL ? base.surcharges() : nlohmann::json::object(),
                 "Kora Distribution") {}
  void SetUp() override {
    if (GetParam() == db::Dialecte::PostgreSQL) SORVANE_EXIGER_PG(base);
    compte("44310000", "TVA facturée sur ventes");
    journal("VT", "Ventes", "ventes");
  }
  // The rows of the société in each table the pages read, and the shared payment methods.
  std::vector<int64_t> lignes() {
    std::vector<int64_t> r;
    for (const char* table : {"parametres_facturation", "groupes_taxes", "groupes_fiscaux", "aib_taux",
                              "taxe_specifique_param", "liasses_fiscales"})
      r.push_back(nombre(std::string("SELECT COUNT(*) FROM ") + table + " WHERE societe_id = ?", {id}));
    r.push_back(nombre("SELECT COUNT(*) FROM emecef_payment_type"));
    return r;
  }
  // Each reading page answers 200; `attendus`, texts its body must hold.
  void lire_les_pages(const std::map<std::string, std::string>& attendus = {}) {
    for (const std::string fin : {"/etats/liasse-fiscale", "/facturation/parametres", "/facturation/bibliotheque",
                                  "/facturation/groupes-taxes", "/facturation/etablir"}) {
      auto r = c.get(url + fin, {{"Accept", "text/html"}});
      EXPECT_EQ(r.statut, 200) << fin << " " << r.corps.substr(0, 600);
      if (auto it = attendus.find(fin); it != attendus.end())
        EXPECT_NE(r.corps.find(web::echapper_comme_gabarit(it->second)), std::string::npos) << fin << " sans « " << it->second << " »";
    }
  }
};

TEST_P(PagesDeLecture, LesPagesNEcriventRienEtLEntreeFaitLesDefauts) {
  const std::vector<int64_t> aucune{0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(lignes(), aucune);
  lire_les_pages();
  EXPECT_EQ(lignes(), aucune);

  // Entering the société makes the defaults, on the proposed VAT account.
  Client entrant(*t.app);
  t.connecter(entrant, admin);
  ASSERT_EQ(entrant.get(url + "/entrer").statut, 302);
  const std::vector<int64_t> defauts{1, 1, 6, 2, 1, 0, 7};
  EXPECT_EQ(lignes(), defauts);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM groupes_fiscaux g JOIN comptes k ON k.id = g.compte_tva_id "
                   "WHERE g.societe_id = ? AND k.numero = '44310000'",
                   {id}),
            2);
  const int64_t maj = nombre("SELECT COUNT(*) FROM parametres_facturation WHERE societe_id = ? AND updated_at IS NOT NULL", {id});
  lire_les_pages({{"/facturation/groupes-taxes", "Régime d'exception"}, {"/facturation/parametres", "TVA"}});
  EXPECT_EQ(lignes(), defauts);
  // Entering again adds nothing.
  Client encore(*t.app);
  t.connecter(encore, admin);
  ASSERT_EQ(encore.get(url + "/entrer").statut, 302);
  EXPECT_EQ(lignes(), defauts);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM parametres_facturation WHERE societe_id = ? AND updated_at IS NOT NULL", {id}), maj);

  // The package: none on the page; the first cell typed makes it, once.
  auto page = c.get(url + "/etats/liasse-fiscale");
  EXPECT_NE(page.corps.find("data-liasse=\"\""), std::string::npos);
  const std::string paquet = url + "/etats/liasse-fiscale/paquet";
  auto r = poster_json(paquet, "{}");
  ASSERT_EQ(r.statut, 200) << r.corps;
  const auto cree = nlohmann::json::parse(r.corps);
  const int64_t liasse = nombre("SELECT id FROM liasses_fiscales WHERE societe_id = ?", {id});
  EXPECT_EQ(cree, (nlohmann::json{{"ok", true}, {"liasse_id", liasse}}));
  EXPECT_EQ(nlohmann::json::parse(poster_json(paquet, "{}").corps)["liasse_id"], liasse);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM liasses_fiscales WHERE societe_id = ?", {id}), 1);
  EXPECT_EQ(poster_json(paquet, R"({"exercice_id": 999999})").statut, 404);
  page = c.get(url + "/etats/liasse-fiscale");
  EXPECT_NE(page.corps.find("data-liasse=\"" + std::to_string(liasse) + "\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Dialectes, PagesDeLecture, ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         db::test::nom_dialecte);

}  // namespace
