// The years' monthly movements that the company page reads once: their figures equal the entries
// behind them, month by month across journals, and their statement reads the years asked alone.
#include <map>
#include <sstream>
#include <tuple>

#include "app/comptabilite/mouvements_annee.hpp"
#include "app/comptabilite/tableau_societe.hpp"
#include "app/db/migrations.hpp"
#include "app/db/schema.hpp"
#include "app/societes/migrations_societe.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

class MouvementsAnnee : public LivresSociete {};

// The société file's last version without the index of the months by fiscal year (made by the
// next step, 26).
constexpr int VERSION_AVANT_INDEX_DES_ANNEES = 25;

// Entries of two years over three journals, the months of one account spread across journals:
// each year's months per account and month, in that order, with the
// lines' share; the treasury of the company page summed from them, dated by its latest day.
TEST_P(MouvementsAnnee, LesMoisDesAnneesSontCeuxDesEcritures) {
  const auto a2025 = exercice_de("2025-2025", 2025y / 1 / 1, 2025y / 12 / 31);
  const auto banque = compte("52100000"), achats = compte("60100000"), clients = compte("41100000");
  const std::vector<std::int64_t> journaux{journal("OD"), journal("OD2"), journal("OD3")};
  struct Cas {
    std::int64_t annee;
    std::size_t journal;
    year_month_day date;
    std::int64_t debit_id, credit_id, centimes;
  };
  const std::vector<Cas> cas{
      {exercice(), 0, 2024y / 3 / 2, achats, banque, 1000},    {exercice(), 1, 2024y / 3 / 28, achats, banque, 250},
      {exercice(), 2, 2024y / 3 / 15, banque, clients, 7000},  {exercice(), 0, 2024y / 11 / 30, banque, clients, 40},
      {exercice(), 2, 2024y / 12 / 9, achats, banque, 5},      {a2025, 1, 2025y / 1 / 3, achats, banque, 300},
      {a2025, 0, 2025y / 1 / 31, clients, banque, 20},         {a2025, 2, 2025y / 6 / 1, banque, clients, 99},
  };
  using Cle = std::tuple<std::int64_t, std::int64_t, year_month_day>;  // year, account, month
  std::map<Cle, std::pair<std::int64_t, std::int64_t>> attendus;
  std::map<std::int64_t, std::int64_t> banque_par_annee;
  for (const auto& x : cas) {
    saisir(journaux[x.journal], x.annee, x.date, {ligne(x.debit_id, x.centimes, 0, 0), ligne(x.credit_id, 0, x.centimes, 1)});
    const year_month_day mois = x.date.year() / x.date.month() / 1;
    attendus[{x.annee, x.debit_id, mois}].first += x.centimes;
    attendus[{x.annee, x.credit_id, mois}].second += x.centimes;
    banque_par_annee[x.annee] += (x.debit_id == banque ? x.centimes : 0) - (x.credit_id == banque ? x.centimes : 0);
  }
  const auto lus = lire_mouvements_annees(c(), 1, {a2025, exercice()});
  ASSERT_EQ(lus.size(), 2u);
  std::map<std::int64_t, std::vector<std::tuple<std::int64_t, year_month_day, std::int64_t, std::int64_t>>> vus, voulus;
  for (const auto& [annee, mois] : lus)
    for (const auto& m : mois) {
      vus[annee].emplace_back(m.compte_id, m.mois, m.debit.centimes(), m.credit.centimes());
      EXPECT_TRUE(m.lignes);
      EXPECT_EQ(m.debit_lignes, m.debit);
      EXPECT_EQ(m.credit_lignes, m.credit);
    }
  for (const auto& [cle, montants] : attendus)
    voulus[std::get<0>(cle)].emplace_back(std::get<1>(cle), std::get<2>(cle), montants.first, montants.second);
  EXPECT_EQ(vus, voulus);
  EXPECT_EQ(lire_mouvements_annee(c(), 1, a2025).size(), voulus[a2025].size());

  const auto societe = *db::charger<Societe>(c(), p, 1);
  for (const auto& [annee, derniere] : std::vector<std::pair<std::int64_t, year_month_day>>{
           {exercice(), 2024y / 12 / 9}, {a2025, 2025y / 6 / 1}}) {
    auto f = build_finances_dashboard(c(), societe, *db::charger<Exercice>(c(), p, annee));
    ASSERT_TRUE(f);
    ASSERT_EQ(f->comptes_tresorerie.size(), 1u) << annee;
    EXPECT_EQ(f->comptes_tresorerie[0].numero, "52100000");
    EXPECT_EQ(f->comptes_tresorerie[0].solde, m(banque_par_annee[annee])) << annee;
    EXPECT_EQ(f->comptes_tresorerie[0].derniere_date, derniere) << annee;
    EXPECT_EQ(f->total_tresorerie, m(banque_par_annee[annee])) << annee;
  }
}

// Six years of months for each of two sociétés (the same year ids, so that a row of the other one
// would show in the sums): the page's read of two of them goes to those years' rows
// in its own order, never over the société's months nor through a sort, whether SQLite's statistics
// were counted whole or sampled as a migration leaves them, on a file migrated from the version
// before the index, and on PostgreSQL's.
TEST_P(MouvementsAnnee, LaLectureDesAnneesNeParcourtPasLesMoisDeLaSociete) {
  const bool pg = GetParam() == db::Dialecte::PostgreSQL;
  std::vector<std::int64_t> annees;
  for (int a = 2018; a <= 2023; ++a) {
    const auto debut = year{a} / 1 / 1;
    annees.push_back(exercice_de(std::to_string(a), debut, year{a} / 12 / 31));
  }
  for (std::int64_t societe : {1, 2}) {
    for (std::size_t k = 0; k < annees.size(); ++k) {
      std::ostringstream sql;
      sql << "INSERT INTO mouvements_mensuels (societe_id, exercice_id, journal_id, compte_id, mois, debit, credit, "
             "nb_lignes) VALUES ";
      bool premier = true;
      for (int compte = 1; compte <= 40; ++compte)
        for (int mois = 1; mois <= 12; ++mois)
          for (int journal = 1; journal <= 3; ++journal) {
            sql << (premier ? "" : ", ") << "(" << societe << ", " << annees[k] << ", " << journal
                << ", " << compte << ", '" << 2018 + k << "-" << (mois < 10 ? "0" : "") << mois << "-01', 100, 50, 2)";
            premier = false;
          }
      c().executer(sql.str());
    }
  }
  const std::vector<std::string> statistiques = pg ? std::vector<std::string>{"PostgreSQL"}
                                                   : std::vector<std::string>{"entières", "échantillonnées", "migrée"};
  for (const auto& s : statistiques) {
    if (pg) {
      c().executer("ANALYZE mouvements_mensuels");
    } else {
      c().executer("ANALYZE");
      if (s == "échantillonnées") {
        c().executer("DELETE FROM sqlite_stat1 WHERE tbl = 'mouvements_mensuels'");
        db::analyser_index_sans_statistiques(c());
      } else if (s == "migrée") {
        const std::string stats = "SELECT COUNT(*) FROM sqlite_stat1 WHERE idx = 'ix_mouvements_mensuels_annee'";
        c().executer("DROP INDEX ix_mouvements_mensuels_annee");
        ASSERT_EQ(c().scalaire<int64_t>(stats), 0);
        // The file as it was just before the step that made the index: that step, and every one
        // after it, run.
        db::fixer_version_schema(c(), VERSION_AVANT_INDEX_DES_ANNEES);
        EXPECT_EQ(migrer_base_societe(c(), ""), VERSION_AVANT_INDEX_DES_ANNEES);
        EXPECT_EQ(db::version_schema(c()), APP_DB_VERSION_SOCIETE);
        // The index the step made has the planner's statistics, as the others kept theirs.
        EXPECT_EQ(c().scalaire<int64_t>(stats), 1);
      }
    }
    const auto [sql, params] = requete_mouvements_annees(1, {annees[5], annees[4]});
    std::string plan;
    for (const auto& l : c().lignes((pg ? "EXPLAIN " : "EXPLAIN QUERY PLAN ") + sql, params))
      plan += l.get<std::string>(pg ? 0 : 3) + "\n";
    for (const char* refus : {"SCAN mouvements_mensuels", "Seq Scan", "TEMP B-TREE"})
      EXPECT_EQ(plan.find(refus), std::string::npos) << s << "\n" << plan;
    if (pg)
      EXPECT_NE(plan.find("exercice_id = ANY"), std::string::npos) << plan;
    else
      EXPECT_NE(plan.find("COVERING INDEX ix_mouvements_mensuels_annee (societe_id=? AND exercice_id=?)"),
                std::string::npos)
          << s << "\n" << plan;
    const auto lus = lire_mouvements_annees(c(), 1, {annees[5], annees[4]});
    ASSERT_EQ(lus.size(), 2u) << s;
    for (const auto& [annee, mois] : lus) {
      ASSERT_EQ(mois.size(), 40u * 12u) << s;
      EXPECT_EQ(mois.front().debit, m(300)) << s;
      EXPECT_EQ(mois.back().credit, m(150)) << s;
    }
  }
}

SORVANE_SUR_LES_DEUX_BASES(MouvementsAnnee);

}  // namespace
}  // namespace sorvane::test_societe
