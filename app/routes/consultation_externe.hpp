// The blueprint "consultation_externe" (prefix "/consultation-externe"): another société of the
// cabinet, read-only, in a window of its own while the société open for writing stays open. Each
// route checks the société (active: else 404), the user's right on it (else 403; on-line another
// cabinet's société is not even found: 404) and that it is not the société open for writing
// (warning flash, then the dashboard or 409). Nothing of the consulted société is written: its
// pages read it through a read-only session opened and closed within the request.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "app/models/central.hpp"
#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// The check shared by the routes: the registry row and its cabinet, or none after the warning
// flash when the société is the one open for writing. Ends the request with 404 or 403.
std::optional<std::pair<SocieteRegistry, Cabinet>> charger_societe_et_verifier(web::Contexte& ctx, int64_t societe_id);

web::Blueprint bp_consultation_externe(SorvaneApp& app);

}  // namespace sorvane::routes
