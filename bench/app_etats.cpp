// The financial statements on a société file made by bench_app_generer (two fiscal years, 2024
// and 2025): each tab's data (balance sheet with income statement, management balances,
// cash-flow statement), with its comparison year, timed beside the trial balance of the same
// year; then the consistency of the books: assets equal liabilities for each year, mid-year and
// across both years, and for each year the net result equals the result placed in equity and
// the SIG's result less the uncovered accounts, to the centime. Returns 1 on a gap.
//
//   bench_app_etats <fichier.db>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "app/db/connexion.hpp"
#include "bench/mesure.hpp"
#include "app/db/mapper.hpp"
#include "app/etats/balance.hpp"
#include "app/etats/bilan.hpp"
#include "app/etats/sig.hpp"
#include "app/etats/tft.hpp"

using namespace sorvane;
using namespace std::chrono;
using sorvane::bench::chrono;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage : bench_app_etats <fichier.db>\n");
    return 2;
  }
  auto base = db::Base::ouvrir(std::string("sqlite:///") + argv[1]);
  auto emprunt = base->emprunter();
  db::Connexion& c = *emprunt;
  auto annees = db::lister<Exercice>(c, db::Portee::societe(1), "", {}, "date_debut, id");
  if (annees.size() < 2) {
    std::fprintf(stderr, "deux exercices attendus\n");
    return 2;
  }
  const std::string e1 = std::to_string(annees[0].id), e2 = std::to_string(annees[1].id);
  web::MultiDict args = web::analyser_urlencode("exercices=" + e2);
  const std::optional<Exercice> actif = annees[1];

  etats::Balance bal;
  etats::DonneesBilan bilan;
  etats::DonneesSig sig;
  etats::DonneesTft tft;
  auto afficher = [](const char* nom, std::pair<double, double> t, const std::string& detail) {
    std::printf("%-40s %9.1f ms (premier %9.1f ms) — %s\n", nom, t.first, t.second, detail.c_str());
  };
  // Each figure is timed first, then printed (the arguments of one call run in no set order).
  auto t = chrono([&] { bal = etats::construire_balance(c, 1, etats::options_balance(c, 1, args, actif)); });
  afficher("balance de l'exercice", t, std::to_string(bal.lignes.size()) + " comptes");
  t = chrono([&] { bilan = etats::construire_bilan(c, 1, etats::options_periode(c, 1, args, actif)); });
  afficher("bilan et compte de résultat, avec N-1", t,
           "total actif " + bilan.total_actif_net.texte() + ", résultat " + bilan.resultat_n.texte());
  t = chrono([&] { sig = etats::construire_sig(c, 1, etats::options_periode(c, 1, args, actif)); });
  afficher("SIG, avec N-1", t,
           "résultat " + sig.sig_data.back().montant_n.texte() + ", " +
               std::to_string(sig.sig_comptes_non_couverts.size()) + " compte(s) hors SIG");
  t = chrono([&] { tft = etats::construire_tft(c, 1, etats::options_periode(c, 1, args, actif)); });
  afficher("TFT, avec N-1", t, "variation " + tft.variation_n.texte() + ", clôture " + tft.tresorerie_cloture_n.texte());

  int ecarts = 0;
  auto controle = [&](const std::string& q, bool resultats) {
    auto a = web::analyser_urlencode(q);
    auto b = etats::construire_bilan(c, 1, etats::options_periode(c, 1, a, actif));
    bool ok = !b.vide() && b.equilibre.ecart_n == Montant{} && b.equilibre.ecart_n1 == Montant{};
    std::string texte = "actif " + b.equilibre.actif_n.texte() + " passif " + b.equilibre.passif_n.texte() +
                        " (N-1 " + b.equilibre.actif_n1.texte() + " / " + b.equilibre.passif_n1.texte() + ")";
    if (resultats) {
      auto s = etats::construire_sig(c, 1, etats::options_periode(c, 1, a, actif));
      const Montant sig_moins = s.sig_data.back().montant_n - s.total_non_couvert;
      ok = ok && b.resultat_n == b.etats.resultat_place_n && sig_moins == b.resultat_n;
      texte += " ; résultat " + b.resultat_n.texte() + " porté " + b.etats.resultat_place_n.texte() +
               " SIG − hors SIG " + sig_moins.texte();
    }
    if (!ok) ++ecarts;
    std::printf("contrôle %-44s %s %s\n", q.c_str(), ok ? "OK " : "ÉCART", texte.c_str());
  };
  controle("exercices=" + e1, true);
  controle("exercices=" + e2, true);
  controle("date_debut=2024-01-01&date_fin=2024-06-30", false);
  controle("date_debut=2025-04-01&date_fin=2025-08-31", false);
  controle("exercices=" + e1 + "&exercices=" + e2, false);
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  std::printf("%-40s %9ld Mo\n", "mémoire résidente maximale", u.ru_maxrss / 1024);
  return ecarts ? 1 : 0;
}
