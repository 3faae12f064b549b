// Depreciation of an asset card: periods over fiscal years, schedules, depreciation at a date,
// register figures of a card and custom annuities.
#include <gtest/gtest.h>

#include <random>

#include "app/immobilisations/amortissement.hpp"
#include "app/comptabilite/soldes.hpp"
#include "tests/commun/elements.hpp"

using sorvane::test::premier_de;

namespace sorvane::immo {
namespace {

using namespace std::chrono;

// Rounds to the nearest centime: the product with 100 may land just under a whole number in
// binary, and a bare cast would then drop a centime.
Montant fcfa(double v) { return Montant::depuis_centimes(static_cast<int64_t>(std::llround(v * 100))); }

// Builds a card in memory only, nothing is stored. Residual value, import, disposal and custom
// annuities keep their defaults; tests set them on the returned copy.
Immobilisation carte(double valeur, int duree, Date acquisition, std::string methode = "lineaire") {
  Immobilisation f;
  f.id = 1;
  f.societe_id = 1;
  f.reference = "MAT-001";
  f.valeur_origine = fcfa(valeur);
  f.duree = duree;
  f.date_acquisition = acquisition;
  f.methode = std::move(methode);
  return f;
}

// Calendar years from de to a, both included, each starting the day after the last; a smaller than
// de gives an empty list.
std::vector<BornesExercice> civils(int de, int a) {
  std::vector<BornesExercice> r;
  for (int y = de; y <= a; ++y) r.push_back({year{y} / 1 / 1, year{y} / 12 / 31});
  return r;
}

// Keeps row order, so a single vector comparison checks the number of rows as well as each amount.
// The doubles are compared exactly: an annuity left unrounded would fail.
std::vector<double> annuites(const std::vector<LigneTableau>& t) {
  std::vector<double> r;
  for (const auto& l : t) r.push_back(l.annuite);
  return r;
}

// The first month counts whole whatever its day: 60 months from 15 March 2024 end on 28 February
// 2029, split 10 + 4 × 12 + 2.
TEST(Periodes, SuiventLesExercicesEtProjettent) {
  struct Cas {
    const char* nom;
    Date depart;
    int mois;
    std::vector<BornesExercice> exercices;
    // Decides the years where no fiscal year is known: anniversaire runs twelve months from the
    // cursor (10 October 2024 to 9 October 2025), civile stops at 31 December.
    Projection projection;
    std::vector<Periode> attendu;
  };
  // The cursor may enter a fiscal year part-way: in the second case the projected year ends on 14
  // March 2023, so 2023 supplies only 15 March to 31 December, and 12 + 10 + 12 + 2 makes 36. A
  // year closed inside the cursor's month gives a row of 0 months, which moves the cursor on
  // without using up the plan: 0 + 5 × 12 = 60.
  const Cas cas[] = {
      {"exercices civils puis projection",
       2024y / 3 / 15, 60, civils(2024, 2025), Projection::anniversaire,
       {{2024y / 3 / 15, 2024y / 12 / 31, 10}, {2025y / 1 / 1, 2025y / 12 / 31, 12},
        {2026y / 1 / 1, 2026y / 12 / 31, 12}, {2027y / 1 / 1, 2027y / 12 / 31, 12},
        {2028y / 1 / 1, 2028y / 12 / 31, 12}, {2029y / 1 / 1, 2029y / 2 / 28, 2}}},
      {"projection avant le premier exercice",
       2022y / 3 / 15, 36, civils(2023, 2024), Projection::anniversaire,
       {{2022y / 3 / 15, 2023y / 3 / 14, 12}, {2023y / 3 / 15, 2023y / 12 / 31, 10},
        {2024y / 1 / 1, 2024y / 12 / 31, 12}, {2025y / 1 / 1, 2025y / 2 / 28, 2}}},
      {"exercice clos au 9 octobre, projection anniversaire",
       2024y / 1 / 1, 36, {{2024y / 1 / 1, 2024y / 10 / 9}}, Projection::anniversaire,
       {{2024y / 1 / 1, 2024y / 10 / 9, 9}, {2024y / 10 / 10, 2025y / 10 / 9, 12},
        {2025y / 10 / 10, 2026y / 10 / 9, 12}, {2026y / 10 / 10, 2027y / 1 / 9, 3}}},
      {"projection civile sans exercice",
       2022y / 7 / 1, 36, {}, Projection::civile,
       {{2022y / 7 / 1, 2022y / 12 / 31, 6}, {2023y / 1 / 1, 2023y / 12 / 31, 12},
        {2024y / 1 / 1, 2024y / 12 / 31, 12}, {2025y / 1 / 1, 2025y / 6 / 30, 6}}},
      {"exercice clos dans le mois du curseur : une ligne de jours, le plan continue",
       2024y / 10 / 5, 60, {{2024y / 1 / 1, 2024y / 10 / 9}}, Projection::anniversaire,
       {{2024y / 10 / 5, 2024y / 10 / 9, 0}, {2024y / 10 / 10, 2025y / 10 / 9, 12},
        {2025y / 10 / 10, 2026y / 10 / 9, 12}, {2026y / 10 / 10, 2027y / 10 / 9, 12},
        {2027y / 10 / 10, 2028y / 10 / 9, 12}, {2028y / 10 / 10, 2029y / 10 / 9, 12}}},
      {"exercice du 5 au 20 mars",
       2024y / 3 / 5, 12, {{2024y / 3 / 5, 2024y / 3 / 20}}, Projection::anniversaire,
       {{2024y / 3 / 5, 2024y / 3 / 20, 0}, {2024y / 3 / 21, 2025y / 3 / 20, 12}}},
      {"aucun mois demandé", 2024y / 1 / 1, 0, civils(2024, 2024), Projection::anniversaire, {}},
  };
  for (const auto& c : cas) EXPECT_EQ(periodes(c.depart, c.mois, c.exercices, c.projection), c.attendu) << c.nom;
}

TEST(Periodes, MoisCalendaires) {
  // The day is clamped to the end of the target month; 31 January plus one month would otherwise
  // be a date that does not exist.
  EXPECT_EQ(ajouter_mois_calendrier(2024y / 2 / 29, 12), 2025y / 2 / 28);
  EXPECT_EQ(ajouter_mois_calendrier(2023y / 1 / 31, 1), 2023y / 2 / 28);
  EXPECT_EQ(ajouter_mois_calendrier(2024y / 1 / 31, 1), 2024y / 2 / 29);
  // Each count equals the difference in months, plus one when the period ends on the last day of a
  // month: 15 March to 31 December gives 9 + 1, 1 January to 9 October gives 9, 5 to 20 March
  // gives 0. The start day plays no part, so 31 December alone counts as a month.
  const std::tuple<Date, Date, int> cas[] = {
      {2024y / 3 / 15, 2024y / 12 / 31, 10}, {2024y / 3 / 31, 2024y / 12 / 31, 10},
      {2024y / 1 / 1, 2024y / 12 / 31, 12},  {2024y / 1 / 1, 2024y / 10 / 9, 9},
      {2024y / 10 / 10, 2025y / 10 / 9, 12}, {2024y / 3 / 15, 2025y / 3 / 14, 12},
      {2024y / 12 / 31, 2024y / 12 / 31, 1}, {2024y / 3 / 5, 2024y / 3 / 20, 0},
  };
  for (const auto& [d, f, n] : cas) EXPECT_EQ(nb_mois_periode(d, f), n);
}

TEST(Arrondi, ValeurBinaireExacteAuPairLePlusProche) {
  EXPECT_EQ(arrondi(2.675, 2), 2.67);   // 2.67499999... in binary
  EXPECT_EQ(arrondi(0.125, 2), 0.12);   // exact tie, to even
  // An exact tie too, but here the even neighbour lies above.
  EXPECT_EQ(arrondi(0.375, 2), 0.38);
  EXPECT_EQ(arrondi(33.33333333, 4), 33.3333);
}

// An empty annuites means that no schedule is expected at all; vnc_finale is then not compared.
struct CasTableau {
  const char* nom;
  Immobilisation f;
  std::vector<BornesExercice> exercices;
  std::vector<double> annuites;
  double vnc_finale;
};

// Linear annuities follow days, not months: the plan from 15 March 2024 to 28 February 2029 has
// 1812 days, so 2024 takes 1,000,000 × 292 / 1812 = 161,147.90. The last row takes what is left,
// which absorbs the roundings: 33.33, 33.33, then 33.34.
TEST(Tableau, AnnuitesParMethode) {
  // Only 1200 - 200 = 1000 is spread, over 1461 days: 365 days give 249.83 and the leap year
  // closes with 250.51. The vnc of the rows counts down that 1000, so it ends at 0, not at 200.
  auto residuelle = carte(1200, 4, 2021y / 1 / 1);
  residuelle.valeur_residuelle = fcfa(200);
  // The declining rate is the linear one times a coefficient: 20 % × 2.5 = 50 % over 5 years, 50 %
  // × 1.5 = 75 % over 2. It applies to the remaining value, by days over 365: 1000 × 75 % × 292 /
  // 365 = 600, then 400 × 75 % = 300, then the rest, 100. An annuity is capped at what remains,
  // hence the single row of the one-year card.
  const CasTableau cas[] = {
      {"linéaire 1 000 000 sur 5 ans", carte(1'000'000, 5, 2024y / 3 / 15), civils(2024, 2025),
       {161147.90, 201434.88, 201434.88, 201434.88, 201986.75, 32560.71}, 0.0},
      {"dégressif 1 000 000 sur 5 ans : le dernier exercice solde le plan",
       carte(1'000'000, 5, 2024y / 3 / 15, "degressif"), civils(2024, 2029),
       {400000.00, 300000.00, 150000.00, 75000.00, 37602.74, 37397.26}, 0.0},
      {"dégressif 1 000 sur 3 ans", carte(1000, 3, 2024y / 4 / 1, "degressif"), civils(2024, 2027),
       {376.71, 311.64, 155.82, 155.83}, 0.0},
      {"linéaire 100 sur 3 ans : au centime", carte(100, 3, 2021y / 1 / 1), {}, {33.33, 33.33, 33.34}, 0.0},
      {"valeur résiduelle", residuelle, civils(2021, 2024), {249.83, 249.83, 249.83, 250.51}, 0.0},
      {"dégressif 1 an plafonné", carte(1000, 1, 2024y / 3 / 15, "degressif"), civils(2024, 2025), {1000.00}, 0.0},
      {"dégressif 2 ans", carte(1000, 2, 2024y / 3 / 15, "degressif"), civils(2024, 2026), {600.00, 300.00, 100.00},
       0.0},
      {"non amortissable", carte(1000, 5, 2024y / 1 / 1, "non_amortissable"), {}, {}, 0.0},
      {"sans durée", carte(1000, 0, 2024y / 1 / 1), {}, {}, 0.0},
      {"méthode inconnue", carte(1000, 5, 2024y / 1 / 1, "autre"), {}, {}, 0.0},
      {"valeur trop faible : annuité nulle, arrêt", carte(0.01, 5, 2024y / 1 / 1), {}, {}, 0.0},
  };
  for (const auto& c : cas) {
    const auto t = tableau_amortissement(c.f, c.exercices);
    EXPECT_EQ(annuites(t), c.annuites) << c.nom;
    // Four cases expect no row, and back() on an empty vector is undefined.
    if (!t.empty()) {
      EXPECT_EQ(t.back().vnc, c.vnc_finale) << c.nom;
    }
  }
}

TEST(Tableau, LignesLineaireEtDegressif) {
  const auto lin = tableau_amortissement(carte(1'000'000, 5, 2024y / 3 / 15), civils(2024, 2024));
  // ASSERT rather than EXPECT, because lin[5] is read below.
  ASSERT_EQ(lin.size(), 6u);
  // 17 days of March plus 275 from April to December; both end dates count.
  EXPECT_EQ(lin[0].nb_jours, 292);
  EXPECT_EQ(lin[0].nb_mois, 10);
  EXPECT_EQ(lin[5].date_debut, 2029y / 1 / 1);
  EXPECT_EQ(lin[5].date_fin, 2029y / 2 / 28);
  EXPECT_EQ(lin[5].nb_jours, 59);
  EXPECT_EQ(lin[5].cumul_amort, 1'000'000.00);
  // The rate stays the yearly 100 / 5 and the base the full value, even on the last row of 59
  // days.
  for (const auto& l : lin) {
    EXPECT_EQ(l.taux, 20.0);
    EXPECT_EQ(l.base_amort, 1'000'000.0);
  }
  EXPECT_EQ(lin[4].annee, 2028);

  const auto deg = tableau_amortissement(carte(1'000'000, 5, 2024y / 3 / 15, "degressif"), civils(2024, 2029));
  std::vector<double> bases, taux;
  for (const auto& l : deg) bases.push_back(l.base_amort), taux.push_back(l.taux);
  // Each base is the one before less its annuity. 2028 has 366 days and takes 75,000 × 50 % × 366
  // / 365 = 37,602.74; the closing row takes the remaining 37,397.26, hence its rate of 100.
  EXPECT_EQ(bases, (std::vector<double>{1e6, 600000.0, 300000.0, 150000.0, 75000.0, 37397.26}));
  EXPECT_EQ(taux, (std::vector<double>{50.0, 50.0, 50.0, 50.0, 50.0, 100.0}));

  // Row rates are percentages kept to four decimals: 100 / 7, then 100 / 6 × 2.5.
  EXPECT_EQ(premier_de(tableau_amortissement(carte(1000, 7, 2024y / 1 / 1), {})).taux, 14.2857);
  EXPECT_EQ(premier_de(tableau_amortissement(carte(1000, 6, 2024y / 1 / 1, "degressif"), {})).taux, 41.6667);
}

TEST(Tableau, CompagnonsDeLaCarte) {
  EXPECT_EQ(annuites_lineaire(carte(100, 3, 2021y / 1 / 1)), (std::vector<double>{33.33, 33.33, 33.34}));
  EXPECT_TRUE(annuites_lineaire(carte(100, 3, 2021y / 1 / 1, "degressif")).empty());
  // A fraction here, unlike the percentage held in the schedule rows.
  EXPECT_EQ(taux_lineaire(carte(100, 4, 2021y / 1 / 1)), 0.25);
  auto sans = carte(100, 4, 2021y / 1 / 1);
  // duree is optional: an absent value must give the same empty schedule as the 0 tested above.
  sans.duree.reset();
  EXPECT_EQ(taux_lineaire(sans), 0.0);
  EXPECT_TRUE(tableau_amortissement(sans, {}).empty());
}

// A card taken over with its past depreciation given as one amount, so that only vnc is left to
// spread. Nothing here checks that vnc and cumul add up to valeur; a caller that expects the last
// cumul to equal the original value must pass amounts that do.
Immobilisation reprise(double valeur, int duree, Date acquisition, Date import, double vnc, double cumul,
                       std::string methode = "lineaire") {
  auto f = carte(valeur, duree, acquisition, std::move(methode));
  f.date_import = import;
  f.vnc_import = fcfa(vnc);
  f.cumul_amort_import = fcfa(cumul);
  return f;
}

// The plan restarts the day after the import, over the months left: 60 - 36 = 24 months, or 731
// days in 2023 and 2024. So 2023 takes 400,000 × 365 / 731 = 199,726.40 and 2024 the rest. A
// declining card goes on as linear: 500,000 over 1096 days, of which the first 184 give 83,941.61.
TEST(Reprise, TableauReprisALaDateDImport) {
  struct Cas {
    const char* nom;
    Immobilisation f;
    std::vector<BornesExercice> exercices;
    std::vector<double> annuites;
    // The share that 365 days take of the remaining plan: 365 / 731 = 49.9316 %.
    double taux;
  };
  const Cas cas[] = {
      {"civils", reprise(1e6, 5, 2020y / 1 / 1, 2022y / 12 / 31, 400000, 600000), civils(2020, 2024),
       {199726.40, 200273.60}, 49.9316},
      {"dégressif repris en linéaire, sans exercice",
       reprise(1e6, 5, 2020y / 7 / 1, 2022y / 6 / 30, 500000, 500000, "degressif"), {},
       {83941.61, 166514.60, 166970.80, 82572.99}, 33.3029},
      {"mars compté entier", reprise(480000, 4, 2021y / 3 / 15, 2023y / 3 / 14, 240000, 240000), {},
       {97740.59, 122510.46, 19748.95}, 50.9066},
      {"valeur reprise nulle", reprise(1000, 5, 2020y / 1 / 1, 2022y / 12 / 31, 0, 1000), {}, {}, 0},
      {"plan écoulé à l'import", reprise(1000, 1, 2020y / 1 / 1, 2022y / 12 / 31, 10, 990), {}, {}, 0},
  };
  for (const auto& c : cas) {
    const auto t = tableau_amortissement(c.f, c.exercices);
    EXPECT_EQ(annuites(t), c.annuites) << c.nom;
    if (t.empty()) continue;
    EXPECT_EQ(t.front().taux, c.taux) << c.nom;
    // The rows carry on from the imported cumul, so the last one reaches the original value and
    // not just vnc_import.
    EXPECT_EQ(t.back().cumul_amort, en_double(c.f.valeur_origine)) << c.nom;
    EXPECT_EQ(t.back().vnc, 0.0) << c.nom;
  }
  const auto t = tableau_amortissement(reprise(1e6, 5, 2020y / 1 / 1, 2022y / 12 / 31, 400000, 600000), {});
  EXPECT_EQ(t[0].cumul_amort, 799726.40);
  EXPECT_EQ(t[0].vnc, 200273.60);
  EXPECT_EQ(t[0].base_amort, 400000.0);
}

// Inside a row the annuity is prorated by days, the date asked for included: at 30 June 2025,
// 161,147.90 + 201,434.88 × 181 / 365 = 261,037.53. Past the end of the plan the total stays at
// the full value.
TEST(CumulAu, AmortissementAUneDate) {
  const auto lin = carte(1'000'000, 5, 2024y / 3 / 15);
  const auto rep = reprise(1e6, 5, 2020y / 1 / 1, 2022y / 12 / 31, 400000, 600000);
  const auto rien = reprise(1000, 5, 2020y / 1 / 1, 2022y / 12 / 31, 0, 1000);
  const auto civ = civils(2020, 2025);
  // Up to its import date a taken-over card answers the imported cumul, even for June 2022, since
  // its past is known only as a total. The next day adds 400,000 / 731 = 547.20.
  const std::tuple<const Immobilisation*, Date, double> cas[] = {
      {&lin, 2024y / 3 / 14, 0.0},         {&lin, 2024y / 3 / 15, 551.88},
      {&lin, 2024y / 6 / 30, 59602.65},    {&lin, 2024y / 12 / 31, 161147.90},
      {&lin, 2025y / 6 / 30, 261037.53},   {&lin, 2029y / 2 / 28, 1e6},
      {&lin, 2035y / 1 / 1, 1e6},          {&rep, 2022y / 6 / 30, 600000.00},
      {&rep, 2022y / 12 / 31, 600000.00},  {&rep, 2023y / 1 / 1, 600547.20},
      {&rep, 2023y / 6 / 30, 699042.41},   {&rep, 2023y / 12 / 31, 799726.40},
      {&rep, 2026y / 1 / 1, 1e6},          {&rien, 2021y / 1 / 1, 1000.0},
      {&rien, 2030y / 1 / 1, 1000.0},
  };
  for (const auto& [f, d, attendu] : cas) EXPECT_EQ(cumul_amort_au(*f, civ, d), attendu) << f->reference;
  // The method wins over the imported amount: 1000 was entered as cumul, yet the answer is 0.
  auto non = reprise(1000, 5, 2020y / 1 / 1, 2022y / 12 / 31, 0, 1000, "non_amortissable");
  EXPECT_EQ(cumul_amort_au(non, civ, 2030y / 1 / 1), 0.0);
}

// Any card run to its end, over any layout of fiscal years, is depreciated to the centime.
TEST(Tableau, BalayagePlanCompletAuCentime) {
  // The fixed seed lets a failing essai be replayed. Adding or moving a draw below changes the
  // cards that follow it.
  std::mt19937 alea(20241231);
  int verifies = 0;
  for (int essai = 0; essai < 3000; ++essai) {
    // Fiscal years: irregular lengths, gaps, stubs closed inside a month.
    std::vector<BornesExercice> exercices;
    // Days stop at 28 so that the date exists in whichever month is drawn.
    Date curseur = year{2018 + static_cast<int>(alea() % 4)} / month{static_cast<unsigned>(1 + alea() % 12)} / day{static_cast<unsigned>(1 + alea() % 28)};
    const int nb = static_cast<int>(alea() % 8);
    for (int i = 0; i < nb; ++i) {
      const int jours = 5 + static_cast<int>(alea() % 700);
      const Date fin{sys_days{curseur} + days{jours}};
      exercices.push_back({curseur, fin});
      // About one time in four, up to 199 days stay uncovered before the next year.
      const int trou = alea() % 4 == 0 ? static_cast<int>(alea() % 200) : 0;
      curseur = Date{sys_days{fin} + days{1 + trou}};
    }
    // May fall in a fiscal year, in a gap or after the last year, but not before the first.
    const Date acquisition{sys_days{exercices.empty() ? 2019y / 1 / 1 : exercices.front().date_debut} +
                           days{static_cast<int>(alea() % 900)}};
    const char* methodes[] = {"lineaire", "degressif"};
    auto f = carte(1000 + static_cast<double>(alea() % 500'000'000) / 100.0, 1 + static_cast<int>(alea() % 10),
                   acquisition, methodes[alea() % 2]);
    // At most 499.99 against a value of at least 1000, so something is left to depreciate.
    if (alea() % 3 == 0) f.valeur_residuelle = fcfa(static_cast<double>(alea() % 50'000) / 100.0);
    if (alea() % 4 == 0) {
      const Date import{sys_days{acquisition} + days{static_cast<int>(alea() % 1500)}};
      f.date_import = import;
      // Drawn independently of the original value, so the sum is compared below with vnc_import,
      // not with what the original value would leave.
      f.vnc_import = fcfa(500 + static_cast<double>(alea() % 100'000'000) / 100.0);
      f.cumul_amort_import = fcfa(static_cast<double>(alea() % 1'000'000) / 100.0);
    }
    const auto t = tableau_amortissement(f, exercices);
    const bool repris = a_reprise(f);
    // A one-year card imported some 1400 days after its acquisition has no month left and is
    // skipped.
    const int mois_plan = *f.duree * 12 - (repris ? nb_mois_periode(f.date_acquisition, *f.date_import) : 0);
    if (mois_plan <= 0) continue;
    ASSERT_FALSE(t.empty()) << essai;
    // Rows must touch: a hole would lose days and an overlap would charge them twice.
    for (std::size_t i = 1; i < t.size(); ++i)
      ASSERT_EQ(sys_days{t[i].date_debut}, sys_days{t[i - 1].date_fin} + days{1}) << essai;
    int mois = 0;
    for (const auto& l : t) mois += l.nb_mois;
    if (mois != mois_plan) continue;  // stopped early by an annuity rounding to 0.00 or a spent value
    const double va = repris ? en_double(*f.vnc_import) : valeur_amortissable(f);
    double somme = 0.0;
    // Rounding after each addition keeps binary drift from building up over the rows and upsetting
    // the exact comparison.
    for (const auto& l : t) somme = arrondi(somme + l.annuite, 2);
    EXPECT_EQ(somme, arrondi(va, 2)) << "essai " << essai;
    EXPECT_EQ(t.back().vnc, 0.0) << "essai " << essai;
    ++verifies;
  }
  // The two skips above could otherwise leave the sweep green with hardly a card checked.
  EXPECT_GT(verifies, 1000);
}

TEST(Fiche, AmortissementTheoriqueEtContribution) {
  auto f = carte(1'000'000, 5, 2024y / 3 / 15);
  const auto civ = civils(2023, 2025);
  // Computed once, before any disposal date is set: the functions called below apply date_sortie
  // themselves to the full schedule.
  const auto t = tableau_amortissement(f, civ);
  const BornesExercice ex2023{2023y / 1 / 1, 2023y / 12 / 31}, ex2024{2024y / 1 / 1, 2024y / 12 / 31},
      ex2025{2025y / 1 / 1, 2025y / 12 / 31};
  EXPECT_EQ(contribution_fiche_exercice(f, t, ex2024), (Contribution{1e6, 0.0, 161147.90, 161147.90}));
  EXPECT_EQ(contribution_fiche_exercice(f, t, ex2023), (Contribution{1e6, 0.0, 0.0, 0.0}));

  struct Cas {
    Date sortie;
    Contribution attendu;
  };
  const double au_31_12_2024 = 161147.90;
  // Seen from 2025. A disposal within the year clears the gross value and the closing
  // depreciation, keeps the opening one, and charges up to the disposal day included: 1 day gives
  // 551.88, 181 days give 99,889.63. A disposal on the eve of the year leaves nothing, and one on
  // the day after it changes nothing.
  const Cas cas[] = {
      {2025y / 1 / 1, {0.0, au_31_12_2024, 0.0, 551.88}},
      {2025y / 6 / 30, {0.0, au_31_12_2024, 0.0, 99889.63}},
      {2025y / 12 / 31, {0.0, au_31_12_2024, 0.0, 201434.88}},
      {2024y / 12 / 31, {0.0, 0.0, 0.0, 0.0}},
      {2026y / 1 / 1, {1e6, au_31_12_2024, 362582.78, 201434.88}},
  };
  for (const auto& c : cas) {
    f.date_sortie = c.sortie;
    EXPECT_EQ(contribution_fiche_exercice(f, t, ex2025), c.attendu) << static_cast<int>(c.sortie.year());
  }
  f.date_sortie = 2025y / 6 / 30;
  // Depreciation freezes at the disposal: asking for 2027 gives the figures of 30 June 2025.
  EXPECT_EQ(amort_theorique_a_date(f, t, 2027y / 1 / 1), (std::pair{261037.53, 738962.47}));
  EXPECT_EQ(amort_theorique_a_date(f, t, 2027y / 1 / 1), amort_theorique_a_date(f, t, 2025y / 6 / 30));
  EXPECT_TRUE(est_sortie_a_date(f, 2025y / 6 / 30));
  EXPECT_FALSE(est_sortie_a_date(f, 2025y / 6 / 29));
  // The year of the disposal still counts as active, the next one does not.
  EXPECT_TRUE(est_active_a_exercice(f, ex2025));
  EXPECT_FALSE(est_active_a_exercice(f, BornesExercice{2026y / 1 / 1, 2026y / 12 / 31}));
  EXPECT_FALSE(est_active_a_exercice(f, std::nullopt));

  auto non = carte(1200, 0, 2024y / 1 / 1);
  EXPECT_EQ(amort_theorique_a_date(non, {}, 2030y / 1 / 1), (std::pair{0.0, 1200.0}));
  EXPECT_EQ(contribution_fiche_exercice(non, {}, ex2024), (Contribution{1200.0, 0.0, 0.0, 0.0}));
  auto residuelle = carte(1200, 4, 2021y / 1 / 1);
  residuelle.valeur_residuelle = fcfa(200);
  // The remaining value is taken from the original 1200, so the residual 200 shows here although
  // the schedule itself ends at 0.
  EXPECT_EQ(amort_theorique_a_date(residuelle, tableau_amortissement(residuelle, {}), 2030y / 1 / 1),
            (std::pair{1000.0, 200.0}));
}

TEST(Fiche, TableauCoupeALaSortie) {
  auto f = carte(6000, 5, 2022y / 1 / 1);
  // Written by hand at 1200 a year, so the cut is tested apart from the schedule computation.
  const std::vector<LigneTableau> t = {
      {2023, 2023y / 1 / 1, 2023y / 12 / 31, 6000, 20, 12, 365, 1200.00, 1200.00, 4800.00},
      {2024, 2024y / 1 / 1, 2024y / 12 / 31, 6000, 20, 12, 366, 1200.00, 2400.00, 3600.00},
      {2025, 2025y / 1 / 1, 2025y / 12 / 31, 6000, 20, 12, 365, 1200.00, 3600.00, 2400.00},
  };
  EXPECT_EQ(tronquer_tableau_a_sortie(f, t).size(), 3u);  // no disposal: unchanged
  f.date_sortie = 2024y / 3 / 31;
  auto coupe = tronquer_tableau_a_sortie(f, t);
  ASSERT_EQ(coupe.size(), 2u);
  EXPECT_EQ(coupe[1].date_fin, 2024y / 3 / 31);
  EXPECT_EQ(coupe[1].nb_jours, 91);
  // 1200 × 91 / 366, as 2024 is a leap year. The cumul restarts from the row before, 1200 +
  // 298.36, and the vnc is 6000 less that; nb_mois is not recomputed.
  EXPECT_EQ(coupe[1].annuite, 298.36);
  EXPECT_EQ(coupe[1].cumul_amort, 1498.36);
  EXPECT_EQ(coupe[1].vnc, 4501.64);
  EXPECT_TRUE(coupe[1].sortie);
  EXPECT_FALSE(coupe[0].sortie);
  EXPECT_EQ(coupe[1].nb_mois, 12);
  // On the last day of a row the annuity stays whole, but the row is still marked and 2025 still
  // dropped.
  f.date_sortie = 2024y / 12 / 31;
  coupe = tronquer_tableau_a_sortie(f, t);
  ASSERT_EQ(coupe.size(), 2u);
  EXPECT_TRUE(coupe[1].sortie);
  EXPECT_EQ(coupe[1].annuite, 1200.00);
  f.date_sortie = 2030y / 1 / 1;
  coupe = tronquer_tableau_a_sortie(f, t);
  EXPECT_EQ(coupe.size(), 3u);
  EXPECT_FALSE(coupe[2].sortie);
  f.date_sortie = 2022y / 6 / 1;
  EXPECT_TRUE(tronquer_tableau_a_sortie(f, t).empty());
}

TEST(Fiche, AnnuitesPersonnalisees) {
  auto f = carte(1000, 4, 2021y / 1 / 1);
  f.annuites_custom = R"({"2022": 400})";
  auto [t, custom] = tableau_fiche(f, {});
  // 2021 keeps its computed annuity. After the imposed 400, 350.17 remain and are shared equally
  // between the two last years, not by days; the last one takes the odd centime.
  EXPECT_EQ(annuites(t), (std::vector<double>{249.83, 400.0, 175.08, 175.09}));
  EXPECT_EQ(t.back().cumul_amort, 1000.0);
  EXPECT_EQ(t.back().vnc, 0.0);
  EXPECT_EQ(custom.size(), 1u);
  // The register figures keep the plain schedule.
  EXPECT_EQ(cumul_amort_au(f, std::vector<BornesExercice>{}, 2022y / 12 / 31), 499.66);

  f.annuites_custom = R"({"2021": 100, "2023": 300})";
  // After 100 in 2021, 900 remain for three years; 2023 is imposed at 300, which leaves 300 for
  // each of the others.
  EXPECT_EQ(annuites(tableau_fiche(f, {}).first), (std::vector<double>{100.0, 300.0, 300.0, 300.0}));
  // Text that is not JSON, an amount that is not a number and a list instead of an object all fall
  // back to the computed schedule with no custom entry, rather than failing.
  for (const char* illisible : {"pas du json", R"({"2022": "abc"})", "[1,2]"}) {
    f.annuites_custom = illisible;
    auto [plain, vide] = tableau_fiche(f, {});
    EXPECT_EQ(annuites(plain), (std::vector<double>{249.83, 249.83, 249.83, 250.51})) << illisible;
    EXPECT_TRUE(vide.empty());
  }
}

}  // namespace
}  // namespace sorvane::immo

namespace sorvane::immo {
namespace {

// The fast rounding agrees with the exact decimal rendering on values near and far from ties.
TEST(Arrondi, RapideCommeLeRenduExact) {
  std::mt19937_64 alea(7);
  for (int i = 0; i < 200000; ++i) {
    // Odd turns give thousandths, close to two-decimal ties but seldom exact in binary; even turns
    // give integers divided by a power of two, which can be exact ties such as .125.
    const double x = i % 2 ? static_cast<double>(alea() % 10'000'000'000ULL) / 1000.0 + 0.005 * (i % 3)
                           : std::ldexp(static_cast<double>(alea() % (1ULL << 52)), -static_cast<int>(alea() % 30));
    for (int k : {2, 4}) {
      char t[512];
      // The printed text comes from the exact value of the double, so reading it back gives the
      // reference.
      std::snprintf(t, sizeof t, "%.*f", k, x);
      ASSERT_EQ(arrondi(x, k), std::strtod(t, nullptr)) << t << " " << x;
    }
  }
}

}  // namespace
}  // namespace sorvane::immo
