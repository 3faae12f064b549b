#include "app/storage.hpp"

namespace sorvane::storage_app {

std::string racine_locale(const web::Application& app) { return app.config.at("UPLOAD_FOLDER").get<std::string>(); }

void sauvegarder(const web::Application& app, std::string_view rel, std::string_view contenu) {
  storage::sauvegarder(racine_locale(app), rel, contenu);
}

void sauvegarder(const web::Application& app, std::string_view rel, const storage::FichierLocal& source) {
  storage::sauvegarder(racine_locale(app), rel, source);
}

bool existe(const web::Application& app, std::string_view rel) { return storage::existe(racine_locale(app), rel); }

storage::CheminLocal chemin_local_temporaire(const web::Application& app, std::string_view rel) {
  return storage::chemin_local_temporaire(racine_locale(app), rel);
}

void supprimer(const web::Application& app, std::string_view rel) { storage::supprimer(racine_locale(app), rel); }

}  // namespace sorvane::storage_app
