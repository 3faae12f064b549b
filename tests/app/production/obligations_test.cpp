// The returns' calendars over plain dates: which periods are due and by when (month, quarter,
// instalments, year end), a société's own setting before the cabinet's and the program's, a
// return not followed, and periods filed one by one.
#include <gtest/gtest.h>

#include "app/db/valeur.hpp"
#include "app/production/obligations.hpp"

using namespace sorvane;
using namespace sorvane::production;
using namespace std::chrono;

namespace {

// The date is built unchecked: an impossible day such as 30 February would be kept as it is and
// not rejected, so the table must hold real dates.
year_month_day j(int a, unsigned m, unsigned d) { return year{a} / month{m} / day{d}; }

// An argument left empty stays unset in the setting, which lets the next level decide: a société's
// setting without a day leaves the cabinet's day in force, then the program's.
ReglageObligation reglage(std::optional<bool> suivie, std::optional<int> jour, std::optional<std::string> periodicite = {}) {
  ReglageObligation r;
  r.suivie = suivie;
  r.jour = jour;
  r.periodicite = std::move(periodicite);
  return r;
}

TEST(CalendrierObligations, PeriodesDuesEtDates) {
  struct Cas {
    const char* nom;
    const char* obligation;
    // An empty setting reaches calendrier as a null pointer, meaning that nothing was set at that
    // level.
    std::optional<ReglageObligation> cabinet, societe;
    bool paie;
    Periodes periodes;
    // Filed periods are keyed by the first day of a month: the period's own month, the last month
    // of a quarter (1 March for January to March), or the month of the closing (1 December 2025
    // for the year closed on 31 December).
    std::set<year_month_day> deposees;
    year_month_day aujourdhui;
    std::vector<std::string> dates;  // the due dates, oldest first
    // Late means strictly before today: a return due on 10 April counts 0 on 10 April and 1 on 12
    // April.
    int en_retard;
    std::string premier_libelle;
  };
  // The first date is where the monthly periods start, the list holds the closings. On 2 May 2026
  // only the closing of 31 December 2025 gives a due date, 30 April; that of December 2026 is
  // still to come.
  const Periodes annee2026{j(2026, 1, 1), {j(2025, 12, 31), j(2026, 12, 31)}};
  // A period is listed once it has ended, even if its due date is ahead: on 20 February, January's
  // VAT set to day 31 shows as 28 February with none late. On 12 April, VAT stops at March, since
  // April is still running.
  const std::vector<Cas> cas{
      {"TVA : chaque mois fini, le 10 du suivant", "tva", {}, {}, false, annee2026, {}, j(2026, 4, 12),
       {"2026-02-10", "2026-03-10", "2026-04-10"}, 3, "TVA de janvier 2026"},
      {"TVA : seuls les mois déposés sortent", "tva", {}, {}, false, annee2026, {j(2026, 1, 1), j(2026, 3, 1)},
       j(2026, 4, 12), {"2026-03-10"}, 1, "TVA de février 2026"},
      {"TVA : le jour même n'est pas en retard", "tva", {}, {}, false, annee2026, {j(2026, 1, 1), j(2026, 2, 1)},
       j(2026, 4, 10), {"2026-04-10"}, 0, "TVA de mars 2026"},
      {"TVA : jour 31 du cabinet ramené au 28 février", "tva", reglage({}, 31), {}, false, annee2026, {}, j(2026, 2, 20),
       {"2026-02-28"}, 0, "TVA de janvier 2026"},
      {"TVA : le jour de la société avant celui du cabinet", "tva", reglage({}, 20), reglage({}, 5), false, annee2026, {},
       j(2026, 2, 20), {"2026-02-05"}, 1, "TVA de janvier 2026"},
      {"TVA : société non assujettie", "tva", {}, reglage(false, {}), false, annee2026, {}, j(2026, 4, 12), {}, 0, ""},
      {"AIB : d'avril, élidé", "aib", {}, {}, false, {j(2026, 4, 1), {}}, {}, j(2026, 5, 2), {"2026-05-10"}, 0,
       "AIB d'avril 2026"},
      {"ITS : non suivi sans salariés", "its", {}, {}, false, annee2026, {}, j(2026, 4, 12), {}, 0, ""},
      {"ITS : suivi par le cabinet malgré tout", "its", reglage(true, {}), {}, false, annee2026, {}, j(2026, 2, 12),
       {"2026-02-10"}, 1, "ITS de janvier 2026"},
      {"CNSS mensuelle : le 15 du mois suivant", "cnss", {}, {}, true, annee2026, {}, j(2026, 3, 1),
       {"2026-02-15", "2026-03-15"}, 1, "CNSS de janvier 2026"},
      {"CNSS trimestrielle : trimestres finis seulement", "cnss", {}, reglage({}, {}, "trimestrielle"), true, annee2026, {},
       j(2026, 7, 20), {"2026-04-15", "2026-07-15"}, 2, "CNSS du 1er trimestre 2026"},
      {"CNSS trimestrielle : l'annexe du dernier mois dépose le trimestre", "cnss", reglage({}, {}, "trimestrielle"), {},
       true, annee2026, {j(2026, 3, 1)}, j(2026, 7, 20), {"2026-07-15"}, 1, "CNSS du 2e trimestre 2026"},
      {"IS : acomptes de mars et juin, celui de juin ce mois-ci", "is", {}, {}, false, annee2026, {}, j(2026, 6, 2),
       {"2026-03-10", "2026-06-10"}, 1, "Acompte d'IS du 10/03/2026"},
      {"États : 4 mois après la clôture, dernier jour", "etats", {}, {}, false, annee2026, {}, j(2026, 5, 2),
       {"2026-04-30"}, 1, "États financiers de l'exercice clos le 31/12/2025"},
      {"États : déposés", "etats", {}, {}, false, annee2026, {j(2025, 12, 1)}, j(2026, 5, 2), {}, 0, ""},
      {"Sans année active : rien de mensuel", "tva", {}, {}, false, {}, {}, j(2026, 5, 2), {}, 0, ""},
  };
  for (const auto& c : cas) {
    const auto* def = definition(c.obligation);
    // The pointer is dereferenced just below, so an unknown code has to end the test here.
    ASSERT_TRUE(def) << c.nom;
    // The pointers aim into the case itself, which outlives the call.
    const auto cal = calendrier(*def, c.cabinet ? &*c.cabinet : nullptr, c.societe ? &*c.societe : nullptr, c.paie);
    const auto e = echeances_obligation(cal, c.periodes, c.deposees, c.aujourdhui);
    std::vector<std::string> dates;
    int retard = 0;
    for (const auto& x : e) {
      dates.push_back(db::date_vers_texte(x.date));
      // The flag adds 0 or 1, so the sum is the number of late due dates.
      retard += x.en_retard;
    }
    EXPECT_EQ(dates, c.dates) << c.nom;
    EXPECT_EQ(retard, c.en_retard) << c.nom;
    // front() on an empty list is undefined, hence the empty label expected when nothing is due.
    EXPECT_EQ(e.empty() ? "" : e.front().libelle, c.premier_libelle) << c.nom;
  }
  // A gap of years is cut to the last 36 months.
  EXPECT_EQ(echeances_obligation(calendrier(*definition("tva"), nullptr, nullptr, false), {j(2010, 1, 1), {}}, {},
                                 j(2026, 4, 30))
                .size(),
            36u);
}

TEST(CalendrierObligations, ReglesNommeesEtJoursNonOuvres) {
  EXPECT_EQ(regle(calendrier(*definition("tva"), nullptr, nullptr, false)), "le 10 du mois suivant");
  // Payroll is on here because the CNSS cases above rely on it; with no setting the monthly rule
  // applies.
  EXPECT_EQ(regle(calendrier(*definition("cnss"), nullptr, nullptr, true)), "le 15 du mois suivant");
  EXPECT_EQ(regle(calendrier(*definition("is"), nullptr, nullptr, false)),
            "les 10 mars, 10 juin, 10 septembre et 10 décembre");
  EXPECT_EQ(regle(calendrier(*definition("etats"), nullptr, nullptr, false)),
            "le dernier jour du 4e mois après la clôture de l'exercice");
  // 10 January 2027 is where the default VAT day falls for December 2026, a Sunday; the Saturday
  // before and the Monday after frame it.
  EXPECT_EQ(jour_non_ouvre(j(2027, 1, 10)), "dimanche");
  EXPECT_EQ(jour_non_ouvre(j(2027, 1, 9)), "samedi");
  EXPECT_EQ(jour_non_ouvre(j(2027, 1, 11)), "");
  EXPECT_EQ(mois_court(j(2026, 11, 1)), "nov. 2026");
}

}  // namespace
