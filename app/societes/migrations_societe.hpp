// Schema version of the société files and the steps that bring an older file up to it,
// compiled into the program.
#pragma once

#include <string>

#include "app/db/connexion.hpp"
#include "app/db/migrations.hpp"

namespace sorvane {

inline constexpr int APP_DB_VERSION_SOCIETE = 33;

// Brings the file (its tables already created from the current declarations) to
// APP_DB_VERSION_SOCIETE and returns its version before; a newer file raises
// BaseVersionSuperieureError and is left unchanged. On PostgreSQL (the on-line shared database,
// prepared at start-up) returns APP_DB_VERSION_SOCIETE and changes nothing. Its phases are told
// to `avancement` as they run.
int migrer_base_societe(db::Connexion& c, const std::string& chemin_fichier_db,
                        db::Avancement& avancement = db::sans_avancement());

// Records APP_DB_VERSION_SOCIETE in a new file, so that no step runs on it (nothing on PostgreSQL).
void stamper_derniere_version(db::Connexion& c);

}  // namespace sorvane
