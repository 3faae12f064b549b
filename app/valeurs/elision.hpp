// « de » before a name, elided the French way: « Compte d'Aïcha », « Bulletin de paie de Koffi ».
//
// Pure functions over UTF-8 texts: no database, no request; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace sorvane {

// « d' » when `nom` begins with a vowel, accented or not (« Aïcha », « Émile », « Œuvre »), or
// with a « y » before a consonant (« Yves »); « de » followed by a space otherwise (« Koffi »,
// « Yacouba », an empty name). Blanks before the name are skipped. A name beginning with « h »
// keeps « de »: whether its h is mute cannot be told from the letters, and many names of the
// region sound theirs (« Houngbédji »).
std::string de(std::string_view nom);

// `de(nom)` followed by the name itself, trimmed of the blanks before it: « d'Aïcha ».
std::string de_nom(std::string_view nom);

}  // namespace sorvane
