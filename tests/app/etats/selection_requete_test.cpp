// Pages that take their fiscal year, journal or dates from the query string show what the address
// asks for, not the session's active year: on the desktop file and on the on-line database.
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Parameter: on-line (true) or desktop (false).
struct SelectionParRequete : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  SelectionParRequete() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {}
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
};

TEST_P(SelectionParRequete, LaPageMontreCeQueDemandeLAdresse) {
  // 2024 is the session's year; each address asks for another year, journal or period.
  const std::string s = "/societes/" + std::to_string(sid);
  const std::string e23 = std::to_string(ex2023), e25 = std::to_string(ex2025), bnk = std::to_string(journaux.at("BNK"));
  struct Cas {
    std::string adresse;
    std::vector<std::string> marques;  // texts the page must hold
  };
  const std::vector<Cas> cas{
      {s + "/etats/liasse-fiscale?exercice_id=" + e23,
       {"data-exercice=\"" + e23 + "\"", "<option value=\"" + e23 + "\" selected>"}},
      {s + "/etats/liasse-fiscale?exercice_id=" + e25,
       {"data-exercice=\"" + e25 + "\"", "<option value=\"" + e25 + "\" selected>"}},
      {s + "/rapprochement?journal_id=" + bnk + "&date_fin=2024-05-31",
       {"<option value=\"" + bnk + "\" selected>", "2024-05-31"}},
      {s + "/ecritures?date_debut=2024-02-01&date_fin=2024-02-29", {"2024-02-01", "2024-02-29"}},
      {s + "/revision?exercice_id=" + e23, {"2023-2023"}},
      {s + "?exercice_id=" + e23, {"2023-2023"}},
  };
  for (const auto& k : cas) {
    auto r = client.get(k.adresse);
    ASSERT_EQ(r.statut, 200) << k.adresse;
    for (const auto& m : k.marques) EXPECT_NE(r.corps.find(m), std::string::npos) << k.adresse << " : " << m;
  }
  // The tax return's page only reads: no package stored for any year shown.
  EXPECT_EQ(base().scalaire<int64_t>("SELECT COUNT(*) FROM liasses_fiscales"), 0);
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, SelectionParRequete, ::testing::Values(false, true), nom_mode);

}  // namespace
