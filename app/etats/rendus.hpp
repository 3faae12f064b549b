// The PDF and workbook renderings of the ledger editions (general ledger, trial balance,
// journals), in the house style, from the data built by grand_livre, balance and journaux.
// The lines of the general ledger and of the journals are read through the given connection a
// slice at a time while the document is made. Each function returns the file's bytes (or writes
// them where it is told); none reads a request or writes a database. Layout and writer errors are thrown (std::runtime_error).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/etats/balance.hpp"
#include "app/etats/bilan.hpp"
#include "app/etats/grand_livre.hpp"
#include "app/etats/journaux.hpp"
#include "app/etats/sig.hpp"
#include "app/etats/tft.hpp"
#include "app/excel/classeur.hpp"
#include "app/pdf/contexte_edition.hpp"
#include "app/pdf/moteur.hpp"

namespace sorvane::etats {

// The cabinet, société and period that an edition shows in its header.
struct IdentiteEdition {
  std::optional<edition::CabinetEdition> cabinet;
  std::optional<edition::SocieteEdition> societe;
  std::optional<edition::ExerciceEdition> exercice;
  const edition::CabinetEdition* cab() const { return cabinet ? &*cabinet : nullptr; }
  const edition::SocieteEdition* soc() const { return societe ? &*societe : nullptr; }
  const edition::ExerciceEdition* exo() const { return exercice ? &*exercice : nullptr; }
};

// Row type → (fill, font colour) of the workbooks, "RRGGBB": section_actif, section_passif,
// section_produit, subtotal, total, grand_total, header.
const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& EXCEL_ROW_COLORS();

// Writes one styled cell: thin CBD5E0 border, vertically centred; a known row type gives its fill
// and a bold font of its colour; `align` "left" wraps; `fmt` sets the number format.
void excel_style_cell(excel::Feuille& ws, int ligne, int col, excel::Valeur valeur, std::string_view row_type = "",
                      bool bold = false, std::string_view align = "left", std::string_view fmt = "");

// The period an edition prints: the resolved dates, a missing one taken from the fiscal year;
// none when either stays unknown.
std::optional<std::pair<Date, Date>> periode_imprimee(const Periode& periode, const std::optional<Exercice>& exercice);

// The header's period line for that same period, so that header, banner and title agree:
// "Exercice" when it is one whole fiscal year of `exercices`, else "Période"; none without one.
std::optional<edition::ExerciceEdition> entete_periode(const Periode& periode, const std::optional<Exercice>& exercice,
                                                       const std::vector<Exercice>& exercices);

// The title of a statement PDF: "<libelle> sur la période <début> - <fin> de <société>" for the
// printed period, else "<libelle> de <société>".
std::string titre_pdf(std::string_view libelle, const Periode& periode, const std::optional<Exercice>& exercice,
                      std::string_view raison_sociale);

// The plain style of the ledger-like PDF tables (heading row dark blue, white bold; grid;
// alternate row backgrounds; 7 pt). A fresh object each call.
pdf::StyleTableau table_style_default();

// The ledger and journal editions grow with the lines: they are written as the lines are read, a
// slice at a time, the PDF to `sortie` (its lines read once, unless our own PDF writer cannot draw them all),
// the workbook to the file at `chemin`; neither holds more than a few hundred lines. A workbook
// whose lines pass a sheet's rows goes on on further sheets ("Détail (2)", "Journal (2)"…): a
// block cut there ends its sheet on « À reporter » with its debit, credit (and balance) so far,
// and starts the next one again with its heading « (suite) » and « Report » with the same figures.
// `lignes_par_feuille`: the rows a sheet holds, a spreadsheet's own unless fewer are asked for.
void pdf_grand_livre(db::Connexion& c, int64_t societe_id, const GrandLivre& gl, const IdentiteEdition& id,
                     const std::string& titre, std::ostream& sortie);
void excel_grand_livre(db::Connexion& c, int64_t societe_id, const GrandLivre& gl, const IdentiteEdition& id,
                       const std::string& titre_periode, const std::string& chemin,
                       int lignes_par_feuille = excel::LIGNES_MAX_FEUILLE);

std::string pdf_balance(const Balance& b, const IdentiteEdition& id, const std::string& titre);
std::string excel_balance(const Balance& b, const IdentiteEdition& id, const std::string& titre_periode);

void pdf_journaux(db::Connexion& c, int64_t societe_id, const EditionJournaux& ed, const IdentiteEdition& id,
                  const std::string& titre, std::ostream& sortie);
void excel_journaux(db::Connexion& c, int64_t societe_id, const EditionJournaux& ed, const IdentiteEdition& id,
                    const std::string& titre_periode, const std::string& chemin,
                    int lignes_par_feuille = excel::LIGNES_MAX_FEUILLE);

// The financial statements: the balance sheet with the income statement (sheets "Actif",
// "Passif", "Compte de résultat"), the management balances (sheet "SIG") and the cash-flow
// statement (sheet "TFT"); their banner's period line is that of `id`.
std::string pdf_bilan(const DonneesBilan& d, const IdentiteEdition& id, const std::string& titre);
std::string excel_bilan(const DonneesBilan& d, const IdentiteEdition& id);
std::string pdf_sig(const DonneesSig& d, const IdentiteEdition& id, const std::string& titre);
std::string excel_sig(const DonneesSig& d, const IdentiteEdition& id);
std::string pdf_tft(const DonneesTft& d, const IdentiteEdition& id, const std::string& titre);
std::string excel_tft(const DonneesTft& d, const IdentiteEdition& id);

}  // namespace sorvane::etats
