// Upload storage of the running application: the operations of the confined storage, with the
// root read from the application's UPLOAD_FOLDER at every call. The databases keep only the
// relative paths.
#pragma once

#include <string>
#include <string_view>

#include "app/chemins.hpp"
#include "app/web/application.hpp"

namespace sorvane::storage_app {

std::string racine_locale(const web::Application& app);
void sauvegarder(const web::Application& app, std::string_view chemin_relatif, std::string_view contenu);
void sauvegarder(const web::Application& app, std::string_view chemin_relatif, const storage::FichierLocal& source);
bool existe(const web::Application& app, std::string_view chemin_relatif);
storage::CheminLocal chemin_local_temporaire(const web::Application& app, std::string_view chemin_relatif);
void supprimer(const web::Application& app, std::string_view chemin_relatif);

}  // namespace sorvane::storage_app
