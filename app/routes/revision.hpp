// The blueprint "revision" (no URL prefix): the review of a société cycle by cycle around a
// reference fiscal year remembered per société in the web session, the per-account review work
// (justification lines and status, comment thread, attachments), the export of one cycle as PDF
// or workbook and the zipped review file. Every request passes the login, then the module guard
// ("tenue.consultation" for the consultation pages, "revision" for everything else); every view
// works on the société bound to the request and on fiscal years of that société only.
#pragma once

#include <cstdint>
#include <optional>

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// Builds the blueprint and declares its page as the side menu's entry of the review.
web::Blueprint bp_revision(SorvaneApp& app);

// The reference fiscal year of the société for the review: the one the review page remembered
// for it, else the société's active year (not remembered). None when neither exists.
std::optional<int64_t> ref_exercice_id_courant(web::Contexte& ctx, int64_t societe_id);

}  // namespace sorvane::routes
