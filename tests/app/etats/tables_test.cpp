// The constant tables read by the statements: sizes, order and the rows that matter.
#include "app/etats/tables.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace sorvane::etats {
namespace {

TEST(TablesEtats, CascadeSig) {
  const auto& t = SIG_DEFINITION_V2();
  ASSERT_EQ(t.size(), 28u);
  std::map<std::string, const LigneSig*> par_code;
  int lignes = 0;
  for (const auto& r : t) {
    // Every balance adds rows that stand above it.
    for (const auto& c : r.calc) EXPECT_TRUE(par_code.count(c)) << r.code << " → " << c;
    par_code[r.code] = &r;
    lignes += r.type == "ligne";
  }
  EXPECT_EQ(lignes, 18);
  // Stored production charges 6032 and 6033 only: 6031 belongs to the purchases of goods.
  EXPECT_EQ(par_code["prod_stockee"]->charges, (Prefixes{"6032", "6033"}));
  EXPECT_EQ(par_code["ach_march"]->charges, (Prefixes{"601", "6031"}));
  EXPECT_TRUE(par_code["ca"]->ca_ref);
  EXPECT_TRUE(t.back().is_grand_total);
  EXPECT_EQ(t.back().code, "rn");
  EXPECT_EQ(par_code["ebe"]->label, "EBE \u2014 EXCÉDENT BRUT D'EXPLOITATION");
  EXPECT_EQ(par_code["prod_vendue"]->label, "Production vendue (702\u2013706)");
  ASSERT_TRUE(par_code.count("is_"));
}

TEST(TablesEtats, FluxDeTresorerie) {
  const auto& s = TFT_STRUCTURE();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].first, "operationnel");
  EXPECT_EQ(s[0].second.size(), 6u);
  EXPECT_EQ(s[1].second.size(), 6u);
  EXPECT_EQ(s[2].second.size(), 10u);
  EXPECT_TRUE(s[2].second[4].total);
  EXPECT_EQ(s[2].second[9].libelle, "= Flux de trésorerie provenant des activités de financement");
  const auto& d = TFT_DETAIL_MAP();
  ASSERT_EQ(d.size(), 12u);
  EXPECT_EQ(d.back().first, "dividendes");
  EXPECT_TRUE(d.back().second.as_bilan);
}

TEST(TablesEtats, LiasseEtNotes) {
  EXPECT_EQ(MAPPING_BILAN_ACTIF_CLASSES().size(), 17u);
  EXPECT_EQ(MAPPING_BILAN_AMORT_PARTAGE().size(), 6u);
  EXPECT_EQ(MAPPING_BILAN_ACTIF_TIERS().size(), 4u);
  EXPECT_EQ(MAPPING_BILAN_PASSIF_CLASSES().size(), 10u);
  EXPECT_EQ(MAPPING_BILAN_PASSIF_TIERS().size(), 5u);
  ASSERT_EQ(MAPPING_RESULTAT().size(), 33u);
  EXPECT_EQ(MAPPING_RESULTAT()[2].code, "RB");
  EXPECT_EQ(MAPPING_RESULTAT()[2].seconds, Prefixes{"6031"});
  ASSERT_EQ(FEUILLES_AUTO_REMPLIES().size(), 25u);
  EXPECT_EQ(FEUILLES_AUTO_REMPLIES()[5].feuille, "NOTE 3A");
  EXPECT_EQ(NOTE_3A_LIGNES().size(), 12u);
  EXPECT_EQ(NOTE_3C_LIGNES().size(), 9u);
  EXPECT_EQ(NOTE_3D_LIGNES().size(), 11u);
  EXPECT_EQ(NOTE_16A_LIGNES().size(), 28u);
  EXPECT_EQ(NOTE_16A_LIGNES().back().prefixes, (Prefixes{"198000", "19820"}));
  EXPECT_EQ(NOTE_20_LIGNES_INV()[0].lecture, "false");
  EXPECT_EQ(NOTE_7_LIGNES_CREDIT()[0].lecture, "passif");
  EXPECT_EQ(NOTE_17_COLS(), std::make_pair(std::string("F"), std::string("G")));
  EXPECT_EQ(NOTE_1_COL(), "F");
}

}  // namespace
}  // namespace sorvane::etats
