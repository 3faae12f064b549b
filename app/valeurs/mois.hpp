// The names of the months, January first (month m at position m − 1).
//
// `MOIS_NOMS` is how the program writes them to users: pages, messages, file names. `MOIS_EDI`
// holds the values of the month list in the authority's EDI workbooks, which spell them without
// accents: a month cell must hold one of those values exactly, so it never takes `MOIS_NOMS`.
#pragma once

#include <array>
#include <string>

namespace sorvane {

inline const std::array<std::string, 12> MOIS_NOMS{"Janvier", "Février", "Mars",      "Avril",   "Mai",      "Juin",
                                                   "Juillet", "Août",    "Septembre", "Octobre", "Novembre", "Décembre"};

inline const std::array<std::string, 12> MOIS_EDI{"Janvier", "Fevrier", "Mars",      "Avril",   "Mai",      "Juin",
                                                  "Juillet", "Aout",    "Septembre", "Octobre", "Novembre", "Decembre"};

}  // namespace sorvane
