// What the tables of a société's file share: the answer of a business check, the text form of
// the non-money decimal columns, and the update that moves `updated_at`.
//
// Units. Money columns (fixed-point, 2 decimals) are `Montant` members: integer centimes.
// Every other fixed-point column (hours, days, quantities, rates in percent) is stored as TEXT
// holding the exact decimal at the column's own scale, with a point and no grouping
// ("173.33", "18.000", "-2.50"): a future `Decimal` type reads it without loss, and SQL can
// still sum it with CAST. The helpers below write and read that form.
// Plain functions: no shared state, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/db/mapper.hpp"
#include "app/models/central.hpp"

namespace sorvane {

// A business check: `ok`, or a French message for the user.
struct ResultatModele {
  bool ok = true;
  std::string message;
  static ResultatModele reussi() { return {}; }
  static ResultatModele refus(std::string message) { return {false, std::move(message)}; }
};

// Reads a decimal written with a point ("173.33", "-0.5", "18", ".5"; blanks around ignored)
// and rounds it half away from zero to `decimales` places; returns its count of units of
// 10^-decimales (17333 for "173.33" at 2). nullopt for anything else (comma, exponent,
// letters, empty text, more than 17 significant digits).
std::optional<int64_t> decimal_en_unites(std::string_view texte, int decimales);

// The stored text of `unites` units of 10^-decimales: 17333 at 2 gives "173.33", -5 at 2
// gives "-0.05", 18000 at 3 gives "18.000".
std::string unites_en_decimal(int64_t unites, int decimales);

// The stored form of a typed decimal at the column's scale, or nullopt when unreadable.
std::optional<std::string> decimal_normalise(std::string_view texte, int decimales);

// A stored decimal as a double; an empty or unreadable value counts as 0.
double decimal_vers_double(const std::optional<std::string>& texte);

// Reads a number typed in an annex cell: spaces (normal, U+00A0, U+202F) removed, a comma
// taken as the decimal mark, an optional sign and exponent. nullopt when it does not read so
// (the empty text included).
std::optional<double> nombre_saisi(std::string_view texte);

// Reads a decimal number written with a point (optional sign and exponent, blanks around
// ignored): "1500", "-12.5", "1e3". No comma, no grouping. nullopt otherwise.
std::optional<double> nombre_point(std::string_view texte);

// The placeholders of an IN list, "(?, ?, ?)", its ids appended to `params` in order.
std::string marques_in(const std::vector<int64_t>& ids, db::Params& params);

// Trims blanks (spaces, tabs, line breaks) around a text.
std::string sans_blancs(std::string_view texte);

// Writes every column of a row that has an `updated_at` member, after setting it to the
// current UTC time. Same contract as db::mettre_a_jour (no commit).
template <class T>
bool mettre_a_jour_horodate(db::Connexion& c, const db::Portee& p, T& o) {
  o.updated_at = maintenant_utc();
  return db::mettre_a_jour(c, p, o);
}

}  // namespace sorvane
