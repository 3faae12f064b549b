// The versioned payroll scales as people read them: each type's French label, the text a
// version is stored as, and a stored version turned into a table for the settings page.
//
// Pure functions over values: no database, no request; safe from any thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sorvane::paie {

// The French name of a scale type ("Barème ITS", "Taux CNSS"…); the type itself when unknown.
std::string libelle_bareme(const std::string& type);

// The text of a scale stored in `donnees_json`: members in their order, ", " between items,
// ": " after keys, characters outside ASCII written as \u escapes, floats with their decimal
// point (60000.0). The payroll engine and older rows read any JSON layout alike.
std::string texte_bareme(const nlohmann::ordered_json& donnees);

// One stored version shown as a table: labelled values (« Part salariale » « 3,6 % »), then,
// for the scales made of rows (ITS brackets, VPS reliefs), the rows under their headings.
// Numbers are shown the house way: amounts with fmt_m and « FCFA », rates with fmt_taux.
// A text that is not a JSON object, or a value that is not a number, is shown as stored.
struct TableauBareme {
  std::vector<std::pair<std::string, std::string>> valeurs;
  std::vector<std::string> colonnes;
  std::vector<std::vector<std::string>> lignes;
};
TableauBareme tableau_bareme(const std::string& type, const std::string& donnees_json);

// The scales a new société's payroll is offered, as in force in Benin, in the order the settings
// page shows them: nothing of them is applied until an administrator confirms them, which
// stores each as a version of the société. `a_completer` names the values that have no proposal
// (the occupational-risk rate depends on the société's activity): null in `donnees`, they must
// be typed before confirming.
struct BaremePropose {
  std::string type;
  std::chrono::year_month_day date_effet;
  nlohmann::ordered_json donnees;
  bool a_completer = false;
};
const std::vector<BaremePropose>& baremes_proposes();

// The overtime categories in their stored order: the key of `majorations`, the short name the
// form and its messages use, and the full name of the table.
struct CategorieMajoration {
  std::string cle, court, libelle;
};
const std::vector<CategorieMajoration>& categories_majoration();

}  // namespace sorvane::paie
