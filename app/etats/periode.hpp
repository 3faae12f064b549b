// The period filters that every statement edition shares: reading the dates and fiscal years of
// the query string, resolving them into the statement's period (start, end, fiscal years of the
// société), the comparison period, the criteria given back to the page's forms, the
// one-condition-per-fiscal-year restriction of the entries, and the account range selection.
//
// Every read by id is limited to the société named by the caller: a fiscal year of another
// société is never used. Dates are calendar days, both bounds included. Nothing here writes;
// database failures throw db::ErreurBase.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/connexion.hpp"
#include "app/models_societe/societe.hpp"
#include "app/web/http.hpp"

namespace sorvane::etats {

using Date = std::chrono::year_month_day;
using DateOpt = std::optional<Date>;

// A date typed in the query string: "%Y-%m-%d", else "%d/%m/%Y", the whole text and a real
// calendar day; none otherwise (also for none or the empty text).
DateOpt parse_date(std::optional<std::string_view> s);

// "31/12/2024".
std::string date_texte(const Date& d);

// The filters as typed: the first `date_debut` and `date_fin` read by parse_date, and the values
// of `exercices` made only of digits (at most 18 of them), in query order, each once.
struct FiltresSaisis {
  DateOpt date_debut, date_fin;
  std::vector<int64_t> exercice_ids;
};
FiltresSaisis parse_filtres_communs(const web::MultiDict& args);

// The statement's period: both dates (or none) and the société's fiscal years whose entries count.
struct Periode {
  DateOpt date_debut, date_fin;
  std::vector<int64_t> exercice_ids;
  bool operator==(const Periode&) const = default;
};

// The ids of the société's fiscal years that share a day with the period (a missing date leaves
// its side open), oldest first; empty without a query when both dates are none.
std::vector<int64_t> exercices_couvrant_periode(db::Connexion& c, int64_t societe_id, DateOpt debut, DateOpt fin);

// Completes a period typed in part from the first fiscal year of `ids` (a fiscal year of the
// société only): bornes_periode of that year with the given dates. Both dates given, an empty
// list or a first id that names none of the société's years: the dates unchanged.
std::pair<DateOpt, DateOpt> appliquer_bornes_defaut(db::Connexion& c, int64_t societe_id, DateOpt debut, DateOpt fin,
                                                    const std::vector<int64_t>& ids);

// The one entry of the period filters. Fiscal years, by the first rule that applies: ids of
// `exercices` that are the société's (in order, each once; none left means none, with no
// fall-back); the fiscal-year mode (an `fmode_…` argument equal to "e") gives none; an end date
// typed alone runs from the start of the last fiscal year starting on or before it, and takes
// the years covering that period; dates typed give the years covering them; else the active
// year; else none. The dates are then completed by appliquer_bornes_defaut.
Periode resoudre_filtres_periode(db::Connexion& c, int64_t societe_id, const web::MultiDict& args,
                                 const std::optional<Exercice>& exercice_actif);

// The options every statement reads from its request, once: the resolved period, whether its
// comparison follows the typed dates (no `exercices` argument and a date typed; else the previous
// fiscal year) and the criteria given back to the page's forms (filtres_formulaire, `extras` on
// top). A view, a bench and a test build it the same way, or fill it by hand.
struct OptionsPeriode {
  Periode periode;
  bool comparaison_par_dates = false;
  // The comparison by dates takes the same period of the year before (`comparaison` argument
  // "annee_precedente") instead of periode_precedente's.
  bool comparaison_annee_precedente = false;
  nlohmann::json filtres = nlohmann::json::object();
};
OptionsPeriode options_periode(db::Connexion& c, int64_t societe_id, const web::MultiDict& args,
                               const std::optional<Exercice>& exercice_actif,
                               const nlohmann::json& extras = nlohmann::json::object());

// The same day one year earlier; 29 February gives 28 February.
Date meme_jour_annee_precedente(const Date& jour);

// The comparison period of a resolved period: (none, none) without both dates or for a start
// after the end; a period of whole calendar months under 360 days gives the month before; 360 to
// 367 days, the same dates a year earlier; otherwise the period of the same length that ends the
// day before the start.
std::pair<DateOpt, DateOpt> periode_precedente(DateOpt debut, DateOpt fin);

// The same dates a year earlier (meme_jour_annee_precedente), a period that ends on its month's
// last day ending on that month's last day (a February of 29 days included); (none, none) as
// periode_precedente.
std::pair<DateOpt, DateOpt> meme_periode_annee_precedente(DateOpt debut, DateOpt fin);

// The query string of an export link: every argument but `_generated_query`, all its values,
// encoded as an HTML form would (UTF-8, space as "+").
std::string query_export(const web::MultiDict& args);

// The criteria given back to the page's forms: `date_debut`, `date_fin` ("%d/%m/%Y" or ""),
// `date_debut_input`, `date_fin_input` (ISO or ""), `exercices` (ids as texts), `mode_exercices`,
// `generated`, `export_query`, then `extras` on top (a key of the same name replaced).
nlohmann::json filtres_formulaire(const web::MultiDict& args, const Periode& periode,
                                  const nlohmann::json& extras = nlohmann::json::object());

// A restriction written in SQL with its bound values.
struct ClauseSql {
  std::string sql;
  db::Params params;
};

// One condition per fiscal year of `ids` that the société holds, in the order of the ids and
// once for a repeated id: the
// year's id and its period narrowed by the dates (bornes_periode; may be empty).
struct ConditionPeriode {
  int64_t exercice_id = 0;
  Date debut, fin;
  bool operator==(const ConditionPeriode&) const = default;
};
std::vector<ConditionPeriode> conditions_periode_par_exercice(db::Connexion& c, int64_t societe_id,
                                                              const std::vector<int64_t>& ids, DateOpt debut,
                                                              DateOpt fin);

// The société's movements over the conditions, as a FROM source to name (`source_mouvements`:
// whole months from the monthly table, the days of partial months from the daily one), columns
// exercice_id, journal_id, compte_id, debit, credit, nb_lignes; `filtre` applies inside it.
ClauseSql mouvements_periode(int64_t societe_id, const std::vector<ConditionPeriode>& conditions,
                             const std::string& filtre = {}, const db::Params& params_filtre = {});

// The conditions joined with OR over the given fiscal-year and date columns; "1 = 0" (nothing)
// for an empty list, never an unrestricted condition.
ClauseSql clause_periode(const std::vector<ConditionPeriode>& conditions, std::string_view colonne_exercice,
                         std::string_view colonne_date);

// The account selection text ("401-411, 6, 521") as one condition on the account number column:
// spaces removed, pieces split at commas (an empty piece matches every number), a piece with a
// hyphen is a range of texts (both bounds included, cut at its first hyphen), any other piece a
// prefix (a LIKE pattern). Ranges compare byte by byte on both databases.
ClauseSql clause_plage_comptes(std::string_view selection, std::string_view colonne_numero, db::Dialecte d);

// The number column compared byte by byte (COLLATE "C" on PostgreSQL).
std::string numero_binaire(std::string_view colonne, db::Dialecte d);

}  // namespace sorvane::etats
