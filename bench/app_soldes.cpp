// Time to load every account balance of one fiscal year from a société file made by
// bench_app_generer: the four grouped queries of the balance loader, then those of the
// opening/movement split. Prints the first (cold) run and the best of the following ones.
//
//   bench_app_soldes <fichier.db> [exercice_id=1] [repetitions=5]
#include <chrono>
#include <cstdio>
#include <string>

#include "app/db/connexion.hpp"
#include "app/comptabilite/soldes.hpp"

using namespace sorvane;
using namespace std::chrono;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage : bench_app_soldes <fichier.db> [exercice_id] [repetitions]\n");
    return 2;
  }
  const std::string fichier = argv[1];
  const int64_t exercice_id = argc > 2 ? std::stoll(argv[2]) : 1;
  const int repetitions = argc > 3 ? std::stoi(argv[3]) : 5;
  auto base = db::Base::ouvrir("sqlite:///" + fichier);
  auto c = base->emprunter();
  const int64_t lignes = c->scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes");

  auto mesurer = [&](const char* quoi, auto&& charger) {
    double premiere = 0, meilleure = 1e300;
    std::size_t comptes = 0;
    Montant total;
    for (int i = 0; i <= repetitions; ++i) {
      auto t = steady_clock::now();
      auto carte = charger();
      double ms = duration<double, std::milli>(steady_clock::now() - t).count();
      if (i == 0)
        premiere = ms;
      else if (ms < meilleure)
        meilleure = ms;
      comptes = carte.size();
      total = Montant{};
      for (const auto& [id, v] : carte) total += v;
    }
    std::printf("%-28s %9.1f ms (premier %9.1f ms) — %zu comptes, total des soldes %s\n", quoi, meilleure, premiere,
                comptes, total.texte().c_str());
  };
  std::printf("%s : %lld lignes d'écriture, exercice %lld\n", fichier.c_str(), static_cast<long long>(lignes),
              static_cast<long long>(exercice_id));
  mesurer("soldes de l'exercice", [&] { return charger_soldes_exercice(*c, exercice_id); });
  mesurer("à-nouveaux / mouvements", [&] {
    SoldesComptes soldes;
    for (const auto& [id, m] : charger_mouvements_exercice(*c, exercice_id)) soldes[id] = m.solde();
    return soldes;
  });
  // One figure to compare with the other tools: the account with the lowest number.
  auto soldes = charger_soldes_exercice(*c, exercice_id);
  std::string numero;
  Montant solde;
  for (const auto& [id, v] : soldes) {
    auto n = c->scalaire<std::string>("SELECT numero FROM comptes WHERE id = ?", {id});
    if (numero.empty() || n < numero) {
      numero = n;
      solde = v;
    }
  }
  std::printf("contrôle %s %s\n", numero.c_str(), solde.texte().c_str());
  return 0;
}
