// A year past a spreadsheet's rows (530 000 entries of two lines, 1 060 000 ledger lines, the book
// of tests/app/etats/livre_feuilles.hpp): the general ledger and the journals written as workbooks
// on sheets of 1 048 576 rows, their time and the peak memory, then read back by openpyxl: each
// workbook's sheets with their rows, the blocks cut across sheets, and what the reader found wrong
// in the carried rows (« aucune » expected). Figures are printed, not asserted. Two gigabytes of book
// and workbooks in a throwaway folder, removed at the end: run it alone.
//
//   bench_app_feuilles_pleines [nb_ecritures=530000]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/db/mapper.hpp"
#include "app/etats/grand_livre.hpp"
#include "app/etats/journaux.hpp"
#include "app/etats/rendus.hpp"
#include "app/db/portee.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/societe.hpp"
#include "app/web/http.hpp"
#include "bench/societe_bench.hpp"
#include "tests/app/etats/livre_feuilles.hpp"

using namespace sorvane;
using namespace std::chrono;

namespace {

double secondes_depuis(steady_clock::time_point t) { return duration<double>(steady_clock::now() - t).count(); }

long rss_max_mo() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

// The sheets and the cut blocks of a workbook read back, one line.
void decrire(const char* quoi, const nlohmann::json& lu) {
  std::printf("  %-9s feuilles :", quoi);
  for (const auto& f : lu["feuilles"]) std::printf(" %s (%d lignes)", f["nom"].get<std::string>().c_str(), f["lignes"].get<int>());
  std::printf("\n  %-9s coupés  :", quoi);
  for (const auto& [nom, b] : lu["blocs"].items())
    if (b.contains("report")) std::printf(" %s (%s → %s)", nom.c_str(), b.value("a_reporter", "").c_str(), b["report"].get<std::string>().c_str());
  std::printf("\n  %-9s erreurs  : %s\n", quoi, lu["erreurs"].empty() ? "aucune" : lu["erreurs"].dump().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t nb = argc > 1 ? std::atoll(argv[1]) : 530000;
  bench::SocieteBench b;
  auto& c = *b.c;
  for (const char* n : {"40100000", "60100000", "62200000", "62400000"}) b.compte(n, std::string("Compte ") + n);
  auto journal = [&](const char* code, const char* type) {
    return c.inserer("INSERT INTO journaux (societe_id, code, libelle, type_journal) VALUES (?, ?, ?, ?)",
                     {b.sid, std::string(code), std::string(code), std::string(type)});
  };
  const int64_t ach = journal("ACH", "achats"), od = journal("OD", "operations_diverses");
  auto t = steady_clock::now();
  test::ecrire_livre_feuilles(c, b.sid, b.ex, ach, od, nb);
  std::printf("livre de %lld écritures écrit en %.1f s\n", static_cast<long long>(nb), secondes_depuis(t));

  const auto p = db::Portee::societe(b.sid);
  const auto actif = db::charger<Exercice>(c, p, b.ex);
  const auto query = web::analyser_urlencode("");
  test::Dossier dossier;
  const std::string chemin_gl = dossier / "gl.xlsx", chemin_j = dossier / "journaux.xlsx";
  t = steady_clock::now();
  const auto gl = etats::construire_grand_livre(c, b.sid, etats::options_grand_livre(c, b.sid, query, actif));
  etats::excel_grand_livre(c, b.sid, gl, {}, "Exercice 2024", chemin_gl);
  std::printf("grand livre (%lld lignes) en classeur : %.1f s, mémoire max %ld Mo\n", static_cast<long long>(gl.nb_lignes),
              secondes_depuis(t), rss_max_mo());
  const auto journaux = db::lister<Journal>(c, p, "", {}, "code");
  t = steady_clock::now();
  const auto ed = etats::construire_journaux(c, b.sid, etats::options_journaux(c, b.sid, query, actif, journaux), journaux);
  etats::excel_journaux(c, b.sid, ed, {}, "Exercice 2024", chemin_j);
  std::printf("journaux en classeur : %.1f s, mémoire max %ld Mo\n", secondes_depuis(t), rss_max_mo());

  t = steady_clock::now();
  decrire("gl", test::relire_feuilles(chemin_gl, "gl"));
  decrire("journaux", test::relire_feuilles(chemin_j, "journaux"));
  std::printf("relus par openpyxl en %.1f s\n", secondes_depuis(t));
  return 0;
}
