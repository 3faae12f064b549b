// The blueprint "immo" (no URL prefix): the fixed-asset register of the open société, the yearly
// depreciation entries, the sale and scrapping of a card with the entries they post, and the
// disposal preview of the dialogs, behind the module guard of "cloture.immo".
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// Builds the blueprint and declares its register page as the side menu's entry of fixed assets.
web::Blueprint bp_immo(SorvaneApp& app);

}  // namespace sorvane::routes
