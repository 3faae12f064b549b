// The blueprint "saisie" (no URL prefix): the entry page and its JSON endpoints (validation,
// modification, document upload), the entries list and its export, the older form that
// modifies or deletes an entry, and the download of every stored file. Module keys
// "tenue.saisie" and "tenue.ecritures" by endpoint; the download has none.
#pragma once

#include <string>

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_saisie(SorvaneApp& app);

// The download address of a stored file (relative path under the upload folder).
std::string url_fichier(const std::string& chemin_relatif);

// Removes the files written by a request whose rows were not committed; never throws.
void retirer_fichiers(const web::Application& app, const std::vector<std::string>& chemins);

}  // namespace sorvane::routes
