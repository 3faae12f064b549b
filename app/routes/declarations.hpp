// The blueprint "declarations" (no URL prefix): the monthly annexes of deductible VAT and AIB of
// the open société — the page, the tax-account proposals and search, the settings of each type,
// the month's declaration lines with the write-back of IFUs and invoice references and the
// manual corrections, and the filled EDI workbook — behind the module guard of
// "edition.declarations".
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_declarations(SorvaneApp& app);

}  // namespace sorvane::routes
