// The EDI export of a month of 2 000 VAT lines through the application (the lines computed from
// the books, then the official workbook filled), beside openpyxl filling the same cells of the
// same template (bench/app_declarations_openpyxl.py, run with /usr/bin/python3).
//
//   bench_app_declarations [lignes=2000] [repetitions=5]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/socle/config.hpp"
#include "app/db/connexion.hpp"
#include "app/declarations/declarations.hpp"
#include "bench/pair_python.hpp"
#include "tests/app/declarations/modele_edi.hpp"
#include "bench/societe_bench.hpp"

using namespace sorvane;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {
double ms_depuis(steady_clock::time_point t) { return duration<double, std::milli>(steady_clock::now() - t).count(); }
}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::stoi(argv[1]) : 2000;
  const int repetitions = argc > 2 ? std::stoi(argv[2]) : 5;
  bench::SocieteBench b;
  auto& t = b.t;
  auto& c = b.c;
  const int64_t sid = b.sid, ex = b.ex;
  const int64_t charge = b.compte("60100000", "Achats");
  const int64_t tva = b.compte("44520000", "TVA");
  const int64_t frs = c->inserer(
      "INSERT INTO comptes (societe_id, numero, libelle, is_auxiliary, ifu) VALUES (?, '40110100', 'Fournisseur', 1, '3201900000001')",
      {sid});
  const int64_t ach = c->inserer("INSERT INTO journaux (societe_id, code, libelle, type_journal) VALUES (?, 'ACH', 'Achats', 'achats')",
                                 {sid});
  // March 2024: one invoice of three lines per declaration line (amounts in centimes).
  c->commencer();
  const std::string serie = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) ";
  c->executer(serie + "INSERT INTO ecritures (id, societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) "
                      "SELECT 1000 + i, ?, ?, ?, printf('2024-03-%02d', 1 + i % 31), 'Facture ' || i, 118 * (100 + i) FROM n",
              {n, sid, ex, ach});
  const std::pair<int64_t, std::string> lignes[] = {
      {charge, "100 * (100 + i), 0"}, {tva, "18 * (100 + i), 0"}, {frs, "0, 118 * (100 + i)"}};
  for (int k = 0; k < 3; ++k)
    c->executer(serie + "INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, piece_1, debit, credit) "
                        "SELECT ?, 1000 + i, " + std::to_string(k) + ", ?, 'x', 'FA-' || i, " + lignes[k].second + " FROM n",
                {n, sid, lignes[k].first});
  c->valider();

  fs::path dossier = fs::temp_directory_path() / ("bench_edi_" + std::to_string(::getpid()));
  fs::create_directories(dossier / "data");
  const std::string modele = (dossier / "data" / "edi-annexe-TVA.xlsm").string();
  if (!test::ecrire_modele_edi(modele, false)) return 1;
  t.app->dossier_static = dossier.string();

  auto client = b.client();
  const std::string url = "/societes/" + std::to_string(sid) + "/declarations/export?type=tva_deductible&annee=2024&mois=3";
  double meilleure = 1e300, premiere = 0;
  std::size_t octets = 0;
  for (int i = 0; i <= repetitions; ++i) {
    auto t0 = steady_clock::now();
    auto r = client.get(url);
    const double ms = ms_depuis(t0);
    if (r.statut != 200) {
      std::fprintf(stderr, "export refusé : statut %d\n", r.statut);
      return 1;
    }
    octets = r.corps.size();
    if (i == 0) premiere = ms;
    else if (ms < meilleure) meilleure = ms;
  }
  std::printf("%d lignes : export EDI par l'application %8.0f ms (premier %.0f ms), %zu octets\n", n, meilleure, premiere,
              octets);

  // The peer fills the same cells: those the application computes for the month.
  declarations::Selection s = declarations::selection_enregistree(*c, sid, "tva_deductible", 2024, 3);
  auto [decl, totaux] = declarations::calculer_lignes_declaration(*c, sid, s, [](const std::string& p) { return p; });
  auto cellules = declarations::cellules_edi("tva_deductible", std::nullopt, 2024, 3, decl);
  nlohmann::json j = nlohmann::json::object();
  for (const auto& [ref, v] : cellules) {
    if (auto* texte = std::get_if<std::string>(&v)) j[ref] = *texte;
    else if (auto* entier = std::get_if<long long>(&v)) j[ref] = *entier;
    else if (auto* reel = std::get_if<double>(&v)) j[ref] = *reel;
    else if (auto* date = std::get_if<std::chrono::year_month_day>(&v)) j[ref] = {{"date", db::date_vers_texte(*date)}};
    else j[ref] = nullptr;
  }
  const std::string fichier_cellules = (dossier / "cellules.json").string();
  std::ofstream(fichier_cellules) << j.dump();
  const double pair = bench::pair_python(std::string(SORVANE_SOURCE_DIR) + "/bench/app_declarations_openpyxl.py",
                                         "'" + modele + "' '" + fichier_cellules + "' '" + (dossier / "pair.xlsm").string() + "'");
  std::printf("%zu cellules : openpyxl (chargement, écriture, enregistrement) %8.0f ms\n", cellules.size(), pair * 1000);
  fs::remove_all(dossier);
  return 0;
}
