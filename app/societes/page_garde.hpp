// The cabinet's cover page of the financial-statements booklet: its own HTML when it wrote
// one, else a default model built from the cabinet record. The model carries four société
// tags that the booklet replaces; the administration pages show it unchanged.
#pragma once

#include <string>

#include "app/models/central.hpp"

namespace sorvane {

// The default model: the cabinet's name and address (escaped, line feeds becoming <br>), or
// "[NOM DU CABINET]" / "[ADRESSE DU CABINET]" when the record has none.
std::string modele_page_garde_defaut(const Cabinet& cabinet);

// Whether the cabinet has a cover page of its own (a stored text with a non-blank character).
bool a_page_garde_propre(const Cabinet& cabinet);

// The text to edit, preview or print: the stored page exactly as stored, else the default model.
std::string page_garde_du_cabinet(const Cabinet& cabinet);

}  // namespace sorvane
