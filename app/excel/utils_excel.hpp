// The house style of every exported workbook: a band of five rows on top of each sheet (cabinet,
// société, title, period and edition date, logo), the column-header row in the cabinet's colour,
// frozen and repeated on printed pages, the amount format on numeric cells below it, and an A4,
// one-page-wide print set-up with the identity and "Page n / N" in the footer.
//
// The export builds its whole sheet first (marking its header row by freezing the panes just below
// it), then calls habiller_classeur just before saving. Nothing here reads a database or a request:
// the caller passes the cabinet, société and fiscal year records. Nothing is written to disk.
//
// Thread safety: works only on the workbook it is given.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/excel/classeur.hpp"
#include "app/pdf/contexte_edition.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::excel {

using edition::CabinetEdition;
using edition::ExerciceEdition;
using edition::SocieteEdition;

inline constexpr int LIGNES_BANDEAU = 5;
// Number formats that a numeric cell may carry and still receive the amount format (exact text).
extern const std::vector<std::string> FORMATS_MONTANT;

// Dresses every sheet of `wb` in order and returns it. With several sheets and a non-empty title,
// each sheet's title is "titre — nom de la feuille". The logo is read once for the workbook (its
// temporary folder, when the cabinet record names one, is deleted at once).
Classeur& habiller_classeur(Classeur& wb, std::string_view titre,
                            const std::optional<std::string>& sous_titre = std::nullopt,
                            const CabinetEdition* cabinet = nullptr, const SocieteEdition* societe = nullptr,
                            const ExerciceEdition* exercice = nullptr);

// Dresses one sheet; `logo` holds the logo file's bytes, or none. A logo that does not decode is
// left out; one that does shows within 150 × 48 screen pixels whatever resolution its file states.
void habiller_feuille(Feuille& ws, std::string_view titre, const std::optional<std::string>& sous_titre,
                      const CabinetEdition* cabinet, const SocieteEdition* societe, const ExerciceEdition* exercice,
                      const std::optional<std::string>& logo);

// The format the house style gives a number cell below the header row: `format` with the amount
// format of `decimales` when its number format is a plain one (FORMATS_MONTANT), else `format`.
uint32_t format_montant_habille(Classeur& wb, uint32_t format, int decimales);

// A workbook whose last sheet is written to the file at `chemin` as its rows come, never held:
// the sheets of `wb` are dressed (habiller_classeur, same arguments), those before the last
// written whole, the last one (its header row and column set-up, nothing below) left open for
// the rows that ajouter gives, whose number cells get the amount format as habiller_feuille gives
// it. A full sheet is continued by feuille_suivante on "nom (2)", "nom (3)"… (nom_feuille_suite),
// each dressed as the first with its own name and its header row. `wb` must outlive the object.
// `lignes_par_feuille` as EcrivainClasseur's `lignes_max`. Writer errors as EcrivainClasseur (a row
// past the sheet's last one among them).
class ClasseurHabilleEnFlux {
 public:
  ClasseurHabilleEnFlux(Classeur& wb, const std::string& chemin, std::string_view titre,
                        const std::optional<std::string>& sous_titre, const CabinetEdition* cabinet,
                        const SocieteEdition* societe, const ExerciceEdition* exercice,
                        int lignes_par_feuille = LIGNES_MAX_FEUILLE);
  // Writes the next row; `fusion_jusqua` as EcrivainClasseur::ajouter_ligne.
  void ajouter(std::vector<Cellule>& cellules, int fusion_jusqua = 0);
  // The rows still free on the open sheet.
  int lignes_restantes() const { return ecrivain_.lignes_restantes(); }
  // Closes the open sheet and opens the next one, its header written.
  void feuille_suivante();
  void fermer();

 private:
  Classeur& wb_;
  int decimales_;
  EcrivainClasseur ecrivain_;
  std::unordered_map<uint32_t, uint32_t> montants_;
  // What the continuations are made of: the open sheet before its dressing, and the dressing's.
  std::optional<Feuille> modele_;
  std::string titre_;
  bool plusieurs_ = false;
  std::optional<std::string> sous_titre_;
  const CabinetEdition* cabinet_;
  const SocieteEdition* societe_;
  const ExerciceEdition* exercice_;
  std::deque<Feuille> suites_;
};

// The sheet's column-header row (1 or more), before the band is inserted: the row above the frozen
// pane, else the first of rows 1 to 15 with enough filled cells (three fifths of the width, at
// least 2), else 1.
int _ligne_entete(const Feuille& ws);

// Inserts n rows on top, carrying merged ranges and row heights down with their rows.
void _inserer_lignes(Feuille& ws, int n);

// The bytes of the cabinet's logo file, or none (no logo, refused path, missing or unreadable file).
std::optional<std::string> _logo_cabinet(const CabinetEdition* cabinet);

// A calendar day as a cell value: a date cell, shown « jj/mm/aaaa » (FORMAT_DATE) unless the
// cell's own format says otherwise, so that a spreadsheet sorts and filters it as a date. None or
// an impossible day gives an empty cell; a day before 1900, which a spreadsheet cannot hold as a
// date, stays its text "jj/mm/aaaa".
Valeur valeur_date(const std::optional<std::chrono::year_month_day>& jour);

// An amount as a number of the currency's units (centimes / 100), for a cell that carries the
// amount format (habiller_classeur gives it to plain numeric cells).
double valeur_montant(Montant m);

// The house amount format for a currency code (none counts as XOF): `_format_montant` with the
// currency's decimals.
std::string format_montant_devise(const std::optional<std::string>& devise);

// "#,##0;-#,##0;\"-\"" for 0 decimals, "#,##0.00;-#,##0.00;\"-\"" for 2.
std::string _format_montant(int decimales);

}  // namespace sorvane::excel
