#include "app/migrations_societe.hpp"

#include "app/db/migrations.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane {

namespace {

// Step n brings a file from version n - 1 to n. Version 1 is the first schema: a file without
// a version gets its missing columns and is recorded at 1.
const std::vector<db::Etape>& etapes() {
  static const std::vector<db::Etape> e{{1, [](db::Connexion&) {}}};
  return e;
}

}  // namespace

int migrer_base_societe(db::Connexion& c, const std::string&) {
  return db::migrer_fichier(c, APP_DB_VERSION_SOCIETE, etapes(), tables_societe());
}

void stamper_derniere_version(db::Connexion& c) { db::fixer_version_schema(c, APP_DB_VERSION_SOCIETE); }

}  // namespace sorvane
