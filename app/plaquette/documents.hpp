// The texts of the booklet that do not come from the books: the société's bracket tags replaced
// in the user's HTML, the cutting of a document into printed pages at its h2/h3 headings, and the
// synthesis note assembled from the review comments of a fiscal year. Pure functions: they read
// their arguments only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models_societe/societe.hpp"

namespace sorvane::plaquette {

// Replaces "[RAISON SOCIALE DE LA SOCIÉTÉ]", "[ADRESSE DE LA SOCIÉTÉ]", "[DATE DÉBUT EXERCICE]"
// and "[DATE FIN EXERCICE]" with the société's name, its address (line feeds → <br>) and the
// fiscal year's dates (dd/mm/yyyy; empty without a fiscal year). Tags are recognised with any
// white space inside the brackets and between their words, in any case, each É also written E.
// First the character references of the text are decoded, the text put in NFC and its no-break
// spaces made plain. The values are HTML-escaped (line feeds becoming <br> after escaping), so
// that a name cannot inject markup.
std::string substituer_balises_societe(std::string_view html, const Societe& societe, const Exercice* exercice);

// Cuts a document into printed pages: each h2 or h3 heading (opening tag in any case, closed by
// the first </h2> or </h3>) starts a page; the text before the first heading is the first page,
// even empty. The pages put together give back the text exactly; the list is never empty.
std::vector<std::string> decouper_en_pages(std::string_view contenu_html);

// The synthesis note: the title, the société's name and the period, then one h2 section per
// review cycle (in cycle order) whose comment is not blank; a fixed sentence when none is.
std::string generer_html_synthese(const Societe& societe, const Exercice* exercice,
                                  const std::map<std::string, std::string>& commentaires);

// Whether one comment at least is not blank once trimmed.
bool a_un_commentaire(const std::map<std::string, std::string>& commentaires);

// Trims Unicode white space (the no-break space included) at both ends.
std::string sans_blancs_unicode(std::string_view texte);

}  // namespace sorvane::plaquette
