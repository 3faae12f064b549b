// The ledger editions on a société file made by bench_app_generer: the trial balance of a fiscal
// year (from the daily movements), the general ledger's account list and first page, its PDF and
// workbook over the first accounts up to about `lignes_export` lines, the peak memory, and the
// check that the daily movements equal the entries to the centime. With `--balance out.txt`, the
// balance is also written as "numero solde" lines for comparison with other tools. With
// `--periode debut fin` (AAAA-MM-JJ, repeatable), the whole general ledger of each period is
// exported as users ask for it, PDF and workbook, beside the time its lines take to read; with
// `--journaux debut fin` the journals of the period, with `--compte numero debut fin` the ledger
// of one account. Each such edition prints one tab-separated row (for bench/editions.sh), its
// times the medians of `--reprises` runs (1 unless given):
// « edition  debut  fin  lignes  lecture_ms  pdf_ms  xlsx_ms  rss_max_mo  pdf_cpu_ms  xlsx_cpu_ms ».
//
//   bench_app_editions <fichier.db> [exercice_id=1] [lignes_export=100000] [--balance <fichier>]
//                      [--periode <debut> <fin>]... [--journaux <debut> <fin>]... [--compte <numero> <debut> <fin>]...
//                      [--reprises <n>]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/etats/balance.hpp"
#include "app/etats/grand_livre.hpp"
#include "app/etats/journaux.hpp"
#include "app/etats/lignes.hpp"
#include "app/etats/rendus.hpp"
#include "app/db/mapper.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/mouvements.hpp"

using namespace sorvane;
using namespace std::chrono;

namespace {

double ms_depuis(steady_clock::time_point t) { return duration<double, std::milli>(steady_clock::now() - t).count(); }

// CPU time of the process (user and system), which the machine's other work changes less than
// the elapsed time.
double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

double mediane(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

long rss_max_mo() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage : bench_app_editions <fichier.db> [exercice_id] [lignes_export] [--balance f]\n");
    return 2;
  }
  const std::string fichier = argv[1];
  const std::string exercice = argc > 2 && argv[2][0] != '-' ? argv[2] : "1";
  const int64_t lignes_export = argc > 3 && argv[3][0] != '-' ? std::stoll(argv[3]) : 100000;
  std::string sortie_balance;
  struct Edition {
    std::string genre, debut, fin, compte;
  };
  std::vector<Edition> periodes;
  int reprises = 1;
  for (int i = 2; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--balance") sortie_balance = argv[i + 1];
    if (a == "--periode" && i + 2 < argc) periodes.push_back({"grand_livre", argv[i + 1], argv[i + 2], ""});
    if (a == "--journaux" && i + 2 < argc) periodes.push_back({"journaux", argv[i + 1], argv[i + 2], ""});
    if (a == "--compte" && i + 3 < argc) periodes.push_back({"compte", argv[i + 2], argv[i + 3], argv[i + 1]});
    if (a == "--reprises") reprises = std::max(1, std::atoi(argv[i + 1]));
  }

  auto base = db::Base::ouvrir("sqlite:///" + fichier);
  auto emprunt = base->emprunter();
  db::Connexion& c = *emprunt;
  web::MultiDict args;
  args.ajouter("exercices", exercice);
  const std::optional<Exercice> actif;
  etats::IdentiteEdition id;
  id.societe = edition::SocieteEdition{"Société de banc d'essai", "SARL", "", "", "XOF"};

  if (!periodes.empty()) {
    const auto journaux = db::lister<Journal>(c, db::Portee::societe(1), "", {}, "code, id");
    const std::string pdf_f = fichier + ".periode.pdf", xlsx_f = fichier + ".periode.xlsx";
    {
      // The engines' start (fonts found and loaded, the workbook library's first file) once
      // before the clock, as a server has done by its first export and as the peers do: the
      // editions themselves are timed, not the process.
      web::MultiDict a;
      a.ajouter("date_debut", "0001-01-01");
      a.ajouter("date_fin", "0001-01-01");
      std::ofstream pdf(pdf_f, std::ios::binary);
      etats::pdf_grand_livre(c, 1, etats::construire_grand_livre(c, 1, etats::options_grand_livre(c, 1, a, actif)), id, "Grand livre", pdf);
      etats::excel_grand_livre(c, 1, etats::construire_grand_livre(c, 1, etats::options_grand_livre(c, 1, a, actif)), id, "Période", xlsx_f);
    }
    for (const auto& e : periodes) {
      web::MultiDict a;
      a.ajouter("date_debut", e.debut);
      a.ajouter("date_fin", e.fin);
      if (!e.compte.empty()) {
        a.ajouter("sel_mode", "comptes");
        a.ajouter("comptes_sel", e.compte);
      }
      int64_t lues = 0;
      // Each edition is made `reprises` times and its median printed: one run of a few
      // milliseconds says more of the machine's other work than of the edition.
      std::vector<double> ms_lues, ms_pdf, ms_xlsx, cpu_pdf, cpu_xlsx;
      for (int r = 0; r < reprises; ++r) {
        lues = 0;
        // Each edition reads one snapshot, as the server's read pages do (one transaction, not
        // one per statement).
        c.commencer_instantane();
        auto t = steady_clock::now();
        double cpu = 0;
        auto mesurer = [&](std::vector<double>& ms, std::vector<double>* cpus) {
          ms.push_back(ms_depuis(t));
          if (cpus) cpus->push_back(cpu_ms() - cpu);
          t = steady_clock::now();
          cpu = cpu_ms();
        };
        if (e.genre == "journaux") {
          auto ed = etats::construire_journaux(c, 1, etats::options_journaux(c, 1, a, actif, journaux), journaux);
          t = steady_clock::now();
          etats::parcourir_journaux(c, 1, ed, [&](const etats::JournalEdition&, const etats::LigneJournal&) { ++lues; });
          mesurer(ms_lues, nullptr);
          {
            std::ofstream pdf(pdf_f, std::ios::binary);
            etats::pdf_journaux(c, 1, ed, id, "Journaux", pdf);
          }
          mesurer(ms_pdf, &cpu_pdf);
          etats::excel_journaux(c, 1, ed, id, "Période", xlsx_f);
          mesurer(ms_xlsx, &cpu_xlsx);
        } else {
          // As users export it: the accounts and their sums, then the lines.
          auto gl = etats::construire_grand_livre(c, 1, etats::options_grand_livre(c, 1, a, actif));
          etats::parcourir_grand_livre(c, 1, gl, [&](const etats::CompteSomme&, const etats::LigneGrandLivre&) { ++lues; });
          mesurer(ms_lues, nullptr);
          {
            std::ofstream pdf(pdf_f, std::ios::binary);
            etats::pdf_grand_livre(c, 1, etats::construire_grand_livre(c, 1, etats::options_grand_livre(c, 1, a, actif)), id, "Grand livre", pdf);
          }
          mesurer(ms_pdf, &cpu_pdf);
          etats::excel_grand_livre(c, 1, etats::construire_grand_livre(c, 1, etats::options_grand_livre(c, 1, a, actif)), id, "Période", xlsx_f);
          mesurer(ms_xlsx, &cpu_xlsx);
        }
        c.valider();
      }
      std::printf("%s\t%s\t%s\t%lld\t%.1f\t%.1f\t%.1f\t%ld\t%.1f\t%.1f\n",
                  e.compte.empty() ? e.genre.c_str() : ("compte " + e.compte).c_str(), e.debut.c_str(), e.fin.c_str(),
                  static_cast<long long>(lues), mediane(ms_lues), mediane(ms_pdf), mediane(ms_xlsx), rss_max_mo(),
                  mediane(cpu_pdf), mediane(cpu_xlsx));
      std::fflush(stdout);
    }
    std::filesystem::remove(pdf_f);
    std::filesystem::remove(xlsx_f);
    return 0;
  }

  double premiere = 0;
  std::vector<double> suivantes;
  etats::Balance b;
  for (int i = 0; i < 6; ++i) {
    auto t = steady_clock::now();
    b = etats::construire_balance(c, 1, etats::options_balance(c, 1, args, actif));
    double ms = ms_depuis(t);
    if (i == 0) premiere = ms;
    else suivantes.push_back(ms);
  }
  std::sort(suivantes.begin(), suivantes.end());
  std::printf("%-34s %9.1f ms (médiane de 5 ; meilleure %.1f ms, premier %.1f ms) — %zu comptes, D %s C %s, SD %s SC %s\n",
              "balance de l'exercice", suivantes[2], suivantes[0], premiere, b.lignes.size(), b.totaux.total_debit.texte().c_str(),
              b.totaux.total_credit.texte().c_str(), b.totaux.total_solde_debiteur.texte().c_str(),
              b.totaux.total_solde_crediteur.texte().c_str());
  if (!sortie_balance.empty()) {
    std::ofstream out(sortie_balance);
    for (const auto& l : b.lignes) out << l.numero << " " << (l.debit - l.credit).texte() << "\n";
  }

  auto t = steady_clock::now();
  auto gl = etats::construire_grand_livre(c, 1, etats::options_grand_livre(c, 1, args, actif));
  double ms_gl = ms_depuis(t);
  t = steady_clock::now();
  auto page = etats::page_grand_livre(c, 1, gl, 1, 200);
  std::printf("%-34s %9.1f ms — %zu comptes, %lld lignes ; première page de 200 lignes %.1f ms\n",
              "grand livre (comptes, synthèse)", ms_gl, gl.comptes.size(), static_cast<long long>(gl.nb_lignes),
              ms_depuis(t));

  // The first accounts up to about `lignes_export` lines, for the exports.
  etats::GrandLivre extrait = gl;
  extrait.comptes.clear();
  extrait.nb_lignes = 0;
  for (const auto& cs : gl.comptes) {
    if (extrait.nb_lignes >= lignes_export) break;
    extrait.comptes.push_back(cs);
    extrait.nb_lignes += cs.nb_lignes;
  }
  t = steady_clock::now();
  int64_t lues = 0;
  etats::parcourir_grand_livre(c, 1, extrait, [&](const etats::CompteSomme&, const etats::LigneGrandLivre&) { ++lues; });
  std::printf("%-34s %9.1f ms — %lld lignes\n", "lignes du grand livre lues", ms_depuis(t), static_cast<long long>(lues));
  t = steady_clock::now();
  etats::excel_grand_livre(c, 1, extrait, id, "Période", fichier + ".gl.xlsx");
  std::printf("%-34s %9.1f ms — %lld lignes, %ju octets\n", "grand livre .xlsx", ms_depuis(t),
              static_cast<long long>(extrait.nb_lignes), static_cast<uintmax_t>(std::filesystem::file_size(fichier + ".gl.xlsx")));
  t = steady_clock::now();
  {
    std::ofstream pdf(fichier + ".gl.pdf", std::ios::binary);
    etats::pdf_grand_livre(c, 1, extrait, id, "Grand livre", pdf);
  }
  std::printf("%-34s %9.1f ms — %lld lignes, %ju octets\n", "grand livre PDF", ms_depuis(t),
              static_cast<long long>(extrait.nb_lignes), static_cast<uintmax_t>(std::filesystem::file_size(fichier + ".gl.pdf")));

  t = steady_clock::now();
  auto ecarts = ecarts_mouvements(c, 1);
  std::printf("%-34s %9.1f ms — %zu écart(s)%s%s\n", "mouvements recalculés et comparés", ms_depuis(t), ecarts.size(),
              ecarts.empty() ? "" : ", premier : ", ecarts.empty() ? "" : ecarts.front().c_str());
  std::printf("%-34s %9ld Mo\n", "mémoire résidente maximale", rss_max_mo());
  return ecarts.empty() ? 0 : 1;
}
