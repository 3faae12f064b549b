// The minimum version asked of the platform server in the background: the verdict of each kind
// of answer, a failed check that lifts a block, the checker started once per process, and the
// gate that answers 426 on the desktop only, with a download link only to the maker's domain.
#include <thread>

#include <gtest/gtest.h>

#include "app/plateforme/version_check.hpp"
#include "tests/app/plateforme/emulateur_plateforme.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

const std::string CHEMIN = "/api/version/minimale";

// The verdict is held for the whole process, not by an application: it is cleared before and after
// each test so that none inherits a block. SetUp runs after the members are built, so it also
// clears what the start of the application left.
struct Verification : ::testing::Test {
  EmulateurPlateforme plateforme;
  AppTest t;  // the log goes to its data folder
  void SetUp() override { version_check::reinitialiser(); }
  void TearDown() override { version_check::reinitialiser(); }
  nlohmann::json config(const std::string& installee = "1.2.0") {
    return {{"VERSION_CHECK_URL", plateforme.adresse(CHEMIN)}, {"APP_VERSION", installee}};
  }
  // Plays one full check in the calling thread: sets the answer, refreshes, then reads the
  // verdict, which is ready without any wait.
  version_check::Verdict verifier(const std::string& corps, const std::string& installee = "1.2.0") {
    plateforme.repondre(CHEMIN, {200, corps});
    version_check::rafraichir_cache(config(installee));
    return version_check::verifier_version_minimale();
  }
  // Counts the failures logged since the start of the test, and checks in passing that each one
  // ends by saying it does not block.
  std::size_t lignes_echec() {
    std::string j = lire_journal(t.dossier);
    std::size_t n = 0;
    for (auto p = j.find("Vérification de version : serveur injoignable ("); p != std::string::npos;
         p = j.find("Vérification de version : serveur injoignable (", p + 1)) {
      EXPECT_NE(j.find(") — pas de blocage.", p), std::string::npos);
      ++n;
    }
    return n;
  }
};

}  // namespace

TEST_F(Verification, LeVerdictDeChaqueReponse) {
  // Before any check nothing is blocked, and a time of 0 means that no answer has been recorded
  // yet.
  auto avant = version_check::verifier_version_minimale();
  EXPECT_TRUE(avant.a_jour);
  EXPECT_FALSE(avant.version_min || avant.url_telechargement);
  EXPECT_EQ(avant.verifie_a, 0);

  struct Cas {
    std::string installee, corps;
    bool a_jour;
    std::optional<std::string> version_min;
  };
  const std::vector<Cas> cas{
      {"1.2.0", R"({"version_min": "1.3.0", "url_telechargement": "https://www.sorvane.com/dl"})", false, "1.3.0"},
      {"1.2.0", R"({"version_min": "1.2.0"})", true, "1.2.0"},
      {"1.2.0", R"({"version_min": "1.2"})", true, "1.2"},
      {"1.2.0", R"({"version_min": "1.2.0.1"})", false, "1.2.0.1"},
      {"1.9.0", R"({"version_min": "1.10.0"})", false, "1.10.0"},  // integers, not text
      {"1.2.0", R"({"version_min": "1.3-beta"})", true, "1.3-beta"},
      {"1.2.0", R"({"version_min": 2, "autre": 1})", true, "2"},  // not a text: never a minimum
      {"1.2.0", R"({"version_min": ""})", true, ""},
      {"1.2.0", R"({"version_min": null})", true, std::nullopt},
      {"1.2.0", R"({})", true, std::nullopt},
  };
  for (const auto& k : cas) {
    auto v = verifier(k.corps, k.installee);
    EXPECT_EQ(v.a_jour, k.a_jour) << k.corps;
    EXPECT_EQ(v.version_min, k.version_min) << k.corps;
    EXPECT_GT(v.verifie_a, 0);
  }
  // Asked again because each check replaces the previous verdict, and the last case of the loop
  // carried no address.
  EXPECT_EQ(verifier(cas[0].corps).url_telechargement, "https://www.sorvane.com/dl");
  auto requetes = plateforme.requetes(CHEMIN);
  ASSERT_FALSE(requetes.empty());
  // The last request is the one just made with the default installed version, hence 1.2.0 in the
  // query.
  EXPECT_EQ(requetes.back().methode, "GET");
  EXPECT_EQ(requetes.back().requete, "version_actuelle=1.2.0");
  EXPECT_EQ(lignes_echec(), 0u);  // an answer without minimum is not a failure
}

TEST_F(Verification, UnEchecLeveLeBlocageEtLaisseUneLigne) {
  const std::string bloquant = R"({"version_min": "9.0.0", "url_telechargement": "https://sorvane.com/dl"})";
  struct Cas {
    std::string nom;
    EmulateurPlateforme::Reponse reponse;
    bool injoignable = false;
  };
  // The 503 carries a minimum that would block, yet its status alone makes it a failure. The list
  // is valid JSON but not an object, so it fails like the HTML page.
  const std::vector<Cas> cas{{"503", {503, R"({"version_min": "9.0.0"})"}},
                             {"page HTML", {200, "<html>maintenance</html>", "text/html"}},
                             {"liste JSON", {200, R"(["9.0.0"])"}},
                             {"serveur arrêté", {}, true}};
  // The log is never emptied between cases, so the expected count grows by one at each turn, from
  // 1 to 4.
  std::size_t lignes = 0;
  for (const auto& k : cas) {
    // Each case starts from a real block; otherwise an up-to-date verdict afterwards would prove
    // nothing.
    ASSERT_FALSE(verifier(bloquant).a_jour);
    nlohmann::json c = config();
    if (k.injoignable) c["VERSION_CHECK_URL"] = EmulateurPlateforme::adresse_fermee(CHEMIN);
    plateforme.repondre(CHEMIN, k.reponse);
    version_check::rafraichir_cache(c);
    auto v = version_check::verifier_version_minimale();
    EXPECT_TRUE(v.a_jour) << k.nom;
    EXPECT_FALSE(v.version_min || v.url_telechargement) << k.nom;
    EXPECT_EQ(lignes_echec(), ++lignes) << k.nom;
  }
  // An address emptied since the start leaves the verdict as it was.
  ASSERT_FALSE(verifier(bloquant).a_jour);
  // Unlike a failure, an empty address means no check at all: the cached verdict is not touched,
  // so the block stays.
  version_check::rafraichir_cache({{"VERSION_CHECK_URL", ""}, {"APP_VERSION", "1.2.0"}});
  EXPECT_FALSE(version_check::verifier_version_minimale().a_jour);
}

TEST_F(Verification, UnSeulVerificateurParProcessusEtAucunSansAdresse) {
  // Building an application is enough to go through the checker's start.
  AppTest sans_adresse(nlohmann::json{{"VERSION_CHECK_URL", ""}});
  EXPECT_FALSE(version_check::verification_active());
  // The first start had no address: a later one with an address starts nothing.
  version_check::demarrer_verification_periodique(
      *AppTest(nlohmann::json{{"VERSION_CHECK_URL", plateforme.adresse(CHEMIN)}}).app);
  EXPECT_FALSE(version_check::verification_active());

  // Forgets that a start has already taken place, without which the next application would start
  // nothing either.
  version_check::reinitialiser();
  // Set before the application is built, since its first check may arrive before the next
  // statement.
  plateforme.repondre(CHEMIN, {200, R"({"version_min": "1.3.0"})"});
  AppTest avec(nlohmann::json{{"VERSION_CHECK_URL", plateforme.adresse(CHEMIN)}});
  EXPECT_TRUE(version_check::verification_active());
  ASSERT_TRUE(plateforme.attendre(CHEMIN, 1));  // the first check starts at once
  // The request reaching the server does not mean that its answer is recorded: the time of the
  // check is polled for up to 200 × 20 ms, that is 4 seconds.
  for (int i = 0; i < 200 && version_check::verifier_version_minimale().verifie_a == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(version_check::verifier_version_minimale().a_jour);
  version_check::demarrer_verification_periodique(*avec.app);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(plateforme.compter(CHEMIN), 1u);  // no second thread, and the next check waits 60 s
}

// ------------------------------------------------------------------ the gate, in both modes

namespace {

// The parameter is false for the desktop and true for the on-line service; the same requests are
// made in both, and only the expected answers differ.
struct Porte : ::testing::TestWithParam<bool> {
  BaseEnLigne base;
  std::unique_ptr<AppTest> t;
  std::unique_ptr<Client> c;
  // Marks a request as sent by a script: the gate then refuses in JSON instead of with a page.
  const std::map<std::string, std::string> XHR{{"X-Requested-With", "XMLHttpRequest"}};

  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(base);
    version_check::reinitialiser();
    t = std::make_unique<AppTest>(GetParam() ? base.surcharges() : nlohmann::json::object());
    // A route with a known body: receiving anything other than "page" shows that the request was
    // stopped before it.
    t->app->route("/_test/page", "_test_page", [](web::Contexte&) { return web::Reponse::texte("page"); });
    int64_t cab = t->creer_cabinet();
    c = std::make_unique<Client>(*t->app);
    // Signed in, so that a missing session cannot be the reason for a refusal.
    t->connecter(*c, t->creer_utilisateur(cab, "awa@cabinet.bj"));
  }
  // A blocking minimum left in the process would make the following tests receive 426.
  void TearDown() override { version_check::reinitialiser(); }
};

}  // namespace

TEST_P(Porte, BloqueLePosteEnRetardPasLeServiceEnLigne) {
  // Records the verdict directly, without a server: 1.2.0 is below 1.3.0, so the program is
  // behind.
  version_check::enregistrer_reponse("1.2.0", "1.3.0", "https://www.sorvane.com/telecharger");
  auto page = c->get("/_test/page", {{"Accept", "text/html"}});
  auto json = c->get("/_test/page", XHR);
  if (GetParam()) {  // on-line the service is updated by its operator: nothing is refused
    EXPECT_EQ(page.corps, "page");
    EXPECT_EQ(json.corps, "page");
    return;
  }
  EXPECT_EQ(page.statut, 426);
  EXPECT_NE(page.corps.find("href=\"https://www.sorvane.com/telecharger\""), std::string::npos);
  EXPECT_NE(page.corps.find("1.3.0"), std::string::npos);
  EXPECT_EQ(json.statut, 426);
  // The whole object is compared, so an added or missing key fails too.
  EXPECT_EQ(nlohmann::json::parse(json.corps),
            (nlohmann::json{{"error", "mise_a_jour_requise"},
                            {"version_min", "1.3.0"},
                            {"url_telechargement", "https://www.sorvane.com/telecharger"}}));

  // A download address outside the maker's domain is never offered.
  for (const char* ailleurs : {"https://sorvane.com.piege.example/x", "http://www.sorvane.com/x", "javascript:alert(1)"}) {
    // The first address only begins with the right domain, its host ending elsewhere; the second
    // has the right host but not https; the third is not a web address. The block holds in all
    // three cases: only the link disappears from the page and becomes null in the JSON.
    version_check::enregistrer_reponse("1.2.0", "1.3.0", std::string(ailleurs));
    page = c->get("/_test/page", {{"Accept", "text/html"}});
    EXPECT_EQ(page.statut, 426);
    EXPECT_EQ(page.corps.find(ailleurs), std::string::npos) << ailleurs;
    EXPECT_TRUE(nlohmann::json::parse(c->get("/_test/page", XHR).corps)["url_telechargement"].is_null()) << ailleurs;
  }
  // The last verdict recorded still blocks, so this route has to be exempt from the gate.
  EXPECT_NE(c->get("/logout").statut, 426);  // leaving stays possible
}

INSTANTIATE_TEST_SUITE_P(Modes, Porte, ::testing::Values(false, true),
                         [](const auto& i) { return std::string(i.param ? "EnLigne" : "Bureau"); });
