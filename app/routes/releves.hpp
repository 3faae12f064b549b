// The blueprint "releves" (no URL prefix): bank statements read into a bank journal's
// reconciliation — the import of a camt.053, OFX, CSV or workbook file, the page of a statement
// with the book movements proposed for each of its lines, the pointing of a proposed pair and of
// every exact match at once, and the column mappings saved per bank — behind the module guard of
// "cloture.rapprochement".
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_releves(SorvaneApp& app);

}  // namespace sorvane::routes
