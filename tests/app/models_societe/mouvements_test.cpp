// A file written before the daily movements existed gains them, filled from its entries, when it
// is brought to the current version; from then on its triggers keep them.
#include "app/db/migrations.hpp"
#include "app/migrations_societe.hpp"
#include "app/models_societe/mouvements.hpp"
#include "tests/app/models_societe/outils_societe.hpp"

namespace sorvane::test_societe {
namespace {

class MouvementsAnciensFichiers : public FichierSociete {};

TEST_P(MouvementsAnciensFichiers, LaMigrationRemplitLesMouvements) {
  const auto a = compte("52100000"), b = compte("70100000"), od = journal("OD");
  ecriture(od, {ligne(a, 1000, 0), ligne(b, 0, 1000)});
  ecriture_simple(od, a, b, 250);
  // The file as it was: no table of movements, no triggers, version 1.
  for (auto t : {"trg_mvt_lignes_ins", "trg_mvt_lignes_sup", "trg_mvt_lignes_maj", "trg_mvt_ecritures_ins",
                 "trg_mvt_ecritures_maj", "trg_mvt_ecritures_sup"})
    c().executer(std::string("DROP TRIGGER ") + t);
  c().executer("DROP TABLE mouvements_journaliers");
  db::fixer_version_schema(c(), 1);
  ecriture(od, {ligne(a, 5, 0), ligne(b, 0, 5)});  // written while nothing kept the movements

  EXPECT_EQ(migrer_base_societe(c(), ""), 1);
  EXPECT_EQ(db::version_schema(c()), APP_DB_VERSION_SOCIETE);
  EXPECT_TRUE(ecarts_mouvements(c(), 1).empty());
  EXPECT_EQ(c().scalaire<int64_t>("SELECT SUM(debit) FROM mouvements_journaliers WHERE compte_id = ?", {a}), 1255);
  // The triggers are back.
  ecriture(od, {ligne(a, 7, 0), ligne(b, 0, 7)});
  EXPECT_TRUE(ecarts_mouvements(c(), 1).empty());
  EXPECT_EQ(c().scalaire<int64_t>("SELECT SUM(debit) FROM mouvements_journaliers WHERE compte_id = ?", {a}), 1262);
}

INSTANTIATE_TEST_SUITE_P(Dialectes, MouvementsAnciensFichiers, ::testing::Values(db::Dialecte::SQLite),
                         db::test::nom_dialecte);

}  // namespace
}  // namespace sorvane::test_societe
