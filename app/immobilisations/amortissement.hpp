// Depreciation of an asset card: its periods over the société's fiscal years, its schedule
// (straight-line by days, declining balance, or straight-line resumed from an imported opening),
// its theoretical depreciation at any date and its register figures by fiscal year.
//
// Pure functions over plain records: no database, no request. The caller passes the société's
// fiscal years (`BornesExercice`, ordered by `date_debut` ascending) once; a card whose
// `societe_id` is 0 must be given an empty list. Safe from any thread.
//
// Amounts are doubles in FCFA, computed with the same operations in the same order as the
// rules state (the build forbids fused multiply-add), and rounded only where stated by
// `arrondi`: the exact binary value to the nearest multiple of 10^-k, ties to even. Dates are
// calendar days; every count of days includes both ends.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/models_societe/immobilisations.hpp"

namespace sorvane::immo {

using Date = std::chrono::year_month_day;

// The exact value of `x` rounded to `decimales` decimals, ties to even.
double arrondi(double x, int decimales);

// Days from `debut` to `fin`, both included (1 for one day; 0 or less when `fin` < `debut`).
int nb_jours(Date debut, Date fin);

// `d` plus `n` calendar months, the day clamped to the target month's length
// (31/01/2024 + 1 → 29/02/2024).
Date ajouter_mois_calendrier(Date d, int n);

// Calendar months covered from `debut` to `fin` inclusive, days of month ignored: the month of
// `debut` counts whole, the last month only when the period runs to its last day
// (15/03/2024–31/12/2024 → 10; 05/03/2024–20/03/2024 → 0).
int nb_mois_periode(Date debut, Date fin);

// A fiscal year's bounds, as the schedule needs them.
struct BornesExercice {
  Date date_debut;
  Date date_fin;
};

// One depreciation period: first and last day (included) and the months of the plan it
// consumes. A fiscal year that ends in the month its period starts in, before the month's end,
// gives a stub of 0 months: it carries its days and the plan goes on after it.
struct Periode {
  Date date_debut;
  Date date_fin;
  int nb_mois = 0;
  friend bool operator==(const Periode&, const Periode&) = default;
};

// How a stretch without a fiscal year is projected: a 12-month year from the cursor
// (anniversary, the normal schedule) or up to 31 December of the cursor's year (civil, the
// resumed schedule).
enum class Projection { anniversaire, civile };

// The periods from `depart` until `mois` months of plan are consumed, following the fiscal
// years that hold the cursor (the earliest-starting one when several do) and projecting the
// stretches without one. The last period ends on the day before `depart`'s running month plus
// the months still due. Empty when `mois` <= 0.
std::vector<Periode> periodes(Date depart, int mois, const std::vector<BornesExercice>& exercices,
                              Projection projection);

// One row of a schedule. `sortie` marks the row that ends on the disposal date of a cut
// screen schedule.
struct LigneTableau {
  int annee = 0;
  Date date_debut;
  Date date_fin;
  double base_amort = 0.0;
  double taux = 0.0;
  int nb_mois = 0;
  int nb_jours = 0;
  double annuite = 0.0;
  double cumul_amort = 0.0;
  double vnc = 0.0;
  bool sortie = false;
};

// `valeur_origine` − `valeur_residuelle` (absent counts 0), as doubles, not rounded.
double valeur_amortissable(const Immobilisation& f);

// 1 / duree per year; 0 without a positive duration.
double taux_lineaire(const Immobilisation& f);

// Nominal straight-line annuities by whole year (`va` / duree rounded, the last year taking the
// rest); empty unless the method is "lineaire" with a positive duration.
std::vector<double> annuites_lineaire(const Immobilisation& f);

// True when the card carries an opening position (`date_import` and `vnc_import` both set).
bool a_reprise(const Immobilisation& f);

// The card's schedule, recomputed from its columns and the fiscal years; possibly empty. A card
// with an opening position gets the resumed schedule. The row of the period that ends the plan
// takes the whole remaining value, so a plan run to its end leaves nothing to depreciate.
std::vector<LigneTableau> tableau_amortissement(const Immobilisation& f,
                                                const std::vector<BornesExercice>& exercices);

// Theoretical cumulative depreciation at the end of `date_ref`, 2 decimals, read from the
// given schedule of the card (whole periods before the day, the day's period prorated by its
// elapsed days). Ignores the disposal.
double cumul_amort_au(const Immobilisation& f, const std::vector<LigneTableau>& tableau, Date date_ref);
double cumul_amort_au(const Immobilisation& f, const std::vector<BornesExercice>& exercices, Date date_ref);

// ---------------------------------------------------------------- register figures of a card

// The cumulative depreciation at `date_ref`, frozen at the disposal date when `date_ref` is later.
double cumul_fiche_au(const Immobilisation& f, const std::vector<LigneTableau>& tableau, Date date_ref);

// Pair (cumulative depreciation, net book value = cost − cumulative, rounded, never below 0),
// frozen at the disposal date. A card not depreciated gives (0, cost).
std::pair<double, double> amort_theorique_a_date(const Immobilisation& f, const std::vector<LigneTableau>& tableau,
                                                 Date date_ref);

// A card's contribution to a fiscal year's reconciliation.
struct Contribution {
  double vo_fin = 0.0;          // cost in the year-end balance (0 when disposed within or before)
  double amort_debut = 0.0;     // depreciation on the day before the year
  double amort_fin = 0.0;       // depreciation on the year's last day (0 when disposed within)
  double dotation_annee = 0.0;  // the year's charge, up to the disposal date
  friend bool operator==(const Contribution&, const Contribution&) = default;
};
Contribution contribution_fiche_exercice(const Immobilisation& f, const std::vector<LigneTableau>& tableau,
                                         const BornesExercice& exercice);

// Disposed of on or before `date_ref`.
bool est_sortie_a_date(const Immobilisation& f, Date date_ref);

// Belongs in the main table of the year (not disposed before its first day); without a year,
// the card's current state.
bool est_active_a_exercice(const Immobilisation& f, const std::optional<BornesExercice>& exercice);

// The rows cut at the disposal date, the row holding it prorated by days and flagged `sortie`.
std::vector<LigneTableau> tronquer_tableau_a_sortie(const Immobilisation& f, const std::vector<LigneTableau>& tableau);

// A custom annuity as stored: a JSON number, or a text holding a number written with a point
// (blanks around allowed); none otherwise.
std::optional<double> valeur_annuite(const nlohmann::json& valeur);

// Custom annuities by year ("2025" → amount), read from the card's JSON text; an unreadable text
// or a value that is no number gives an empty map.
std::map<std::string, double> lire_annuites_custom(const std::optional<std::string>& texte);

// The schedule with the user's annuities applied: rows before the first custom year keep
// theirs, a custom year takes its value, later rows share the rest evenly and the last takes
// what remains. An empty map gives the schedule back unchanged.
std::vector<LigneTableau> appliquer_annuites_custom(const std::vector<LigneTableau>& tableau,
                                                    const std::map<std::string, double>& custom, double base_amort);

// The screen schedule (custom annuities, then the disposal cut) and the custom map.
std::pair<std::vector<LigneTableau>, std::map<std::string, double>> tableau_fiche(
    const Immobilisation& f, const std::vector<BornesExercice>& exercices);

}  // namespace sorvane::immo

namespace sorvane::immo {

// The depreciation of the disposal year up to `date_sortie`: the theoretical depreciation at
// that date minus that of the day before the year, rounded, never below 0. 0 without a
// depreciation account on the card or without a fiscal year.
double dotation_complementaire(const Immobilisation& f, const std::vector<LigneTableau>& tableau, Date date_sortie,
                               const std::optional<BornesExercice>& exercice);

}  // namespace sorvane::immo

namespace sorvane::immo {

// A card's figures of a year read from its screen schedule: the first row meeting the year
// gives them; a year before the schedule gives nothing depreciated, a year after it the final
// figures with no charge. Without a year, the schedule's final figures.
struct FiguresAnnee {
  double dotation = 0.0;
  double amort_ouverture = 0.0;
  double amort_cloture = 0.0;
  double vnc = 0.0;
};
FiguresAnnee figures_annee(const std::vector<LigneTableau>& tableau, double valeur_origine,
                           const std::optional<BornesExercice>& exercice);

}  // namespace sorvane::immo
