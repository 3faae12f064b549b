#include "app/valeurs/elision.hpp"

#include <array>

namespace sorvane {

namespace {

std::string_view sans_blancs_devant(std::string_view t) {
  auto debut = t.find_first_not_of(" \t\r\n");
  return debut == std::string_view::npos ? std::string_view() : t.substr(debut);
}

// The vowels of French names, as UTF-8, lower and upper case.
constexpr std::array<std::string_view, 48> VOYELLES{
    "a", "e", "i", "o", "u", "A", "E", "I", "O", "U",
    "à", "â", "ä", "é", "è", "ê", "ë", "î", "ï", "ô", "ö", "ù", "û", "ü", "æ", "œ",
    "À", "Â", "Ä", "É", "È", "Ê", "Ë", "Î", "Ï", "Ô", "Ö", "Ù", "Û", "Ü", "Æ", "Œ",
    "á", "í", "ó", "ú", "Á", "Í"};

bool commence_par_voyelle(std::string_view t) {
  for (auto v : VOYELLES)
    if (t.starts_with(v)) return true;
  return false;
}

}  // namespace

std::string de(std::string_view nom) {
  auto t = sans_blancs_devant(nom);
  if (commence_par_voyelle(t)) return "d'";
  // « y » is a vowel before a consonant (Yves), a consonant before a vowel (Yacouba).
  if (!t.empty() && (t[0] == 'y' || t[0] == 'Y') && t.size() > 1 && !commence_par_voyelle(t.substr(1))) return "d'";
  return "de ";
}

std::string de_nom(std::string_view nom) {
  auto t = sans_blancs_devant(nom);
  return de(t) + std::string(t);
}

}  // namespace sorvane
