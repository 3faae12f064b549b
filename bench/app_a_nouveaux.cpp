// Time and memory of the opening entry of a large book made by bench_app_generer: the entry of
// fiscal year 2024 is written into 2025 (customers' and suppliers' open movements one by one),
// then rolled back, so that the file is left as it was. Prints the time, the lines written and
// the peak resident memory of the process before and after.
//
//   bench_app_a_nouveaux <fichier.db> [exercice_id=1]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "app/comptabilite/soldes.hpp"
#include "app/db/connexion.hpp"
#include "app/db/mapper.hpp"

using namespace sorvane;
using namespace std::chrono;

namespace {
long pic_memoire_ko() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage : bench_app_a_nouveaux <fichier.db> [exercice_id]\n");
    return 2;
  }
  const std::string fichier = argv[1];
  const int64_t exercice_id = argc > 2 ? std::stoll(argv[2]) : 1;
  auto base = db::Base::ouvrir("sqlite:///" + fichier);
  auto c = base->emprunter();
  auto exercice = c->premiere("SELECT societe_id FROM exercices WHERE id = ?", {exercice_id});
  if (!exercice) return 2;
  const auto p = db::Portee::societe((*exercice)[0].comme<int64_t>());
  auto societe = *db::charger<Societe>(*c, p, (*exercice)[0].comme<int64_t>());
  auto ex = *db::charger<Exercice>(*c, p, exercice_id);
  const int64_t lignes = c->scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes");
  const long avant = pic_memoire_ko();
  c->commencer();
  auto t = steady_clock::now();
  auto e = ecrire_an_exercice(*c, societe, ex);
  const double ms = duration<double, std::milli>(steady_clock::now() - t).count();
  const int64_t ecrites = e ? c->scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE ecriture_id = ?", {e->id}) : 0;
  c->annuler();
  std::printf("%s : %lld lignes d'écriture ; à-nouveaux de l'exercice %lld : %lld lignes en %.1f ms, montant %s ; "
              "mémoire de pointe %ld Mio avant, %ld Mio après\n",
              fichier.c_str(), static_cast<long long>(lignes), static_cast<long long>(exercice_id),
              static_cast<long long>(ecrites), ms, e ? e->montant.texte().c_str() : "-", avant / 1024,
              pic_memoire_ko() / 1024);
  return 0;
}
