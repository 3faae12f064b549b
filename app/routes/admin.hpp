// The blueprint "admin" (prefix "/admin"): the pages by which a cabinet's administrators run
// it — the administration home, the users and their administrator right, the cabinet record
// (open to every user, saved by administrators only), the cover page of the statements
// booklet, the archiving and deletion of sociétés, and the audit journal. The colleague-account
// actions post to the blueprint "auth" and come back to the users page.
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_admin(SorvaneApp& app);

}  // namespace sorvane::routes
