#include "app/societes/page_garde.hpp"

#include <algorithm>
#include <cctype>

#include "app/web/http.hpp"

namespace sorvane {

std::string modele_page_garde_defaut(const Cabinet& cabinet) {
  std::string nom = cabinet.nom_cabinet.empty() ? "[NOM DU CABINET]" : web::echapper_html(cabinet.nom_cabinet);
  std::string adresse = web::echapper_html_lignes(cabinet.adresse.value_or(""));
  if (adresse.empty()) adresse = "[ADRESSE DU CABINET]";
  return "\n"
         "    <div style=\"text-align:center;\">\n"
         "        <br><br><br><br><br><br><br>\n"
         "        <h1 style=\"font-size:1.8em; font-weight:bold; margin-bottom:0.3em;\">[RAISON SOCIALE DE LA SOCIÉTÉ]</h1>\n"
         "        <p style=\"font-size:1.1em; margin:0.2em 0;\">[ADRESSE DE LA SOCIÉTÉ]</p>\n"
         "        <br><br>\n"
         "        <p style=\"font-size:1.15em; margin:0.2em 0;\">Plaquette du <strong>[DATE DÉBUT EXERCICE]</strong> au "
         "<strong>[DATE FIN EXERCICE]</strong></p>\n"
         "        <br><br><br><br><br><br><br><br><br><br><br><br><br><br>\n"
         "        <p style=\"font-weight:bold; font-size:1.1em; margin:0.2em 0;\">" +
         nom +
         "</p>\n"
         "        <p style=\"margin:0.2em 0;\">" +
         adresse +
         "</p>\n"
         "    </div>\n"
         "    ";
}

bool a_page_garde_propre(const Cabinet& cabinet) {
  const auto& t = cabinet.page_garde_html;
  return t && std::any_of(t->begin(), t->end(), [](unsigned char ch) { return !std::isspace(ch); });
}

std::string page_garde_du_cabinet(const Cabinet& cabinet) {
  return a_page_garde_propre(cabinet) ? *cabinet.page_garde_html : modele_page_garde_defaut(cabinet);
}

}  // namespace sorvane
