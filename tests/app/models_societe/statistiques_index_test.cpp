// The planner's statistics that the program writes for a société file describe its books: the rows
// of each index, and the rows per value of each leading part of its key, within a factor of two of
// what the file holds. A sample of each index's first rows alone saw a couple of thousand lines of
// the first société where it holds them all.
#include <cmath>
#include <sstream>

#include "app/db/reglages_provisoires.hpp"
#include "app/db/schema.hpp"
#include "app/societes/migrations_societe.hpp"
#include "tests/app/models_societe/outils_societe.hpp"

namespace sorvane::test_societe {
namespace {

class StatistiquesIndex : public FichierSociete {
 protected:
  // 5 000 two-line entries of société 1 over 300 days on two accounts, drafts all (no validation
  // number): more than a sample reads.
  void livre() {
    const auto client = compte("41100000"), vente = compte("70100000"), ve = journal("VE");
    c().executer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, libelle, montant, "
                 "created_at) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) "
                 "SELECT 1, ?, ?, date('2024-01-01', '+' || (i % 300) || ' days'), 'FA-' || i, 'Vente ' || i, 0, "
                 "datetime('2024-01-01 08:00:00', '+' || i || ' minutes') FROM n",
                 {exercice(), ve});
    c().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit, date_ecriture) "
                 "SELECT 1, e.id, k.o, CASE k.o WHEN 0 THEN ? ELSE ? END, e.libelle, CASE k.o WHEN 0 THEN 1000 ELSE 0 END, "
                 "CASE k.o WHEN 0 THEN 0 ELSE 1000 END, e.date_ecriture FROM ecritures e, (SELECT 0 AS o UNION ALL SELECT 1) k",
                 {client, vente});
  }

  // What an earlier version left: every index analysed from a sample of its first rows.
  void statistiques_echantillonnees() {
    db::ReglagesProvisoires echantillon(c(), {{"analysis_limit", 2000}});
    c().executer("ANALYZE");
  }

  // The figures the file's rows give `index` (ceil(rows / distinct values), as SQLite writes them);
  // empty for an index on expressions.
  std::vector<int64_t> figures_vraies(const std::string& table, const std::string& index) {
    std::vector<std::string> colonnes;
    for (const auto& l : c().lignes("SELECT name FROM pragma_index_xinfo(?) WHERE key = 1 ORDER BY seqno", {index})) {
      if (l.est_nul(0)) return {};
      colonnes.push_back("\"" + l.get<std::string>(0) + "\"");
    }
    const auto sql = c().scalaire<std::optional<std::string>>("SELECT sql FROM sqlite_master WHERE name = ?", {index});
    std::string condition = "1";
    if (sql && sql->find(" WHERE ") != std::string::npos) condition = sql->substr(sql->find(" WHERE ") + 7);
    const auto lignes = c().scalaire<int64_t>("SELECT COUNT(*) FROM " + table + " WHERE " + condition);
    std::vector<int64_t> r{lignes};
    std::string liste;
    for (const auto& col : colonnes) {
      liste += (liste.empty() ? "" : ", ") + col;
      const auto d = c().scalaire<int64_t>("SELECT COUNT(*) FROM (SELECT DISTINCT " + liste + " FROM " + table +
                                           " WHERE " + condition + ")");
      r.push_back(d ? (lignes + d - 1) / d : 0);
    }
    return r;
  }

  // Every index of the entries and their lines that holds rows has figures within a factor of two
  // of the true ones.
  void verifier_statistiques(const std::string& cas) {
    for (const auto& l : c().lignes("SELECT tbl_name, name FROM sqlite_master WHERE type = 'index' AND "
                                    "tbl_name IN ('ecritures', 'ecriture_lignes') ORDER BY tbl_name, name")) {
      const auto table = l.get<std::string>(0), index = l.get<std::string>(1);
      const auto vraies = figures_vraies(table, index);
      if (vraies.empty() || vraies[0] == 0) continue;
      const auto stat =
          c().scalaire<std::optional<std::string>>("SELECT stat FROM sqlite_stat1 WHERE tbl = ? AND idx = ?", {table, index});
      ASSERT_TRUE(stat) << cas << " : " << index << " sans statistiques";
      std::istringstream in(*stat);
      for (std::size_t k = 0; k < vraies.size(); ++k) {
        int64_t lue = 0;
        ASSERT_TRUE(in >> lue) << cas << " " << index << " : " << *stat;
        EXPECT_LE(lue, 2 * vraies[k]) << cas << " " << index << " figure " << k << " : " << *stat << ", vraie " << vraies[k];
        EXPECT_GE(2 * lue, vraies[k]) << cas << " " << index << " figure " << k << " : " << *stat << ", vraie " << vraies[k];
      }
    }
  }
};

// A file of the previous version, analysed from samples, one of its line indexes to be made again:
// once migrated, every index reads as the file is.
TEST_P(StatistiquesIndex, UnFichierMigreDecritSesIndex) {
  livre();
  statistiques_echantillonnees();
  // The fault the sample leaves: the whole société read as about the sample's rows.
  std::istringstream echantillon(c().scalaire<std::string>("SELECT stat FROM sqlite_stat1 WHERE idx = 'ix_ecriture_lignes_compte'"));
  int64_t lignes = 0, par_societe = 0;
  echantillon >> lignes >> par_societe;
  EXPECT_EQ(par_societe, 2001);
  c().executer("DROP INDEX ix_ecriture_lignes_compte");
  db::fixer_version_schema(c(), 29);
  EXPECT_EQ(migrer_base_societe(c(), ""), 29);
  verifier_statistiques("migré");
}

// A file opened without statistics (indexes made again by an import, an older copy) gets them in
// milliseconds, true all the same where the planner's choices depend on them: the société, the
// year, the journal, the account, the day.
TEST_P(StatistiquesIndex, LesStatistiquesRapidesDecriventLesPartiesDeCle) {
  livre();
  c().executer("ANALYZE");
  c().executer("DELETE FROM sqlite_stat1");
  db::analyser_index_sans_statistiques(c());
  verifier_statistiques("rapide");
  // Figures the planner reads at once, without another ANALYZE.
  std::string plan;
  for (const auto& l : c().lignes("EXPLAIN QUERY PLAN SELECT id FROM ecriture_lignes WHERE societe_id = 1 AND ecriture_id = 7"))
    plan += l.get<std::string>(3) + "\n";
  EXPECT_EQ(plan.find("ix_ecriture_lignes_compte"), std::string::npos) << plan;
}

INSTANTIATE_TEST_SUITE_P(Dialectes, StatistiquesIndex, ::testing::Values(db::Dialecte::SQLite), db::test::nom_dialecte);

}  // namespace
}  // namespace sorvane::test_societe
