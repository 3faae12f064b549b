// Fiscal years of a société: month shifts and closing dates, the period of an earlier year to
// create, the relative labels (N, N-1, N+1…), the fiscal year that covers a date, the dates at
// which an entry may be keyed, and the starting material of a new société (base chart, base
// journals, first fiscal year).
//
// Dates are calendar dates (std::chrono::year_month_day); every period is inclusive at both
// ends. Dates inside user messages read dd/mm/yyyy. Functions taking a `db::Connexion` read the
// société file it is bound to; only `init_plan_comptable`, `init_journaux` and `creer_exercices`
// write, and they commit (see each). Pure functions are safe from any thread; the others use
// the connection of one request, one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane {

// ------------------------------------------------------------------ dates

// Today's date in the machine's local time zone.
std::chrono::year_month_day aujourdhui_local();

// "05/03/2024".
std::string date_fr(std::chrono::year_month_day d);

// `d` shifted by `nb_mois` whole months (negative: back), the day lowered to the last day of
// the target month when needed (31/01/2024 + 1 → 29/02/2024). Throws std::out_of_range when the
// resulting year leaves 1..9999.
std::chrono::year_month_day decaler_mois(std::chrono::year_month_day d, int nb_mois);

// The société's closing date in calendar year `annee`: month `mois_cloture_exercice` (12 when
// empty or 0), day `date_cloture_exercice` (31 when empty or 0) lowered to the month's length.
// A month outside 1..12 or a negative day throws std::invalid_argument (French message).
std::chrono::year_month_day date_cloture_pour_annee(const Societe& societe, int annee);

// The period (start, `date_fin`) of the fiscal year that ends on `date_fin`: it starts the day
// after the société's previous closing date. Throws like date_cloture_pour_annee.
std::pair<std::chrono::year_month_day, std::chrono::year_month_day> periode_exercice_pour_date_fin(
    const Societe& societe, std::chrono::year_month_day date_fin);

// The earlier fiscal year that can be created before the société's oldest one.
struct PeriodeNMoins1 {
  std::optional<std::chrono::year_month_day> date_debut;  // none: nothing can be proposed
  std::optional<std::chrono::year_month_day> date_fin;
  bool est_dernier = false;  // the last year that fits after the creation date
  // The closing choices offered, in order: (end date, label).
  std::vector<std::pair<std::chrono::year_month_day, std::string>> options_cloture;
};

// Proposes the period of the fiscal year just before the oldest one of `societe`. Nothing
// (no start) when the société has no fiscal year, or was created on or after the start of its
// oldest year (no period would fit); twelve months, never the last, without a creation date.
// Reads `c`.
PeriodeNMoins1 calculer_periode_n_moins_1(db::Connexion& c, const Societe& societe);

// Whole months from `debut` to `fin` (less one when fin's day of month is before debut's).
int mois_entiers_entre(std::chrono::year_month_day debut, std::chrono::year_month_day fin);

// The relative label of every fiscal year of the société, by id: "N" for the first active
// year in order of start (the latest year when none is active), "N-1", "N+1"… for the others.
// Empty when the société has no fiscal year. Reads `c`.
std::map<int64_t, std::string> get_labels_exercices(db::Connexion& c, int64_t societe_id);
// The same labels from the société's fiscal years already read, in any order.
std::map<int64_t, std::string> labels_exercices(const std::vector<Exercice>& exercices);

// The label of `exercice_id` in `labels`, or "?".
std::string get_exercice_label(int64_t exercice_id, const std::map<int64_t, std::string>& labels);

// ------------------------------------------------------------------ fiscal year of a date

// The fiscal year of the société whose period contains `date_cible`, closed or not; none when
// no year covers it. When fiscal years overlap, the one that starts first (then the lowest id)
// is chosen, so the answer never depends on the database's row order.
std::optional<Exercice> exercice_pour_date(db::Connexion& c, int64_t societe_id, std::chrono::year_month_day date_cible);
// The same read is coming soon (db::Connexion::anticiper): on-line it shares an exchange.
void anticiper_exercice_pour_date(db::Connexion& c, int64_t societe_id, std::chrono::year_month_day date_cible);

// The open fiscal year covering the date, or the refusal message (lower-case start, no final
// full stop) when no year covers it or the year covering it is closed.
struct ExerciceOuvert {
  std::optional<Exercice> exercice;
  std::optional<std::string> erreur;
};
ExerciceOuvert exercice_ouvert_pour_date(db::Connexion& c, int64_t societe_id, std::chrono::year_month_day date_cible);

// The period of `exercice` narrowed (never widened) by the optional filter dates.
std::pair<std::chrono::year_month_day, std::chrono::year_month_day> bornes_periode(
    const Exercice& exercice, std::optional<std::chrono::year_month_day> date_debut_filtre = std::nullopt,
    std::optional<std::chrono::year_month_day> date_fin_filtre = std::nullopt);

// ------------------------------------------------------------------ entry-date limits

// The end date of the société's closed fiscal year that ends last; none without a closed year.
std::optional<std::chrono::year_month_day> get_date_cloture_max(db::Connexion& c, int64_t societe_id);

// The page where the société's « Date de création » is changed, as the refusal below names it
// (the layout makes that name a link to the page).
inline constexpr std::string_view PAGE_DATE_CREATION = "Modifier la société";

// Whether an entry may be keyed at `date_ecriture`: not before the société's creation date (none:
// no limit), inside an open fiscal year. {ok, ""} or {false, French message}. Reads only. When
// accepted, that open year goes to `exercice` if given.
ResultatModele verifier_date_saisie_autorisee(db::Connexion& c, int64_t societe_id,
                                              std::chrono::year_month_day date_ecriture,
                                              std::optional<Exercice>* exercice = nullptr);

// The earliest date the entry page offers: the creation date (when unknown, the oldest fiscal
// year's start; today without any year), or the day after the last closed year's end when that
// is later.
std::chrono::year_month_day get_date_min_saisie(db::Connexion& c, int64_t societe_id,
                                                std::chrono::year_month_day aujourdhui = aujourdhui_local());

// ------------------------------------------------------------------ a new société

// Adds to the société file every account of the base chart whose number the société lacks
// (type and cycle copied from the chart; auxiliaries allowed for 40 to 47), leaving existing
// accounts untouched. Writes in one transaction and commits it: when `c` already has a
// transaction open, that transaction (with whatever it holds) is the one committed. On a
// database error nothing of the run is stored and the error propagates.
void init_plan_comptable(db::Connexion& c, int64_t societe_id);

// The same for the six base journals (by code, active or not; none bound to an account).
void init_journaux(db::Connexion& c, int64_t societe_id);

// Gives a société without any fiscal year its first one: from its creation date (1 January of
// `aujourdhui`'s year when unknown) to the first closing date on or after it, code
// "<start year>-<end year>", active and open; commits it (as init_plan_comptable does).
// Does nothing, and commits nothing, when the société already has a fiscal year. A closing
// month or day that gives no date throws std::invalid_argument before anything is written.
void creer_exercices(db::Connexion& c, const Societe& societe,
                     std::chrono::year_month_day aujourdhui = aujourdhui_local());

}  // namespace sorvane
