// Reading what the entry page sends: amounts as exact decimals that keep the number of decimals
// they were written with, dates written year-month-day, and the "set" test of the JSON bodies
// (absent, null, false, 0, "" and [] all count as not given).
//
// Pure functions over values: no database, no request; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/valeurs/montant.hpp"

namespace sorvane::saisie {

// An amount as typed: its exact value and how many decimals it was written with (0 to 2), which
// the balance message shows again ("1500" stays "1500", "1000.50" stays "1000.50").
struct MontantLu {
  Montant valeur;
  int decimales = 0;
};

// Whether a body value counts as given: not null, false, 0, 0.0, "" nor an empty list or object.
bool est_renseigne(const nlohmann::json& v);

// Reads a submitted debit or credit. Not given: 0 with no decimals. A JSON integer is read as
// itself; another JSON number by the shortest decimal text of its double (0.1 reads 0.1, 1500.0
// reads 1500.0); a text as the decimal number it holds (sign, digits, optional fraction and
// exponent, blanks around). Nothing else is an amount: true, lists, objects, letters, a value
// with a non-zero digit after the hundredths (0.005) or beyond 15 digits give nullopt.
std::optional<MontantLu> lire_montant(const nlohmann::json& v);

// The decimal text of an exact sum written with `decimales` decimals (0 to 2), point separator,
// no grouping: (150025 centimes, 2) → "1500.25", (150000, 0) → "1500", (-5000, 0) → "-50".
std::string texte_decimal(Montant m, int decimales);

// A date written "YYYY-MM-DD" where month and day may have one digit ("2024-1-5"); nullopt for
// any other shape or a day that does not exist.
std::optional<std::chrono::year_month_day> lire_date(std::string_view texte);

// An id given as a JSON integer or a text of digits; nullopt otherwise (and for 0 or less).
std::optional<int64_t> lire_id(const nlohmann::json& v);

// Length in characters (code points) of a UTF-8 text.
std::size_t longueur_caracteres(std::string_view texte);

}  // namespace sorvane::saisie
