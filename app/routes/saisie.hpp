// The blueprint "saisie" (no URL prefix): the entry page and its JSON endpoints (validation,
// modification, document upload), the entries list and its export, the older form that
// modifies or deletes an entry, and the download of every stored file. Module keys
// "tenue.saisie" and "tenue.ecritures" by endpoint; the download has none.
#pragma once

#include <string>

#include <optional>
#include <vector>

#include "app/models_societe/documents.hpp"
#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_saisie(SorvaneApp& app);

// The download address of a stored file (relative path under the upload folder).
std::string url_fichier(const std::string& chemin_relatif);

// Removes the files written by a request whose rows were not committed; never throws.
void retirer_fichiers(web::Contexte& ctx, const std::vector<std::string>& chemins);

// Stores each uploaded file under "<genre>/societe_<id>/" with a unique name and records its
// Document (type, description, status and the current user as depositor), in one transaction
// committed at the end. When anything fails, the files already written are removed, the
// transaction is rolled back and the error goes up. Returns the documents with their ids.
std::vector<Document> stocker_documents(web::Contexte& ctx, int64_t societe_id, const std::string& genre,
                                        const std::vector<const web::FichierRecu*>& fichiers, const std::string& type,
                                        const std::optional<std::string>& description, const std::string& statut);

}  // namespace sorvane::routes
