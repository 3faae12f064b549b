// The blueprint "journaux" (no URL prefix): the journals of the open société, their binding to a
// bank or cash account, their maintenance and the download of their list, behind the module
// guard of "parametres.journaux".
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// Builds the blueprint and declares its page as the side menu's entry of the journals.
web::Blueprint bp_journaux(SorvaneApp& app);

}  // namespace sorvane::routes
