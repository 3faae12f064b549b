// Document numbers: the format of the invoicing settings applied to a prefix, the year of the
// day the number is drawn and the counter. Pure functions; the drawing itself (lock, counter)
// is in depot.hpp.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace sorvane::facturation {

// A number format that cannot be applied; the message is French, for the user.
class ErreurFormatNumero : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Applies `format`: the fields {prefixe}, {annee} and {numero}, each optionally followed by a
// layout ":d", ":Nd" or ":0Nd" (decimal, at least N wide, zero-filled with the 0) for the two
// numbers; "{{" and "}}" write a brace. "{prefixe}-{annee}-{numero:05d}" with "FA", 2025, 1
// gives "FA-2025-00001", and with 100000 "FA-2025-100000" (a width is a minimum). Throws
// ErreurFormatNumero for another field, a layout that does not suit its value, or an unpaired
// brace.
std::string formater_numero(std::string_view format, std::string_view prefixe, int annee, int64_t numero);

// The prefix and counter columns of a document type; any type but "proforma" and "avoir"
// takes the invoice pair.
struct ColonnesNumero {
  const char* prefixe;
  const char* compteur;
};
ColonnesNumero colonnes_numero(std::string_view type_facture);

}  // namespace sorvane::facturation
