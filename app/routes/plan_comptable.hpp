// The blueprint "plan_comptable" (no URL prefix): the chart of accounts of the open société with
// its auxiliary accounts, its maintenance, the JSON creation of an account from the entry
// screens and the download of the chart, behind the module guard of "parametres.plan_comptable"
// (the JSON creation of a third party under its collective takes the entry right, "tenue.saisie").
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// The module key of the chart: its pages and the creation of an account from other screens.
inline constexpr const char* MODULE_PLAN = "parametres.plan_comptable";

// Builds the blueprint and declares its page as the side menu's entry of the chart.
web::Blueprint bp_plan_comptable(SorvaneApp& app);

}  // namespace sorvane::routes
