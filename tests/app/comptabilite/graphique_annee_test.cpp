// The year's chart of the company page and of the booklet, on the desktop files and on the on-line
// database: each month's figures, read back from the page's SVG, against the trial balance of the
// month its bar opens; the booklet's chart page read back with pdftotext.
#include <fstream>
#include <regex>

#include "app/etats/balance.hpp"
#include "tests/app/plaquette/outils_plaquette.hpp"
#include "tests/app/saisie/outils_saisie.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Parameter: on-line (true) or desktop (false).
struct GraphiqueAnnee : ::testing::WithParamInterface<bool>, AvecPostgres, SaisieTest {
  GraphiqueAnnee() : SaisieTest(GetParam() ? pg.surcharges() : json::object()) {
    // Sales paid in January, a purchase paid in March, a credit note, a move between cash
    // accounts in June, and December's large purchase that leaves the bank overdrawn.
    valider_ok(ecriture("VT", "2024-01-15", {ligne("411", 1180000, nullptr), ligne("701", nullptr, 1180000)}));
    valider_ok(ecriture("BNK", "2024-01-20", {ligne("521", 1180000, nullptr), ligne("411", nullptr, 1180000)}));
    valider_ok(ecriture("AC", "2024-03-05", {ligne("601", 300000.5, nullptr), ligne("401", nullptr, 300000.5)}));
    valider_ok(ecriture("BNK", "2024-03-28", {ligne("401", 300000.5, nullptr), ligne("521", nullptr, 300000.5)}));
    valider_ok(ecriture("VT", "2024-03-31", {ligne("701", 20000, nullptr), ligne("411", nullptr, 20000)}));
    valider_ok(ecriture("BNK", "2024-06-30", {ligne("585", 50000, nullptr), ligne("521", nullptr, 50000)}));
    valider_ok(ecriture("BNK", "2024-12-31", {ligne("601", 2000000, nullptr), ligne("521", nullptr, 2000000)}));
    // An entry of the older two-account form, which the trial balance counts too.
    auto simple = ecriture_od(std::chrono::year(2024) / std::chrono::May / 12, "Forme simple", 1234);
    db::inserer(base(), portee(), simple);
  }
  void SetUp() override {
    if (GetParam()) SORVANE_EXIGER_PG(pg);
  }
};

std::string nom_mode(const ::testing::TestParamInfo<bool>& i) { return i.param ? "EnLigne" : "Bureau"; }

struct MoisLu {
  std::string lien, mois;
  int64_t produits, charges, tresorerie;
};

// The months of the page's chart, in order, with the link of each.
std::vector<MoisLu> mois_du_graphique(const std::string& page) {
  std::vector<MoisLu> r;
  static const std::regex motif(
      "<a href=\"([^\"]*)\"><g class=\"sv-mois\" data-mois=\"(\\d{4}-\\d{2})\" data-produits=\"(-?\\d+)\" "
      "data-charges=\"(-?\\d+)\" data-tresorerie=\"(-?\\d+)\">");
  for (std::sregex_iterator it(page.begin(), page.end(), motif), fin; it != fin; ++it)
    r.push_back({std::regex_replace((*it)[1].str(), std::regex("&amp;"), "&"), (*it)[2], std::stoll((*it)[3]),
                 std::stoll((*it)[4]), std::stoll((*it)[5])});
  return r;
}

// Class 6 and class 7 balances, and the class 5 accounts' (all of them cash here), of a trial balance.
struct Sommes {
  int64_t classe6 = 0, classe7 = 0, classe5 = 0;
};
Sommes sommes(const etats::Balance& b) {
  Sommes s;
  for (const auto& l : b.lignes) {
    const int64_t solde = (l.solde_debiteur - l.solde_crediteur).centimes();
    if (l.numero.starts_with("6")) s.classe6 += solde;
    if (l.numero.starts_with("7")) s.classe7 += solde;
    if (l.numero.starts_with("5")) s.classe5 += solde;
  }
  return s;
}

TEST_P(GraphiqueAnnee, ChaqueMoisEgalSaBalance) {
  auto r = client.get("/societes/" + std::to_string(sid) + "?exercice_id=" + std::to_string(ex2024));
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_NE(r.corps.find("<title id=\"sv-graphique-titre\">Produits, charges et trésorerie par mois — exercice 2024"),
            std::string::npos);
  const auto mois = mois_du_graphique(r.corps);
  ASSERT_EQ(mois.size(), 12u);
  EXPECT_EQ(mois.front().mois, "2024-01");
  EXPECT_EQ(mois.back().mois, "2024-12");

  const std::string prefixe = "/societes/" + std::to_string(sid) + "/etats/editions/balance?";
  int64_t tresorerie = 0;
  for (const auto& m : mois) {
    // The bar opens the trial balance of its month: its figures are the chart's.
    ASSERT_TRUE(m.lien.starts_with(prefixe)) << m.lien;
    auto args = web::analyser_urlencode(m.lien.substr(prefixe.size()));
    const auto du_mois = sommes(etats::construire_balance(base(), sid, etats::options_balance(base(), sid, args, std::nullopt)));
    EXPECT_EQ(m.charges, du_mois.classe6) << m.mois;
    EXPECT_EQ(m.produits, -du_mois.classe7) << m.mois;
    tresorerie += du_mois.classe5;
    EXPECT_EQ(m.tresorerie, tresorerie) << m.mois;
    EXPECT_EQ(client.get(m.lien).statut, 200) << m.lien;
  }
  // The figures themselves, so that an empty book cannot pass.
  EXPECT_EQ(mois[0].produits, 118000000);
  EXPECT_EQ(mois[2].produits, -2000000);
  EXPECT_EQ(mois[2].charges, 30000050);
  EXPECT_EQ(mois[4].charges, 1234);
  EXPECT_EQ(mois[2].tresorerie, 118000000 - 30000050);
  EXPECT_EQ(mois[5].tresorerie, mois[2].tresorerie);  // a transfer between cash accounts changes nothing
  EXPECT_EQ(mois[11].tresorerie, 118000000 - 30000050 - 200000000);
}

TEST_P(GraphiqueAnnee, PageDuGraphiqueDansLaPlaquette) {
  auto r = client.get("/plaquette/societes/" + std::to_string(sid) + "/exporter?exercice_id=" + std::to_string(ex2024) +
                      "&filigrane=aucun&elements=graphique");
  ASSERT_EQ(r.statut, 200) << r.corps;
  const auto chemin = t.dossier + "/plaquette.pdf";
  std::ofstream(chemin, std::ios::binary) << r.corps;
  auto [statut, verif] = executer("qpdf --check " + chemin);
  EXPECT_EQ(statut, 0) << verif;
  auto texte = std::regex_replace(executer("pdftotext " + chemin + " -").second, std::regex("\\s+"), " ");
  for (std::string attendu : {"GRAPHIQUE DE L'EXERCICE 2024", "Produits Charges Trésorerie en fin de mois",
                              "mars 2024", "décembre 2024"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;
}

INSTANTIATE_TEST_SUITE_P(Modes, GraphiqueAnnee, ::testing::Values(false, true), nom_mode);

}  // namespace
