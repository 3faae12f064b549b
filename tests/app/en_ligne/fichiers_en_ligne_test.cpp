// The on-line file store: documents kept in the shared database, per cabinet, read by every
// server process, gone with a rolled-back transaction, never reached from another cabinet.
#include <filesystem>

#include "app/en_ligne/base_centrale.hpp"
#include "app/en_ligne/pools.hpp"
#include "app/en_ligne/fichiers_en_ligne.hpp"
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

namespace fs = std::filesystem;

struct FichiersEnLigne : ::testing::Test {
  BaseEnLigne base;
  std::unique_ptr<AppTest> p1, p2;
  int64_t a = 0, b = 0, ua = 0, ub = 0, a1 = 0, b1 = 0;

  void SetUp() override {
    SORVANE_EXIGER_PG(base);
    auto s = base.surcharges();
    s["SECRET_KEY"] = "une-seule-cle-pour-tous-les-processus";
    p1 = std::make_unique<AppTest>(s);
    p2 = std::make_unique<AppTest>(s);
    for (auto* t : {p1.get(), p2.get()})
      t->app->route("/_test/csrf", "_test_csrf", [](web::Contexte& ctx) { return web::Reponse::texte(web::jeton_csrf(ctx)); });
    a = p1->creer_cabinet("Cabinet A");
    b = p1->creer_cabinet("Cabinet B");
    ua = p1->creer_utilisateur(a, "awa@a.bj", true);
    ub = p1->creer_utilisateur(b, "bio@b.bj", true);
    a1 = p1->creer_societe(a, "Alpha Un");
    b1 = p1->creer_societe(b, "Bravo Un");
  }

  web::Reponse deposer(Client& c, int64_t societe, const std::string& nom, const std::string& contenu) {
    web::Requete r;
    r.methode = "POST";
    r.chemin = "/societes/" + std::to_string(societe) + "/depot/upload";
    r.entetes.fixer("Content-Type", "multipart/form-data; boundary=x");
    r.form.ajouter("type_document", "achat");
    r.form.ajouter("csrf_token", c.get("/_test/csrf").corps);
    r.fichiers.push_back({"fichiers", nom, "application/pdf", contenu});
    return c.envoyer(r);
  }
  int64_t nb_fichiers_locaux(AppTest& t) {
    int64_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(t.app->config["UPLOAD_FOLDER"].get<std::string>(), ec);
         !ec && it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file()) ++n;
    return n;
  }
};

TEST_F(FichiersEnLigne, UnDocumentDeposeSurUnProcessusSeLitSurLAutreEtJamaisDepuisUnAutreCabinet) {
  Client c1(*p1->app);
  p1->connecter(c1, ua, a1);
  EXPECT_EQ(deposer(c1, a1, "Facture.pdf", "%PDF-1.4 alpha").statut, 302);
  auto chemin = p1->central().scalaire<std::string>("SELECT filepath FROM documents WHERE societe_id = ?", {a1});
  EXPECT_EQ(p1->central().scalaire<int64_t>("SELECT COUNT(*) FROM fichiers WHERE cabinet_id = ? AND chemin = ?", {a, chemin}), 1);
  EXPECT_EQ(nb_fichiers_locaux(*p1), 0);

  // The same session, on the other process.
  Client c2(*p2->app);
  c2.cookies = c1.cookies;
  auto r = c2.get("/uploads/" + chemin);
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.corps, "%PDF-1.4 alpha");

  // A user of B gets nothing, even where B stores a file under the very same key.
  p1->central().executer("INSERT INTO fichiers (cabinet_id, chemin, contenu) VALUES (?, ?, '\\x4242'::bytea)", {b, chemin});
  Client cb(*p2->app);
  p2->connecter(cb, ub, b1);
  EXPECT_EQ(cb.get("/uploads/" + chemin).statut, 404);
  EXPECT_EQ(c2.get("/uploads/" + chemin).corps, "%PDF-1.4 alpha");

  // Deleting the document removes its file, and only A's.
  int64_t doc = p1->central().scalaire<int64_t>("SELECT id FROM documents WHERE societe_id = ?", {a1});
  c2.post("/societes/" + std::to_string(a1) + "/depot/supprimer/" + std::to_string(doc), {{"csrf_token", c2.get("/_test/csrf").corps}});
  EXPECT_EQ(p1->central().scalaire<int64_t>("SELECT COUNT(*) FROM fichiers WHERE chemin = ?", {chemin}), 1);
  EXPECT_EQ(c2.get("/uploads/" + chemin).statut, 404);
}

// Straight on the store, as the login account: each layer alone keeps the cabinets apart, and a
// rolled-back transaction keeps no file.
TEST_F(FichiersEnLigne, LeMagasinSeLimiteAuCabinetEtSuitLaTransaction) {
  auto p = base_centrale::base_des_requetes(base.url(COMPTE_APP_TEST, "mdp-de-test"));
  auto c = p->emprunter();
  c->definir_contexte(db::ContexteLocataire{a, std::nullopt});
  fichiers_en_ligne::sauvegarder(*c, a, "logos/./societe_1.png", "png-a");
  EXPECT_EQ(fichiers_en_ligne::lire(*c, a, "logos\\societe_1.png"), "png-a");
  EXPECT_TRUE(fichiers_en_ligne::existe(*c, a, "logos"));
  EXPECT_FALSE(fichiers_en_ligne::existe(*c, a, "log"));
  for (const char* refuse : {"../logos/societe_1.png", "", "/", "a/../../x"}) {
    EXPECT_THROW(fichiers_en_ligne::sauvegarder(*c, a, refuse, "x"), std::invalid_argument) << refuse;
    EXPECT_FALSE(fichiers_en_ligne::lire(*c, a, refuse)) << refuse;
  }
  auto tmp = fichiers_en_ligne::chemin_local_temporaire(*c, a, "logos/societe_1.png");
  ASSERT_TRUE(tmp.est_temporaire && tmp.chemin_local && tmp.dossier_a_nettoyer);
  EXPECT_EQ(fs::file_size(*tmp.chemin_local), 5u);
  fs::remove_all(*tmp.dossier_a_nettoyer);

  // Row-level security alone: A's context, B's cabinet named in the call.
  EXPECT_FALSE(fichiers_en_ligne::lire(*c, b, "logos/societe_1.png"));
  EXPECT_ANY_THROW(fichiers_en_ligne::sauvegarder(*c, b, "logos/societe_1.png", "intrus"));
  // The query alone: B's context naming B sees nothing of A's.
  c->definir_contexte(db::ContexteLocataire{b, std::nullopt});
  EXPECT_FALSE(fichiers_en_ligne::lire(*c, b, "logos/societe_1.png"));
  fichiers_en_ligne::supprimer(*c, a, "logos/societe_1.png");
  c->definir_contexte(db::ContexteLocataire{a, std::nullopt});
  EXPECT_EQ(fichiers_en_ligne::lire(*c, a, "logos/societe_1.png"), "png-a");

  c->commencer();
  fichiers_en_ligne::sauvegarder(*c, a, "depot/societe_1/annule.pdf", "x");
  c->annuler();
  EXPECT_FALSE(fichiers_en_ligne::existe(*c, a, "depot/societe_1/annule.pdf"));
}

}  // namespace
