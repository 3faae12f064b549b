// Route decorators: pages reserved to the cabinet's administrators, and pages that work inside
// the société open in the session (and bound for this request). Both first require a login;
// a refusal is always a flash message and a redirect.
#pragma once

#include "app/web/application.hpp"

namespace sorvane {

web::Vue admin_required(web::Vue vue);
web::Vue societe_active_required(web::Vue vue);

}  // namespace sorvane
