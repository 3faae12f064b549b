// A logged-in user with no société open calls every route of the application, GET and POST with
// a valid CSRF token, on the desktop files and on the on-line database: no route may fail with a
// server error for want of a bound company database; each refuses, redirects or answers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/securite/fernet.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Parameter: on-line (true) or desktop (false).
struct SansSociete : ::testing::TestWithParam<bool> {
  BaseEnLigne base;
  std::unique_ptr<AppTest> t;
  int64_t cabinet = 0, admin = 0, collegue = 0, societe = 0;

  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(base);
    // The service runs with its key of stored secrets (two-factor set-up reads it).
    if (!std::getenv("EMCEF_ENCRYPTION_KEY")) setenv("EMCEF_ENCRYPTION_KEY", fernet::nouvelle_cle_fernet().c_str(), 1);
    t = std::make_unique<AppTest>(GetParam() ? base.surcharges() : nlohmann::json::object());
    t->app->route("/_test/csrf", "_test_csrf", [](web::Contexte& ctx) { return web::Reponse::texte(web::jeton_csrf(ctx)); });
    t->app->route("/_test/flashes", "_test_flashes",
                  [](web::Contexte& ctx) { return web::Reponse::json(web::messages_flash(ctx)); });
    cabinet = t->creer_cabinet();
    admin = t->creer_utilisateur(cabinet, "awa@cabinet.bj", true);
    collegue = t->creer_utilisateur(cabinet, "kofi@cabinet.bj");
    societe = t->creer_societe(cabinet, "Alpha SARL");
  }
};

TEST_P(SansSociete, AucuneRouteNeTombeEnErreurServeur) {
  // Ids that name rows of the cabinet: its société, which is not open, and a colleague, so that
  // the administrator's own account stays as it is for the rest of the sweep.
  const std::map<std::string, std::string> valeurs_connues{
      {"societe_id", std::to_string(societe)}, {"utilisateur_id", std::to_string(collegue)},
      {"type_", "ligne"},                      {"filename", "releve.pdf"},
      {"mode", "lecture"}};
  // Routes whose refusal is known: the deletions of a movement's attachments refuse as the
  // consultation's other annexes do.
  const std::map<std::string, std::string> refus_connus{
      {"revision.supprimer_pj_ligne", "Accès non autorisé"},
      {"revision.supprimer_document_ecriture", "Accès non autorisé"},
  };
  std::size_t appels = 0;
  for (const auto* regle : t->app->regles()) {
    const auto& endpoint = regle->endpoint();
    if (endpoint == "static" || endpoint.rfind("_test", 0) == 0) continue;
    std::map<std::string, std::string> valeurs;
    for (const auto& v : regle->variables()) valeurs[v] = valeurs_connues.count(v) ? valeurs_connues.at(v) : "1";
    auto chemin = regle->construire(valeurs);
    if (!chemin) continue;
    // A post goes once as a form and once as a page script's JSON body.
    for (const std::string envoi : {"GET", "POST", "JSON"}) {
      if (!regle->methodes().count(envoi == "GET" ? "GET" : "POST")) continue;
      // A session of its own for each call: a route that opens a société or logs out leaves the
      // next one as it found it.
      Client c(*t->app);
      t->connecter(c, admin);
      const std::string jeton = envoi == "GET" ? "" : c.get("/_test/csrf").corps;
      const std::map<std::string, std::string> entetes{{"X-CSRFToken", jeton}};
      auto r = envoi == "GET"    ? c.get(*chemin)
               : envoi == "POST" ? c.post(*chemin, {{"csrf_token", jeton}, {"societe_id", std::to_string(societe)}}, entetes)
                                 : c.post_json(*chemin, {{"societe_id", societe}, {"ecriture_ids", {1}}}, entetes);
      ++appels;
      EXPECT_LT(r.statut, 500) << envoi << " " << *chemin << " (" << endpoint << ")";
      if (auto it = refus_connus.find(endpoint); it != refus_connus.end() && envoi == "POST") {
        EXPECT_EQ(r.statut, 302) << endpoint;
        EXPECT_EQ(c.get("/_test/flashes").corps, nlohmann::json::array({{"danger", it->second}}).dump()) << endpoint;
      }
    }
  }
  EXPECT_GT(appels, 100u);
  // The administrator could still log in at the end: the calls did run logged in.
  Client c(*t->app);
  t->connecter(c, admin);
  EXPECT_EQ(c.get("/dashboard").statut, 200);
}

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }
INSTANTIATE_TEST_SUITE_P(Dialectes, SansSociete, ::testing::Values(false, true), nom_mode);

}  // namespace
