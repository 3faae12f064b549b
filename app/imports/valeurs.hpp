// The conversions of import cells: account numbers brought to the chart's eight characters,
// amounts read as exact decimals, dates in the five accepted forms. Pure functions.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/valeurs/montant.hpp"

namespace sorvane::imports {

// The number on eight characters: blanks around removed, cut after the eighth character or
// padded on the right with "0" ("401" → "40100000", "401FURN01" → "401FURN0", "" → "00000000").
std::string normaliser_numero(std::string_view numero);

// An amount cell: an empty text is 0; otherwise a number as the one reader of typed numbers
// takes it (nombres::analyser: thousands grouped by spaces, no-break or narrow no-break spaces,
// a decimal comma or point), an exponent allowed. Read exactly (no binary floating point) and
// rounded half away from zero to the centime. A text that is no number, or an amount beyond
// 15 digits, gives the French description of the refusal, naming the text and what is wrong
// with it (« montant « 12 € » illisible : caractère non numérique « € » »).
struct MontantLu {
  std::optional<Montant> montant;
  std::string erreur;  // set when `montant` is empty
};
MontantLu lire_montant(std::string_view valeur);

// A date cell in one of the forms d/m/Y, Y-m-d, d-m-Y, Y/m/d, d.m.Y (day and month on one or two
// digits, the year on four, blanks around allowed), tried in that order; the date must exist.
// In the day-first forms the year may have two digits, read in the 2000s: a spreadsheet saves
// « 12/03/2025 » as « 12/03/25 » by default, which is 12 March 2025. Anything else gives none.
// Every importer and the trial balance's date field read their dates here.
std::optional<std::chrono::year_month_day> lire_date(std::string_view valeur);

// The form a refused date is asked in, as every refusal of a date names it.
inline constexpr std::string_view FORME_DATE = "JJ/MM/AAAA";

// A date typed in a form as YYYY-MM-DD (four, two and two digits) that exists; none otherwise.
std::optional<std::chrono::year_month_day> lire_date_iso(std::string_view valeur);

// A date written dd/mm/yyyy.
std::string date_fr(std::chrono::year_month_day d);

}  // namespace sorvane::imports
