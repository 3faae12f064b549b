// The program's own EDI annex workbooks: the CNSS annex of payroll and the VAT and AIB annexes of
// the declarations, each a macro-enabled workbook whose sheet "SAISIE" holds the header cells
// (IFU in C9, year in C11, month in C13) and the entry rows 17 to 2016 that the exports fill.
// The authority's own file, placed in the same folder under the same name, replaces them.
#pragma once

#include <string>

namespace sorvane::excel {

// Writes "edi-annexe-DGI-CNSS.xlsm", "edi-annexe-TVA.xlsm", "edi-annexe-AIB.xlsm" and their
// description "edi_modeles.json" into `dossier` (which must exist), replacing files of those
// names. Throws std::runtime_error (French) when a file cannot be written.
void generer_modeles_edi(const std::string& dossier);

// Declares the workbook part of an .xlsx file written by libxlsxwriter as macro-enabled, as the
// authority's workbooks are, so that the file matches its ".xlsm" name. Rewrites the file in
// place; throws std::runtime_error (French) when it cannot.
void declarer_classeur_macros(const std::string& chemin);

}  // namespace sorvane::excel
