// A file written before the daily or the monthly movements existed gains them, filled from its
// entries, when it is brought to the current version; from then on its triggers keep them.
#include "app/db/migrations.hpp"
#include "app/societes/migrations_societe.hpp"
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
  c().executer("DROP TABLE mouvements_mensuels");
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

TEST_P(MouvementsAnciensFichiers, LaVersion5GagneLesMouvementsMensuels) {
  const auto a = compte("52100000"), b = compte("70100000"), od = journal("OD");
  ecriture(od, {ligne(a, 1000, 0), ligne(b, 0, 1000)});
  c().executer("DROP TABLE mouvements_mensuels");
  for (auto t : {"trg_mois_ins", "trg_mois_maj", "trg_mois_cle", "trg_mois_sup"})
    c().executer(std::string("DROP TRIGGER ") + t);
  db::fixer_version_schema(c(), 5);
  ecriture(od, {ligne(a, 5, 0), ligne(b, 0, 5)});

  EXPECT_EQ(migrer_base_societe(c(), ""), 5);
  EXPECT_TRUE(ecarts_mouvements(c(), 1).empty());
  EXPECT_EQ(c().scalaire<int64_t>("SELECT SUM(debit) FROM mouvements_mensuels WHERE compte_id = ?", {a}), 1005);
  ecriture(od, {ligne(a, 7, 0), ligne(b, 0, 7)});
  EXPECT_TRUE(ecarts_mouvements(c(), 1).empty());
  EXPECT_EQ(c().scalaire<int64_t>("SELECT SUM(debit) FROM mouvements_mensuels WHERE compte_id = ?", {a}), 1012);
}

// A file of version 4 indexed every line's lettering code and every entry's two accounts, empty
// or not: the migration keeps only the rows with a value, and the lookups still go through them.
TEST_P(MouvementsAnciensFichiers, LaMigrationRestreintLesIndexAuxValeursPresentes) {
  const auto a = compte("41100000"), b = compte("70100000"), od = journal("OD");
  auto lettree = ligne(a, 300, 0);
  lettree.lettrage = "A1";
  ecriture(od, {lettree, ligne(b, 0, 300)});
  ecriture(od, {ligne(a, 40, 0), ligne(b, 0, 40)});
  ecriture_simple(od, a, b, 250);
  for (auto [nom, table, col] : {std::tuple{"ix_ecriture_lignes_lettrage", "ecriture_lignes", "lettrage"},
                                 {"ix_ecritures_compte_debit", "ecritures", "compte_debit_id, date_ecriture"},
                                 {"ix_ecritures_compte_credit", "ecritures", "compte_credit_id, date_ecriture"}}) {
    c().executer(std::string("DROP INDEX ") + nom);
    c().executer(std::string("CREATE INDEX ") + nom + " ON " + table + " (" + col + ")");
  }
  db::fixer_version_schema(c(), 4);

  EXPECT_EQ(migrer_base_societe(c(), ""), 4);
  EXPECT_EQ(db::version_schema(c()), APP_DB_VERSION_SOCIETE);
  auto plan = [&](const std::string& sql) {
    std::string r;
    for (const auto& l : c().lignes("EXPLAIN QUERY PLAN " + sql, {a, a})) r += l.get<std::string>(3) + "\n";
    return r;
  };
  struct Cas {
    const char* index;
    std::string requete;
    int64_t attendu;
  };
  for (const auto& cas : std::vector<Cas>{
           {"ix_ecriture_lignes_lettrage", "SELECT COUNT(*) FROM ecriture_lignes WHERE lettrage IN ('A1', 'A1*') AND ? = ?", 1},
           {"ix_ecriture_lignes_lettrage", "SELECT COUNT(*) FROM ecriture_lignes WHERE lettrage IS NOT NULL AND ? = ?", 1},
           {"ix_ecritures_compte_debit", "SELECT COALESCE(SUM(montant), 0) FROM ecritures WHERE compte_debit_id = ? AND ? > 0", 250},
           {"ix_ecritures_compte_credit", "SELECT COUNT(*) FROM ecritures WHERE compte_debit_id = ? OR compte_credit_id = ?", 1}}) {
    const auto sql = c().scalaire<std::string>("SELECT sql FROM sqlite_master WHERE name = ?", {std::string(cas.index)});
    EXPECT_NE(sql.find("IS NOT NULL"), std::string::npos) << sql;
    EXPECT_NE(plan(cas.requete).find(cas.index), std::string::npos) << cas.requete << "\n" << plan(cas.requete);
    EXPECT_EQ(c().scalaire<int64_t>(cas.requete, {a, a}), cas.attendu) << cas.requete;
  }
  // Empty values are left out of the index, not out of the results.
  EXPECT_EQ(c().scalaire<int64_t>("SELECT COUNT(*) FROM ecriture_lignes WHERE lettrage IS NULL"), 3);
}

INSTANTIATE_TEST_SUITE_P(Dialectes, MouvementsAnciensFichiers, ::testing::Values(db::Dialecte::SQLite),
                         db::test::nom_dialecte);

}  // namespace
}  // namespace sorvane::test_societe
