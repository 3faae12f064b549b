// The stock side of issued invoices and credit notes, called directly.
#include "app/stock/mouvements.hpp"
#include "tests/app/stock/outils_stock.hpp"

namespace sorvane::test_societe {
namespace {

using stock::generer_sorties_pour_facture;
using stock::verifier_disponibilite_pour_facture;

class MouvementsFacture : public Stock {
 protected:
  // A document with one line per (item, quantity); no item gives a free line.
  Facture document(const std::string& type, const std::vector<std::pair<std::optional<int64_t>, std::string>>& lignes,
                   std::optional<int64_t> origine = std::nullopt) {
    auto f = facture(type + std::to_string(++n_), type);
    f.facture_origine_id = origine;
    db::mettre_a_jour(c(), p, f);
    int ordre = 0;
    for (const auto& [item, quantite] : lignes) {
      auto l = ligne(f, ordre++, "Ligne", vente_);
      l.produit_catalogue_id = item;
      l.quantite = quantite;
      db::inserer(c(), p, l);
    }
    return f;
  }
  void SetUp() override {
    Stock::SetUp();
    if (IsSkipped()) return;
    vente_ = compte("70100000");
  }
  int n_ = 0;
  int64_t vente_ = 0;
};
SORVANE_SUR_LES_DEUX_BASES(MouvementsFacture);

TEST_P(MouvementsFacture, PenurieSurLaSecondeLignePuisAnnulation) {
  auto pr = produit();
  lot(pr, 2024y / 1 / 1, "10.000", 1000);
  auto a = article(pr);
  auto ps = parametres();
  auto f = document("facture", {{a, "6.000"}, {a, "6.000"}});
  const std::string attendu = "Stock insuffisant pour « Ciment » (disponible : 4.000 unité, demandé : 6.000).";

  auto v = verifier_disponibilite_pour_facture(c(), p, f, ps);
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.erreur, attendu);
  EXPECT_EQ(restes(pr), std::vector<std::string>{"10.000"});

  c().commencer();
  auto r = generer_sorties_pour_facture(c(), p, f, ps, 3, false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.erreur, attendu);
  c().annuler();
  EXPECT_EQ(restes(pr), std::vector<std::string>{"10.000"});
  EXPECT_TRUE(mouvements().empty());
}

TEST_P(MouvementsFacture, SeuleLaLigneDeStockBouge) {
  auto pr = produit();
  lot(pr, 2024y / 1 / 1, "10.000", 1000);
  facturation::ProduitCatalogue service;
  service.type_produit = "prestation";
  service.libelle = "Pose";
  db::inserer(c(), p, service);
  auto ps = parametres("CUMP");
  auto f = document("facture", {{service.id, "1.000"}, {std::nullopt, "2.000"}, {article(pr), "4.000"}});
  ASSERT_TRUE(verifier_disponibilite_pour_facture(c(), p, f, ps).ok);
  ASSERT_TRUE(generer_sorties_pour_facture(c(), p, f, ps, 3, false).ok);
  auto mv = mouvements();
  ASSERT_EQ(mv.size(), 1u);
  EXPECT_EQ(mv[0].sens, "sortie");
  EXPECT_EQ(mv[0].motif, "facture_vente");
  EXPECT_EQ(mv[0].quantite, "4.000");
  EXPECT_EQ(mv[0].cout_unitaire, m(1000));
  EXPECT_EQ(mv[0].reference, f.numero_interne);
  EXPECT_EQ(mv[0].facture_id, f.id);
  EXPECT_EQ(mv[0].utilisateur_id, 3);
  EXPECT_FALSE(mv[0].lot_id);
  EXPECT_FALSE(mv[0].observation);
  EXPECT_EQ(mv[0].date_mouvement, f.date_facture);
  EXPECT_EQ(restes(pr), std::vector<std::string>{"6.000"});
}

TEST_P(MouvementsFacture, SansReglageRienNEstEcrit) {
  auto pr = produit();
  auto a = article(pr);
  auto f = document("facture", {{a, "5.000"}});
  for (const auto& ps : {std::optional<stock::ParametresStock>{}, std::optional(parametres("FIFO", false))}) {
    EXPECT_TRUE(verifier_disponibilite_pour_facture(c(), p, f, ps).ok);
    EXPECT_TRUE(generer_sorties_pour_facture(c(), p, f, ps, 3, false).ok);
  }
  EXPECT_TRUE(mouvements().empty());
}

// The credit note puts back at the average cost of the credited invoice's exits, rounded.
TEST_P(MouvementsFacture, AvoirAuCoutDeSortieDeLaFacture) {
  auto pr = produit();
  lot(pr, 2024y / 1 / 1, "3.000", 1000);
  lot(pr, 2024y / 1 / 2, "1.000", 1400);
  auto a = article(pr);
  auto ps = parametres("FIFO");
  auto f = document("facture", {{a, "3.000"}, {a, "1.000"}});
  ASSERT_TRUE(generer_sorties_pour_facture(c(), p, f, ps, 3, false).ok);
  auto av = document("avoir", {{a, "2.000"}}, f.id);
  EXPECT_TRUE(verifier_disponibilite_pour_facture(c(), p, av, ps).ok);
  ASSERT_TRUE(generer_sorties_pour_facture(c(), p, av, ps, 3, true).ok);

  auto entree = db::premier<stock::MouvementStock>(c(), p, "sens = 'entree'");
  ASSERT_TRUE(entree);
  EXPECT_EQ(entree->libelle_motif(), "Retour (avoir)");
  EXPECT_EQ(entree->quantite, "2.000");
  EXPECT_EQ(entree->cout_unitaire, m(1100));
  EXPECT_EQ(entree->reference, av.numero_interne);
  EXPECT_EQ(entree->facture_id, av.id);
  EXPECT_EQ(entree->observation, "Vente test (e-MECeF mode test)");
  auto l = db::charger<stock::Lot>(c(), p, entree->lot_id.value_or(0));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->quantite_restante, "2.000");
  EXPECT_EQ(l->cout_unitaire, m(1100));
  EXPECT_EQ(l->origine, "avoir_vente");
  EXPECT_EQ(l->observation, "Vente test (e-MECeF mode test)");

  // Without exits on the credited invoice: the current average (0 without stock).
  auto vide = produit("Sable");
  auto av2 = document("avoir", {{article(vide), "5.000"}});
  ASSERT_TRUE(generer_sorties_pour_facture(c(), p, av2, ps, 3, false).ok);
  EXPECT_EQ(db::premier<stock::Lot>(c(), p, "produit_id = ?", {vide.id})->cout_unitaire, m(0));
}

}  // namespace
}  // namespace sorvane::test_societe
