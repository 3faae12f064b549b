// The pages that used to grow with the books, on a société file made by bench_app_generer: the
// entry page's twenty latest entries of the open years (read along each year's index) beside the
// one query over the years that sorts them all; the journal edition of one month (totals from the
// summaries, then its first and last pages of 200 lines) beside reading that month's lines once
// along the date index, the floor of any edition that shows them. Best of the repetitions after a
// first (cold) run.
//
//   bench_app_pages <fichier.db> [repetitions=5] [mois=2024-06]
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "app/comptabilite/exercices.hpp"
#include "app/db/connexion.hpp"
#include "app/db/mapper.hpp"
#include "app/etats/journaux.hpp"
#include "app/saisie/liste.hpp"

using namespace sorvane;
using namespace std::chrono;

namespace {

// Best time in ms of `f` over `n` runs after a first one.
double meilleur(int n, const std::function<void()>& f) {
  f();
  double m = 1e300;
  for (int i = 0; i < n; ++i) {
    auto t = steady_clock::now();
    f();
    m = std::min(m, duration<double, std::milli>(steady_clock::now() - t).count());
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage : bench_app_pages <fichier.db> [repetitions] [mois=AAAA-MM]\n");
    return 2;
  }
  const std::string fichier = argv[1];
  const int n = argc > 2 ? std::stoi(argv[2]) : 5;
  const std::string mois = argc > 3 ? argv[3] : "2024-06";
  auto base = db::Base::ouvrir("sqlite:///" + fichier);
  auto c = base->emprunter();
  const int64_t sid = 1;
  const auto p = db::Portee::societe(sid);
  auto exercices = db::lister<Exercice>(*c, p, {}, {}, "date_debut, id");
  std::vector<int64_t> ids;
  for (const auto& e : exercices) ids.push_back(e.id);
  std::printf("%s : %lld lignes d'écriture, %zu exercices ouverts\n", fichier.c_str(),
              static_cast<long long>(c->scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes")), ids.size());

  // Entry page.
  std::vector<int64_t> nouveaux, anciens;
  double t_saisie = meilleur(n, [&] { nouveaux = saisie::dernieres_saisies(*c, sid, ids, 20); });
  std::string in;
  db::Params params{sid};
  for (auto id : ids) {
    in += in.empty() ? "?" : ", ?";
    params.emplace_back(id);
  }
  double t_tri = meilleur(1, [&] {
    anciens.clear();
    for (const auto& l : c->lignes("SELECT id FROM ecritures NOT INDEXED WHERE societe_id = ? AND exercice_id IN (" + in +
                                       ") ORDER BY created_at DESC, id DESC LIMIT 20",
                                   params))
      anciens.push_back(l.get<int64_t>(0));
  });
  std::printf("%-44s %9.1f ms   (tri de toutes les écritures : %9.1f ms, %s)\n", "saisie : 20 dernières écritures",
              t_saisie, t_tri, nouveaux == anciens ? "mêmes écritures" : "ÉCRITURES DIFFÉRENTES");

  // Journal edition of one month, every journal.
  web::MultiDict args;
  args.ajouter("date_debut", mois + "-01");
  args.ajouter("date_fin", mois + "-30");
  std::optional<Exercice> actif = exercices.front();
  auto journaux = db::lister<Journal>(*c, p, {}, {}, "code, id");
  etats::EditionJournaux ed;
  double t_totaux = meilleur(n, [&] { ed = etats::construire_journaux(*c, sid, etats::options_journaux(*c, sid, args, actif, journaux), journaux); });
  const int64_t taille = 200, derniere = std::max<int64_t>(1, (ed.nb_lignes + taille - 1) / taille);
  std::size_t lues = 0;
  double t_premiere = meilleur(n, [&] {
    lues = 0;
    for (const auto& b : etats::page_journaux(*c, sid, ed, 1, taille)) lues += b.lignes.size();
  });
  double t_derniere = meilleur(n, [&] {
    for (const auto& b : etats::page_journaux(*c, sid, ed, derniere, taille)) (void)b;
  });
  int64_t plancher_lignes = 0;
  double t_plancher = meilleur(n, [&] {
    plancher_lignes = 0;
    for (const auto& l : c->lignes("SELECT l.debit, l.credit FROM ecritures e JOIN ecriture_lignes l ON l.ecriture_id = "
                                   "e.id WHERE e.societe_id = ? AND e.exercice_id = ? AND e.date_ecriture BETWEEN ? AND ?",
                                   {sid, actif->id, mois + "-01", mois + "-30"})) {
      (void)l;
      ++plancher_lignes;
    }
  });
  std::printf("journal du mois %s : %lld lignes (plancher : %lld lignes d'écritures à plusieurs lignes)\n", mois.c_str(),
              static_cast<long long>(ed.nb_lignes), static_cast<long long>(plancher_lignes));
  std::printf("%-44s %9.1f ms\n", "  totaux par journal (sommes)", t_totaux);
  std::printf("%-44s %9.1f ms (%zu lignes)\n", "  première page", t_premiere, lues);
  std::printf("%-44s %9.1f ms (page %lld)\n", "  dernière page", t_derniere, static_cast<long long>(derniere));
  std::printf("%-44s %9.1f ms   (plancher : le mois lu une fois par l'index des dates : %9.1f ms)\n",
              "  page de l'édition (totaux + première page)", t_totaux + t_premiere, t_plancher);
  return 0;
}
