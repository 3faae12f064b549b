// The period filters of the editions: resolution of the query string into a period, the
// comparison period, the form criteria, the per-fiscal-year conditions and the account ranges,
// on SQLite and PostgreSQL.
#include "app/etats/periode.hpp"

#include <regex>

#include "tests/app/comptabilite/outils_comptabilite.hpp"

namespace sorvane::test_societe {
namespace {

using etats::Date;
using etats::DateOpt;

// Builds the date without checking that it exists, so expected values must be real calendar days:
// j(2024, 2, 30) would hold an impossible date, not an empty optional.
DateOpt j(int a, unsigned m, unsigned d) { return year_month_day{year{a}, month{m}, day{d}}; }

web::MultiDict query(const std::string& q) { return web::analyser_urlencode(q); }

// Fiscal years 2022, 2023 and 2024 (active) of société 1, and a year of société 2.
class Periodes : public LivresSociete {
protected:
  void SetUp() override {
    LivresSociete::SetUp();
    // A skip raised in the base SetUp only leaves that function, so without this return the lines
    // below would go on to use a fixture that is not ready.
    if (IsSkipped()) return;
    ids["2024"] = exercice();
    ids["2023"] = exercice_de("2023-2023", 2023y / 1 / 1, 2023y / 12 / 31);
    ids["2022"] = exercice_de("2022-2022", 2022y / 1 / 1, 2022y / 12 / 31);
    // This year belongs to société 2, while the tests resolve for société 1: it stands for an id
    // that exists but must be refused.
    ids["autre"] = exercice(2);
    actif = db::charger<Exercice>(c(), p, exercice());
  }
  // "{2023}" in a query stands for that year's id.
  std::string remplacer(std::string q) {
    // The braces are escaped because they are quantifier syntax in a regex. A label missing from
    // ids stays in the query as typed, and would then be read as an invalid year id.
    for (const auto& [k, v] : ids) q = std::regex_replace(q, std::regex("\\{" + k + "\\}"), std::to_string(v));
    return q;
  }
  // Keeps the order and the duplicates of the labels, since both matter to the tests. An unknown
  // label throws from at() instead of giving a wrong id.
  std::vector<int64_t> liste(const std::vector<std::string>& annees) {
    std::vector<int64_t> r;
    for (const auto& a : annees) r.push_back(ids.at(a));
    return r;
  }
  std::map<std::string, int64_t> ids;
  std::optional<Exercice> actif;
};

// Runs each query string with 2024 as the active year and compares start, end and year ids
// together.
TEST_P(Periodes, ResolutionDuFiltre) {
  struct Cas {
    std::string q;
    DateOpt debut, fin;
    // Labels of the expected years, in the expected order; they are turned into ids only when the
    // row is checked.
    std::vector<std::string> annees;
  };
  // Unreadable input counts as absent: 30 February, "2024-03-31x", "abc", -3 and an overflowing id
  // all fall back on the active year's values. An id of another société does not fall back: it
  // leaves no year, and no dates unless the query gives them. With several years the dates come
  // from the first one named, and a repeated id keeps its first position, so 2024, 2023, 2024
  // gives 2024, 2023. For a chosen year, an end inside it narrows the period (30/06/2024), but a
  // start before it (01/06/2023) leaves 1 January 2024.
  const std::vector<Cas> cas{
      {"", j(2024, 1, 1), j(2024, 12, 31), {"2024"}},
      {"date_debut=2024-03-01&date_fin=31/03/2024", j(2024, 3, 1), j(2024, 3, 31), {"2024"}},
      {"date_debut=2024-02-30", j(2024, 1, 1), j(2024, 12, 31), {"2024"}},
      {"date_debut=1/3/2024&date_fin=2024-03-31x", j(2024, 3, 1), j(2024, 12, 31), {"2024"}},
      {"exercices={2023}&exercices={2022}", j(2023, 1, 1), j(2023, 12, 31), {"2023", "2022"}},
      {"exercices={autre}", std::nullopt, std::nullopt, {}},
      {"exercices={autre}&date_debut=2024-01-05&date_fin=2024-02-01", j(2024, 1, 5), j(2024, 2, 1), {}},
      {"exercices=abc&exercices=-3", j(2024, 1, 1), j(2024, 12, 31), {"2024"}},
      {"exercices={2023}&exercices={2023}", j(2023, 1, 1), j(2023, 12, 31), {"2023"}},
      {"exercices={2024}&exercices={2023}&exercices={2024}", j(2024, 1, 1), j(2024, 12, 31), {"2024", "2023"}},
      {"exercices=99999999999999999999", j(2024, 1, 1), j(2024, 12, 31), {"2024"}},
      {"fmode_gl=e&date_debut=2024-01-01&date_fin=2024-06-30", j(2024, 1, 1), j(2024, 6, 30), {}},
      {"fmode_gl=d&date_debut=01/06/2023&date_fin=31/05/2024", j(2023, 6, 1), j(2024, 5, 31), {"2023", "2024"}},
      {"date_debut=01/06/2023", j(2023, 6, 1), j(2023, 12, 31), {"2023", "2024"}},
      // An end date alone runs from the start of the last fiscal year that starts before it.
      {"date_fin=30/06/2024", j(2024, 1, 1), j(2024, 6, 30), {"2024"}},
      {"date_fin=15/03/2023", j(2023, 1, 1), j(2023, 3, 15), {"2023"}},
      {"date_fin=15/03/2020", std::nullopt, j(2020, 3, 15), {}},
      {"exercices={2024}&date_debut=01/06/2023", j(2024, 1, 1), j(2024, 12, 31), {"2024"}},
      {"exercices={2024}&date_fin=30/06/2024", j(2024, 1, 1), j(2024, 6, 30), {"2024"}},
      {"date_debut=2030-01-01&date_fin=2030-12-31", j(2030, 1, 1), j(2030, 12, 31), {}},
      {"date_debut=2024-05-01&date_fin=2024-03-01", j(2024, 5, 1), j(2024, 3, 1), {"2024"}},
  };
  for (const auto& k : cas) {
    auto q = remplacer(k.q);
    auto r = etats::resoudre_filtres_periode(c(), 1, query(q), actif);
    EXPECT_EQ(r, (etats::Periode{k.debut, k.fin, liste(k.annees)})) << q;
  }
  // Without an active year, no filter gives nothing.
  EXPECT_EQ(etats::resoudre_filtres_periode(c(), 1, query(""), std::nullopt), etats::Periode{});
  // Another société's year named as active is not used either.
  EXPECT_EQ(etats::resoudre_filtres_periode(c(), 1, query(""), db::charger<Exercice>(c(), p2, exercice(2))),
            etats::Periode{});
}

TEST_P(Periodes, ConditionsParExercice) {
  using etats::ConditionPeriode;
  // Both dates are dereferenced unchecked, so callers must pass real ones, never an empty
  // optional.
  auto cond = [&](const std::string& a, DateOpt d, DateOpt f) {
    return ConditionPeriode{ids.at(a), *d, *f};
  };
  struct Cas {
    std::vector<int64_t> ids;
    DateOpt debut, fin;
    std::vector<ConditionPeriode> attendu;
  };
  // Each known year gives one condition, its own bounds narrowed by the requested dates; unknown
  // ids, other sociétés' ids and repeats add none. Asking for 2024-01-01 to 2024-12-31 on 2023
  // takes the later start and the earlier end, so 2024-01-01 to 2023-12-31: a reversed range that
  // no date can fall in.
  const std::vector<Cas> cas{
      {{}, std::nullopt, std::nullopt, {}},
      {{987654}, std::nullopt, std::nullopt, {}},
      {liste({"autre"}), std::nullopt, std::nullopt, {}},
      {liste({"2024"}), std::nullopt, std::nullopt, {cond("2024", j(2024, 1, 1), j(2024, 12, 31))}},
      {liste({"2024"}), j(2024, 3, 1), j(2024, 3, 31), {cond("2024", j(2024, 3, 1), j(2024, 3, 31))}},
      {liste({"2024", "2023"}), j(2024, 1, 1), j(2024, 12, 31),
       {cond("2024", j(2024, 1, 1), j(2024, 12, 31)), cond("2023", j(2024, 1, 1), j(2023, 12, 31))}},
      {liste({"2023", "2024"}), std::nullopt, std::nullopt,
       {cond("2023", j(2023, 1, 1), j(2023, 12, 31)), cond("2024", j(2024, 1, 1), j(2024, 12, 31))}},
      {liste({"2024", "2024"}), std::nullopt, std::nullopt, {cond("2024", j(2024, 1, 1), j(2024, 12, 31))}},
  };
  for (size_t i = 0; i < cas.size(); ++i)
    EXPECT_EQ(etats::conditions_periode_par_exercice(c(), 1, cas[i].ids, cas[i].debut, cas[i].fin), cas[i].attendu)
        << "cas " << i;
  // An empty list restricts to nothing, never to everything.
  EXPECT_EQ(etats::clause_periode({}, "e.exercice_id", "e.date_ecriture").sql, "1 = 0");

  // An entry dated in 2025 but booked on 2024 is outside the 2024 condition.
  const auto a = compte("52100000"), b = compte("70100000"), od = journal("OD");
  saisir(od, exercice(), 2024y / 12 / 31, {ligne(a, 100, 0), ligne(b, 0, 100)});
  // Booked on the same fiscal year as the entry above but dated after its end, so only the date
  // part of the clause can leave it out.
  saisir(od, exercice(), 2025y / 1 / 15, {ligne(a, 900, 0), ligne(b, 0, 900)});
  auto clause = etats::clause_periode(etats::conditions_periode_par_exercice(c(), 1, liste({"2024"}), {}, {}),
                                      "e.exercice_id", "e.date_ecriture");
  db::Params params = clause.params;
  // The account id is written into the text so that the bound parameters are exactly those of the
  // clause. A filter on the year id alone would sum 100 + 900 = 1000; with the dates, 100 remains.
  EXPECT_EQ(c().scalaire<int64_t>("SELECT SUM(l.debit) FROM ecriture_lignes l JOIN ecritures e ON e.id = l.ecriture_id "
                                  "WHERE l.compte_id = " + std::to_string(a) + " AND " + clause.sql,
                                  params),
            100);
}

// Mixes short and eight-digit numbers on purpose, because ranges compare account numbers as text,
// not as integers.
TEST_P(Periodes, PlagesDeComptes) {
  for (std::string n : {"401", "40100000", "40110000", "41000000", "411", "41100000", "52100000", "60100000"})
    c().executer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (1, ?, ?)", {n, "Compte " + n});
  // Same number as an account of société 1: it must not show up as a second 40100000 in the
  // results.
  c().executer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (2, '40100000', 'Autre société')");
  auto choisis = [&](const std::string& sel) {
    auto cl = etats::clause_plage_comptes(sel, "numero", c().dialecte());
    std::string r;
    // The expected strings depend on this character-by-character order, where 41000000 comes
    // before 411; numeric order would reverse them.
    for (const auto& l : c().lignes("SELECT numero FROM comptes WHERE societe_id = 1 AND " + cl.sql + " ORDER BY " +
                                        etats::numero_binaire("numero", c().dialecte()),
                                    cl.params))
      r += (r.empty() ? "" : " ") + l.get<std::string>(0);
    return r;
  };
  // Must list exactly the accounts inserted above for société 1, in text order; adding one there
  // means changing this too.
  const std::string tous = "401 40100000 40110000 41000000 411 41100000 52100000 60100000";
  // As text, 41100000 is greater than 411, so "401-411" leaves it out, and 401 is less than
  // 40100000, so a range starting there leaves out 401. A number without a dash selects by prefix:
  // "4011" finds 40110000. An empty item, as in "6,", matches every account; an empty lower bound
  // lets everything through from the start, while an empty upper bound matches nothing. Spaces are
  // dropped, and a third part, as in "401-411-9", is ignored.
  const std::vector<std::pair<std::string, std::string>> cas{
      {"401-411", "401 40100000 40110000 41000000 411"},
      {" 4 01 - 41 1 ", "401 40100000 40110000 41000000 411"},
      {"40100000-41000000", "40100000 40110000 41000000"},
      {"", tous},
      {"6,", tous},
      {"6,,52", tous},
      {"-40110000", "401 40100000 40110000"},
      {"52-", ""},
      {"60-40", ""},
      {"401-411-9", "401 40100000 40110000 41000000 411"},
      {"60, 52", "52100000 60100000"},
      {"4011", "40110000"},
  };
  // The quotes make empty selections and outer spaces visible in a failure message.
  for (const auto& [sel, attendu] : cas) EXPECT_EQ(choisis(sel), attendu) << "« " << sel << " »";
}

// Runs every Periodes test once per dialect; the plain TEST cases below use no database and run
// once.
INSTANTIATE_TEST_SUITE_P(Dialectes, Periodes,
                         ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         db::test::nom_dialecte);

// A comparison period for each (start, end) of a table: (expected start, expected end).
struct CasComparaison {
  // An empty expected pair means that no comparison period exists.
  DateOpt debut, fin, attendu_debut, attendu_fin;
};
// Takes the function as a pointer so that both comparison rules share one check; they must keep
// this same signature.
void verifier_comparaisons(std::pair<DateOpt, DateOpt> (*comparaison)(DateOpt, DateOpt),
                           const std::vector<CasComparaison>& cas) {
  for (size_t i = 0; i < cas.size(); ++i) {
    auto [d, f] = comparaison(cas[i].debut, cas[i].fin);
    EXPECT_EQ(d, cas[i].attendu_debut) << "cas " << i;
    EXPECT_EQ(f, cas[i].attendu_fin) << "cas " << i;
  }
}

TEST(PeriodePrecedente, TableDeCas) {
  const DateOpt aucun;
  // March 2024 gives the whole of February, not the 31 days before. Periods of about a year move
  // back one year: 1 January to 26 December 2024 is 361 days and shifts, as does 368 days. At 360
  // or 369 days the result is instead the same number of days ending the day before the start: 360
  // days back from 31 December 2023 starts on 6 January. Likewise 10 to 20 March, 11 days, gives
  // 28 February to 9 March. A shifted 29 February becomes 28 February.
  verifier_comparaisons(etats::periode_precedente, {
      {j(2024, 3, 1), aucun, aucun, aucun},
      {j(2024, 12, 31), j(2024, 1, 1), aucun, aucun},
      {j(2024, 3, 1), j(2024, 3, 31), j(2024, 2, 1), j(2024, 2, 29)},
      {j(2024, 1, 1), j(2024, 1, 31), j(2023, 12, 1), j(2023, 12, 31)},
      {j(2024, 1, 1), j(2024, 3, 31), j(2023, 12, 1), j(2023, 12, 31)},
      {j(2024, 2, 1), j(2024, 12, 31), j(2024, 1, 1), j(2024, 1, 31)},
      {j(2024, 1, 1), j(2024, 12, 31), j(2023, 1, 1), j(2023, 12, 31)},
      {j(2023, 1, 1), j(2023, 12, 31), j(2022, 1, 1), j(2022, 12, 31)},
      {j(2023, 7, 1), j(2024, 6, 30), j(2022, 7, 1), j(2023, 6, 30)},
      {j(2024, 3, 1), j(2025, 2, 28), j(2023, 3, 1), j(2024, 2, 28)},
      {j(2024, 2, 29), j(2025, 2, 28), j(2023, 2, 28), j(2024, 2, 28)},
      {j(2024, 1, 1), j(2024, 12, 26), j(2023, 1, 1), j(2023, 12, 26)},
      {j(2024, 1, 1), j(2024, 12, 25), j(2023, 1, 6), j(2023, 12, 31)},
      {j(2024, 1, 1), j(2025, 1, 2), j(2023, 1, 1), j(2024, 1, 2)},
      {j(2024, 1, 1), j(2025, 1, 3), j(2022, 12, 28), j(2023, 12, 31)},
      {j(2023, 7, 1), j(2024, 12, 31), j(2021, 12, 28), j(2023, 6, 30)},
      {j(2024, 3, 10), j(2024, 3, 20), j(2024, 2, 28), j(2024, 3, 9)},
      {j(2024, 3, 15), j(2024, 3, 15), j(2024, 3, 14), j(2024, 3, 14)},
      {j(2024, 3, 1), j(2024, 3, 1), j(2024, 2, 29), j(2024, 2, 29)},
  });
}

// The same period a year earlier: a month's end stays its month's end (February of 29 days too).
TEST(MemePeriodeAnneePrecedente, TableDeCas) {
  const DateOpt aucun;
  // Here 28 February 2025 becomes 29 February 2024, whereas the yearly shift of periode_precedente
  // keeps the 28th. Days inside a month keep their number.
  verifier_comparaisons(etats::meme_periode_annee_precedente, {
      {j(2024, 3, 1), aucun, aucun, aucun},
      {j(2024, 12, 31), j(2024, 1, 1), aucun, aucun},
      {j(2025, 5, 1), j(2025, 5, 31), j(2024, 5, 1), j(2024, 5, 31)},
      {j(2025, 2, 1), j(2025, 2, 28), j(2024, 2, 1), j(2024, 2, 29)},
      {j(2024, 2, 1), j(2024, 2, 29), j(2023, 2, 1), j(2023, 2, 28)},
      {j(2025, 1, 1), j(2025, 3, 31), j(2024, 1, 1), j(2024, 3, 31)},
      {j(2024, 3, 10), j(2024, 3, 20), j(2023, 3, 10), j(2023, 3, 20)},
  });
}

TEST(FiltresFormulaire, CriteresRendusAuFormulaire) {
  etats::Periode p{j(2024, 1, 1), j(2024, 12, 31), {7}};
  auto f = etats::filtres_formulaire(query(""), p);
  EXPECT_EQ(f["date_debut"], "01/01/2024");
  EXPECT_EQ(f["date_fin"], "31/12/2024");
  EXPECT_EQ(f["date_debut_input"], "2024-01-01");
  EXPECT_EQ(f["date_fin_input"], "2024-12-31");
  // The ids come out as strings; a JSON number 7 would not compare equal to "7".
  EXPECT_EQ(f["exercices"], nlohmann::json::array({"7"}));
  EXPECT_FALSE(f["mode_exercices"].get<bool>());
  EXPECT_FALSE(f["generated"].get<bool>());
  EXPECT_EQ(f["export_query"], "");

  // Missing dates must give empty strings, not JSON null.
  auto sans_dates = etats::filtres_formulaire(query(""), etats::Periode{});
  for (auto k : {"date_debut", "date_fin", "date_debut_input", "date_fin_input"}) EXPECT_EQ(sans_dates[k], "") << k;

  struct Cas {
    std::string q;
    bool mode, genere;
  };
  // The mere presence of a period key counts, even with an unusable value: "exercices=abc" sets
  // both flags and an empty date_fin still sets generated. A fmode_ key equal to d turns the year
  // mode off despite exercices, and bal_type alone sets neither.
  for (const auto& k : std::vector<Cas>{{"exercices=3", true, true},
                                        {"exercices=abc", true, true},
                                        {"fmode_a=d&fmode_b=e&exercices=3", false, true},
                                        {"date_fin=", false, true},
                                        {"bal_type=clients", false, false}}) {
    auto r = etats::filtres_formulaire(query(k.q), p);
    EXPECT_EQ(r["mode_exercices"].get<bool>(), k.mode) << k.q;
    EXPECT_EQ(r["generated"].get<bool>(), k.genere) << k.q;
  }
  // The export query drops _generated_query and groups repeated keys at their first position, so
  // exercices=4 moves up beside exercices=3. Values are decoded then encoded again, which turns
  // spaces into "+". The extra argument replaces the exercices criterion but leaves the export
  // query untouched.
  auto r = etats::filtres_formulaire(query("exercices=3&_generated_query=1&comptes_sel=401 - 411&exercices=4&x=%C3%A9%26"),
                                     p, {{"exercices", "remplacé"}});
  EXPECT_EQ(r["export_query"], "exercices=3&exercices=4&comptes_sel=401+-+411&x=%C3%A9%26");
  EXPECT_EQ(r["exercices"], "remplacé");
}

TEST(ParseDate, Formats) {
  EXPECT_EQ(etats::parse_date("2024-03-01"), j(2024, 3, 1));
  EXPECT_EQ(etats::parse_date("01/03/2024"), j(2024, 3, 1));
  EXPECT_EQ(etats::parse_date("2024-02-30"), std::nullopt);
  EXPECT_EQ(etats::parse_date("30/02/2024"), std::nullopt);
  // The whole text must match: one trailing space is enough to refuse the date.
  EXPECT_EQ(etats::parse_date("2024-03-01 "), std::nullopt);
  EXPECT_EQ(etats::parse_date(""), std::nullopt);
  EXPECT_EQ(etats::parse_date(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace sorvane::test_societe
