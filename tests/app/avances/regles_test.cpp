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
            "Écriture déséquilibrée : D=1\u00a0000\u00a0000,00 ≠ C=820\u00a0000,00. Vérifiez le compte TVA (4456).");
}

TEST(RegularisationsRegles, ArrondisDuCalculateur) {
  // (HT, rate) → (VAT, TTC): ties to even on the exact binary value.
  const std::vector<std::tuple<double, double, double, double>> cas{
      {1000, 18, 180.0, 1180.0}, {333.33, 18, 60.0, 393.33}, {0.25, 50, 0.12, 0.37},
      {10.05, 10, 1.0, 11.05},   {1000000, 18, 180000.0, 1180000.0}, {-1000, 18, -180.0, -1180.0},
      {0, 0, 0.0, 0.0}};
  for (const auto& [ht, taux, tva, ttc] : cas) EXPECT_EQ(calcul_tva(ht, taux), std::make_pair(tva, ttc)) << ht << " " << taux;
}

}  // namespace
