// The blueprint "revision" (no URL prefix): the review of a société cycle by cycle around a
// reference fiscal year remembered per société in the web session, the per-account review work
// (justification lines and status, comment thread, attachments), the export of one cycle as PDF
// or workbook and the zipped review file. Every request passes the login, then the module guard
// ("tenue.consultation" for the consultation pages, "revision" for everything else); every view
// works on the société bound to the request and on fiscal years of that société only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/db/connexion.hpp"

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

// The review page's values for société `sid` read through `c` (the company file of the request,
// or a read-only session): the cycle tabs, the years, the balance columns, the accounts of the
// cycle `cycle_filtre` (empty: every cycle) around the reference year `ref_id` (an id that is no
// year of the société: no year N, no uncovered account), and the management accounts the SIG
// leave uncovered. `lien(cycle, ref)` gives the address of the page for a year (`ref`) or for a
// tab (`ref` 0: the reference year unchanged).
nlohmann::json valeurs_revision(db::Connexion& c, int64_t sid, int64_t ref_id, const std::string& cycle_filtre,
                                const std::function<std::string(const std::string& cycle, int64_t ref)>& lien);

}  // namespace sorvane::routes
