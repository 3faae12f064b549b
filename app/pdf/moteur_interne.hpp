// What the files of the flowable engine share and nobody else uses: UTF-8 reading and writing,
// the text cairo accepts, the core fonts' pango descriptions.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "app/pdf/moteur.hpp"

namespace sorvane::pdf {

constexpr double FUZZ = 1e-6;

// Decodes one UTF-8 character at `i` (advancing it); invalid bytes give U+FFFD.
char32_t lire_utf8(std::string_view s, size_t& i);
void ecrire_utf8(std::string& out, char32_t c);
// Whether `s` is UTF-8 without noncharacters, i.e. can be handed to cairo and pango as it stands.
// What cairo refuses in text: the noncharacters (U+FDD0–U+FDEF and the last two code points of
// every plane).
bool non_caractere(char32_t c);
bool dessinable(std::string_view s);

struct DescriptionPolice {
  const char* famille;
  PangoWeight poids;
  PangoStyle style;
};

// The PDF core fonts and their metric twins.
DescriptionPolice decrire_police(std::string_view nom);

void source_couleur(cairo_t* cr, const Couleur& c);

}  // namespace sorvane::pdf
