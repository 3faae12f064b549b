// Exit costs (first in first out, weighted average), what a product holds and is worth, and
// two exits of one product from two connections at once.
#include <thread>

#include "tests/app/stock/outils_stock.hpp"

namespace sorvane::test_societe {
namespace {

using stock::calculer_cout_sortie;

Decimal d(const char* t) { return *Decimal::lire(t); }

class Valorisation : public Stock {};
SORVANE_SUR_LES_DEUX_BASES(Valorisation);

TEST_P(Valorisation, ExempleDesDeuxMethodes) {
  struct Cas {
    const char* methode;
    const char* cout;
    int64_t cout_b;  // unit cost left on lot B
    const char* valeur_restante;
  };
  for (const auto& cas : {Cas{"FIFO", "10.50", 1300, "39.00000"}, Cas{"CUMP", "11.00", 1100, "33.00000"},
                          Cas{"cump", "10.50", 1300, "39.00000"}, Cas{"", "10.50", 1300, "39.00000"}}) {
    auto pr = ciment();
    auto cout = calculer_cout_sortie(c(), p, pr, d("12"), cas.methode);
    ASSERT_TRUE(cout) << cas.methode;
    EXPECT_EQ(cout->texte(), cas.cout) << cas.methode;
    EXPECT_EQ((*cout * d("12")).arrondi(2, Arrondi::demi_haut), d(cas.methode == std::string("CUMP") ? "132" : "126"));
    EXPECT_EQ(restes(pr), (std::vector<std::string>{"0.000", "3.000"})) << cas.methode;
    auto lots = stock::lots_du_produit(c(), p, pr.id);
    EXPECT_EQ(lots[1].cout_unitaire, m(cas.cout_b)) << cas.methode;
    EXPECT_EQ(stock::valeur_stock_actuel(lots), d(cas.valeur_restante)) << cas.methode;
  }
}

TEST_P(Valorisation, SortieRefuseeNeTouchePasAuxLots) {
  for (const char* methode : {"FIFO", "CUMP"}) {
    auto pr = ciment();
    for (const char* q : {"16", "0", "-1"}) EXPECT_FALSE(calculer_cout_sortie(c(), p, pr, d(q), methode)) << q;
    EXPECT_EQ(restes(pr), (std::vector<std::string>{"10.000", "5.000"}));
    EXPECT_EQ(stock::texte_disponible(stock::stock_disponible(c(), p, pr.id)), "15.000");
  }
  auto vide = produit("Vide");
  EXPECT_FALSE(calculer_cout_sortie(c(), p, vide, d("1"), "FIFO"));
  EXPECT_EQ(stock::texte_disponible(stock::stock_disponible(c(), p, vide.id)), "0");
  EXPECT_EQ(stock::cout_moyen_pondere_actuel(c(), p, vide.id), Decimal(0));
}

TEST_P(Valorisation, ArrondiAuCentimeDemiHautEtMoyenneNonArrondie) {
  auto fifo = produit("F");
  lot(fifo, 2025y / 1 / 1, "1.000", 1000);
  lot(fifo, 2025y / 1 / 2, "1.000", 1001);
  EXPECT_EQ(calculer_cout_sortie(c(), p, fifo, d("2"), "FIFO")->texte(), "10.01");

  auto cump = produit("C");
  lot(cump, 2025y / 1 / 1, "3.000", 1000);
  lot(cump, 2025y / 1 / 2, "4.000", 1001);
  EXPECT_EQ(stock::cout_moyen_pondere_actuel(c(), p, cump.id).texte(), "10.00571428571428571428571429");
  EXPECT_EQ(calculer_cout_sortie(c(), p, cump, d("7"), "CUMP")->texte(), "10.01");
  // Exactly the stock empties every lot; the next exit finds nothing.
  EXPECT_EQ(restes(cump), (std::vector<std::string>{"0.000", "0.000"}));
  EXPECT_FALSE(calculer_cout_sortie(c(), p, cump, d("0.001"), "CUMP"));
  EXPECT_EQ(stock::texte_disponible(stock::stock_disponible(c(), p, cump.id)), "0");
}

// After a weighted-average exit the stock left is worth its quantity × the unrounded average,
// rounded once: 100 × 10,005 = 1 000,50, not 100 × 10,01 = 1 001,00; the next exits are costed
// on that average too.
TEST_P(Valorisation, ValeurDuStockSurLaMoyenneNonArrondie) {
  auto pr = produit();
  lot(pr, 2025y / 1 / 1, "100.000", 1000);
  lot(pr, 2025y / 1 / 2, "100.000", 1001);
  EXPECT_EQ(calculer_cout_sortie(c(), p, pr, d("100"), "CUMP")->texte(), "10.01");
  auto lots = stock::lots_du_produit(c(), p, pr.id);
  EXPECT_EQ(lots[1].cout_unitaire, m(1001));  // shown to the cent
  EXPECT_EQ(stock::_arrondir(stock::valeur_stock_actuel(lots)), d("1000.50"));
  EXPECT_EQ(stock::_arrondir(stock::cout_moyen_pondere_actuel(lots)), d("10.01"));
  // 50 taken first in, first out: 500,25 of value leave, 500,25 stay.
  EXPECT_EQ(calculer_cout_sortie(c(), p, pr, d("50"), "FIFO")->texte(), "10.01");
  EXPECT_EQ(stock::_arrondir(stock::valeur_stock_actuel(stock::lots_du_produit(c(), p, pr.id))), d("500.25"));
}

TEST_P(Valorisation, LotsDuMemeJourParOrdreDeCreationEtSortiesSuccessives) {
  auto pr = produit();
  lot(pr, 2025y / 3 / 1, "1.000", 2000);
  lot(pr, 2025y / 3 / 1, "1.000", 1000);
  lot(pr, 2025y / 2 / 1, "0.100", 500);
  EXPECT_EQ(calculer_cout_sortie(c(), p, pr, d("0.1"), "FIFO")->texte(), "5.00");
  // The second exit is costed on what the first left: the lot of 20.00 goes first.
  EXPECT_EQ(calculer_cout_sortie(c(), p, pr, d("1"), "FIFO")->texte(), "20.00");
  EXPECT_EQ(restes(pr), (std::vector<std::string>{"0.000", "0.000", "1.000"}));
}

// The cases that belong to PostgreSQL alone, registered there only.
struct ValorisationPostgreSQL : Valorisation {};
SORVANE_SUR_POSTGRESQL(ValorisationPostgreSQL);

// Two exits of 10 against 15 from two connections: one goes through, the other sees 5 left.
TEST_P(ValorisationPostgreSQL, DeuxSortiesSimultanees) {
  auto pr = produit();
  lot(pr, 2025y / 1 / 1, "15.000", 1000);
  std::atomic<int> reussies{0}, refusees{0};
  auto sortie = [&] {
    auto cx = base().emprunter();
    cx->commencer();
    auto r = calculer_cout_sortie(*cx, p, pr, d("10"), "FIFO");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cx->valider();
    (r ? reussies : refusees)++;
  };
  std::thread a(sortie), b(sortie);
  a.join();
  b.join();
  EXPECT_EQ(reussies, 1);
  EXPECT_EQ(refusees, 1);
  EXPECT_EQ(stock::stock_disponible(c(), p, pr.id), d("5"));
}

}  // namespace
}  // namespace sorvane::test_societe
