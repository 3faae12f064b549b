/*
 * Sends each file operation to one of two stores, chosen at every call from the MODE_EN_LIGNE
 * setting: the cabinet's shared store through a database connection, or a folder on the local
 * disk. Callers pass the same relative path in both cases. On-line, the cabinet comes from the
 * request, or from the connection's tenant for code that has no request, and its absence is an
 * error, never a fall-back to the disk.
 */
#include "app/societes/storage.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/cadre/application.hpp"
#include "app/en_ligne/base_centrale.hpp"
#include "app/en_ligne/contexte.hpp"
#include "app/en_ligne/fichiers_en_ligne.hpp"
#include "app/securite/securite.hpp"

namespace sorvane::storage_app {

namespace {

// Read from the settings, which every web application has (an engine may be given a bare one).
bool en_ligne(const web::Application& app) { return app.config.value("MODE_EN_LIGNE", false); }
bool en_ligne(web::Contexte& ctx) { return en_ligne(ctx.app); }

// On-line, the files belong to the request's cabinet; a request without one reaches none.
int64_t cabinet(web::Contexte& ctx) {
  auto c = base_centrale::cabinet_courant(ctx);
  if (!c) throw std::logic_error("stockage en ligne sans cabinet");
  return *c;
}


// On-line, the cabinet of the connection's tenant.
int64_t cabinet(db::Connexion& c) {
  const auto& t = c.contexte();
  // Two cases are refused: a connection with no tenant at all, and a tenant that names no cabinet.
  if (!t || !t->cabinet) throw std::logic_error("stockage en ligne sans cabinet");
  return *t->cabinet;
}

std::optional<std::string> lire_fichier_local(const std::string& racine, std::string_view rel) {
  auto chemin = chemin_dans(racine, rel);
  std::error_code ec;
  // An empty path resolves to the root itself, which is a folder, and so gives nothing, like a
  // missing file or a path that leaves the root.
  if (!chemin || !std::filesystem::is_regular_file(*chemin, ec)) return std::nullopt;
  std::ifstream f(*chemin, std::ios::binary);
  if (!f) return std::nullopt;
  std::stringstream ss;
  ss << f.rdbuf();
  // An empty file gives an empty string, which callers can tell from an absent one.
  return ss.str();
}

}  // namespace

std::string racine_locale(const web::Application& app) { return app.config.at("UPLOAD_FOLDER").get<std::string>(); }

void sauvegarder(web::Contexte& ctx, std::string_view rel, std::string_view contenu) {
  // The return also keeps the local write below from running on-line.
  if (en_ligne(ctx)) return fichiers_en_ligne::sauvegarder(ctx.central(), cabinet(ctx), rel, contenu);
  storage::sauvegarder(racine_locale(ctx.app), rel, contenu);
}

bool existe(web::Contexte& ctx, std::string_view rel) {
  if (en_ligne(ctx)) return fichiers_en_ligne::existe(ctx.central(), cabinet(ctx), rel);
  return storage::existe(racine_locale(ctx.app), rel);
}

storage::CheminLocal chemin_local_temporaire(web::Contexte& ctx, std::string_view rel) {
  if (en_ligne(ctx)) return fichiers_en_ligne::chemin_local_temporaire(ctx.central(), cabinet(ctx), rel);
  return storage::chemin_local_temporaire(racine_locale(ctx.app), rel);
}

void supprimer(web::Contexte& ctx, std::string_view rel) {
  if (en_ligne(ctx)) return fichiers_en_ligne::supprimer(ctx.central(), cabinet(ctx), rel);
  storage::supprimer(racine_locale(ctx.app), rel);
}

std::optional<std::string> lire(web::Contexte& ctx, std::string_view rel) {
  if (en_ligne(ctx)) return fichiers_en_ligne::lire(ctx.central(), cabinet(ctx), rel);
  return lire_fichier_local(racine_locale(ctx.app), rel);
}

web::Reponse reponse_fichier(web::Contexte& ctx, std::string_view rel) {
  if (!en_ligne(ctx)) return securite::reponse_fichier_stocke(racine_locale(ctx.app), rel);
  auto contenu = lire(ctx, rel);
  // web::abort must not come back, as the next line reads the content.
  if (!contenu) web::abort(404);
  // Only the last segment of the key is passed on as the name: "a/b/facture.pdf" gives
  // "facture.pdf".
  return securite::reponse_contenu_stocke(std::move(*contenu), std::filesystem::path(*fichiers_en_ligne::cle(rel)).filename().string());
}

void sauvegarder(const web::Application& app, db::Connexion& c, std::string_view rel, std::string_view contenu) {
  if (en_ligne(app)) return fichiers_en_ligne::sauvegarder(c, cabinet(c), rel, contenu);
  storage::sauvegarder(racine_locale(app), rel, contenu);
}

storage::CheminLocal chemin_local_temporaire(const web::Application& app, db::Connexion& c, std::string_view rel) {
  if (en_ligne(app)) return fichiers_en_ligne::chemin_local_temporaire(c, cabinet(c), rel);
  return storage::chemin_local_temporaire(racine_locale(app), rel);
}

std::string chemin_logo_en_ligne(const std::string& nom) { return "logos/" + nom; }

std::optional<std::string> lire_logo_societe(web::Contexte& ctx, const std::string& nom) {
  // A bare name only: no folder may be named through it.
  if (nom.empty() || nom.find_first_of("/\\") != std::string::npos || nom == "." || nom == "..") return std::nullopt;
  if (en_ligne(ctx)) return lire(ctx, chemin_logo_en_ligne(nom));
  // The logos folder itself is the root here, not UPLOAD_FOLDER, so the bare name is used without
  // the "logos/" prefix: "societe_12.png" is read from uploads/logos under the data folder, or
  // under the current folder when LOCAL_DATA_DIR is not set.
  return lire_fichier_local(ctx.app.config.value("LOCAL_DATA_DIR", std::string(".")) + "/uploads/logos", nom);
}

}  // namespace sorvane::storage_app
