// The generated notes to the financial statements on a société file made by bench_app_generer
// (two fiscal years, 2024 and 2025): the notes of the later year, timed (best of five after a
// first run), with the size of the HTML and a few of its figures.
//
//   bench_app_annexe <fichier.db> [annexe.html]   (the notes written there when given)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "app/db/connexion.hpp"
#include "app/db/mapper.hpp"
#include "app/etats/bilan.hpp"
#include "app/plaquette/annexe.hpp"
#include "app/plaquette/chiffres.hpp"
#include "bench/mesure.hpp"

using namespace sorvane;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage : bench_app_annexe <fichier.db>\n");
    return 2;
  }
  auto base = db::Base::ouvrir(std::string("sqlite:///") + argv[1]);
  auto emprunt = base->emprunter();
  db::Connexion& c = *emprunt;
  auto annees = db::lister<Exercice>(c, db::Portee::societe(1), "", {}, "date_debut, id");
  if (annees.empty()) {
    std::fprintf(stderr, "aucun exercice\n");
    return 2;
  }
  const auto& ex = annees.back();
  const auto lignes = c.scalaire<int64_t>(
      "SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id WHERE e.exercice_id = ?", {ex.id});
  std::string html;
  auto [meilleure, premiere] = bench::chrono([&] { html = plaquette::generer_modele_annexe(c, 1, ex.id); });
  std::printf("%-40s %9.1f ms (premier %9.1f ms) — exercice %s, %lld lignes, %zu octets de HTML\n",
              "annexe générée (16 sections)", meilleure, premiere, ex.code.c_str(), static_cast<long long>(lignes),
              html.size());
  if (argc > 2) std::ofstream(argv[2]) << html;
  // Its parts: the income statement, and the year's balances read once for the figures.
  auto t = bench::chrono([&] {
    etats::compute_bilan_cr(c, 1, etats::PeriodeEtat{{ex.id}, std::nullopt, std::nullopt}, std::nullopt);
  });
  std::printf("%-40s %9.1f ms (premier %9.1f ms)\n", "  dont bilan et compte de résultat", t.first, t.second);
  t = bench::chrono([&] { plaquette::LivreAnnee livre(c, 1, ex); });
  std::printf("%-40s %9.1f ms (premier %9.1f ms)\n", "  dont soldes de l'exercice (figures)", t.first, t.second);
  return 0;
}
