// The stock on the on-line service: a product of another société of the same cabinet is never
// reached through the forms of the open one.
#include "tests/fixtures/en_ligne.hpp"
#include "tests/fixtures/fixtures.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct StockEnLigne : ::testing::Test {
  BaseEnLigne base;
  std::unique_ptr<AppTest> t;
  int64_t cabinet = 0, admin = 0, s1 = 0, s2 = 0;

  void SetUp() override {
    SORVANE_EXIGER_PG(base);
    t = std::make_unique<AppTest>(base.surcharges());
    t->app->route("/_test/csrf", "_test_csrf", [](web::Contexte& ctx) { return web::Reponse::texte(web::jeton_csrf(ctx)); });
    t->app->route("/_test/flashes", "_test_flashes",
                  [](web::Contexte& ctx) { return web::Reponse::json(web::messages_flash(ctx)); });
    cabinet = t->creer_cabinet("Cabinet Alpha");
    admin = t->creer_utilisateur(cabinet, "awa@alpha.bj", true);
    s1 = t->creer_societe(cabinet, "Alpha Un");
    s2 = t->creer_societe(cabinet, "Alpha Deux");
  }
  std::string poster(Client& c, const std::string& action, std::map<std::string, std::string> form) {
    form["csrf_token"] = c.get("/_test/csrf").corps;
    auto r = c.post("/societes/" + std::to_string(s1) + "/stock/" + action, form);
    EXPECT_EQ(r.statut, 302) << r.corps;
    auto f = nlohmann::json::parse(c.get("/_test/flashes").corps);
    return f.size() == 1 ? f[0][1].get<std::string>() : f.dump();
  }
};

TEST_F(StockEnLigne, ProduitDUneAutreSociete) {
  auto produit = t->central().inserer("INSERT INTO produits (societe_id, libelle, unite, actif) VALUES (?, ?, ?, ?)",
                                      {s2, std::string("Ciment"), std::string("unité"), true});
  t->central().executer(
      "INSERT INTO lots_stock (societe_id, produit_id, date_entree, quantite_entree, quantite_restante, cout_unitaire, "
      "origine) VALUES (?, ?, '2025-01-05', '10.000', '10.000', 1000, 'entree_manuelle')",
      {s2, produit});
  Client c(*t->app);
  t->connecter(c, admin, s1);
  const auto id = std::to_string(produit);
  EXPECT_EQ(poster(c, "entrees/ajouter", {{"produit_id", id}, {"quantite", "1"}, {"cout_unitaire", "1"}}),
            "Produit introuvable.");
  EXPECT_EQ(poster(c, "sorties/ajouter", {{"produit_id", id}, {"quantite", "1"}, {"motif", "casse"}}),
            "Sélectionnez un produit.");
  EXPECT_EQ(poster(c, "entrees/ajouter", {{"nom_nouveau_produit", "Sable"}, {"quantite", "2"}, {"cout_unitaire", "3"}}),
            "Produit créé et entrée enregistrée pour « Sable » : +2 unité.");
  EXPECT_EQ(t->central().scalaire<int64_t>("SELECT COUNT(*) FROM lots_stock WHERE societe_id = ?", {s1}), 1);
  EXPECT_EQ(t->central().scalaire<std::string>("SELECT quantite_restante FROM lots_stock WHERE produit_id = ?", {produit}),
            "10.000");
  auto liste = nlohmann::json::parse(c.get("/societes/" + std::to_string(s1) + "/stock/api/produits").corps);
  ASSERT_EQ(liste.size(), 1u);
  EXPECT_EQ(liste[0]["libelle"], "Sable");
}

}  // namespace
