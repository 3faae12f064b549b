// The blueprint "en_ligne" (prefix "/en-ligne", no routes): the on-line mode's hooks into every
// request. A heavy operation (OPERATIONS_EXCLUSIVES: fiscal years, imports, generated entries)
// posted while another one runs on the same société is refused before its view (409 JSON, or a
// warning and a redirect); the lock is PostgreSQL's session advisory lock on a connection kept
// for the request, released at teardown whatever the outcome, so the exclusion holds across
// threads and server processes. Templates get `en_ligne_actif`. On the desktop every hook is inert.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// Endpoint -> French label of its kind of operation, used in the refusal message.
const std::map<std::string, std::string>& OPERATIONS_EXCLUSIVES();

// True when the request may go on; false when another heavy operation holds the société. Takes
// the lock (kept for the request) only on-line, for an endpoint of the table and a société.
// Database errors propagate (the view does not run).
bool debut_operation(web::Contexte& ctx, const std::string& endpoint, std::optional<int64_t> societe_id);
// Releases the request's lock, if any; never throws.
void fin_operation(web::Contexte& ctx);

// Registers the hooks; registered by the blueprint table (app/routes/blueprints.cpp).
web::Blueprint bp_en_ligne(SorvaneApp& app);

}  // namespace sorvane::routes
