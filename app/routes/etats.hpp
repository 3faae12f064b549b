// The blueprint "etats" (no URL prefix): the hub of the statements, the editions page with its
// general ledger, trial balance and journals tabs and their PDF and workbook exports, and the old
// addresses that lead into it. Each view is guarded by its module key (the six edition keys, the
// virtual key of the financial statements for the hub and the page) and by the open société.
#pragma once

#include <map>
#include <string>

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// View name → module key of the blueprint's views; other views take "edition.etats_financiers".
const std::map<std::string, std::string>& module_par_endpoint_etats();

// Builds the blueprint and declares its tabs as the side menu's entries of the ledger editions.
web::Blueprint bp_etats(SorvaneApp& app);

}  // namespace sorvane::routes
