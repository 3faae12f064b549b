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
  // A typed text with more decimals than kept is refused rather than rounded: set for amounts,
  // where « 1.250 » or « 12,505 » is a slip of the keyboard, not a value to the centime.
  bool decimales_en_trop_refusees = false;
};

// Amounts: to the centime, up to 9 999 999 999 999,99 (the largest stored amount); negative
// amounts only when `negatif` is set; a third decimal typed is refused.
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

// A number as written, before any field's rules: blanks around ignored; an optional sign first;
// digits, grouped by thousands with spaces, no-break spaces or narrow no-break spaces (a first
// group of one to three digits, then groups of three, before the separator only); one comma or
// one point as separator; with `exposant`, an exponent after the digits ("1E+3"). Gives the
// exact value with the number of decimals written, or what is wrong with the text:
// « caractère non numérique « x » », « séparateur de milliers mal placé », « plusieurs
// séparateurs décimaux », « signe mal placé », « aucun chiffre », « exposant incomplet »; or
// `trop_grand` for more digits than any field holds. Nothing of all this for an empty text.
struct Ecrit {
  std::optional<Decimal> valeur;
  std::string defaut;
  int decimales = 0;  // digits written after the separator
  bool trop_grand = false;
  bool vide() const { return !valeur && defaut.empty() && !trop_grand; }
};
Ecrit analyser(std::string_view texte, bool exposant = false);

// Reads a typed text against `format` (the grammar of `analyser`, no exponent). An amount typed
// with more decimals than it keeps is refused (« 1.250 » is no amount of 1,25); other fields and
// JSON numbers are rounded to their decimals. Refusals say what is wrong: « <libelle> : montant
// illisible, caractère non numérique « F » (exemple : 1 250 000,50). », « <libelle> : montant
// illisible, trop de décimales (2 au plus). », « <libelle> : montant hors limites (de 0,00 à
// 9 999 999 999 999,99). » and the like.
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
