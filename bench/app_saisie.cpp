// The entry API under load, beside the floor of the same transaction written straight into a
// SQLite société file. Two modes:
//
//   bench_app_saisie plancher [n=2000]   commits n entries (entry, two lines) one after the other
//                                        through the model, without HTTP; prints commits per
//                                        second and the p50/p99 of one commit
//   bench_app_saisie brut [secondes=5] [fichiers=1] [par commit=1, an average: 1.5 alternates 1 and 2]
//                                        the floor of the file itself: the rows of one entry made
//                                        by the model (the entry, its two lines, and the rows of
//                                        the entries' history the program writes with them, which
//                                        its connections' own triggers make; the file's triggers
//                                        keep the summaries) inserted again and again straight through
//                                        SQLite's C interface, statements prepared once, one
//                                        transaction (BEGIN IMMEDIATE … COMMIT) per `par commit`
//                                        entries (the server's grouping, to compare alike), with
//                                        the files' own settings (WAL, synchronous as SQLite's
//                                        default); one writer per file, all files at once; prints
//                                        the commits per second of all of them together and the
//                                        p50/p99 of one transaction
//   bench_app_saisie serveur <fichier> [sociétés=1] [--en-ligne] [--utilisateurs n=1]
//                                        starts the application on a free port with that many
//                                        sociétés (fiscal year 2024, accounts 601 and 401,
//                                        journal OD), each with n users' logged-in sessions: on the
//                                        desktop, one cabinet holds them all; with --en-ligne,
//                                        on a fresh database of SORVANE_TEST_PG_URL, each société
//                                        has its own cabinet. Writes the port on the first line of
//                                        <fichier>, then "<cookie> <body>" per session, and
//                                        serves until stdin closes; on the desktop it then prints
//                                        the SQLite connections opened meanwhile (the files'
//                                        writing connections among them). On-line it also writes
//                                        <fichier>.rejoindre, the settings another process needs
//                                        to serve the same database and sessions
//   bench_app_saisie rejoindre <fichier> <réglages>
//                                        one more server process of the on-line database that
//                                        `serveur` made (its <fichier>.rejoindre): the same
//                                        sessions, on a free port written to <fichier>, until
//                                        stdin closes
//
// bench/saisie.sh runs both and wrk beside them.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/socle/config.hpp"
#include "app/db/file_ecrivains.hpp"
#include "app/db/mapper.hpp"
#include "app/db/pilote.hpp"
#include "app/en_ligne/pools.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/saisie/ecritures_saisie.hpp"
#include "app/web/http.hpp"
#include "app/web/serveur.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace std::chrono;
using nlohmann::json;

namespace {

struct Livres {
  int64_t societe = 0, journal = 0, debit = 0, credit = 0;
};

// The desktop file of the société.
db::Emprunt fichier_de(test::AppTest& t, int64_t societe) {
  return db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, societe))->emprunter();
}

// A société of the fixture, with what a balanced entry needs.
Livres preparer(test::AppTest& t, int64_t cabinet, bool en_ligne = false) {
  Livres l;
  l.societe = t.creer_societe(cabinet, "Bench SARL");
  auto emprunt = en_ligne ? std::optional<db::Emprunt>{} : std::optional(fichier_de(t, l.societe));
  db::Connexion& c = en_ligne ? t.central() : **emprunt;
  c.executer("UPDATE societes SET date_creation = '2020-01-01' WHERE id = ?", {l.societe});
  l.debit = c.inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '60100000', 'Achats')", {l.societe});
  l.credit = c.inserer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '40100000', 'Fournisseurs')", {l.societe});
  l.journal = c.inserer("INSERT INTO journaux (societe_id, code, libelle, type_journal) VALUES (?, 'OD', 'OD', 'operations_diverses')",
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
  auto c = fichier_de(t, l.societe);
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

// One writer on one file, straight through SQLite, until `fin`; the number of entries committed.
int64_t ecrire_brut(const std::string& chemin, int64_t ecriture_modele, double par_commit, steady_clock::time_point fin,
                    std::vector<double>& durees) {
  sqlite3* db = nullptr;
  auto verifier = [&](int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
      std::fprintf(stderr, "SQLite : %s\n", sqlite3_errmsg(db));
      std::exit(1);
    }
  };
  verifier(sqlite3_open_v2(chemin.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr));
  sqlite3_busy_timeout(db, 10000);
  verifier(sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr));
  auto preparer = [&](const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    verifier(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr));
    return st;
  };
  // The model's rows, copied column by column: the entry without its id and number (the trigger
  // numbers it), the lines and the history rows without their id, tied to the new entry
  // (`filtre`: what else the table's index on the entry leads with).
  auto copie = [&](const std::string& table, const std::string& cle, std::vector<std::string> sans,
                   const std::string& filtre = "") {
    sqlite3_stmt* lire = preparer("SELECT * FROM " + table + " WHERE " + cle + " = ? ORDER BY id");
    std::vector<std::string> colonnes;
    for (int i = 0; i < sqlite3_column_count(lire); ++i)
      if (std::find(sans.begin(), sans.end(), sqlite3_column_name(lire, i)) == sans.end())
        colonnes.push_back(sqlite3_column_name(lire, i));
    std::string sql = "INSERT INTO " + table + " (";
    for (std::size_t i = 0; i < colonnes.size(); ++i) sql += (i ? ", " : "") + colonnes[i];
    sql += ") SELECT ";
    for (std::size_t i = 0; i < colonnes.size(); ++i) {
      const auto& c = colonnes[i];
      sql += std::string(i ? ", " : "") + (c == "ecriture_id" && table != "ecritures" ? "?1" : c);
    }
    sql += " FROM " + table + " WHERE " + filtre + cle + " = ?2 ORDER BY id";
    sqlite3_finalize(lire);
    return preparer(sql);
  };
  sqlite3_stmt* ecriture = copie("ecritures", "id", {"id", "numero"});
  sqlite3_stmt* lignes = copie("ecriture_lignes", "ecriture_id", {"id"});
  sqlite3_stmt* historique = copie("historique_ecritures", "ecriture_id", {"id"},
                                   "societe_id = (SELECT societe_id FROM ecritures WHERE id = ?2) AND ");
  sqlite3_stmt* debut = preparer("BEGIN IMMEDIATE");
  sqlite3_stmt* fin_tr = preparer("COMMIT");
  auto lancer = [&](sqlite3_stmt* st) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    verifier(rc);
    sqlite3_reset(st);
  };
  // A grouping of 1.5 per commit: one, then two, and so on, so that the average is the server's.
  int64_t n = 0, commits = 0;
  while (steady_clock::now() < fin) {
    const auto t0 = steady_clock::now();
    const auto cette_fois = std::max<int64_t>(1, static_cast<int64_t>((commits + 1) * par_commit + 1e-9) - n);
    ++commits;
    lancer(debut);
    for (int64_t k = 0; k < cette_fois; ++k) {
      sqlite3_bind_int64(ecriture, 2, ecriture_modele);
      lancer(ecriture);
      const auto id = sqlite3_last_insert_rowid(db);
      sqlite3_bind_int64(lignes, 1, id);
      sqlite3_bind_int64(lignes, 2, ecriture_modele);
      lancer(lignes);
      sqlite3_bind_int64(historique, 1, id);
      sqlite3_bind_int64(historique, 2, ecriture_modele);
      lancer(historique);
    }
    lancer(fin_tr);
    durees.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    n += cette_fois;
  }
  for (auto* st : {ecriture, lignes, historique, debut, fin_tr}) sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

int brut(double secondes, int nb_fichiers, double par_commit) {
  test::AppTest t;
  const int64_t cabinet = t.creer_cabinet();
  std::vector<std::pair<std::string, int64_t>> fichiers;
  for (int i = 0; i < nb_fichiers; ++i) {
    auto l = preparer(t, cabinet);
    int64_t modele = 0;
    {
      auto c = fichier_de(t, l.societe);
      c->commencer();
      auto r = saisie::enregistrer_ecriture(*c, db::Portee::societe(l.societe), l.societe, corps(l), 1);
      if (!r.ok) {
        std::fprintf(stderr, "refus : %s\n", r.message.c_str());
        return 1;
      }
      c->valider();
      modele = r.ecriture_id;
    }
    fichiers.emplace_back(Config::chemin_db_societe(t.app->config, l.societe), modele);
  }
  // The application's connections are closed first: the writers here are alone on their files.
  for (const auto& f : fichiers) db::Base::oublier_uri("sqlite:///" + f.first);
  std::atomic<int64_t> total{0};
  auto debut = steady_clock::now();
  auto fin = debut + duration_cast<steady_clock::duration>(duration<double>(secondes));
  std::vector<std::thread> fils;
  // Each writer's commit times, merged once they have stopped: the floor's own p99 beside ours.
  std::vector<std::vector<double>> durees(fichiers.size());
  for (std::size_t i = 0; i < fichiers.size(); ++i)
    fils.emplace_back([&total, &durees, fin, i, par_commit, chemin = fichiers[i].first, modele = fichiers[i].second] {
      total += ecrire_brut(chemin, modele, par_commit, fin, durees[i]);
    });
  for (auto& f : fils) f.join();
  double duree = duration<double>(steady_clock::now() - debut).count();
  std::vector<double> toutes;
  for (const auto& d : durees) toutes.insert(toutes.end(), d.begin(), d.end());
  std::sort(toutes.begin(), toutes.end());
  std::printf("Plancher brut SQLite (%d fichier(s), un écrivain chacun, sans contrôles, %g écriture(s) par commit) : "
              "%.0f écritures/s ; une transaction : p50 %.2f ms, p99 %.2f ms\n",
              nb_fichiers, par_commit, total / duree, toutes.empty() ? 0.0 : toutes[toutes.size() / 2],
              toutes.empty() ? 0.0 : toutes[toutes.size() * 99 / 100]);
  return 0;
}

int serveur(const std::string& fichier, int nb_societes, bool en_ligne, int utilisateurs) {
  std::optional<test::BaseEnLigne> base;
  if (en_ligne) {
    base.emplace();
    if (!base->disponible()) {
      std::fprintf(stderr, "SORVANE_TEST_PG_URL non défini\n");
      return 2;
    }
  }
  // Another process serving the same database reads the same sessions: same key.
  auto reglages = base ? base->surcharges() : nlohmann::json::object();
  if (base) reglages["SECRET_KEY"] = web::hex_aleatoire(16);
  test::AppTest t(reglages);
  std::vector<Livres> livres;
  std::vector<test::Client> clients;
  std::vector<std::size_t> livre_du_client;
  int64_t cabinet = 0;
  std::vector<int64_t> admins;
  for (int i = 0; i < nb_societes; ++i) {
    if (i == 0 || en_ligne) {
      cabinet = t.creer_cabinet("Cabinet " + std::to_string(i));
      admins.clear();
      for (int u = 0; u < utilisateurs; ++u)
        admins.push_back(t.creer_utilisateur(
            cabinet, "bench" + std::to_string(i) + (u ? "-" + std::to_string(u) : "") + "@cabinet.bj", true));
    }
    livres.push_back(preparer(t, cabinet, en_ligne));
    for (const int64_t admin : admins) {
      clients.emplace_back(*t.app);
      t.connecter(clients.back(), admin, livres.back().societe);
      livre_du_client.push_back(livres.size() - 1);
    }
  }
  // SORVANE_BANC_PORT, when set, is the port to serve on (a shared machine's range).
  const char* port = std::getenv("SORVANE_BANC_PORT");
  web::Serveur s(*t.app, "127.0.0.1", port && *port ? static_cast<uint16_t>(std::atoi(port)) : 0);
  s.demarrer();
  {
    std::ofstream out(fichier + ".part");
    out << s.port() << "\n";
    for (std::size_t i = 0; i < clients.size(); ++i)
      out << t.app->nom_cookie_session << "=" << clients[i].cookies[t.app->nom_cookie_session] << " "
          << corps(livres[livre_du_client[i]]).dump() << "\n";
  }
  if (base) std::ofstream(fichier + ".rejoindre") << reglages.dump();
  std::rename((fichier + ".part").c_str(), fichier.c_str());
  const auto ouvertures = db::ouvertures_sqlite(), ecrivains = db::ecrivains_ouverts(), groupes = db::commits_groupes(),
             checkpoints = db::checkpoints_faits(), commits = db::commits_ecrivains(), commises = db::ecritures_commises();
  const auto echanges = db::echanges_postgresql();
  const auto groupes_en_ligne = saisie::groupes_commis(), groupees = saisie::saisies_groupees();
  const auto appels = saisie::appels_commis(), des_appels = saisie::saisies_des_appels();
  uint64_t echanges_du_compte = 0;  // those of the counts below, not of the requests
  std::string ligne;
  while (std::getline(std::cin, ligne)) {
  }
  if (!en_ligne)
    std::printf("  connexions SQLite ouvertes pendant la mesure : %llu, dont écrivains gardés : %llu\n",
                static_cast<unsigned long long>(db::ouvertures_sqlite() - ouvertures),
                static_cast<unsigned long long>(db::ecrivains_ouverts() - ecrivains));
  if (!en_ligne)
    std::printf("  commits partagés par plusieurs écritures : %llu ; checkpoints hors du tour des écrivains : %llu\n",
                static_cast<unsigned long long>(db::commits_groupes() - groupes),
                static_cast<unsigned long long>(db::checkpoints_faits() - checkpoints));
  if (!en_ligne && db::commits_ecrivains() > commits)
    std::printf("  écritures par commit des écrivains : %.2f (%llu commits) ; ouvriers du serveur : %d\n",
                static_cast<double>(db::ecritures_commises() - commises) / static_cast<double>(db::commits_ecrivains() - commits),
                static_cast<unsigned long long>(db::commits_ecrivains() - commits), web::ouvriers_par_defaut());
  if (en_ligne) {
    const auto n_appels = saisie::appels_commis() - appels, n_saisies = saisie::saisies_des_appels() - des_appels;
    std::printf("  appels groupés de plusieurs écritures : %llu, pour %llu écritures ; en tout %llu appels pour %llu "
                "écritures, %.2f par appel\n",
                static_cast<unsigned long long>(saisie::groupes_commis() - groupes_en_ligne),
                static_cast<unsigned long long>(saisie::saisies_groupees() - groupees),
                static_cast<unsigned long long>(n_appels), static_cast<unsigned long long>(n_saisies),
                n_appels ? static_cast<double>(n_saisies) / static_cast<double>(n_appels) : 0.0);
  }
  // Requests queued behind the writer lock still run after the clients have gone: wait until the
  // count stops moving before stopping the server, which does not wait for them.
  auto compter = [&](const char* table) {
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    if (en_ligne) {
      const auto avant = db::echanges_postgresql();
      const auto n = t.central().scalaire<int64_t>(sql);
      echanges_du_compte += db::echanges_postgresql() - avant;
      return n;
    }
    int64_t n = 0;
    for (const auto& l : livres) n += fichier_de(t, l.societe)->scalaire<int64_t>(sql);
    return n;
  };
  for (int64_t avant = -1, n = compter("ecritures"); n != avant; avant = n, n = compter("ecritures"))
    std::this_thread::sleep_for(std::chrono::seconds(1));
  const int64_t stockees = compter("ecritures");
  std::printf("  écritures stockées : %lld, lignes : %lld\n", static_cast<long long>(stockees),
              static_cast<long long>(compter("ecriture_lignes")));
  if (en_ligne && stockees > 0) {
    const auto n = db::echanges_postgresql() - echanges - echanges_du_compte;
    std::printf("  allers-retours PostgreSQL par écriture : %.1f (%llu échanges pour %lld écritures)\n",
                static_cast<double>(n) / static_cast<double>(stockees), static_cast<unsigned long long>(n),
                static_cast<long long>(stockees));
  }
  std::fflush(stdout);
  s.arreter();
  // The server's threads may still hold the application: leave without running destructors, but
  // not without the data folder (société files of every run) nor the on-line test database.
  std::error_code ignoree;
  std::filesystem::remove_all(t.dossier, ignoree);
  if (base) base.reset();
  std::quick_exit(0);
}

// One more process serving the database and sessions of `serveur` (its settings in `reglages`),
// as the service's processes behind a load balancer.
int rejoindre(const std::string& fichier, const std::string& reglages) {
  std::ifstream in(reglages);
  test::AppTest t(nlohmann::json::parse(in));
  web::Serveur s(*t.app, "127.0.0.1", 0);
  s.demarrer();
  std::ofstream(fichier + ".part") << s.port() << "\n";
  std::rename((fichier + ".part").c_str(), fichier.c_str());
  std::string ligne;
  while (std::getline(std::cin, ligne)) {
  }
  s.arreter();
  std::error_code ignoree;
  std::filesystem::remove_all(t.dossier, ignoree);
  std::quick_exit(0);
}

// The program's own save function writing 16 entries of one société in one call (what a full group
// of the on-line server sends), from `fils` connections, as many as the server's pool, on the
// database of the running server (its settings in `reglages`, the bench's sociétés listed in
// public.banc_plancher), for `secondes`. With a `rythme`, the calls of all connections together
// are paced at that many a second, each connection's turns starting at a random point of its
// interval (as the paced users' requests are); without, each calls again as soon as it is
// answered. Each connection first makes ten calls; then "pret" is printed, and the measured calls
// start at the next line of the standard input. Prints the entries per second and the p99 of one
// call.
int groupe(const std::string& reglages, double secondes, int fils, std::size_t taille, double rythme) {
  std::ifstream in(reglages);
  test::AppTest t(nlohmann::json::parse(in));
  struct Societe {
    int64_t cabinet, societe, exercice, journal, debit, credit;
  };
  std::vector<Societe> societes;
  for (const auto& l : t.central().lignes("SELECT cabinet_id, societe_id, exercice_id, journal_id, compte_debit, "
                                          "compte_credit FROM public.banc_plancher ORDER BY i"))
    societes.push_back({l.get<int64_t>(0), l.get<int64_t>(1), l.get<int64_t>(2), l.get<int64_t>(3), l.get<int64_t>(4),
                        l.get<int64_t>(5)});
  if (societes.empty()) return 1;
  const std::chrono::year_month_day jour{std::chrono::year(2024), std::chrono::month(6), std::chrono::day(15)};
  std::atomic<int64_t> ecrites{0};
  std::atomic<bool> echec{false}, partez{false};
  std::atomic<int> prets{0};
  std::mutex m;
  std::vector<double> durees;
  steady_clock::time_point fin;
  std::vector<std::thread> tous;
  for (int k = 0; k < fils; ++k)
    tous.emplace_back([&, k] {
      const Societe& so = societes[k % societes.size()];
      std::vector<double> miennes;
      try {
        auto c = t.app->base_centrale->emprunter();
        c->permettre_imbrication(true);
        c->definir_contexte(db::ContexteLocataire{so.cabinet, so.societe});
        const auto ecrire = [&] {
          auto ids = db::reserver_cles(*c, Ecriture::table(), taille);
          std::vector<saisie::SaisieGroupee> groupe(ids.size());
          std::vector<const saisie::SaisieGroupee*> appel;
          for (std::size_t i = 0; i < ids.size(); ++i) {
            auto& e = groupe[i].ecriture;
            e.id = ids[i];
            e.societe_id = so.societe;
            e.exercice_id = so.exercice;
            e.journal_id = so.journal;
            e.date_ecriture = jour;
            e.numero_piece = "F-1";
            e.libelle = "Achat";
            e.montant = Montant::depuis_centimes(125050);
            for (int sens = 0; sens < 2; ++sens) {
              EcritureLigne l;
              l.ecriture_id = e.id;
              l.ordre = sens;
              l.compte_id = sens ? so.credit : so.debit;
              l.libelle = "Achat";
              l.piece_1 = sens ? "" : "F-1";
              l.piece_2 = "";
              l.debit = Montant::depuis_centimes(sens ? 0 : 125050);
              l.credit = Montant::depuis_centimes(sens ? 125050 : 0);
              l.date_ecriture = jour;
              groupe[i].lignes.push_back(l);
            }
            appel.push_back(&groupe[i]);
          }
          std::shared_ptr<const db::ResultatDiffere> premier;
          saisie::ecrire_ensemble(*c, appel, premier);
          return static_cast<int64_t>(appel.size());
        };
        // A new server connection's first calls load its caches and plan the function's
        // statements (tens of milliseconds of the server's CPU): done before the measure, as the
        // program's connections have done it before its users' saves are measured.
        for (int i = 0; i < 10; ++i) ecrire();
        ++prets;
        while (!partez) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A connection's turn comes every `intervalle` from a random start, late turns not made up.
        const auto intervalle =
            duration_cast<steady_clock::duration>(duration<double>(rythme > 0 ? fils / rythme : 0.0));
        std::minstd_rand alea(static_cast<unsigned>(k + 1));
        auto tour = steady_clock::now() + intervalle * static_cast<int>(alea() % 1000) / 1000;
        while (!echec && steady_clock::now() < fin) {
          if (rythme > 0) {
            std::this_thread::sleep_until(tour);
            tour = std::max(tour + intervalle, steady_clock::now());
          }
          const auto t0 = steady_clock::now();
          ecrites += ecrire();
          miennes.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
        }
      } catch (const std::exception& x) {
        std::fprintf(stderr, "groupe : %s\n", x.what());
        echec = true;
        ++prets;
      }
      std::lock_guard l(m);
      durees.insert(durees.end(), miennes.begin(), miennes.end());
    });
  // Every connection warmed: "pret" is printed, and the measured calls begin at the next line read
  // from the standard input (the caller reads the server's CPU in between).
  while (prets < fils) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::printf("pret\n");
  std::fflush(stdout);
  std::string ligne;
  std::getline(std::cin, ligne);
  fin = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(secondes));
  partez = true;
  for (auto& f : tous) f.join();
  if (echec || durees.empty()) return 1;
  std::sort(durees.begin(), durees.end());
  std::printf("%.0f\n%.1f\n%lld\n", static_cast<double>(ecrites.load()) / secondes, durees[durees.size() * 99 / 100],
              static_cast<long long>(ecrites.load()));
  std::fflush(stdout);
  std::error_code ignoree;
  std::filesystem::remove_all(t.dossier, ignoree);
  std::quick_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "groupe" && argc > 4)
    return groupe(argv[2], std::stod(argv[3]), std::max(1, std::stoi(argv[4])),
                  argc > 5 ? static_cast<std::size_t>(std::max(1, std::stoi(argv[5]))) : saisie::GROUPE_MAX,
                  argc > 6 ? std::stod(argv[6]) : 0.0);
  if (mode == "plancher") return plancher(argc > 2 ? std::stoi(argv[2]) : 2000);
  // The connections of the on-line server's pool of the requests, which its floors write from.
  if (mode == "pool") return std::printf("%zu\n", base_centrale::connexions_des_requetes()) < 0;
  if (mode == "brut")
    return brut(argc > 2 ? std::stod(argv[2]) : 5, argc > 3 ? std::max(1, std::stoi(argv[3])) : 1,
                argc > 4 ? std::max(1.0, std::stod(argv[4])) : 1.0);
  if (mode == "rejoindre" && argc > 3) return rejoindre(argv[2], argv[3]);
  if (mode == "serveur" && argc > 2) {
    bool en_ligne = false;
    int nb = 1, utilisateurs = 1;
    for (int i = 3; i < argc; ++i) {
      if (std::string(argv[i]) == "--en-ligne") en_ligne = true;
      else if (std::string(argv[i]) == "--utilisateurs" && i + 1 < argc) utilisateurs = std::max(1, std::atoi(argv[++i]));
      else nb = std::max(1, std::atoi(argv[i]));
    }
    return serveur(argv[2], nb, en_ligne, utilisateurs);
  }
  std::fprintf(stderr, "usage : bench_app_saisie plancher [n] | brut [secondes] [fichiers] [par commit] | serveur <fichier> [sociétés] [--en-ligne] [--utilisateurs n] | rejoindre <fichier> <réglages> | pool\n");
  return 2;
}
