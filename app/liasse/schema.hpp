// The description of the tax-return workbook (`static/data/liasse_schema.json` under the base
// folder): an array of sheets, each with its `nom` and its `cells` (A1 coordinate → cell record
// with `type` and `valeur`), kept in file order. The figures find the row of an official line
// code in it: the row on which the code is printed as a fixed text in the sheet's code column.
//
// The file is parsed once per process and shared by every thread; a file changed on disk is seen
// after a restart. A missing, unreadable or malformed file throws to the caller and leaves
// nothing cached, so the next call reads it again.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sorvane::liasse {

// Sheet name → the whole sheet record (its cells in file order).
using SchemaLiasse = std::map<std::string, nlohmann::ordered_json>;

// The path of a data file of the package: static/data/<nom> under basedir(), whether or not it
// exists.
std::string chemin_data_liasse(std::string_view nom);

// Parses a schema text: a later sheet of the same name replaces an earlier one. Throws
// std::runtime_error for a text that is not an array of sheet records with a text `nom`.
SchemaLiasse lire_schema_liasse(std::string_view texte);

// The process's schema, read from chemin_data_liasse("liasse_schema.json") the first time (and
// again while the file holds no sheet).
std::shared_ptr<const SchemaLiasse> charger_schema_liasse();

// The row on which `code` stands in `colonne_code` of `feuille`: the first cell, in file order,
// of type exactly "texte_fixe" whose `valeur` is exactly the code and whose coordinate is the
// column followed by digits only (A012 gives 12; AB12 is not column A). None when nothing
// matches or the sheet is not in the schema.
std::optional<int> ligne_pour_code_dgi(const SchemaLiasse& schema, std::string_view feuille, std::string_view code,
                                       std::string_view colonne_code);
std::optional<int> ligne_pour_code_dgi(std::string_view feuille, std::string_view code, std::string_view colonne_code);

}  // namespace sorvane::liasse
