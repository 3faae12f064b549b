// The blueprint "notifications_plateforme" (prefix "/notifications-plateforme"): the four JSON
// routes of the bell, the list and the banners, for the logged-in user, read from and written to
// the local store only (never the network); and the template values `notifs_non_lues` and
// `notifs_flash` given to every page. Every answer carries "Cache-Control: no-store".
#pragma once

#include <string>

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// Installs the feature: prepares the store (its failure is thrown: the application is not
// built), registers the blueprint and the template values, then starts the background fetch
// with `mode` ("saas" or "local").
void enregistrer_notifications_plateforme(SorvaneApp& app, const std::string& mode);

}  // namespace sorvane::routes
