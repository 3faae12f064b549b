// The download of an account's ledger for one fiscal year: its ten columns (date, journal, label,
// two pieces, debit, credit, running balance, due date, lettering code), taken from the same
// ledger rows as the page, rendered as a one-sheet workbook or a landscape PDF. The rows come
// from a walk that hands them over one by one (parcourir_consultation_compte) and are written as
// they come, into a file or a stream: no list of the account's rows is held, however long it is.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "app/pdf/contexte_edition.hpp"
#include "app/revision/consultation.hpp"

namespace sorvane::revision {

// Hands each row of the ledger, in order, to the function it is given.
using ParcoursConsultation = std::function<void(const std::function<void(const LigneConsultation&)>&)>;

// The ten headers, in order.
const std::vector<std::string>& entetes_export_consultation();

// Writes the .xlsx file at `chemin`, row by row as the walk hands them: sheet named after the
// account number (31 characters at most); row 1 the title, row 2 the subtitle, row 4 the headers
// in bold white on "2D3748", from row 5 one row per movement (dates as date cells, amounts and
// balance as numbers, an empty debit or credit left empty, texts never read as formulas); a full
// sheet goes on on "<compte> (2)"… under the same four rows, the balance running on. Throws
// std::runtime_error (French) when the writer fails; the file is then incomplete.
void classeur_consultation(const std::string& numero_compte, const ParcoursConsultation& lignes,
                           const std::string& titre, const std::string& sous_titre, const std::string& chemin);

// Writes the PDF to `sortie` in the house style, A4 landscape, the header repeated on every page,
// page by page as the walk hands the rows (once, unless our own PDF writer cannot draw them all:
// then twice, the first pass counting the pages).
// Errors as pdf::build_pdf_document_en_flux.
void pdf_consultation(const edition::CabinetEdition& cabinet, const edition::SocieteEdition& societe,
                      const ParcoursConsultation& lignes, const std::string& titre, const std::string& sous_titre,
                      std::ostream& sortie);

}  // namespace sorvane::revision
