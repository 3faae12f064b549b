// Time of what the page of a société computes on a société file made by bench_app_generer: the
// monthly grid of entries per journal and the finance summary of one fiscal year (both grouped
// SQL sums), the year's chart, the review cycles that the closing confirmation of each open year
// names (printed apart), with the list of years and their labels. Prints the first (cold) run and the best
// of the following ones, beside the same counts and simple-entry sums read from the entries
// themselves (what the page did before its summaries), and whether both agree.
//
//   bench_app_page_societe <fichier.db> [exercice_id=1] [repetitions=5]
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "app/db/connexion.hpp"
#include "app/db/mapper.hpp"
#include "app/comptabilite/tableau_societe.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/comptabilite/graphique_annee.hpp"
#include "app/revision/cycles_revision.hpp"

using namespace sorvane;
using namespace std::chrono;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage : bench_app_page_societe <fichier.db> [exercice_id] [repetitions]\n");
    return 2;
  }
  const std::string fichier = argv[1];
  const int64_t exercice_id = argc > 2 ? std::stoll(argv[2]) : 1;
  const int repetitions = argc > 3 ? std::stoi(argv[3]) : 5;
  auto base = db::Base::ouvrir("sqlite:///" + fichier);
  auto c = base->emprunter();
  auto exercice = *db::charger<Exercice>(*c, db::Portee::sans_filtre("banc d'essai"), exercice_id);
  auto societe = *db::charger<Societe>(*c, db::Portee::societe(exercice.societe_id), exercice.societe_id);
  const int64_t lignes = c->scalaire<int64_t>(
      "SELECT COUNT(*) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id WHERE e.exercice_id = ?",
      {exercice_id});

  double premiere = 0, meilleure = 1e300, meilleure_cycles = 1e300;
  int64_t ecritures = 0;
  Montant tresorerie, resultat;
  for (int i = 0; i <= repetitions; ++i) {
    auto t = steady_clock::now();
    auto exercices = db::lister<Exercice>(*c, db::Portee::societe(societe.id), {}, {}, "date_debut ASC, id ASC");
    auto labels = get_labels_exercices(*c, societe.id);
    // As the page: the year's monthly movements and the chart read once for the summary, the chart
    // and the year's review.
    const auto lues = lire_annee(*c, societe.id, exercice.id);
    auto grille = build_taches(*c, societe, exercice);
    auto finances = build_finances_dashboard(*c, societe, exercice, &lues);
    auto graphique = build_graphique_annee(*c, societe, exercice, &lues);
    (void)graphique;
    const auto t_cycles = steady_clock::now();
    revision::LecturesCycles lectures;
    lectures.plan = &lues.plan;
    if (auto annee = revision::annee_des_mois(exercice, lues.mois)) lectures.annees.emplace(exercice.id, std::move(*annee));
    for (const auto& e : exercices)
      if (!e.est_cloture.value_or(false)) (void)revision::construire_donnees_cycles(*c, societe.id, e.id, "", &lectures);
    meilleure_cycles = std::min(meilleure_cycles, duration<double, std::milli>(steady_clock::now() - t_cycles).count());
    double ms = duration<double, std::milli>(steady_clock::now() - t).count();
    if (i == 0) premiere = ms;
    else if (ms < meilleure) meilleure = ms;
    ecritures = grille.ecriture.total;
    tresorerie = finances->total_tresorerie;
    resultat = finances->resultat_periode;
    (void)labels;
  }
  // The same figures from the entries: counts per journal and day, simple sums per account.
  auto depuis_les_ecritures = [&] {
    std::map<std::pair<int64_t, std::string>, int64_t> n;
    std::map<int64_t, int64_t> s;
    for (const auto& l : c->lignes("SELECT journal_id, date_ecriture, COUNT(*) FROM ecritures WHERE societe_id = ? AND "
                                   "exercice_id = ? GROUP BY journal_id, date_ecriture",
                                   {societe.id, exercice_id}))
      n[{l.get<int64_t>(0), l.get<std::string>(1)}] = l.get<int64_t>(2);
    for (const auto& l : c->lignes("SELECT compte_debit_id, SUM(montant) FROM ecritures WHERE compte_debit_id IS NOT NULL "
                                   "AND societe_id = ? AND exercice_id = ? GROUP BY compte_debit_id",
                                   {societe.id, exercice_id}))
      s[l.get<int64_t>(0)] += l.get<int64_t>(1);
    for (const auto& l : c->lignes("SELECT compte_credit_id, SUM(montant) FROM ecritures WHERE compte_credit_id IS NOT "
                                   "NULL AND societe_id = ? AND exercice_id = ? GROUP BY compte_credit_id",
                                   {societe.id, exercice_id}))
      s[l.get<int64_t>(0)] -= l.get<int64_t>(1);
    return std::make_pair(n, s);
  };
  auto depuis_les_sommes = [&] {
    std::map<std::pair<int64_t, std::string>, int64_t> n;
    std::map<int64_t, int64_t> s;
    for (const auto& l : c->lignes("SELECT journal_id, date_ecriture, nb_ecritures FROM ecritures_journalieres WHERE "
                                   "societe_id = ? AND exercice_id = ?",
                                   {societe.id, exercice_id}))
      n[{l.get<int64_t>(0), l.get<std::string>(1)}] = l.get<int64_t>(2);
    for (const auto& l : c->lignes("SELECT compte_id, SUM(debit) - SUM(credit) FROM mouvements_simples WHERE "
                                   "societe_id = ? AND exercice_id = ? GROUP BY compte_id",
                                   {societe.id, exercice_id}))
      if (l.get<int64_t>(1) != 0) s[l.get<int64_t>(0)] = l.get<int64_t>(1);
    return std::make_pair(n, s);
  };
  auto t0 = steady_clock::now();
  auto lu = depuis_les_ecritures();
  const double ms_ecritures = duration<double, std::milli>(steady_clock::now() - t0).count();
  std::erase_if(lu.second, [](const auto& kv) { return kv.second == 0; });
  const bool egaux = lu == depuis_les_sommes();

  std::printf("%s : exercice %s, %lld lignes d'écriture\n", fichier.c_str(), exercice.code.c_str(),
              static_cast<long long>(lignes));
  std::printf("%-28s %9.1f ms (premier %9.1f ms) — %lld écritures, trésorerie %s, résultat %s\n",
              "page de la société", meilleure, premiere, static_cast<long long>(ecritures), tresorerie.texte().c_str(),
              resultat.texte().c_str());
  std::printf("%-28s %9.1f ms\n", "  dont cycles non validés", meilleure_cycles);
  std::printf("%-28s %9.1f ms — comptes et sommes des écritures simples %s\n", "(relus des écritures)", ms_ecritures,
              egaux ? "égaux aux sommes tenues" : "DIFFÉRENTS DES SOMMES TENUES");
  return egaux ? 0 : 1;
}
