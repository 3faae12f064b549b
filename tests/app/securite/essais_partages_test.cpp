// The attempt limits of the on-line service behind its proxy, on two real server programs
// sharing one PostgreSQL database: the client is the one the trusted proxy names, every
// process counts one allowance, and a login that succeeds uses none of it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <Poco/URI.h>

#include "app/db/reglages.hpp"
#include "app/en_ligne/essais_partages.hpp"
#include "app/en_ligne/pools.hpp"
#include "app/socle/dossier_travail.hpp"
#include "app/securite/fernet.hpp"
#include "app/securite/limites.hpp"
#include "app/securite/securite.hpp"
#include "app/web/application.hpp"
#include "app/web/serveur.hpp"
#include "tests/app/auth/outils_auth.hpp"
#include "tests/app/serveur_programme.hpp"
#include "tests/fixtures/en_ligne.hpp"

using namespace sorvane;
using namespace sorvane::test;
using sorvane::test::programme::Navigateur;
using sorvane::test::programme::Serveur;
namespace fs = std::filesystem;

namespace {

struct EssaisEnLigne : AvecBaseEnLigne, ::testing::Test {};

// A browser whose requests the proxy forwards for `client`.
Navigateur derriere_le_proxy(const Serveur& s, const std::string& client) {
  Navigateur n(s.url());
  n.entetes["X-Forwarded-For"] = client;
  n.entetes["X-Forwarded-Proto"] = "https";
  return n;
}

// 200: the view refused the password; 303: the limit refused the post before it. Each guess is
// at an address of its own, so that the brake of one account's failures stays out of the count.
int essai_echoue(const Serveur& s, const std::string& client) {
  static std::atomic<int> n_essai{0};
  auto n = derriere_le_proxy(s, client);
  n.get("/login_local");
  const std::string email = "personne" + std::to_string(++n_essai) + "@nulle.part";
  return n.post("/login_local", {{"email", email}, {"password", "mauvais-mot-de-passe"}}).statut;
}

bool connexion(const Serveur& s, const std::string& client) {
  auto n = derriere_le_proxy(s, client);
  return n.connexion("awa@cabinet.bj", "secret-awa-12");
}

}  // namespace

TEST_F(EssaisEnLigne, DeuxProgrammesUneSeuleAllocationEtLesConnexionsReussiesNeComptentPas) {
  SORVANE_EXIGER_PG(base);
  // The database prepared and a user added by the service itself, before its programs start.
  int64_t cabinet = 0;
  {
    AuthTest t(base.surcharges());
    cabinet = t.creer_cabinet("Cabinet du matin");
    t.utilisateur(cabinet, "awa@cabinet.bj", "secret-awa-12");
  }
  DossierTemporaire travail(fs::temp_directory_path().string(), "test_essais_partages_");
  const std::string secret = web::hex_aleatoire(32), cle = fernet::nouvelle_cle_fernet();
  auto reglages = [&](const std::string& nom) {
    fs::path dossier = fs::path(travail.chemin()) / nom;
    fs::create_directories(dossier);
    return std::map<std::string, std::string>{
        {"FLASK_ENV", "production"}, {"SORVANE_BASEDIR", SORVANE_SOURCE_DIR}, {"NOTIFICATIONS_URL", ""},
        {"VERSION_CHECK_URL", ""}, {"TELEMETRIE_COMPTES_URL", ""}, {"LOCAL_DATA_DIR", dossier.string()},
        {"UPLOAD_FOLDER", (dossier / "uploads").string()}, {"SECRET_KEY", secret}, {"EMCEF_ENCRYPTION_KEY", cle},
        {"SORVANE_MODE", "saas"}, {"SORVANE_SAAS_URL", "https://compta.sorvane.test"}, {"SORVANE_DB_URL", base.url()},
        {"SORVANE_DB_URL_APP", base.url(COMPTE_APP_TEST, "mdp-de-test")},
        // The tests speak from the loopback address, where the proxy would stand.
        {"SORVANE_PROXY_CONFIANCE", "127.0.0.1, ::1"}};
  };
  Serveur a(fs::path(travail.chemin()) / "a", reglages("a"));
  Serveur b(fs::path(travail.chemin()) / "b", reglages("b"));
  auto sur_echec = [&] { return "\n--- a :\n" + a.journal() + "\n--- b :\n" + b.journal(); };

  // One guesser, half of his attempts on each process: twenty in all, then held on both.
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(essai_echoue(i % 2 ? a : b, "203.0.113.99"), 200) << i;
  EXPECT_EQ(essai_echoue(b, "203.0.113.99"), 303);
  EXPECT_EQ(essai_echoue(a, "203.0.113.99"), 303);
  // A refused attempt is counted like any other: he stays held.
  EXPECT_EQ(essai_echoue(a, "203.0.113.99"), 303);

  // 21 failed logins from as many other addresses, all on one process: none is held, and the
  // user's own login from his address goes through.
  for (int i = 1; i <= 21; ++i) EXPECT_EQ(essai_echoue(a, "203.0.113." + std::to_string(i)), 200) << i;
  EXPECT_TRUE(connexion(a, "198.51.100.10")) << sur_echec();
  // The audit journal records the client, not the proxy.
  auto pg = base.admin()->emprunter();
  auto ip = pg->premiere("SELECT ip FROM journal_audit WHERE action = 'connexion.reussie' ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(ip ? ip->get<std::string>(0) : std::string(), "198.51.100.10");

  // Twenty-five colleagues behind one office address log in, on either process: none is held,
  // and the office's allowance of failures is whole afterwards.
  for (int i = 1; i <= 25; ++i) EXPECT_TRUE(connexion(i % 2 ? a : b, "192.0.2.50")) << i << sur_echec();
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(essai_echoue(i % 2 ? b : a, "192.0.2.50"), 200) << i;
  EXPECT_EQ(essai_echoue(a, "192.0.2.50"), 303);
  // Held, a right password is refused too, as before.
  EXPECT_FALSE(connexion(b, "192.0.2.50"));
  // IPv6 clients are told apart like the others.
  EXPECT_TRUE(connexion(b, "2001:db8::50"));
}

// The shared count on its own: the same sliding window as the process's store, one row per key,
// the rows past their time cleared, a time taken back, and no right of the requests' role on the
// table itself.
TEST_F(EssaisEnLigne, LeCompteurPartageSuitLaFenetreGlissante) {
  SORVANE_EXIGER_PG(base);
  { AuthTest t(base.surcharges()); }
  auto c = base.admin()->emprunter();
  const double t = 1'800'000'000.25;
  auto compter = [&](const std::string& cle, double instant) {
    return essais_partages::compter(*c, "connexion", cle, 900, instant).nombre > 20;
  };
  for (int i = 1; i <= 20; ++i) EXPECT_FALSE(compter("10.0.0.1", t + i)) << i;
  EXPECT_TRUE(compter("10.0.0.1", t + 21));
  EXPECT_FALSE(compter("10.0.0.2", t + 21));
  for (int i = 22; i <= 25; ++i) EXPECT_TRUE(compter("10.0.0.1", t + i));
  EXPECT_FALSE(compter("10.0.0.1", t + 906));   // 7..25 left: 19, then this one
  EXPECT_TRUE(compter("10.0.0.1", t + 906.5));  // 7..25, 906 and this one: 21
  // Exactly a window later, a time no longer counts.
  EXPECT_EQ(essais_partages::compter(*c, "x", "a", 900, 100).nombre, 1);
  EXPECT_EQ(essais_partages::compter(*c, "x", "a", 900, 1000).nombre, 1);
  // Taken back, a time is gone; an unknown time changes nothing.
  essais_partages::retirer(*c, "x", "a", 1000);
  essais_partages::retirer(*c, "x", "a", 12345);
  auto lu = essais_partages::compter(*c, "x", "a", 900, 1001, false);
  EXPECT_EQ(lu.nombre, 0);
  EXPECT_FALSE(lu.dernier);
  // A later call clears the rows whose time is past, whatever their key.
  essais_partages::compter(*c, "x", "b", 900, t + 100'000);
  EXPECT_EQ(c->scalaire<int64_t>("SELECT count(*) FROM essais_limites WHERE cle = '10.0.0.2' OR (espace = 'x' AND cle = 'a')"), 0);
  // The requests' role reaches the rows only through the functions.
  auto base_role = db::Base::ouvrir(base.url(COMPTE_APP_TEST, "mdp-de-test"));
  auto role = base_role->emprunter();
  role->executer("SET search_path TO partage");
  EXPECT_THROW(role->scalaire<int64_t>("SELECT count(*) FROM essais_limites"), db::ErreurBase);
  EXPECT_EQ(essais_partages::compter(*role, "x", "b", 900, t + 100'001).nombre, 2);
}

// A burst of `n` logins on one process whose central pool lends 4 connections: each request works
// on its own connection only (its attempt count and the e-mail's lookup included) and holds none
// while it hashes the password, so the logins are all answered, none in error (a request that
// waited beyond the pool's wait would fail), and a logged-in user's page is answered while the
// burst is still under way. No time is asserted: a loaded machine hashes slower, and the order of
// the answers says what a bound on seconds would. Each login comes from an address of its own
// behind the proxy: more than the allowance at once from one address are held by the limit.
namespace {
void rafale_de_connexions_sur_quatre_connexions(AuthTest& t, int n) {
  const int64_t cabinet = t.creer_cabinet("Cabinet de la rafale");
  t.utilisateur(cabinet, "awa@rafale.bj", "secret-awa-12");
  t.utilisateur(cabinet, "kofi@rafale.bj", "secret-kofi-12");
  auto& app = *t.app;
  db::Base::Options quatre;
  quatre.connexions_max = quatre.inactives_max = 4;
  // A request that waits longer for a connection fails: one that borrowed a second connection
  // while holding its first shows here in errors within a minute or so, not in an hour. Long
  // enough that a loaded machine's slow password hashes make no false alarm.
  quatre.attente_max = std::chrono::seconds(15);
  const std::string uri = app.config["SQLALCHEMY_DATABASE_URI"].get<std::string>();
  if (app.en_ligne) {
    const auto d = base_centrale::delais(app);
    app.base_centrale = db::Base::ouvrir(base_centrale::uri_des_requetes(uri, d), quatre);
    db::regler(*app.base_centrale, base_centrale::reglages_des_requetes(d, app.config.value("DB_COMPTE_REQUETES", "")));
  } else {
    app.base_centrale = db::Base::ouvrir(uri, quatre);
  }
  app.proxies_confiance = web::ProxiesConfiance::lire("127.0.0.1");
  // The burst's clients all connect from the loopback address here, where they would be as many
  // addresses: the waiting room keeps them all, as it would keep distinct clients.
  web::ReglagesServeur reglages;
  reglages.attente_par_adresse = static_cast<std::size_t>(n) + 16;
  web::Serveur serveur(app, "127.0.0.1", 0, reglages);
  serveur.demarrer();
  const std::string url = "http://127.0.0.1:" + std::to_string(serveur.port());
  Navigateur kofi(url);
  ASSERT_TRUE(kofi.connexion("kofi@rafale.bj", "secret-kofi-12")) << lire_journal(t.dossier);

  std::vector<programme::Reponse> reponses(n);
  std::atomic<int> finies{0}, envoyees{0};
  std::vector<std::thread> fils;
  for (int i = 0; i < n; ++i)
    fils.emplace_back([&, i] {
      Navigateur nav(url);
      nav.entetes["X-Forwarded-For"] = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
      try {
        nav.get("/login_local");
        ++envoyees;
        reponses[i] = nav.post("/login_local", {{"email", "awa@rafale.bj"}, {"password", "secret-awa-12"}});
      } catch (const std::exception& e) {
        reponses[i].statut = -1;  // counted among the answers seen, with its reason
        reponses[i].corps = e.what();
      }
      ++finies;
    });
  // The page is asked once a tenth of the burst is on its way, the rest still to come behind it:
  // it must not wait for the whole burst (on a busy machine a fixed pause could see the burst
  // queued whole first).
  for (int k = 0; k < 2000 && envoyees.load() < std::max(1, n / 10); ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto page = kofi.get("/dashboard");
  const int finies_a_la_page = finies.load();
  for (auto& f : fils) f.join();
  serveur.arreter();

  int connectees = 0;
  std::map<int, int> statuts;
  for (const auto& r : reponses) {
    ++statuts[r.statut];
    if (r.statut == 302 && Poco::URI(r.location).getPath() == "/dashboard") ++connectees;
  }
  std::string vus;
  for (const auto& [statut, nombre] : statuts) vus += " " + std::to_string(statut) + " × " + std::to_string(nombre);
  EXPECT_EQ(connectees, n) << "réponses :" << vus << "\n" << lire_journal(t.dossier);
  EXPECT_EQ(statuts.count(500), 0u) << vus;
  EXPECT_EQ(page.statut, 200);
  // The page came while the burst was still under way.
  EXPECT_LT(finies_a_la_page, n);
}
}  // namespace

TEST_F(EssaisEnLigne, DeuxCentsConnexionsALaFoisSurQuatreConnexions) {
  SORVANE_EXIGER_PG(base);
  AuthTest t(base.surcharges());
  rafale_de_connexions_sur_quatre_connexions(t, 200);
}

// A desktop has few users, and each of its logins also opens the user's key pair, a costly
// derivation made on the central file's connection: two logins per connection at once.
TEST(EssaisDuPoste, HuitConnexionsALaFoisSurQuatreConnexions) {
  AuthTest t;
  rafale_de_connexions_sur_quatre_connexions(t, 8);
}

// On the desktop the count stays in the process, under the same ruling: the installation's own
// logins leave its allowance whole, a guesser is held at the 21st post as before.
TEST(EssaisDuPoste, LesConnexionsReussiesNeComptentPas) {
  AuthTest t;
  int64_t cabinet = t.creer_cabinet("Cabinet du poste");
  t.utilisateur(cabinet, "awa@poste.bj", "secret-awa");
  auto poster = [&](const std::string& mdp) {
    Client c(*t.app);
    return c.post("/login_local", {{"email", "awa@poste.bj"}, {"password", mdp}});
  };
  for (int i = 1; i <= 25; ++i) EXPECT_EQ(poster("secret-awa").entetes.valeur("Location"), "/dashboard") << i;
  // Failures on an unknown address, so that no account lock gets in the way.
  auto echec = [&] {
    Client c(*t.app);
    return c.post("/login_local", {{"email", "inconnu@poste.bj"}, {"password", "faux"}}).statut;
  };
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(echec(), 200) << i;
  EXPECT_EQ(echec(), 303);
  EXPECT_EQ(poster("secret-awa").statut, 303);
}

// ------------------------------------------------------------------ client keys and the brake

TEST(ClesClient, UnClientIPv6CompteParSon64) {
  struct Cas {
    std::string adresse, cle;
  };
  for (const auto& k : std::vector<Cas>{{"203.0.113.5", "203.0.113.5"},
                                        {"::ffff:203.0.113.5", "203.0.113.5"},
                                        {"2001:db8:1:2::1", "2001:db8:1:2::/64"},
                                        {"2001:DB8:1:2:ffff:ffff:ffff:ffff", "2001:db8:1:2::/64"},
                                        {"2001:db8:1:3::1", "2001:db8:1:3::/64"},
                                        {"::1", "::/64"},
                                        {"", "inconnue"},
                                        {"pas-une-adresse", "pas-une-adresse"}})
    EXPECT_EQ(securite::cle_client(k.adresse), k.cle) << k.adresse;
}

TEST(FreinConnexion, LesAttentesCroissentEtSontBornees) {
  struct Cas {
    int echecs;
    double client;
  };
  for (const auto& k : std::vector<Cas>{{0, 0}, {1, 1}, {2, 2}, {3, 4}, {12, 2048}, {13, 3600}, {99, 3600}, {5000, 3600}})
    EXPECT_EQ(securite::attente_client(k.echecs), k.client) << k.echecs;
  // The wait left at a time: the client's own, whatever the account's count (beyond its bound an
  // unknown client is asked for a code instead); whole seconds, rounded up.
  const double t = 1000;
  struct Attente {
    securite::EchecsConnexion e;
    double maintenant;
    int secondes;
  };
  for (const auto& k : std::vector<Attente>{{{0, std::nullopt, 0, std::nullopt}, t, 0},
                                            {{0, std::nullopt, 5000, t}, t, 0},  // a clean client, far beyond the bound
                                            {{1, t, 1, t}, t + 0.25, 1},
                                            {{1, t, 1, t}, t + 1, 0},
                                            {{3, t, 3, t}, t + 1, 3},
                                            {{1, t - 10, 106, t}, t, 0},
                                            {{20, t, 106, t}, t, 3600}})
    EXPECT_EQ(securite::attente_connexion(k.e, k.maintenant), k.secondes) << k.e.client << " " << k.e.compte;
}

namespace {

// A failed login of an address no account carries, posted from client address `adresse`.
int echec_depuis(web::Application& app, const std::string& adresse, int n) {
  Client c(app);
  web::Requete r;
  r.methode = "POST";
  r.chemin = "/login_local";
  r.adresse_client = adresse;
  r.corps = "email=inconnu" + std::to_string(n) + "%40nulle.part&password=faux";
  r.entetes.fixer("Content-Type", "application/x-www-form-urlencoded");
  r.analyser_corps();
  return c.envoyer(r).statut;
}

// One subscriber's /64 has one allowance, whatever addresses of it the guesses come from; the
// next /64 and an IPv4 client keep theirs.
void un_64_une_allocation(AuthTest& t) {
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(echec_depuis(*t.app, "2001:db8:1:2::" + std::to_string(i), i), 200) << i;
  EXPECT_EQ(echec_depuis(*t.app, "2001:db8:1:2:ffff::9", 21), 303);
  EXPECT_EQ(echec_depuis(*t.app, "2001:db8:1:3::1", 22), 200);
  for (int i = 1; i <= 20; ++i) EXPECT_EQ(echec_depuis(*t.app, "::ffff:198.51.100.3", 100 + i), 200) << i;
  EXPECT_EQ(echec_depuis(*t.app, "198.51.100.3", 121), 303);
}

}  // namespace

TEST(EssaisDuPoste, UnReseauIPv6CompteUneFois) {
  AuthTest t;
  t.creer_cabinet("Cabinet du poste");
  un_64_une_allocation(t);
}

TEST_F(EssaisEnLigne, UnReseauIPv6CompteUneFois) {
  SORVANE_EXIGER_PG(base);
  AuthTest t(base.surcharges());
  un_64_une_allocation(t);
}
