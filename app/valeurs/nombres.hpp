// Numbers typed by users in forms and JSON bodies, read the French way, and numbers shown the
// house way. One reader for the whole program: « 1 250 000,50 », « 1250000.50 », « 3,6 » and
// « -12 » are numbers; letters, two separators (« 1.250,50 »), « inf », « nan » and exponents
// (« 1e400 ») are not. Every field states its precision and its bounds; a refusal names the
// field by the label the user sees.
//
// Pure functions over values: no database, no request; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/valeurs/decimal.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::nombres {

// What a field holds: the decimals kept (the typed value is rounded half away from zero to
// them), its bounds, and the words of its messages.
struct Format {
  int decimales = 2;
  Decimal minimum, maximum;
  std::string nature = "montant";       // « montant », « quantité », « taux », « durée », « nombre »
  std::string exemple = "1 250 000,50";  // shown when the text is unreadable
};

// Amounts: to the centime, up to 9 999 999 999 999,99 (the largest stored amount); negative
// amounts only when `negatif` is set.
Format montant(bool negatif = false);
// Quantities with `decimales` decimals (3 unless a rule says otherwise), 0 to 999 999 999.
Format quantite(int decimales = 3);
// Rates in percent with up to 4 decimals, 0 to `maximum` (100 unless said otherwise).
Format taux(int maximum = 100);
// Whole numbers (durations, counts) from `minimum` to `maximum`; `nature` names them.
Format entier(std::int64_t minimum, std::int64_t maximum, std::string nature = "nombre");

// What a read gives: the value, or the French refusal naming the field; neither for an empty
// text (the caller decides whether the field is required).
struct Lu {
  std::optional<Decimal> valeur;
  std::string erreur;
  bool vide() const { return !valeur && erreur.empty(); }
};

// Reads a typed text against `format`. Blanks around are ignored; spaces, no-break spaces and
// narrow no-break spaces may group the digits before the separator; the separator is one comma
// or one point. Refusals read « <libelle> : montant illisible (exemple : 1 250 000,50). »,
// « <libelle> : montant hors limites (de 0,00 à 9 999 999 999 999,99). » and the like.
Lu lire(std::string_view texte, const Format& format, std::string_view libelle);

// Reads a JSON body value: a text as above; a JSON number by the shortest decimal text of its
// value (finite only); null or absent as empty. Anything else is unreadable.
Lu lire_json(const nlohmann::json& valeur, const Format& format, std::string_view libelle);

// The amount of a read value (at most 2 decimals), for amount fields.
Montant en_montant(const Decimal& valeur);

// A number shown the house way: no-break spaces between thousands, a decimal comma, at most
// `decimales` decimals and no trailing zero after the comma: 1500 → « 1 500 », 173.330 →
// « 173,33 », 3.6 → « 3,6 ».
std::string fmt_nombre(const Decimal& valeur, int decimales = 3);
// A rate in percent: « 18 % », « 3,6 % » (no-break space before the sign).
std::string fmt_taux(const Decimal& valeur);
// The value of a form field, as the reader takes it back unchanged: amounts « 800 000,00 ».
std::string valeur_champ_montant(Montant m);

}  // namespace sorvane::nombres
