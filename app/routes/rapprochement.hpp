// The blueprint "rapprochement" (no URL prefix): the bank reconciliation of the open société's
// bank journals — the page of one journal's state at a date, the pointing and unpointing of its
// movements, the closings at a statement date and their cancellation, and the PDF statement of a
// closing — behind the module guard of "cloture.rapprochement".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/valeurs/montant.hpp"
#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_rapprochement(SorvaneApp& app);

}  // namespace sorvane::routes
