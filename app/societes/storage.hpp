// Upload storage of the running application. On the desktop: the operations of the confined
// storage, with the root read from the application's UPLOAD_FOLDER at every call. On-line: the
// shared file store of the request's cabinet (app/en_ligne/fichiers_en_ligne.hpp), on the request's
// connection, so that a file goes with the transaction that wrote it. The databases keep only
// the relative paths, which mean the same in both modes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/socle/chemins.hpp"
#include "app/db/connexion.hpp"
#include "app/web/application.hpp"

namespace sorvane::storage_app {

std::string racine_locale(const web::Application& app);
void sauvegarder(web::Contexte& ctx, std::string_view chemin_relatif, std::string_view contenu);
bool existe(web::Contexte& ctx, std::string_view chemin_relatif);
storage::CheminLocal chemin_local_temporaire(web::Contexte& ctx, std::string_view chemin_relatif);
void supprimer(web::Contexte& ctx, std::string_view chemin_relatif);
// The stored bytes; nullopt when absent or refused.
std::optional<std::string> lire(web::Contexte& ctx, std::string_view chemin_relatif);
// The answer serving the stored file (shown or attached by its extension); 404 when absent.
web::Reponse reponse_fichier(web::Contexte& ctx, std::string_view chemin_relatif);

// The same for code given a connection rather than a request (engines run inside a request's
// transaction): on-line the cabinet is the connection's tenant.
void sauvegarder(const web::Application& app, db::Connexion& c, std::string_view chemin_relatif, std::string_view contenu);
storage::CheminLocal chemin_local_temporaire(const web::Application& app, db::Connexion& c, std::string_view chemin_relatif);

// Société logos, known by their bare name ("societe_<id>.png"): on the desktop in the folder
// uploads/logos of the data folder, on-line under "logos/" in the cabinet's store.
std::string chemin_logo_en_ligne(const std::string& nom);
std::optional<std::string> lire_logo_societe(web::Contexte& ctx, const std::string& nom);

}  // namespace sorvane::storage_app
