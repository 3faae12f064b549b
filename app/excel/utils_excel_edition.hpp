// Filling the tax authority's official workbooks (.xlsm) by patching the cells of their sheets in
// place. The workbook is never loaded and re-saved by a spreadsheet library, which would lose the
// macro buttons and the extended list validations: only the XML text of the cells to fill changes,
// plus the results cached in the formula cells (recalculer_formules) and the flag that makes the
// spreadsheet recalculate on opening; every other member of the archive (VBA project included) is
// written back with its bytes, in the template's order.
//
// Formulas are never written; cells under a drop-down list are left alone unless forced.
// Either the whole workbook is produced, or nothing is.
//
// Thread safety: no shared state; several calls may read the same template at once.
#pragma once

#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace sorvane::excel {

// A template that does not fit the request (sheet or cell missing, formula cell forced, bad value).
class ErreurGabarit : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
class ErreurFeuilleIntrouvable : public ErreurGabarit {
 public:
  using ErreurGabarit::ErreurGabarit;
};
// The template stayed locked (access denied) through every try.
class ErreurAccesGabarit : public std::system_error {
 public:
  using std::system_error::system_error;
};

// ---- Non-enterable cells and template reading ---------------------------------------------------

// The cells of a sheet that must not be written: formula cells, and cells covered by a plain
// drop-down list validation (type "list" written before "sqref" in the dataValidation tag).
// Validated ranges are kept as rectangles, so a range over a whole column costs nothing.
class CellulesNonSaisissables {
 public:
  bool contient(std::string_view ref) const;
  std::set<std::string> references;  // formula cells, single cells, ranges that could not be expanded
  struct Rectangle {
    int col1, ligne1, col2, ligne2;
  };
  std::vector<Rectangle> rectangles;
};
CellulesNonSaisissables cellules_non_saisissables(std::string_view sheet_xml);

// The cells of one range text: "F26" → {F26}; "F26:F28" → {F26, F27, F28}; corners in any order;
// a text that is not two plain references ("A:A", "$A$1:B2") comes back alone, unexpanded.
std::set<std::string> _expand_plage(std::string_view plage);

// The whole content of the file. An access-denied failure is tried again (`tentatives` tries,
// `delai` seconds apart) and then thrown as ErreurAccesGabarit; any other failure is thrown at once
// as std::system_error.
std::string lire_fichier_avec_retries(const std::string& chemin, int tentatives = 4, double delai = 0.5);

// ---- Cell patching --------------------------------------------------------------------------------

// None or "" empties the cell; a date is written as its serial number; integers and reals as
// numbers; text inline (never through the shared strings).
using ValeurPatch = std::variant<std::monostate, std::string, long long, double, std::chrono::year_month_day>;
// Cells of one sheet and sheets of a request, handled in this order.
using PatchesFeuille = std::vector<std::pair<std::string, ValeurPatch>>;
using PatchesParFeuille = std::vector<std::pair<std::string, PatchesFeuille>>;

// The part of the sheet named `nom_feuille` ("xl/worksheets/sheetN.xml"), from the workbook part
// and its relationships: a target starting with "/" is read from the package root, another from the
// workbook's folder. Throws ErreurFeuilleIntrouvable.
std::string resoudre_chemin_feuille(std::string_view workbook_xml, std::string_view rels_xml,
                                    std::string_view nom_feuille);

// The sheet text with the cell `ref` replaced by the element of `valeur`, keeping only its style.
// Throws ErreurGabarit when the cell is not in the text, holds a formula, or the number is not finite.
std::string patcher_cellule(std::string_view xml, std::string_view ref, const ValeurPatch& valeur);

// The sheet text with every requested cell replaced, as patcher_cellule would one after the other
// (same text, same first error), in one pass over the sheet. Formula cells and cells under a
// drop-down list are skipped unless in `forcer` (a forced formula cell still throws).
std::string patcher_feuille(std::string_view xml, const PatchesFeuille& cellules,
                            const std::set<std::string>& forcer = {});

// Text for an inline string: &, < and > escaped; characters that XML 1.0 forbids (controls other
// than tab, line feed and carriage return, U+FFFE, U+FFFF, lone surrogates) and invalid UTF-8 are
// dropped, so that the spreadsheet never refuses the file.
std::string _echapper_texte_xml(std::string_view s);

// Days since 30 December 1899: 31/12/1899 → 1, 01/03/1900 → 61.
long long _excel_serial(std::chrono::year_month_day d);

// The workbook part with fullCalcOnLoad="1" on its calcPr element (added when absent).
std::string forcer_recalcul_a_l_ouverture(std::string_view workbook_xml);

struct ResultatClasseur {
  bool ok = false;
  std::string message;        // French, when not ok
  bool acces_refuse = false;  // the template stayed locked: the caller asks to try again later
  std::string classeur;       // the finished workbook's bytes, when ok
};

// Fills a copy of the template at `template_path` and returns it; the template is only read.
// `ignorer_feuilles_manquantes` skips a requested sheet that the template lacks instead of failing;
// `forcer_refs` are written even under a drop-down list (never over a formula).
ResultatClasseur generer_classeur_patche(const std::string& template_path, const PatchesParFeuille& patches_par_feuille,
                                         bool ignorer_feuilles_manquantes = false,
                                         const std::set<std::string>& forcer_refs = {});

// The XML of the sheet `nom_feuille` of the template at `template_path`, only read. Throws
// std::system_error when the file cannot be read, ErreurFeuilleIntrouvable without that sheet, and
// ErreurGabarit when the file is not a workbook.
std::string lire_feuille_gabarit(const std::string& template_path, std::string_view nom_feuille);

// The references of the cells within rows ligne1–ligne2 and columns col1–col2 that hold a value
// other than nothing, the empty text or a number equal to 0; formula cells are left out (they are
// never written). A shared string counts as a value.
std::vector<std::string> cellules_avec_valeur(std::string_view sheet_xml, int ligne1, int ligne2, int col1, int col2);

}  // namespace sorvane::excel
