// The bell, the list and the banners of the maker's notices, per user, on the desktop and on the
// on-line service; and pages that never wait for the platform server, even while it hangs.
#include <thread>

#include "app/plateforme/notifications_plateforme.hpp"
#include "app/plateforme/version_check.hpp"
#include "tests/app/plateforme/emulateur_plateforme.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace sorvane::test;
namespace np = sorvane::notifications_plateforme;
using nlohmann::json;

namespace {

using Clock = std::chrono::system_clock;

std::string iso(Clock::time_point t) { return np::horodatage_utc(t); }

// Runs each test twice: on-line on the shared database when the parameter is true, on the desktop
// when it is false. Two users of one cabinet are logged in, each with a client of their own, so
// that what one reads can be checked against what the other still sees.
struct Notifications : ::testing::TestWithParam<bool> {
  BaseEnLigne base;
  std::unique_ptr<AppTest> t;
  int64_t u1 = 0, u2 = 0;
  std::unique_ptr<Client> c1, c2;

  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(base);
    t = std::make_unique<AppTest>(GetParam() ? base.surcharges() : json::object());
    auto& app = *t->app;
    // A page holding nothing but the common template, where the bell and the banners are drawn.
    app.route("/_test/page", "_test_page",
              [&app](web::Contexte& ctx) { return web::Reponse::html(app.rendre(ctx, "user/base.html", {{"titre", "Essai"}})); });
    int64_t cab = t->creer_cabinet();
    u1 = t->creer_utilisateur(cab, "awa@cabinet.bj");
    u2 = t->creer_utilisateur(cab, "kofi@cabinet.bj");
    c1 = std::make_unique<Client>(app);
    c2 = std::make_unique<Client>(app);
    t->connecter(*c1, u1);
    t->connecter(*c2, u2);
  }
  // Writes straight into the store, with no fetch. The reception time is the same for every
  // notice, so the publication date and the id are what tell them apart.
  void publier(int64_t id, Clock::time_point publiee_le, const std::string& titre = "Titre") {
    np::connexion(t->dossier)
        ->executer(
            "INSERT INTO notification (id, titre, corps, lien_url, lien_libelle, publiee_le, recu_le)"
            " VALUES (?, ?, 'Texte', NULL, NULL, ?, '2026-01-01T00:00:00Z')",
            {id, titre, iso(publiee_le)});
  }
  json lire(Client& c, const std::string& route, const std::string& methode = "GET") {
    auto r = methode == "GET" ? c.get("/notifications-plateforme" + route) : c.post("/notifications-plateforme" + route);
    EXPECT_EQ(r.statut, 200) << route;
    // Checked on every call made through this helper: the counts differ from user to user and
    // change with each reading, so no reply may be kept in a cache.
    EXPECT_EQ(r.entetes.valeur("Cache-Control"), "no-store") << route;
    return json::parse(r.corps);
  }
  // Keeps the order of the list, so comparing the result also checks the sorting. Static because
  // the test of the fourteen-day limit uses it without this fixture.
  static std::vector<int64_t> ids(const json& liste) {
    std::vector<int64_t> v;
    for (const auto& n : liste) v.push_back(n["id"].get<int64_t>());
    return v;
  }
};

}  // namespace

TEST_P(Notifications, ChaqueUtilisateurSesCompteursEtSesBandeaux) {
  EXPECT_EQ(lire(*c1, "/etat"), (json{{"non_lues", 0}, {"flash", json::array()}}));
  EXPECT_EQ(lire(*c1, "/liste"), (json{{"non_lues", 0}, {"notifications", json::array()}}));
  EXPECT_EQ(lire(*c1, "/marquer-lues", "POST"), (json{{"ok", true}, {"non_lues", 0}}));

  auto maintenant = Clock::now();
  // Notice i is 10 - i hours old: notice 1 was published nine hours ago, notice 5 five hours ago.
  for (int i = 1; i <= 5; ++i) publier(i, maintenant - std::chrono::hours(10 - i));  // 5 is the newest
  publier(9, maintenant - std::chrono::days(15));                                     // too old for a banner
  auto etat = lire(*c1, "/etat");
  // The old notice still counts as unread. Five others are recent enough for a banner, but only
  // the three newest are given.
  EXPECT_EQ(etat["non_lues"], 6);
  EXPECT_EQ(ids(etat["flash"]), (std::vector<int64_t>{5, 4, 3}));
  std::vector<std::string> cles;
  // The JSON object is walked in key order, so the comparison is exact: a field added to or
  // removed from the reply fails the test.
  for (const auto& [cle, v] : etat["flash"][0].items()) cles.push_back(cle);
  EXPECT_EQ(cles, (std::vector<std::string>{"corps", "id", "lien_libelle", "lien_url", "publiee_le", "titre"}));

  // Closing a banner: the next one takes its place, the notification stays unread.
  EXPECT_EQ(lire(*c1, "/5/fermer-flash", "POST"), (json{{"ok", true}, {"non_lues", 6}}));
  EXPECT_EQ(ids(lire(*c1, "/etat")["flash"]), (std::vector<int64_t>{4, 3, 2}));
  auto liste = lire(*c1, "/liste");
  // Sorted by publication date, not by id: 9 has the greatest number but is fifteen days old, so
  // it comes last. Notice 5 stays in the list although its banner was closed.
  EXPECT_EQ(ids(liste["notifications"]), (std::vector<int64_t>{5, 4, 3, 2, 1, 9}));
  EXPECT_EQ(liste["notifications"][0]["lue"], false);
  // An id that does not exist is answered like a success and changes no count; closing the same
  // banner twice, just below, does the same.
  EXPECT_EQ(lire(*c1, "/999/fermer-flash", "POST"), (json{{"ok", true}, {"non_lues", 6}}));
  EXPECT_EQ(lire(*c1, "/5/fermer-flash", "POST")["non_lues"], 6);

  // Everything read by the first user; the second one's counts are untouched.
  EXPECT_EQ(lire(*c1, "/marquer-lues", "POST"), (json{{"ok", true}, {"non_lues", 0}}));
  EXPECT_EQ(lire(*c1, "/etat"), (json{{"non_lues", 0}, {"flash", json::array()}}));
  for (const auto& n : lire(*c1, "/liste")["notifications"]) EXPECT_EQ(n["lue"], true);
  etat = lire(*c2, "/etat");
  EXPECT_EQ(etat["non_lues"], 6);
  EXPECT_EQ(ids(etat["flash"]), (std::vector<int64_t>{5, 4, 3}));

  // A notice received afterwards is unread, and a banner.
  publier(10, maintenant);
  // Marking everything as read covered only the notices present at that moment; one that arrives
  // later starts unread.
  etat = lire(*c1, "/etat");
  EXPECT_EQ(etat["non_lues"], 1);
  EXPECT_EQ(ids(etat["flash"]), std::vector<int64_t>{10});

  // Routes of logged-in users, posts only where they change something.
  Client anonyme(*t->app);
  EXPECT_EQ(anonyme.get("/notifications-plateforme/etat").statut, 302);
  EXPECT_EQ(c1->get("/notifications-plateforme/marquer-lues").statut, 405);
  // An id that is not a number finds no route, unlike the unknown number 999, which got a 200
  // above.
  EXPECT_EQ(c1->post("/notifications-plateforme/abc/fermer-flash").statut, 404);
}

TEST_P(Notifications, LaClocheEtLesBandeauxDesPages) {
  auto maintenant = Clock::now();
  publier(1, maintenant - std::chrono::hours(1), "Nouvelle version <b>1.3</b>");
  np::connexion(t->dossier)
      ->executer("UPDATE notification SET lien_url = 'https://www.sorvane.com/1.3', lien_libelle = 'Lire' WHERE id = 1");
  publier(2, maintenant - std::chrono::days(20));
  auto page = c1->get("/_test/page").corps;
  // The bell counts both notices, while the one of twenty days ago gets no banner, as the check on
  // its id below shows.
  EXPECT_NE(page.find("id=\"sv-cloche-compteur\" data-n=\"2\">2</span>"), std::string::npos);
  EXPECT_NE(page.find("data-nid=\"1\""), std::string::npos);
  EXPECT_EQ(page.find("data-nid=\"2\""), std::string::npos);
  EXPECT_NE(page.find("Nouvelle version &lt;b&gt;1.3&lt;/b&gt;"), std::string::npos);  // text, never markup
  EXPECT_NE(page.find("href=\"https://www.sorvane.com/1.3\""), std::string::npos);

  // A store that cannot be read leaves the bell empty, and the page is served.
  np::connexion(t->dossier)->executer("DROP TABLE notification");
  auto r = c1->get("/_test/page");
  EXPECT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("data-n=\"0\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, Notifications, ::testing::Values(false, true),
                         [](const auto& i) { return std::string(i.param ? "EnLigne" : "Bureau"); });

TEST(BandeauxNotifications, QuatorzeJoursALaSecondePres) {
  AppTest t;
  // A fixed time is passed to the function instead of the real clock, so the limit can be tested
  // to the second. It falls on 1 June 2026 at 09:00:00, fourteen days earlier.
  const auto maintenant = Clock::time_point(std::chrono::sys_days(std::chrono::year(2026) / 6 / 15)) + std::chrono::hours(9);
  auto seuil = maintenant - std::chrono::days(14);
  auto c = np::connexion(t.dossier);
  for (auto [id, quand] : std::vector<std::pair<int64_t, Clock::time_point>>{
           {1, seuil}, {2, seuil - std::chrono::seconds(1)}, {3, seuil + std::chrono::seconds(1)}})
    c->executer("INSERT INTO notification (id, titre, corps, publiee_le, recu_le) VALUES (?, 'T', 'C', ?, ?)",
                {id, iso(quand), iso(quand)});
  auto e = np::etat_pour_utilisateur(t.dossier, 1, maintenant);
  EXPECT_EQ(e.non_lues, 3);
  // The limit itself is included: the notice of 09:00:00 keeps its banner, the one of 08:59:59
  // loses it, and the newest comes first. All three count as unread.
  EXPECT_EQ(Notifications::ids(e.flash), (std::vector<int64_t>{3, 1}));
}

// While the platform server holds both background requests, a logged-in user's pages, the bell
// and the version gate answer, and none of them sends anything to it.
TEST_P(Notifications, LesPagesNAttendentJamaisLeServeurDeLaPlateforme) {
  EmulateurPlateforme plateforme;
  plateforme.tenir("/api/version/minimale");
  plateforme.tenir("/api/notifications");
  // The version check and the fetch of notices keep their state for the whole process, and the
  // fixture has already built one application. Both are reset here so that the next one starts its
  // own requests, on paths that are already held.
  version_check::reinitialiser();
  np::arreter_recuperation();
  json s = GetParam() ? base.surcharges() : json::object();
  s["VERSION_CHECK_URL"] = plateforme.adresse("/api/version/minimale");
  s["NOTIFICATIONS_URL"] = plateforme.adresse("/api/notifications");
  AppTest suspendu(s);
  // Declared after `suspendu`, so it is destroyed before it, even when an assertion ends the test
  // early. The requests are released first; otherwise stopping the background work could wait on a
  // reply that is being held.
  struct Arret {
    EmulateurPlateforme& p;
    ~Arret() {
      p.liberer();
      version_check::reinitialiser();
      np::arreter_recuperation();
    }
  } arret{plateforme};
  // Timing starts only once both requests have arrived and are stuck. Without these two waits the
  // pages could be served before the server hangs, and the test would prove nothing.
  ASSERT_TRUE(plateforme.attendre("/api/version/minimale", 1));
  ASSERT_TRUE(plateforme.attendre("/api/notifications", 1));

  auto& app = *suspendu.app;
  app.route("/_test/page", "_test_page",
            [&app](web::Contexte& ctx) { return web::Reponse::html(app.rendre(ctx, "user/base.html", {{"titre", "Essai"}})); });
  Client c(app);
  suspendu.connecter(c, suspendu.creer_utilisateur(suspendu.creer_cabinet(), "yao@cabinet.bj"));
  auto debut = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c.get("/_test/page").statut, 200);
    EXPECT_EQ(c.get("/notifications-plateforme/etat").statut, 200);
  }
  // Six requests in all must fit into this time. The steady clock is used because a change of the
  // system time does not move it.
  EXPECT_LT(std::chrono::steady_clock::now() - debut, std::chrono::seconds(4));  // well below one time-out
  // Still the single background request on each path: the six calls above added none.
  EXPECT_EQ(plateforme.compter("/api/version/minimale"), 1u);
  EXPECT_EQ(plateforme.compter("/api/notifications"), 1u);
}
