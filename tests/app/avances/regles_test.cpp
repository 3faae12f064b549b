// The rules of the year-end adjustments that need no database: the lines of each type's entry and
// of its reversal, the reading of typed amounts, the VAT calculator's rounding and the amount text
// of the PDF list.
#include <gtest/gtest.h>

#include "app/avances/exports.hpp"
#include "app/avances/regularisations.hpp"

using namespace sorvane;
using namespace sorvane::avances;

namespace {

Montant m(const char* t) { return *Montant::lire(t); }

TEST(RegularisationsRegles, LignesDeChaqueType) {
  // Accounts: 1 adjustment, 2 VAT, 3 counter-account. (account, debit, credit) in posting order.
  using L = std::vector<LigneOD>;
  const Montant z;
  const Montant ht = m("1000.00"), tva = m("180.00"), ttc = m("1180.00");
  struct Cas {
    const char* type;
    bool extourne;
    Montant tva;
    L attendu;
  };
  const std::vector<Cas> cas{
      {"FNP", false, tva, {{3, ht, z}, {2, tva, z}, {1, z, ttc}}},
      {"FNP", true, tva, {{1, ttc, z}, {2, z, tva}, {3, z, ht}}},
      {"FNP", false, z, {{3, ht, z}, {1, z, ht}}},
      {"FAE", false, tva, {{1, ttc, z}, {3, z, ht}, {2, z, tva}}},
      {"FAE", true, tva, {{3, ht, z}, {2, tva, z}, {1, z, ttc}}},
      // CCA and PCA post HT alone, whatever VAT is stored.
      {"CCA", false, tva, {{1, ht, z}, {3, z, ht}}},
      {"CCA", true, tva, {{3, ht, z}, {1, z, ht}}},
      {"PCA", false, tva, {{3, ht, z}, {1, z, ht}}},
      {"PCA", true, tva, {{1, ht, z}, {3, z, ht}}},
      // A negative VAT has no line: the entry no longer balances and is refused upstream.
      {"FNP", false, -tva, {{3, ht, z}, {1, z, m("820.00")}}},
  };
  for (const auto& c : cas)
    EXPECT_EQ(lignes_od(c.type, c.extourne, ht, c.tva, 1, 2, 3), c.attendu) << c.type << " " << c.extourne;
  // Without a VAT account the VAT line is left out.
  EXPECT_EQ(lignes_od("FNP", false, ht, tva, 1, std::nullopt, 3), (L{{3, ht, z}, {1, z, ttc}}));
  EXPECT_EQ(message_desequilibre(m("1000000"), m("820000"), "4456"),
            "Écriture déséquilibrée : D=1000000.00 ≠ C=820000.00. Vérifiez le compte TVA (4456).");
}

TEST(RegularisationsRegles, MontantsSaisis) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cas{
      {"1000000", "1000000.00"}, {" 296703.30 ", "296703.30"}, {"-180000", "-180000.00"}, {".5", "0.50"},
      {"12.", "12.00"}, {"", "0.00"}, {"9999999999999.99", "9999999999999.99"},
      {"12,5", std::nullopt}, {"1 000", std::nullopt}, {"1.234", std::nullopt}, {"1e3", std::nullopt},
      {"nan", std::nullopt}, {"inf", std::nullopt}, {"10000000000000", std::nullopt}, {"-", std::nullopt},
      {".", std::nullopt}, {"1..2", std::nullopt}};
  for (const auto& [texte, attendu] : cas) {
    auto lu = lire_montant_champ(texte);
    EXPECT_EQ(lu ? std::optional<std::string>(lu->texte()) : std::nullopt, attendu) << "« " << texte << " »";
  }
  EXPECT_EQ(lire_taux_champ("18"), "18.00");
  EXPECT_EQ(lire_taux_champ(""), "0.00");
  EXPECT_EQ(lire_taux_champ("5.5"), "5.50");
  EXPECT_EQ(lire_taux_champ("18,5"), std::nullopt);
  EXPECT_EQ(lire_taux_champ("1000"), std::nullopt);
}

TEST(RegularisationsRegles, ArrondisDuCalculateurEtTexteAnglais) {
  // (HT, rate) → (VAT, TTC): ties to even on the exact binary value.
  const std::vector<std::tuple<double, double, double, double>> cas{
      {1000, 18, 180.0, 1180.0}, {333.33, 18, 60.0, 393.33}, {0.25, 50, 0.12, 0.37},
      {10.05, 10, 1.0, 11.05},   {1000000, 18, 180000.0, 1180000.0}, {-1000, 18, -180.0, -1180.0},
      {0, 0, 0.0, 0.0}};
  for (const auto& [ht, taux, tva, ttc] : cas) EXPECT_EQ(calcul_tva(ht, taux), std::make_pair(tva, ttc)) << ht << " " << taux;
  EXPECT_EQ(montant_anglais(1234567.891), "1,234,567.89");
  EXPECT_EQ(montant_anglais(-1234.5), "-1,234.50");
  EXPECT_EQ(montant_anglais(0), "0.00");
  EXPECT_EQ(montant_anglais(2.675), "2.67");
  EXPECT_EQ(montant_anglais(1180000), "1,180,000.00");
}

}  // namespace
