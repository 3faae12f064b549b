// The tax return's workbook and its description, made by one generator so that both always
// describe the same workbook: `DGI-Etats-Financiers-SN.xlsm` (a macro-enabled workbook of the 25
// sheets the fill covers, each official line code printed as a fixed text of its code column,
// every fillable cell present, totals as formulas, drop-down lists on the cover sheet) and
// `liasse_schema.json` (each sheet's cells in writing order, typed "texte_fixe", "saisie" or
// "formule"). The authority's own workbook and a matching description may replace them.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace sorvane::liasse {

// The description of the generated workbook.
nlohmann::ordered_json schema_modele_liasse();

// Writes both files into `dossier` (which must exist). Throws std::runtime_error on failure.
void generer_modele_liasse(const std::string& dossier);

}  // namespace sorvane::liasse
