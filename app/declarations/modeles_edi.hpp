// The program's own VAT and AIB annex workbooks, filled by the exports of the declarations. The
// authority's own files, placed in the same folder under the same names, replace them.
#pragma once

#include "app/excel/classeur_saisie.hpp"

namespace sorvane::declarations {

excel::Modele modele_edi_tva();
excel::Modele modele_edi_aib();

}  // namespace sorvane::declarations
