// The consultation of another société of the cabinet, read-only, in its window: the list offered,
// the access check of every route, opening, refreshing and closing, and a session through which
// nothing can be written. On the desktop and on-line (where another cabinet's société is not found).
#include <fstream>
#include <regex>

#include <openssl/evp.h>

#include "app/socle/config.hpp"
#include "app/societes/consultation_externe.hpp"
#include "app/db/mapper.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace sorvane::test;
using nlohmann::json;

namespace {

enum class Mode { bureau, en_ligne };

std::string sha256_fichier(const std::string& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  std::string contenu((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  unsigned char h[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(contenu.data(), contenu.size(), h, &n, EVP_sha256(), nullptr);
  std::string r;
  char hex[3];
  for (unsigned int i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", h[i]);
    r += hex;
  }
  return r;
}

struct Consultation : ::testing::TestWithParam<Mode> {
  BaseEnLigne base;
  std::unique_ptr<AppTest> t;
  int64_t cab = 0, admin = 0, sans_droit = 0, collab = 0, etranger = 0;
  int64_t alpha = 0, beta = 0, delta = 0, inactive = 0, omega = 0;
  bool en_ligne() const { return GetParam() == Mode::en_ligne; }

  void SetUp() override {
    if (en_ligne()) SORVANE_EXIGER_PG(base);
    t = std::make_unique<AppTest>(en_ligne() ? base.surcharges() : json::object());
    auto& app = *t->app;
    app.route("/_test/flashes", "_test_flashes", [](web::Contexte& ctx) { return web::Reponse::json(web::messages_flash(ctx)); });
    // A write attempted through the read-only session of the token given.
    app.route("/_test/ecrire/<int:sid>", "_test_ecrire", [](web::Contexte& ctx) {
      auto r = db::charger<SocieteRegistry>(ctx.central(), db::Portee::cabinet(ctx.current_user->cabinet_id), *ctx.arg_entier("sid"));
      auto s = session_lecture_seule(ctx, *r, ctx.req.args.valeur("token"));
      try {
        s->connexion().executer("UPDATE societes SET raison_sociale = 'modifiée' WHERE id = ?", {r->id});
        return web::Reponse::texte("écrit");
      } catch (const std::exception&) {
        return web::Reponse::texte("refusé");
      }
    });
    cab = t->creer_cabinet("Cabinet A");
    admin = t->creer_utilisateur(cab, "admin@a.bj", true);
    sans_droit = t->creer_utilisateur(cab, "sans@a.bj");
    collab = t->creer_utilisateur(cab, "collab@a.bj");
    alpha = t->creer_societe(cab, "Alpha");
    beta = t->creer_societe(cab, "Beta");
    delta = t->creer_societe(cab, "Delta archivée");
    inactive = t->creer_societe(cab, "Inactive");
    t->central().executer("UPDATE societes_registry SET archivee = ? WHERE id = ?", {true, delta});
    t->central().executer("UPDATE societes_registry SET actif = ? WHERE id = ?", {false, inactive});
    t->donner_acces(alpha, collab, cab);
    t->donner_acces(beta, collab, cab);
    int64_t autre = t->creer_cabinet("Cabinet B");
    etranger = t->creer_utilisateur(autre, "b@b.bj", true);
    omega = t->creer_societe(autre, "Omega");
  }
  std::string url(int64_t societe, const std::string& fin) {
    return "/consultation-externe/societes/" + std::to_string(societe) + fin;
  }
  json liste(Client& c) { return json::parse(c.get("/consultation-externe/societes-disponibles").corps)["societes"]; }
  std::string flashes(Client& c) { return c.get("/_test/flashes").corps; }
  // Opens a consultation and returns its token.
  std::string ouvrir(Client& c, int64_t societe) {
    auto r = c.get(url(societe, "/ouvrir"));
    std::smatch m;
    std::string loc = r.entetes.valeur("Location");
    EXPECT_TRUE(std::regex_match(loc, m, std::regex(".*/revision\\?token=([0-9a-f]{32})"))) << r.statut << " " << loc;
    return m.size() > 1 ? m[1].str() : "";
  }
};

TEST_P(Consultation, LaListeOffreLesSocietesPermisesSaufCelleOuverte) {
  auto noms = [](const json& l) {
    std::vector<std::string> r;
    for (const auto& s : l) r.push_back(s["nom"]);
    return r;
  };
  Client c(*t->app);
  t->connecter(c, admin);
  EXPECT_EQ(noms(liste(c)), (std::vector<std::string>{"Alpha", "Beta", "Delta archivée"}));
  t->connecter(c, admin, alpha);
  EXPECT_EQ(liste(c), (json::array({{{"id", beta}, {"nom", "Beta"}}, {{"id", delta}, {"nom", "Delta archivée"}}})));
  t->connecter(c, collab, alpha);
  EXPECT_EQ(noms(liste(c)), std::vector<std::string>{"Beta"});
  t->connecter(c, sans_droit);
  EXPECT_EQ(liste(c), json::array());
}

TEST_P(Consultation, ChaqueRouteVerifieLaSocieteEtLeDroit) {
  struct Cas {
    int64_t* utilisateur;
    int64_t* societe;
    int ouvrir, actualiser;
  };
  int autre_cabinet = en_ligne() ? 404 : 403;
  for (const auto& k : std::vector<Cas>{{&admin, &inactive, 404, 404},
                                        {&admin, &omega, autre_cabinet, autre_cabinet},
                                        {&sans_droit, &beta, 403, 403},
                                        {&collab, &delta, 403, 403},
                                        {&admin, &alpha, 302, 409},
                                        {&collab, &beta, 302, 200}}) {
    SCOPED_TRACE(std::to_string(*k.utilisateur) + " sur " + std::to_string(*k.societe));
    Client c(*t->app);
    t->connecter(c, *k.utilisateur, alpha);
    EXPECT_EQ(c.get(url(*k.societe, "/ouvrir")).statut, k.ouvrir);
    EXPECT_EQ(c.post(url(*k.societe, "/actualiser"), {{"token", "jamais-emis"}}).statut, k.actualiser);
    EXPECT_EQ(c.get(url(*k.societe, "/revision?token=x")).statut, k.ouvrir == 302 ? 302 : k.ouvrir);
  }
  // The société open for writing: the dashboard with the warning, no token made.
  Client c(*t->app);
  t->connecter(c, admin, alpha);
  auto jetons = [&] { return t->central().scalaire<int64_t>("SELECT COUNT(*) FROM jetons_consultation"); };
  int64_t avant = jetons();
  auto r = c.get(url(alpha, "/ouvrir"));
  EXPECT_TRUE(r.entetes.valeur("Location").ends_with("/dashboard")) << r.entetes.valeur("Location");
  EXPECT_NE(flashes(c).find("Cette société est actuellement ouverte en écriture sur ce poste — utilisez la vue normale."),
            std::string::npos);
  EXPECT_EQ(c.post(url(alpha, "/actualiser"), {{"token", "x"}}).corps,
            json({{"success", false}, {"erreur", "Société active sur ce poste."}}).dump());
  EXPECT_EQ(jetons(), avant);

  // Refresh needs a token (checked after the société); closing accepts anything; GET is refused.
  r = c.post(url(beta, "/actualiser"));
  EXPECT_EQ(r.statut, 400);
  EXPECT_EQ(json::parse(r.corps), json({{"success", false}, {"erreur", "Token de consultation manquant."}}));
  EXPECT_EQ(c.post(url(99999, "/actualiser")).statut, 404);
  EXPECT_EQ(json::parse(c.post(url(beta, "/actualiser?token=abc")).corps), json({{"success", true}}));
  for (int64_t id : {int64_t{99999}, omega, beta})
    EXPECT_EQ(json::parse(c.post(url(id, "/fermer")).corps), json({{"success", true}}));
  EXPECT_EQ(c.get(url(beta, "/actualiser")).statut, 405);
  EXPECT_EQ(c.get(url(beta, "/fermer")).statut, 405);
  Client anonyme(*t->app);
  EXPECT_EQ(anonyme.get(url(beta, "/ouvrir")).statut, 302);
}

TEST_P(Consultation, DeuxFenetresLisentSansRienEcrire) {
  std::string fichier = Config::chemin_db_societe(t->app->config, beta);
  std::string avant = en_ligne() ? "" : sha256_fichier(fichier);
  Client c(*t->app);
  t->connecter(c, admin, alpha);
  std::string jb = ouvrir(c, beta), jd = ouvrir(c, delta);
  ASSERT_FALSE(jb.empty());
  EXPECT_NE(jb, jd);
  auto page = c.get(url(beta, "/revision?token=" + jb));
  EXPECT_EQ(page.statut, 200);
  EXPECT_NE(page.corps.find("Beta — consultation en lecture seule"), std::string::npos);
  EXPECT_NE(page.corps.find("2024-2024"), std::string::npos);
  EXPECT_EQ(c.get("/_test/ecrire/" + std::to_string(beta) + "?token=" + jb).corps, "refusé");
  EXPECT_EQ(c.post(url(beta, "/actualiser"), {{"token", jb}}).statut, 200);
  // Closing one window leaves the other one reading.
  c.post(url(beta, "/fermer"), {{"token", jb}});
  EXPECT_EQ(c.get(url(delta, "/revision?token=" + jd)).statut, 200);
  auto r = c.get(url(beta, "/revision?token=" + jb));
  EXPECT_EQ(r.statut, 302);
  // The token names one user.
  jb = ouvrir(c, beta);
  Client d(*t->app);
  t->connecter(d, collab);
  EXPECT_EQ(d.get(url(beta, "/revision?token=" + jb)).statut, 302);
  if (en_ligne())
    EXPECT_EQ(t->central().scalaire<std::string>("SELECT raison_sociale FROM societes WHERE id = ?", {beta}), "Beta");
  if (!en_ligne()) EXPECT_EQ(sha256_fichier(fichier), avant);
}

// The cases that belong to the desktop program alone, registered there only.
struct ConsultationBureau : Consultation {};

TEST_P(ConsultationBureau, UnFichierManquantSeDitALaFenetre) {
  std::filesystem::remove(Config::chemin_db_societe(t->app->config, beta));
  Client c(*t->app);
  t->connecter(c, admin, alpha);
  std::string j = ouvrir(c, beta);
  auto r = c.get(url(beta, "/revision?token=" + j));
  EXPECT_TRUE(r.entetes.valeur("Location").ends_with("/dashboard"));
  EXPECT_NE(flashes(c).find("Fichier de la société introuvable pour la consultation."), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, Consultation, ::testing::Values(Mode::bureau, Mode::en_ligne),
                         [](const auto& i) { return i.param == Mode::bureau ? "Bureau" : "EnLigne"; });
INSTANTIATE_TEST_SUITE_P(Modes, ConsultationBureau, ::testing::Values(Mode::bureau), [](const auto&) { return "Bureau"; });

}  // namespace
