// Binds a request to the file of one société: creates the file's missing tables and migrates
// it the first time this process opens it. The binding belongs to the request, so that two
// requests (two tabs, a preload) never write into each other's société.
#pragma once

#include <cstdint>
#include <optional>

#include "app/web/application.hpp"

namespace sorvane {

// The société this request is bound to, or none.
std::optional<int64_t> societe_active_bindee(web::Contexte& ctx);

// Binds the request to société `societe_id`. Returns the file's schema version before its
// migration when this call opened the file for the first time in the process (or with
// `force`), none when the file was already known. Raises BaseVersionSuperieureError for a file
// newer than the program (the request stays bound; the caller closes the binding).
std::optional<int> rebinder_sur_societe(web::Contexte& ctx, int64_t societe_id, bool force = false);

// Unbinds the request and gives its company connection back.
void fermer_binding_societe(web::Contexte& ctx);

// Forgets that the file of `societe_id` was opened, and closes its pool: the next binding
// reopens and migrates it (used after the file was replaced on disk).
void oublier_fichier_societe(web::Contexte& ctx, int64_t societe_id);

}  // namespace sorvane
