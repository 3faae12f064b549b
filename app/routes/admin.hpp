// The blueprint "admin" (prefix "/admin"): the administration of the cabinet. For now its
// users page, from which the administrator creates, deactivates, deletes and resets the
// cabinet's accounts (the posts go to the routes of the blueprint "auth").
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_admin(SorvaneApp& app);

}  // namespace sorvane::routes
