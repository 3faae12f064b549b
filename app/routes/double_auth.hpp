// The blueprint "double_auth" (no URL prefix): the two-factor login step (/connexion/code),
// the user's two-factor pages from the profile (set-up, backup codes, turn-off; on-line only)
// and an administrator's reset of a colleague's two-factor login. The login view hands over to
// `demarrer_verification` after a right password on an account with two-factor on and no
// trusted-device cookie.
#pragma once

#include "app/models/central.hpp"
#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// Seconds a pending code step stays valid after the password step, and wrong codes that end it.
inline constexpr double DUREE_ATTENTE_2FA = 300;
inline constexpr int ESSAIS_MAX_2FA = 5;

// Starts the code step for `u` (a fresh session holding only the pending step, and on-line
// the user's cabinet) and answers the redirect to the code page.
web::Reponse demarrer_verification(web::Contexte& ctx, const Utilisateur& u);

web::Blueprint bp_double_auth(SorvaneApp& app);

}  // namespace sorvane::routes
