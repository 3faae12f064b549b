// The blueprint "avances" (no URL prefix): the year-end accruals and deferrals of the open
// société (FNP, FAE, CCA, PCA, and CP the leave owed, taken from the payroll's leave report) — one
// list page per type with its adding form, the creation from
// an entry flagged in the account consultation, deletion, generation of the closing entries and
// their reversal, the list downloads, and the VAT and prorata calculators of the form — behind
// the module guard of each type's key.
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// Builds the blueprint and declares the four list pages as the side menu's entries.
web::Blueprint bp_avances(SorvaneApp& app);

}  // namespace sorvane::routes
