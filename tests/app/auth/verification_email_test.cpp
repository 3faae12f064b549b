// The six-digit codes that prove an e-mail address: their life, their checks, their renewals
// and the wrong codes counted per address over every session and both uses.
#include "app/socle/horloge.hpp"
#include "app/securite/verification_email.hpp"
#include "tests/app/auth/outils_auth.hpp"

using namespace sorvane;
using namespace sorvane::test;
namespace ve = sorvane::verification_email;

namespace {

// Runs `f` inside one request of a client, so that the session it changes is kept.
struct CodesEmail : AuthTest, ::testing::Test {
  std::function<void(web::Contexte&)> action;
  CodesEmail() {
    app->route("/_test/action", "_test_action", [this](web::Contexte& ctx) {
      action(ctx);
      return web::Reponse::texte("ok");
    }, {"GET"});
  }
  ~CodesEmail() override { horloge::fixer(std::nullopt); }
  void dans(Client& c, std::function<void(web::Contexte&)> f) {
    action = std::move(f);
    c.get("/_test/action");
  }
  std::string demarrer(Client& c, const std::string& email = "Ada@Neuf.bj ") {
    std::string code;
    dans(c, [&](web::Contexte& ctx) { code = ve::demarrer(ctx, "Cabinet", "Ada", "Zinsou", email, "mot-de-passe-1"); });
    return code;
  }
  ve::Verification verifier(Client& c, const std::optional<std::string>& code, bool changement = false) {
    ve::Verification r;
    dans(c, [&](web::Contexte& ctx) { r = changement ? ve::verifier_changement_email(ctx, code) : ve::verifier(ctx, code); });
    return r;
  }
  ve::Resultat renouveler(Client& c) {
    ve::Resultat r;
    dans(c, [&](web::Contexte& ctx) { r = ve::renouveler_code(ctx); });
    return r;
  }
};

std::string autre(const std::string& code) { return code == "000000" ? "111111" : "000000"; }

}  // namespace

TEST_F(CodesEmail, CodeAUsageUniqueDureeEtSeuilDEssais) {
  horloge::fixer(1900000000);
  Client c(*app);
  std::string code = demarrer(c);
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(sessions_stockees().find(code), std::string::npos);
  // Five checks of one code; the sixth is refused even when right, and ends the request.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(verifier(c, i == 0 ? std::nullopt : std::optional(autre(code))).second, "incorrect");
  EXPECT_EQ(verifier(c, code).second, "trop_essais");
  EXPECT_EQ(verifier(c, code).second, "expire");

  // A code typed with a blank and a dash; the payload handed out once, address normalised.
  code = demarrer(c);
  auto [donnees, raison] = verifier(c, code.substr(0, 3) + " - " + code.substr(3));
  ASSERT_TRUE(donnees);
  EXPECT_EQ((*donnees)["email"], "ada@neuf.bj");
  EXPECT_EQ((*donnees)["password_hash"].get<std::string>().rfind("scrypt:32768:8:1$", 0), 0u);
  EXPECT_EQ(verifier(c, code).second, "expire");

  // Still examined at the very instant of expiry, refused a moment later.
  code = demarrer(c);
  horloge::fixer(1900000000 + 600);
  EXPECT_EQ(verifier(c, autre(code)).second, "incorrect");
  horloge::fixer(1900000000 + 600.001);
  EXPECT_EQ(verifier(c, code).second, "expire");
  // A sign-up code never serves for a change of address.
  EXPECT_EQ(verifier(c, code, true).second, "expire");
}

TEST_F(CodesEmail, RenvoisEspacesEtLimitesParAdresse) {
  double t = 1900000000;
  horloge::fixer(t);
  Client c(*app);
  std::string premier = demarrer(c);
  horloge::fixer(t + 59);
  EXPECT_EQ(renouveler(c).second, "trop_tot");
  horloge::fixer(t + 60);
  auto [deuxieme, r2] = renouveler(c);
  ASSERT_TRUE(deuxieme);
  horloge::fixer(t + 120);
  ASSERT_TRUE(renouveler(c).first);
  horloge::fixer(t + 180);
  EXPECT_EQ(renouveler(c).second, "trop_envois");
  EXPECT_EQ(verifier(c, premier == *deuxieme ? autre(premier) : premier).second, "incorrect");

  // Ten wrong codes for one address within an hour, in any session: even the right code of a
  // fresh request is refused; each failure stops counting an hour after it was typed.
  ve::vider_echecs();
  for (int i = 0; i < 10; ++i) {
    Client k(*app);
    std::string code = demarrer(k, "Zoe@b.bj");
    verifier(k, autre(code));
  }
  Client d(*app);
  std::string code = demarrer(d, "zoe@b.bj");
  EXPECT_EQ(verifier(d, code).second, "trop_essais");
  horloge::fixer(t + 180 + 3601);
  code = demarrer(d, "zoe@b.bj");
  EXPECT_TRUE(verifier(d, code).first);
}

TEST(DoubleAuthBureau, PagesDuProfilReserveesEnLigneReinitialisationPartout) {
  AuthTest t;
  int64_t cab = t.creer_cabinet("Cabinet A");
  t.utilisateur(cab, "chef@a.bj", "secret-chef-1", true, "Chef");
  int64_t awa = t.utilisateur(cab, "awa@a.bj", "secret-awa-1");
  Client c(*t.app);
  ASSERT_EQ(c.post("/login_local", {{"email", "chef@a.bj"}, {"password", "secret-chef-1"}}).entetes.valeur("Location"),
            "/dashboard");
  t.flashes(c);
  const std::vector<std::pair<std::string, std::string>> info{
      {"info", "La double authentification est disponible dans Sorvane en ligne."}};
  EXPECT_EQ(c.get("/profil/double-authentification").entetes.valeur("Location"), "/profil");
  EXPECT_EQ(t.flashes(c), info);
  for (const char* p : {"/profil/double-authentification/activer", "/profil/double-authentification/codes-secours",
                        "/profil/double-authentification/desactiver"}) {
    EXPECT_EQ(c.post(p, {{"code", "123456"}, {"password", "secret-chef-1"}}).entetes.valeur("Location"), "/profil");
    EXPECT_EQ(t.flashes(c), info);
  }
  c.post("/utilisateurs/" + std::to_string(awa) + "/reinitialiser-2fa");
  EXPECT_EQ(t.flashes(c), (std::vector<std::pair<std::string, std::string>>{
                              {"success", "Double authentification d'Awa Dupont réinitialisée : il pourra la réactiver "
                                          "depuis son profil."}}));
  EXPECT_EQ(t.compter("SELECT COUNT(*) FROM journal_audit WHERE action = '2fa.reinitialisee' AND cible = 'awa@a.bj'"), 1);
}
