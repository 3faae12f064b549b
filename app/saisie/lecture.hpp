// Reading what the entry page sends: amounts as exact decimals that keep the number of decimals
// they were written with, dates written year-month-day, the "set" test of the JSON bodies
// (absent, null, false, 0, "" and [] all count as not given), and a posted entry read once into
// a record that the checks and the save then work from.
//
// Pure functions over values: no database, no request; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <set>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/models_societe/ecritures.hpp"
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

// ------------------------------------------------------------------ a posted entry

// A submitted line once read.
struct LigneSoumise {
  std::optional<int64_t> id_designe;  // a JSON integer naming an existing line
  EcritureLigne ligne;                // its order, account, texts, amounts and due date
};

// A posted entry once read: every field of the body read here and nowhere else. What reading
// alone refuses is kept as the message users know it by, in three places because the checks
// against the société's rows come between them: the shape of the body (`refus`, said first),
// then the lines and their balance (`refus_lignes`, once the date is known to be open), then
// the documents (`refus_documents`, once the journal and the accounts are found).
struct EcritureLue {
  std::optional<std::string> refus;
  // Read whenever the body gives them well, even when it is refused (the reads made ahead use them).
  std::optional<int64_t> journal_id;
  std::optional<std::chrono::year_month_day> date;
  // The lines read before the first refused one (all of them when none is).
  std::vector<LigneSoumise> lignes;
  std::optional<std::string> refus_lignes;
  Montant total;             // the debit, equal to the credit when nothing is refused
  std::string numero_piece;  // the first line's piece 1
  std::string libelle;       // the first line's label
  // `document_ids` when present and not null, else `document_id`; elements not set dropped.
  std::vector<int64_t> documents;
  std::optional<std::string> refus_documents;

  // The distinct accounts of the lines read.
  std::set<int64_t> comptes() const;
};

// Reads a posted entry (the entry page's JSON body). Never throws on what the body holds.
EcritureLue lire_ecriture(const nlohmann::json& corps);

}  // namespace sorvane::saisie
