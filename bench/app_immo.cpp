// Schedules and register figures of many asset cards over civil fiscal years, timed beside the
// same computation in Python (bench/app_immo_python.py), with the grand totals of both.
//
//   bench_app_immo [nb_cartes]      (10 000 by default)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/immobilisations/amortissement.hpp"
#include "bench/pair_python.hpp"

using namespace sorvane;
using namespace std::chrono;

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  uint64_t x = 20241231;
  auto alea = [&] {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return x >> 33;
  };
  std::vector<Immobilisation> cartes;
  for (int i = 0; i < n; ++i) {
    Immobilisation f;
    f.societe_id = 1;
    f.valeur_origine = Montant::depuis_centimes(static_cast<int64_t>(100000 + alea() % 100000000));
    f.duree = static_cast<int>(1 + alea() % 10);
    f.date_acquisition = year_month_day{sys_days{2015y / 1 / 1} + days{static_cast<int>(alea() % 3650)}};
    f.methode = alea() % 2 == 0 ? "lineaire" : "degressif";
    cartes.push_back(f);
  }
  std::vector<immo::BornesExercice> exercices;
  for (int a = 2015; a <= 2040; ++a) exercices.push_back({year{a} / 1 / 1, year{a} / 12 / 31});
  const immo::BornesExercice ex2024{2024y / 1 / 1, 2024y / 12 / 31};

  const auto t0 = steady_clock::now();
  double total = 0.0, au = 0.0, dotations_2024 = 0.0;
  for (const auto& f : cartes) {
    const auto t = immo::tableau_amortissement(f, exercices);
    for (const auto& l : t) total = immo::arrondi(total + l.annuite, 2);
    au = immo::arrondi(au + immo::cumul_amort_au(f, t, 2024y / 12 / 31), 2);
    dotations_2024 += immo::contribution_fiche_exercice(f, t, ex2024).dotation_annee;
  }
  const double secondes = duration<double>(steady_clock::now() - t0).count();
  std::printf("%d fiches, exercices civils 2015-2040\n", n);
  std::printf("  sorvane : %.3f s  (total des annuités %.2f, amortissements au 31/12/2024 %.2f, dotations 2024 %.2f)\n",
              secondes, total, au, dotations_2024);
  const std::string script = std::string(SORVANE_SOURCE_DIR) + "/bench/app_immo_python.py";
  const std::string cmd = "/usr/bin/python3 '" + script + "' " + std::to_string(n);
  FILE* p = popen(cmd.c_str(), "r");
  char ligne[256];
  std::string sortie;
  while (p && std::fgets(ligne, sizeof ligne, p)) sortie += ligne;
  if (p) pclose(p);
  std::printf("  python3 : %s", sortie.c_str());
  return 0;
}
