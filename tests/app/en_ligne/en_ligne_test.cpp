// Heavy operations on-line: one at a time per société, across processes (the lock lives in
// PostgreSQL), refused before the view with 409 JSON or a warning and a redirect; GET never
// refused; the lock freed at the end of the request, the view's failure included.
#include "app/db/verrous.hpp"
#include "app/routes/en_ligne.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct OperationsLourdes : ::testing::Test {
  BaseEnLigne base;
  std::unique_ptr<AppTest> t;
  int64_t a1 = 0, a2 = 0;
  std::unique_ptr<Client> c;
  std::string jeton;

  void SetUp() override {
    SORVANE_EXIGER_PG(base);
    t = std::make_unique<AppTest>(base.surcharges());
    auto& app = *t->app;
    app.route("/_test/csrf", "_test_csrf", [](web::Contexte& ctx) { return web::Reponse::texte(web::jeton_csrf(ctx)); });
    if (!app.a_endpoint("societes.dashboard"))
      app.route("/dashboard", "societes.dashboard", [](web::Contexte&) { return web::Reponse::texte("tableau de bord"); });
    // A heavy operation whose real page does not exist yet, so the stand-in view is the only one.
    app.route(
        "/_test/societes/<int:societe_id>/importer-balance", "imports.importer_balance",
        [](web::Contexte& ctx) {
          if (ctx.req.form.valeur("echouer") == "1") throw std::runtime_error("échec voulu");
          return web::Reponse::texte("importé");
        },
        {"GET", "POST"});
    int64_t cab = t->creer_cabinet();
    a1 = t->creer_societe(cab, "A1");
    a2 = t->creer_societe(cab, "A2");
    c = std::make_unique<Client>(app);
    jeton = c->get("/_test/csrf").corps;
  }
  std::string importer(int64_t societe) { return "/_test/societes/" + std::to_string(societe) + "/importer-balance"; }
  web::Reponse poster(int64_t societe, std::map<std::string, std::string> entetes = {},
                      std::map<std::string, std::string> form = {}) {
    form["csrf_token"] = jeton;
    return c->post(importer(societe), form, entetes);
  }
  // Another server process working on the société: its own connection holding the lock.
  std::shared_ptr<db::Base> autre = nullptr;
  std::optional<db::Emprunt> autre_c;
  void autre_processus_tient(int64_t societe) {
    autre = db::Base::ouvrir(base.url());
    autre_c.emplace(autre->emprunter());
    ASSERT_TRUE(verrous::essayer_pour_la_transaction(**autre_c, "operation", {societe}));
  }
};

TEST_F(OperationsLourdes, UneSeuleParSocieteLesAutresPassent) {
  autre_processus_tient(a1);
  const std::string message =
      "Une opération lourde est déjà en cours sur ce dossier (import ou autre), lancée par un autre "
      "utilisateur. Réessayez dans un instant.";
  auto r = poster(a1, {{"Accept", "application/json"}});
  EXPECT_EQ(r.statut, 409);
  EXPECT_EQ(nlohmann::json::parse(r.corps), (nlohmann::json{{"success", false}, {"error", message}}));
  // A form goes back to the referring page of this site, with the message; an outside one to the dashboard.
  struct Cas {
    std::string referer, retour;
  };
  for (const auto& k : std::vector<Cas>{{"http://localhost/societes/3", "/societes/3"},
                                        {"", "/dashboard"},
                                        {"https://ailleurs.exemple/piege", "/dashboard"}}) {
    std::map<std::string, std::string> e{{"Host", "localhost"}};
    if (!k.referer.empty()) e["Referer"] = k.referer;
    r = poster(a1, e);
    EXPECT_EQ(r.statut, 302);
    EXPECT_EQ(r.entetes.valeur("Location"), k.retour) << k.referer;
  }
  // GET is never refused; another société is not held.
  EXPECT_EQ(c->get(importer(a1)).corps, "importé");
  EXPECT_EQ(poster(a2).corps, "importé");
  // Released before closing: a closed connection's server process lets its locks go a moment later.
  (*autre_c)->executer("SELECT pg_advisory_unlock_all()");
  autre_c.reset();
  autre->fermer();
  EXPECT_EQ(poster(a1).corps, "importé");
}

TEST_F(OperationsLourdes, LeVerrouEstRenduApresUneVueQuiEchoue) {
  EXPECT_EQ(poster(a1, {}, {{"echouer", "1"}}).statut, 500);
  // Free again: another process takes it at once.
  autre_processus_tient(a1);
  (*autre_c)->executer("SELECT pg_advisory_unlock_all()");
  EXPECT_EQ(poster(a1).corps, "importé");
}

}  // namespace

namespace {

// Two server processes on one database share the sessions: a user logged in on one goes on, with
// the same cookie, on the other (société open, flash messages, CSRF token, a preloaded page).
// The table holds no usable session id.
TEST(DeuxProcessus, LaSessionPasseDUnProcessusALAutre) {
  BaseEnLigne base;
  SORVANE_EXIGER_PG(base);
  auto s = base.surcharges();
  s["SECRET_KEY"] = "une-seule-cle-pour-tous-les-processus";
  AppTest p1(s), p2(s);
  for (auto* t : {&p1, &p2}) {
    t->app->route("/_test/csrf", "_test_csrf", [](web::Contexte& ctx) { return web::Reponse::texte(web::jeton_csrf(ctx)); });
    t->app->route("/_test/flash", "_test_flash", [](web::Contexte& ctx) {
      web::flash(ctx, "Écriture enregistrée.", "success");
      return web::Reponse::texte("ok");
    });
    t->app->route("/_test/flashes", "_test_flashes", [](web::Contexte& ctx) { return web::Reponse::json(web::messages_flash(ctx)); });
    t->app->route("/_test/poste", "_test_poste", [](web::Contexte&) { return web::Reponse::texte("accepté"); }, {"POST"});
    t->app->route("/_test/lent", "_test_lent", [t](web::Contexte& ctx) {
      return web::Reponse::html("<html><head></head><body>page de " + t->dossier + " " + web::messages_flash(ctx).dump() +
                                "</body></html>");
    });
  }
  int64_t cab = p1.creer_cabinet("Cabinet A");
  int64_t uid = p1.creer_utilisateur(cab, "awa@a.bj", true);
  int64_t a1 = p1.creer_societe(cab, "Alpha Un");
  Client c1(*p1.app), c2(*p2.app);
  p1.connecter(c1, uid, a1);
  c1.get("/_test/flash");
  auto jeton = c1.get("/_test/csrf").corps;
  c2.cookies = c1.cookies;
  // The table keeps the session under the hash of its id, never the id itself.
  const std::string id = c1.cookies[p1.app->nom_cookie_session];
  auto stockees = [&](const std::string& cle) {
    return p1.central().scalaire<int64_t>("SELECT COUNT(*) FROM sessions_web WHERE cle = ?", {cle});
  };
  EXPECT_EQ(stockees(id), 0);
  EXPECT_EQ(stockees(cle_session_stockee(id)), 1);
  EXPECT_EQ(nlohmann::json::parse(c2.get("/_test/flashes").corps),
            nlohmann::json::array({nlohmann::json::array({"success", "Écriture enregistrée."})}));
  auto page = c2.get("/societes/" + std::to_string(a1));
  EXPECT_EQ(page.statut, 200);
  EXPECT_NE(page.corps.find("Alpha Un"), std::string::npos);
  EXPECT_EQ(c2.post("/_test/poste", {{"csrf_token", jeton}}).corps, "accepté");

  // A page preloaded by one process is the page the other one shows, with its messages.
  c1.get("/_test/flash");
  auto pre = c1.get("/_test/lent?x=1", {{"X-Sorvane-Prechargement", "1"}});
  EXPECT_NE(pre.corps.find("page de " + p1.dossier), std::string::npos);
  EXPECT_NE(pre.corps.find("Écriture enregistrée."), std::string::npos);
  auto vue = c2.get("/_test/lent?x=1");
  EXPECT_EQ(vue.corps, pre.corps);
  // It serves one navigation.
  EXPECT_NE(c2.get("/_test/lent?x=1").corps.find("page de " + p2.dossier), std::string::npos);
}

}  // namespace
