// The on-line service behind what operators put between it and PostgreSQL: pgbouncer in
// transaction pooling (a handful of server connections lent to every client, transaction by
// transaction), a login account that must not bypass row-level security, and a network that
// stops answering. Every answer of a two-cabinet sweep through pgbouncer belongs to its asker;
// a login that would bypass row-level security is refused with the reason in French; a database
// that goes silent fails requests within the bound, and the service recovers by itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/en_ligne/base_centrale.hpp"
#include "app/en_ligne/pools.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"
#include "tests/commun/outils.hpp"

using namespace sorvane;
using namespace sorvane::test;
namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A socket bound to a free loopback port, and that port.
int socket_local(int& port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int oui = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &oui, sizeof oui);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  port = ntohs(a.sin_port);
  return s;
}

int port_libre() {
  int port = 0;
  close(socket_local(port));
  return port;
}

bool accepte(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// Host and port of the test server's URL "postgresql://user@host:port/db".
std::pair<std::string, int> hote_et_port(const std::string& url) {
  auto debut = url.find('@') + 1;
  auto deux_points = url.find(':', debut);
  auto barre = url.find('/', deux_points);
  return {url.substr(debut, deux_points - debut), std::stoi(url.substr(deux_points + 1, barre - deux_points - 1))};
}

std::string sur_le_port(const std::string& url, int port) {
  auto debut = url.find('@') + 1;
  auto deux_points = url.find(':', debut);
  auto barre = url.find('/', deux_points);
  return url.substr(0, deux_points + 1) + std::to_string(port) + url.substr(barre);
}

// Debian's pgbouncer in transaction pooling in front of the test server, with a config of its
// own in a temporary folder, on a free port. `options_base`: more options of the database line
// (a forced login account...).
class Pgbouncer {
 public:
  Pgbouncer(const BaseEnLigne& base, const std::string& options_base = "") {
    dossier_ = fs::temp_directory_path() / ("sorvane-pgbouncer-" + std::to_string(getpid()) + "-" + std::to_string(port_libre()));
    fs::create_directories(dossier_);
    auto [hote, port_pg] = hote_et_port(base.url());
    port = port_libre();
    std::ofstream(dossier_ / "comptes.txt") << "\"" << COMPTE_APP_TEST << "\" \"\"\n\"sorvane\" \"\"\n";
    std::ofstream(dossier_ / "pgbouncer.ini")
        << "[databases]\n"
        << base.nom << " = host=" << hote << " port=" << port_pg << " dbname=" << base.nom << " " << options_base << "\n"
        << "[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = " << port << "\nunix_socket_dir =\n"
        << "auth_type = trust\nauth_file = " << (dossier_ / "comptes.txt").string() << "\n"
        << "pool_mode = transaction\ndefault_pool_size = 2\nmax_client_conn = 200\n"
        << "logfile = " << (dossier_ / "pgbouncer.log").string() << "\npidfile = " << (dossier_ / "pgbouncer.pid").string()
        << "\n";
    // pgbouncer refuses to run as root.
    std::string commande = "/usr/sbin/pgbouncer -d " + (dossier_ / "pgbouncer.ini").string();
    if (getuid() == 0) {
      fs::permissions(dossier_, fs::perms::all);
      commande = "runuser -u postgres -- " + commande;
    }
    if (std::system(commande.c_str()) != 0) throw std::runtime_error("pgbouncer ne démarre pas");
    for (int i = 0; i < 100 && !accepte(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Pgbouncer() {
    pid_t pid = 0;
    std::ifstream(dossier_ / "pgbouncer.pid") >> pid;
    if (pid > 0) {
      kill(pid, SIGTERM);
      for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::error_code ec;
    fs::remove_all(dossier_, ec);
  }
  std::string url(const BaseEnLigne& base) const { return sur_le_port(base.url(COMPTE_APP_TEST, "mdp-de-test"), port); }
  int port = 0;

 private:
  fs::path dossier_;
};

// Two cabinets, each with a société, a user and a marker that only its pages may show.
struct DeuxCabinets {
  int64_t societe[2] = {0, 0}, utilisateur[2] = {0, 0};
  const char* marque[2] = {"ALPHA-MARQUEUR", "BRAVO-MARQUEUR"};
  explicit DeuxCabinets(AppTest& t) {
    for (int i = 0; i < 2; ++i) {
      auto cab = t.creer_cabinet(std::string("Cabinet ") + marque[i]);
      utilisateur[i] = t.creer_utilisateur(cab, std::string(i ? "bravo" : "alpha") + "@cabinet.bj", true);
      societe[i] = t.creer_societe(cab, std::string("Société ") + marque[i]);
    }
  }
};

#define EXIGER_PGBOUNCER() \
  if (!outil_disponible(fs::exists("/usr/sbin/pgbouncer"), "pgbouncer (/usr/sbin/pgbouncer)")) GTEST_SKIP() << "pgbouncer absent"

TEST(Pgbouncer, LeBalayageDeDeuxCabinetsEnModeTransactionNeMelangeRien) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  EXIGER_PGBOUNCER();
  auto s = base.surcharges();
  AppTest direct(s);  // prepares the database and writes the fixtures straight to PostgreSQL
  DeuxCabinets d(direct);
  Pgbouncer pgb(base);
  s["SORVANE_DB_URL_APP"] = pgb.url(base);
  AppTest t(s);

  constexpr int FILS_PAR_CABINET = 4, TOURS = 15;
  std::atomic<int> erreurs{0}, reponses{0};
  std::mutex m;
  std::vector<std::string> exemples;
  auto noter = [&](const std::string& quoi) {
    ++erreurs;
    std::lock_guard l(m);
    if (exemples.size() < 5) exemples.push_back(quoi.substr(0, 300));
  };
  // Logged in beforehand: the fixture's own connection serves one thread.
  std::vector<std::unique_ptr<Client>> clients;
  for (int k = 0; k < 2 * FILS_PAR_CABINET; ++k) {
    clients.push_back(std::make_unique<Client>(*t.app));
    t.connecter(*clients.back(), d.utilisateur[k % 2], d.societe[k % 2]);
  }
  std::vector<std::thread> fils;
  for (int cab = 0; cab < 2; ++cab)
    for (int f = 0; f < FILS_PAR_CABINET; ++f)
      fils.emplace_back([&, cab, f] {
        Client& c = *clients[f * 2 + cab];
        const std::string sid = std::to_string(d.societe[cab]);
        const std::string moi = d.marque[cab], autre = d.marque[1 - cab];
        for (int i = 0; i < TOURS; ++i) {
          const std::string libelle = moi + " compte " + std::to_string(f) + "-" + std::to_string(i);
          auto r = c.post_json("/api/plan-comptable/creer-compte",
                               {{"societe_id", d.societe[cab]},
                                {"numero", "47" + std::to_string(1 + f) + std::to_string(10 + i)},
                                {"libelle", libelle}});
          ++reponses;
          auto j = json::parse(r.corps, nullptr, false);
          if (r.statut != 200 || !j.is_object() || j.value("success", false) != true)
            noter("création " + std::to_string(r.statut) + " " + r.corps);
          for (const std::string& page : {"/societes/" + sid, "/societes/" + sid + "/plan-comptable"}) {
            auto p = c.get(page);
            ++reponses;
            if (p.statut != 200)
              noter(page + " " + std::to_string(p.statut));
            else if (p.corps.find(moi) == std::string::npos || p.corps.find(autre) != std::string::npos)
              noter(page + " montre les données d'un autre cabinet");
          }
        }
      });
  for (auto& f : fils) f.join();
  EXPECT_EQ(erreurs.load(), 0) << ::testing::PrintToString(exemples);
  EXPECT_EQ(reponses.load(), 2 * FILS_PAR_CABINET * TOURS * 3);
  std::printf("Balayage à travers pgbouncer (mode transaction, 2 connexions serveur) : %d réponses, %d erreurs\n",
              reponses.load(), erreurs.load());
  // Each cabinet's accounts went to its own société, all of them, none elsewhere.
  for (int cab = 0; cab < 2; ++cab) {
    EXPECT_EQ(direct.central().scalaire<int64_t>("SELECT COUNT(*) FROM comptes WHERE libelle LIKE ? AND societe_id = ?",
                                                 {std::string(d.marque[cab]) + " compte %", d.societe[cab]}),
              FILS_PAR_CABINET * TOURS);
    EXPECT_EQ(direct.central().scalaire<int64_t>("SELECT COUNT(*) FROM comptes WHERE libelle LIKE ? AND societe_id <> ?",
                                                 {std::string(d.marque[cab]) + " compte %", d.societe[cab]}),
              0);
  }
}

// A login through which row-level security would not hold is refused at each new connection,
// and the server does not start on it.
TEST(Pgbouncer, UnCompteQuiContourneLaSecuriteDesLignesEstRefuse) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  EXIGER_PGBOUNCER();
  AppTest direct(base.surcharges());
  const std::string contournant = "sorvane_test_bypass_" + std::to_string(getpid());
  direct.central().executer("CREATE ROLE " + contournant + " LOGIN BYPASSRLS");
  direct.central().executer("GRANT " + std::string(base_centrale::ROLE_APP) + " TO " + contournant);
  // pgbouncer logging in to the server as the superuser, whatever account the program gives.
  Pgbouncer impose(base, "user=sorvane");
  struct Cas {
    std::string url, compte, raison;
  };
  for (const auto& k : std::vector<Cas>{
           {impose.url(base), COMPTE_APP_TEST,
            "le serveur voit le compte de connexion « sorvane » et non « sorvane_test_app » (un pooler qui se connecte "
            "sous un autre compte ?)"},
           {base.url(contournant), contournant,
            "le compte de connexion « " + contournant + " » est superutilisateur ou a l'attribut BYPASSRLS"},
           {base.url(), "sorvane", "le compte de connexion « sorvane » est superutilisateur ou a l'attribut BYPASSRLS"},
       }) {
    try {
      base_centrale::base_des_requetes(k.url, {}, k.compte)->emprunter();
      ADD_FAILURE() << k.url << " accepté";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Mode SaaS : connexion à la base refusée, " + k.raison +
                                           " : la sécurité des lignes ne tiendrait pas.");
    }
  }
  // The same account as the requests' login: the service refuses to start.
  auto s = base.surcharges();
  s["SORVANE_DB_URL_APP"] = impose.url(base);
  EXPECT_THROW(AppTest refuse(s), std::runtime_error);
  // The ordinary account passes.
  EXPECT_NO_THROW(base_centrale::base_des_requetes(base.url(COMPTE_APP_TEST, "mdp-de-test"), {}, COMPTE_APP_TEST)->emprunter());
  direct.central().executer("DROP ROLE " + contournant);
}

// A TCP relay between the program and PostgreSQL that can go silent (it keeps the connections
// and accepts new ones but forwards nothing, as a host gone or a network cut behind a router),
// and cut every connection (a server restart).
class Relais {
 public:
  explicit Relais(int port_cible) : cible_(port_cible) {
    ecoute_ = socket_local(port);
    listen(ecoute_, 64);
    accueil_ = std::thread([this] { accueillir(); });
  }
  ~Relais() {
    fin_ = true;
    shutdown(ecoute_, SHUT_RDWR);
    close(ecoute_);
    accueil_.join();
    for (auto& f : liaisons_) f.join();
  }
  std::atomic<bool> muet{false};
  void couper() { ++coupure_; }
  int port = 0;

 private:
  void accueillir() {
    while (!fin_) {
      pollfd p{ecoute_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int client = accept(ecoute_, nullptr, nullptr);
      if (client < 0) continue;
      liaisons_.emplace_back([this, client] { relayer(client); });
    }
  }
  void relayer(int client) {
    const int coupure = coupure_;
    int serveur = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(cible_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(serveur, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      char tampon[16384];
      while (!fin_ && coupure == coupure_) {
        if (muet) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        pollfd p[2] = {{client, POLLIN, 0}, {serveur, POLLIN, 0}};
        if (poll(p, 2, 50) <= 0) continue;
        bool ferme = false;
        for (int i = 0; i < 2; ++i) {
          if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          auto n = read(p[i].fd, tampon, sizeof tampon);
          if (n <= 0 || write(p[1 - i].fd, tampon, static_cast<size_t>(n)) != n) ferme = true;
        }
        if (ferme) break;
      }
    }
    close(serveur);
    close(client);
  }
  int cible_, ecoute_ = -1;
  std::atomic<bool> fin_{false};
  std::atomic<int> coupure_{0};
  std::thread accueil_;
  std::vector<std::thread> liaisons_;
};

TEST(BaseMuette, LesRequetesEchouentDansLeDelaiPuisLeServiceRevient) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  auto s = base.surcharges();
  AppTest direct(s);
  DeuxCabinets d(direct);
  Relais relais(hote_et_port(base.url()).second);
  s["SORVANE_DB_URL_APP"] = sur_le_port(base.url(COMPTE_APP_TEST, "mdp-de-test"), relais.port);
  s["SORVANE_DB_DELAI_REQUETE"] = "2";
  s["SORVANE_DB_DELAI_CONNEXION"] = "2";
  AppTest t(s);
  Client c(*t.app);
  t.connecter(c, d.utilisateur[0], d.societe[0]);
  const std::string page = "/societes/" + std::to_string(d.societe[0]);
  ASSERT_EQ(c.get(page).statut, 200);

  // Silent: each request fails within the bound (answer awaited 2 + 5 s, new connections 2 s),
  // requests in parallel as well, instead of holding their threads.
  relais.muet = true;
  auto debut = std::chrono::steady_clock::now();
  std::vector<std::thread> fils;
  std::atomic<int> echecs{0};
  for (int i = 0; i < 4; ++i)
    fils.emplace_back([&] {
      Client autre(*t.app);
      autre.cookies = c.cookies;
      if (autre.get(page).statut >= 500) ++echecs;
    });
  for (auto& f : fils) f.join();
  auto duree = std::chrono::steady_clock::now() - debut;
  EXPECT_EQ(echecs.load(), 4);
  EXPECT_LT(duree, std::chrono::seconds(20));
  std::printf("Base muette : %d requêtes sur 4 en échec en %.1f s\n", echecs.load(),
              std::chrono::duration<double>(duree).count());
  EXPECT_NE(lire_journal(t.dossier).find("La base de données n'a pas répondu en 7 s : connexion abandonnée"),
            std::string::npos);

  // Back: the service serves again by itself.
  relais.muet = false;
  EXPECT_EQ(c.get(page).statut, 200);

  // Every connection cut at once (a server restart): at most the request that finds a dead
  // connection fails, the pool drops the others with it.
  fils.clear();
  for (int i = 0; i < 6; ++i) fils.emplace_back([&] { Client(*t.app).get("/"); });
  for (auto& f : fils) f.join();
  relais.couper();
  int refusees = 0;
  for (int i = 0; i < 5; ++i) refusees += c.get(page).statut == 200 ? 0 : 1;
  EXPECT_LE(refusees, 1);
  std::printf("Connexions coupées : %d requête(s) sur 5 en échec\n", refusees);
}

}  // namespace

namespace {

std::string sortie_de(const std::string& commande) {
  std::string r;
  if (FILE* f = popen(commande.c_str(), "r")) {
    char tampon[4096];
    while (auto n = fread(tampon, 1, sizeof tampon, f)) r.append(tampon, n);
    if (pclose(f) != 0) throw std::runtime_error("échec : " + commande + "\n" + r);
  }
  while (!r.empty() && (r.back() == '\n' || r.back() == ' ')) r.pop_back();
  return r;
}

// A throwaway primary of its own (script/pg_temporaire) and a streaming standby made from it by
// pg_basebackup -R, on free ports; both stopped and removed at the end.
struct PrimaireEtReplique {
  std::string dossier = sortie_de("mktemp -d /tmp/sorvane-grappe.XXXXXX");
  std::string url_primaire, url_replique;
  std::string racine = std::getenv("SORVANE_SOURCE_DIR") ? std::getenv("SORVANE_SOURCE_DIR") : ".";
  std::string en_tant_que = getuid() == 0 ? "runuser -u postgres -- " : "";
  std::string bin = sortie_de("ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1");
  PrimaireEtReplique() {
    // The servers run as postgres, which must reach their folders.
    if (getuid() == 0) fs::permissions(dossier, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    url_primaire = sortie_de(racine + "/script/pg_temporaire start " + dossier + "/primaire");
    auto [hote, port] = hote_et_port(url_primaire);
    const int port_replique = port_libre();
    const std::string d = dossier + "/replique";
    if (getuid() == 0) sortie_de("mkdir -p " + d + " && chown postgres " + d);
    sortie_de(en_tant_que + bin + "/pg_basebackup -h " + hote + " -p " + std::to_string(port) + " -U sorvane -D " + d +
              "/data -R -X stream -c fast 2>&1");
    sortie_de(en_tant_que + bin + "/pg_ctl -D " + d + "/data -l " + d + "/serveur.log -w -o \"-p " +
              std::to_string(port_replique) + " -h 127.0.0.1 -k " + d + " -c fsync=off -c max_connections=200\" start 2>&1");
    url_replique = sur_le_port(url_primaire, port_replique);
  }
  ~PrimaireEtReplique() {
    try {
      sortie_de(en_tant_que + bin + "/pg_ctl -D " + dossier + "/replique/data -m immediate stop 2>&1");
    } catch (...) {
    }
    try {
      sortie_de(racine + "/script/pg_temporaire stop " + dossier + "/primaire");
    } catch (...) {
    }
    std::error_code ec;
    fs::remove_all(dossier, ec);
  }
};

// The URL of `url`'s server with another database and account.
std::string sur_la_base(const std::string& url, const std::string& base, const std::string& compte) {
  auto debut = url.find("://") + 3;
  auto arobase = url.find('@', debut);
  auto barre = url.find('/', arobase);
  return url.substr(0, debut) + compte + url.substr(arobase, barre + 1 - arobase) + base;
}

}  // namespace

TEST(Repliques, UnePageDeLectureEstServieParLaRepliqueSaufApresUneEcriture) {
  if (!pg_de_test_disponible()) GTEST_SKIP() << "SORVANE_TEST_PG_URL non défini";
  PrimaireEtReplique grappe;
  // This test's databases on its own primary.
  setenv("SORVANE_TEST_PG_URL", grappe.url_primaire.c_str(), 1);
  BaseEnLigne base;
  auto s = base.surcharges();
  AppTest direct(s);
  auto cab = direct.creer_cabinet("Cabinet Alpha");
  auto ecrivain = direct.creer_utilisateur(cab, "awa@alpha.bj", true);
  auto lecteur = direct.creer_utilisateur(cab, "kofi@alpha.bj", true);
  auto sid = direct.creer_societe(cab, "Alpha Un");
  auto replique = db::Base::ouvrir(sur_la_base(grappe.url_replique, base.nom, "sorvane"));
  auto primaire = db::Base::ouvrir(sur_la_base(grappe.url_primaire, base.nom, "sorvane"));
  auto rattrapee = [&] {
    auto lsn = primaire->emprunter()->scalaire<std::string>("SELECT CAST(pg_current_wal_lsn() AS text)");
    for (int i = 0; i < 200; ++i) {
      if (replique->emprunter()->scalaire<bool>("SELECT pg_last_wal_replay_lsn() >= CAST(? AS pg_lsn)", {lsn})) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  ASSERT_TRUE(rattrapee());

  s["SORVANE_DB_URL_LECTURE"] = sur_la_base(grappe.url_replique, base.nom, std::string(COMPTE_APP_TEST) + ":mdp-de-test");
  s["SORVANE_DB_LECTURE_APRES_ECRITURE"] = "1";
  s["SORVANE_DB_LECTURE_RETARD_MAX"] = "2";
  AppTest t(s);
  Client c(*t.app), autre(*t.app);
  t.connecter(c, ecrivain, sid);
  t.connecter(autre, lecteur, sid);
  const std::string page = "/societes/" + std::to_string(sid) + "/revision/consultation";
  // The replica's connections of the read pool, and what they ran.
  auto lectures_sur = [&](std::shared_ptr<db::Base>& serveur) {
    return serveur->emprunter()->scalaire<int64_t>(
        "SELECT COUNT(*) FROM pg_stat_activity WHERE application_name = 'sorvane-lecture' AND datname = ?", {base.nom});
  };

  // A user who has not written reads from the replica; the session was written on the primary.
  auto p = c.get(page);
  ASSERT_EQ(p.statut, 200) << p.corps.substr(0, 500);
  EXPECT_GE(lectures_sur(replique), 1);
  EXPECT_EQ(lectures_sur(primaire), 0);

  // The replica stops replaying: what is written now is on the primary only.
  replique->emprunter()->executer("SELECT pg_wal_replay_pause()");
  auto j = nlohmann::json::parse(
      c.post_json("/api/plan-comptable/creer-compte", {{"societe_id", sid}, {"numero", "4713"}, {"libelle", "Débiteurs"}}).corps);
  ASSERT_EQ(j["success"], true) << j.dump();
  auto sur_la_replique = [&] {
    return replique->emprunter()->scalaire<int64_t>("SELECT COUNT(*) FROM partage.comptes WHERE numero = '47130000'");
  };
  EXPECT_EQ(sur_la_replique(), 0);
  // Its writer reads it at once (a write within the last second), then still (its session's WAL
  // position is not replayed).
  EXPECT_NE(c.get(page).corps.find("47130000"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_NE(c.get(page).corps.find("47130000"), std::string::npos);
  // Another user reads the replica while it is within the lag bound, the primary beyond it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_NE(autre.get(page).corps.find("47130000"), std::string::npos);
  EXPECT_EQ(sur_la_replique(), 0);

  // Replaying again, the replica serves the reads once more, the new account included.
  replique->emprunter()->executer("SELECT pg_wal_replay_resume()");
  ASSERT_TRUE(rattrapee());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_NE(c.get(page).corps.find("47130000"), std::string::npos);
  EXPECT_EQ(sur_la_replique(), 1);
  replique.reset();
  primaire.reset();
}
