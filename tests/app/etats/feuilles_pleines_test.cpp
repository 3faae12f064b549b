// A ledger over a sheet's rows: the general ledger and the journals as workbooks go on on
// further sheets, each block cut at a sheet's end closed on « À reporter » and taken up on the next
// with « Report », and what the sheets hold adds up to the trial balance. The sheets hold a few
// hundred rows here, so that a book of seconds takes the paths of a year past a spreadsheet's
// 1 048 576 rows (that year is bench/app_feuilles_pleines's); read back by openpyxl.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "app/etats/balance.hpp"
#include "app/etats/grand_livre.hpp"
#include "app/etats/journaux.hpp"
#include "app/etats/rendus.hpp"
#include "app/models_societe/mouvements.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"
#include "tests/app/etats/livre_feuilles.hpp"
#include "tests/commun/outils.hpp"
#include "tests/commun/outils_requis.hpp"

namespace sorvane::test_societe {
namespace {

class FeuillesPleines : public LivresSociete {
 protected:
  void SetUp() override {
    LivresSociete::SetUp();
    if (IsSkipped()) return;
    for (std::string n : {"40100000", "60100000", "62200000", "62400000"}) compte(n);
    ach = journal("ACH", "achats");
    od = journal("OD");
  }

  std::optional<Exercice> actif() { return db::charger<Exercice>(c(), p, exercice()); }

  test::Dossier dossier;
  int64_t ach = 0, od = 0;
};

// The year's shape at a thousandth (530 entries on sheets of 1 049 rows, as 530 000 on
// 1 048 576): the ledger's detail fills its first sheet to the last row and 62400000 is cut there,
// the journals' OD is cut; on sheets of 200 rows an account (40100000, 530 lines) crosses a whole
// sheet, carried at its top and at its foot.
TEST_P(FeuillesPleines, LeGrandLivreEtLesJournauxContinuentSurDAutresFeuilles) {
  SORVANE_EXIGER(test::module_python_disponible("openpyxl"));
  constexpr int64_t NB_ECRITURES = 530;
  test::ecrire_livre_feuilles(c(), 1, exercice(), ach, od, NB_ECRITURES);
  const auto query = web::analyser_urlencode("");
  const auto balance = etats::construire_balance(c(), 1, etats::options_balance(c(), 1, query, actif()));
  ASSERT_EQ(balance.lignes.size(), 4u);
  ASSERT_TRUE(balance.totaux.equilibree);
  const auto gl = etats::construire_grand_livre(c(), 1, etats::options_grand_livre(c(), 1, query, actif()));
  ASSERT_EQ(gl.nb_lignes, 2 * NB_ECRITURES);
  const auto journaux = db::lister<Journal>(c(), p, "", {}, "code");
  const auto ed = etats::construire_journaux(c(), 1, etats::options_journaux(c(), 1, query, actif(), journaux), journaux);

  using Feuilles = std::vector<std::string>;
  struct Cas {
    int lignes;
    Feuilles feuilles_gl;
    std::string coupe;           // the account cut across sheets
    Feuilles feuilles_coupe;     // the sheets it stands on
    Feuilles feuilles_journaux;  // OD is cut
  };
  const Cas cas[] = {
      {1049, {"Synthèse", "Détail", "Détail (2)"}, "62400000", {"Détail", "Détail (2)"}, {"Journal", "Journal (2)"}},
      {200,
       {"Synthèse", "Détail", "Détail (2)", "Détail (3)", "Détail (4)", "Détail (5)", "Détail (6)"},
       "40100000",
       {"Détail", "Détail (2)", "Détail (3)"},
       {"Journal", "Journal (2)", "Journal (3)", "Journal (4)", "Journal (5)", "Journal (6)"}},
  };
  // The sheets' names, each checked to hold no more rows than asked, and the reader's findings.
  auto feuilles = [](const nlohmann::json& lu, int lignes) {
    EXPECT_EQ(lu["erreurs"], nlohmann::json::array());
    Feuilles noms;
    for (const auto& f : lu["feuilles"]) {
      noms.push_back(f["nom"]);
      EXPECT_LE(f["lignes"].get<int>(), lignes) << f;
    }
    return noms;
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.lignes);
    const std::string chemin_gl = dossier / "gl.xlsx";
    etats::excel_grand_livre(c(), 1, gl, {}, "Exercice 2024", chemin_gl, k.lignes);
    const auto lu = test::relire_feuilles(chemin_gl, "gl");
    EXPECT_EQ(feuilles(lu, k.lignes), k.feuilles_gl);
    // Each account's lines, wherever they stand, are its trial balance's movements; the last
    // running balance is its balance.
    int64_t lignes = 0;
    for (const auto& l : balance.lignes) {
      const auto& b = lu["blocs"][l.numero];
      EXPECT_EQ(b["debit"].get<int64_t>(), l.debit.centimes()) << l.numero;
      EXPECT_EQ(b["credit"].get<int64_t>(), l.credit.centimes()) << l.numero;
      EXPECT_EQ(b["solde"].get<int64_t>(), (l.debit - l.credit).centimes()) << l.numero;
      lignes += b["lignes"].get<int64_t>();
    }
    EXPECT_EQ(lignes, 2 * NB_ECRITURES);
    const auto& coupe = lu["blocs"][k.coupe];
    EXPECT_EQ(coupe["feuilles"], nlohmann::json(k.feuilles_coupe));
    EXPECT_EQ(coupe["a_reporter"], k.feuilles_coupe[k.feuilles_coupe.size() - 2]);
    EXPECT_EQ(coupe["report"], k.feuilles_coupe.back());
    if (k.lignes == 1049) EXPECT_EQ(lu["feuilles"][1]["lignes"], k.lignes) << "la feuille pleine jusqu'à sa dernière ligne";

    const std::string chemin_j = dossier / "journaux.xlsx";
    etats::excel_journaux(c(), 1, ed, {}, "Exercice 2024", chemin_j, k.lignes);
    const auto lj = test::relire_feuilles(chemin_j, "journaux");
    EXPECT_EQ(feuilles(lj, k.lignes), k.feuilles_journaux);
    EXPECT_EQ(lj["blocs"]["OD"]["report"], k.feuilles_journaux.back());
    int64_t debit = 0, credit = 0;
    for (const auto& [code, b] : lj["blocs"].items()) {
      debit += b["debit"].get<int64_t>();
      credit += b["credit"].get<int64_t>();
    }
    EXPECT_EQ(debit, balance.totaux.total_debit.centimes());
    EXPECT_EQ(credit, balance.totaux.total_credit.centimes());
  }
}

// The generated book is the SQLite file's alone: the renderers it checks read both bases alike.
INSTANTIATE_TEST_SUITE_P(Dialectes, FeuillesPleines, ::testing::Values(db::Dialecte::SQLite), db::test::nom_dialecte);

}  // namespace
}  // namespace sorvane::test_societe
