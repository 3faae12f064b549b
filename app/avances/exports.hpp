// The list downloads of one adjustment type: every adjustment of the type in the société, over
// all its fiscal years (latest year first, then oldest created first), as ten display values per
// row (dates kept as days, written dd/mm/yyyy by the PDF and as date cells by the workbook),
// rendered as a one-sheet workbook or a landscape PDF, each with a layout of its own (not the
// house style of the editions). The renderers read no database; everything is built in memory.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/avances/regularisations.hpp"

namespace sorvane::avances {

struct LigneExport {
  std::optional<std::chrono::year_month_day> date_saisie;  // creation date (UTC)
  std::string exercice;     // code of the adjustment's fiscal year
  std::string libelle;
  std::string compte;       // "<numero> — <first 35 characters of the label>"
  double ht = 0, tva = 0, ttc = 0;
  std::string statut;       // "Brouillon", "Généré", "Extourné", else as stored
  std::string piece_od;     // the closing entry's number, "OD-<id>" when it has none
  std::optional<std::chrono::year_month_day> date_ext;     // reversal date
};

// The adjustments of the type in the société whose fiscal year exists, in export order.
std::vector<RegularisationFin> regularisations_a_exporter(db::Connexion& c, const db::Portee& p,
                                                         std::string_view type_reg);
// Their display rows, in the same order. Reads fiscal years, entries and accounts by id.
std::vector<LigneExport> lignes_pour_export(db::Connexion& c, const db::Portee& p,
                                            const std::vector<RegularisationFin>& regs);

// The .xlsx bytes: sheet named after the type, title in A1:J1 merged, headers on row 3, rows
// from row 4 with the dates as date cells and the amounts as numbers in "#,##0.00". Throws on a writer failure.
std::string classeur_regularisations(const ConfigType& cfg, const std::string& raison_sociale,
                                     const std::vector<LigneExport>& lignes, std::chrono::year_month_day date_ref);
// The PDF bytes: A4 landscape, title, "Arrêté au …", one table with its header on every page.
std::string pdf_regularisations(const ConfigType& cfg, const std::string& raison_sociale,
                                const std::vector<LigneExport>& lignes, std::chrono::year_month_day date_ref);

}  // namespace sorvane::avances
