// What the view files of the blueprint "auth" share: the registration of the colleague
// account routes (auth_comptes.cpp) on the blueprint built in auth.cpp.
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// Adds the administrator's routes on colleague accounts (creation, deactivation, deletion,
// password reset) to `bp`.
void routes_comptes_collegues(web::Blueprint& bp, SorvaneApp& app);

}  // namespace sorvane::routes
