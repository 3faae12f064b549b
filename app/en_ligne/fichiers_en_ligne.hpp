// The on-line file store: uploads, logos and documents of every cabinet kept in the shared
// table `fichiers`, one row per (cabinet, relative path), under the cabinet's row-level policy.
// Every process reads the same files, and a file written in a transaction goes away with it when
// it is rolled back. The relative paths stored in the databases keep their meaning: they are the
// keys here, as they are paths under the upload folder on the desktop.
//
// Each operation runs on the request's connection (its tenant set) and names the cabinet itself
// as well, so that neither the policy nor the query alone lets a cabinet reach another's file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/socle/chemins.hpp"
#include "app/db/connexion.hpp"

namespace sorvane::fichiers_en_ligne {

// The key of a relative path: "\" read as "/", empty and "." segments dropped, ".." taken back
// one segment; nullopt when it climbs above the root, holds a NUL byte or names nothing.
std::optional<std::string> cle(std::string_view chemin_relatif);

// Writes or replaces the file. A refused path throws std::invalid_argument("Chemin de fichier
// refusé : '<chemin>'") and writes nothing.
void sauvegarder(db::Connexion& c, int64_t cabinet_id, std::string_view chemin_relatif, std::string_view contenu);
// A file at that path, or a folder (a file under it); false for a refused path.
bool existe(db::Connexion& c, int64_t cabinet_id, std::string_view chemin_relatif);
// The stored bytes; nullopt when absent or refused.
std::optional<std::string> lire(db::Connexion& c, int64_t cabinet_id, std::string_view chemin_relatif);
// A copy in a new temporary folder (est_temporaire true; the caller removes the folder); no
// path when the file is absent or refused.
storage::CheminLocal chemin_local_temporaire(db::Connexion& c, int64_t cabinet_id, std::string_view chemin_relatif);
// Deletes the file; nothing for an absent or refused one.
void supprimer(db::Connexion& c, int64_t cabinet_id, std::string_view chemin_relatif);

}  // namespace sorvane::fichiers_en_ligne
