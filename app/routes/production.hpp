// The cabinet's production board: every société the user may enter, one row each, from the
// central summaries (production/resume.hpp); its filters, sorting and exports; the cabinet's
// filing calendar and due dates. The cabinet may make it its first page instead of the list.
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_production(SorvaneApp& app);

// Whether the cabinet of the logged-in user chose the board as its first page.
bool accueil_tableau_de_production(web::Contexte& ctx);

}  // namespace sorvane::routes
