// The schedule of an advance: equal whole francs month after month, the last taking the rest.
#include <gtest/gtest.h>

#include "app/paie/avances.hpp"

namespace sorvane::paie {
namespace {

using namespace std::chrono;

TEST(Echeancier, FrancsEgauxLaDerniereEchancePrendLeReste) {
  struct Cas {
    int64_t francs;
    int n;
    year_month_day premiere;
    std::vector<int64_t> attendu;
    year_month_day derniere;
  };
  for (const auto& cas : std::vector<Cas>{{60000, 3, 2025y / 1 / 15, {20000, 20000, 20000}, 2025y / 3 / 1},
                                          {100000, 3, 2025y / 11 / 1, {33333, 33333, 33334}, 2026y / 1 / 1},
                                          {50000, 1, 2025y / 6 / 30, {50000}, 2025y / 6 / 1},
                                          {2, 3, 2025y / 1 / 1, {0, 0, 2}, 2025y / 3 / 1}}) {
    AvanceSalarie a;
    a.montant = Montant::depuis_centimes(cas.francs * 100);
    a.nombre_echeances = cas.n;
    a.premiere_echeance = cas.premiere;
    std::vector<int64_t> vu;
    for (const auto& e : echeancier(a)) vu.push_back(e.montant.centimes() / 100);
    EXPECT_EQ(vu, cas.attendu) << cas.francs << " en " << cas.n;
    EXPECT_EQ(echeancier(a).back().mois, cas.derniere) << cas.francs;
  }
}

}  // namespace
}  // namespace sorvane::paie
