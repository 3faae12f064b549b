// The program's own CNSS annex workbook, filled by the CNSS export of payroll. The authority's own
// file, placed in the same folder under the same name, replaces it.
#pragma once

#include "app/excel/classeur_saisie.hpp"

namespace sorvane::paie {

excel::Modele modele_edi_cnss();

}  // namespace sorvane::paie
