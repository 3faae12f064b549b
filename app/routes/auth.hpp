// The blueprint "auth" (no URL prefix): the root page and the first-launch choice of working
// mode, the workspace creation, login with lock-out and the unlocking of the user's keys,
// logout, the first password change, the recovery by code, the colleague accounts an
// administrator manages, the administrator's password reset and forced unlock, the profile.
// Its views check access themselves (login, administrator) and install no request hook.
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// The public address of the on-line service (setting, else environment SORVANE_SAAS_URL),
// without a trailing "/".
std::string url_saas(web::Contexte& ctx);

// Builds the blueprint; registered by the blueprint table (app/routes/blueprints.cpp).
web::Blueprint bp_auth(SorvaneApp& app);

}  // namespace sorvane::routes
