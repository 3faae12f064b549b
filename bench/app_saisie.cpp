// The entry API under load, beside the floor of the same transaction written straight into a
// SQLite société file. Two modes:
//
//   bench_app_saisie plancher [n=2000]   commits n entries (entry, two lines) one after the other
//                                        through the model, without HTTP; prints commits per
//                                        second and the p50/p99 of one commit
//   bench_app_saisie serveur <fichier>   starts the application on a free port with one cabinet,
//                                        one société (fiscal year 2024, accounts 601 and 401,
//                                        journal OD) and one logged-in session; writes
//                                        "<port> <cookie> <body>" to <fichier> and serves until
//                                        stdin closes
//
// bench/saisie.sh runs both and wrk beside them.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/config.hpp"
#include "app/db/mapper.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/saisie/ecritures_saisie.hpp"
#include "app/web/serveur.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace std::chrono;
using nlohmann::json;

namespace {

struct Livres {
  int64_t societe = 0, journal = 0, debit = 0, credit = 0;
};

// A société of the fixture, with what a balanced entry needs.
Livres preparer(test::AppTest& t, int64_t cabinet) {
  Livres l;
  l.societe = t.creer_societe(cabinet, "Bench SARL");
  auto c = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, l.societe))->emprunter();
  c->executer("UPDATE societes SET date_creation = '2020-01-01'");
  l.debit = c->inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '60100000', 'Achats')", {l.societe});
  l.credit = c->inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '40100000', 'Fournisseurs')", {l.societe});
  l.journal = c->inserer("INSERT INTO journaux (societe_id, code, libelle, type_journal) VALUES (?, 'OD', 'OD', 'operations_diverses')",
                         {l.societe});
  return l;
}

json corps(const Livres& l) {
  return {{"societe_id", l.societe},
          {"journal_id", l.journal},
          {"date_ecriture", "2024-06-15"},
          {"lignes",
           {{{"compte_id", l.debit}, {"libelle", "Achat"}, {"debit", "1250.50"}, {"piece_1", "F-1"}},
            {{"compte_id", l.credit}, {"libelle", "Achat"}, {"credit", "1250.50"}}}}};
}

int plancher(int n) {
  test::AppTest t;
  auto l = preparer(t, t.creer_cabinet());
  auto c = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, l.societe))->emprunter();
  auto p = db::Portee::societe(l.societe);
  auto b = corps(l);
  std::vector<double> durees;
  auto debut = steady_clock::now();
  for (int i = 0; i < n; ++i) {
    auto t0 = steady_clock::now();
    c->commencer();
    auto r = saisie::enregistrer_ecriture(*c, p, l.societe, b, 1);
    if (!r.ok) {
      std::fprintf(stderr, "refus : %s\n", r.message.c_str());
      return 1;
    }
    c->valider();
    durees.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
  }
  double total = duration<double>(steady_clock::now() - debut).count();
  std::sort(durees.begin(), durees.end());
  std::printf("Plancher SQLite (mêmes contrôles et écritures, sans HTTP, un seul écrivain) : %d écritures\n", n);
  std::printf("  %.0f écritures/s ; une transaction : p50 %.2f ms, p99 %.2f ms\n", n / total, durees[durees.size() / 2],
              durees[durees.size() * 99 / 100]);
  return 0;
}

int serveur(const std::string& fichier) {
  test::AppTest t;
  int64_t cabinet = t.creer_cabinet();
  int64_t admin = t.creer_utilisateur(cabinet, "bench@cabinet.bj", true);
  auto l = preparer(t, cabinet);
  test::Client client(*t.app);
  t.connecter(client, admin, l.societe);
  web::Serveur s(*t.app, "127.0.0.1", 0);
  s.demarrer();
  std::ofstream(fichier) << s.port() << " " << t.app->nom_cookie_session << "=" << client.cookies[t.app->nom_cookie_session]
                         << " " << corps(l).dump() << "\n";
  std::string ligne;
  while (std::getline(std::cin, ligne)) {
  }
  // Requests queued behind the writer lock still run after the clients have gone: wait until the
  // count stops moving before stopping the server, which does not wait for them.
  auto c = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, l.societe))->emprunter();
  auto compter = [&](const char* table) { return c->scalaire<int64_t>(std::string("SELECT COUNT(*) FROM ") + table); };
  for (int64_t avant = -1, n = compter("ecritures"); n != avant; avant = n, n = compter("ecritures"))
    std::this_thread::sleep_for(std::chrono::seconds(1));
  std::printf("  écritures stockées : %lld, lignes : %lld\n", static_cast<long long>(compter("ecritures")),
              static_cast<long long>(compter("ecriture_lignes")));
  std::fflush(stdout);
  s.arreter();
  // The server's threads may still hold the application: leave without running destructors.
  std::quick_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "plancher") return plancher(argc > 2 ? std::stoi(argv[2]) : 2000);
  if (mode == "serveur" && argc > 2) return serveur(argv[2]);
  std::fprintf(stderr, "usage : bench_app_saisie plancher [n] | serveur <fichier>\n");
  return 2;
}
