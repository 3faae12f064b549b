// The explicit module blocks of users on a société (`acces_modules_bloques`): a row withdraws
// one module key (a group, a sub-module, or the virtual key "edition.etats_financiers") from
// one central user; no row means access. User ids are plain central ids without reference.
// Helpers prepare rows and never commit.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models_societe/societe.hpp"

namespace sorvane {

struct AccesModuleBloque {
  int64_t id = 0;
  int64_t societe_id = 0;  // filled from the Portee at insert
  int64_t utilisateur_id = 0;
  std::string module_cle;
  std::optional<Horodatage> bloque_le = maintenant_utc();
  std::optional<int64_t> bloque_par_id;

  static const db::Table<AccesModuleBloque>& table();
};

// The module keys blocked for a user on the société.
std::set<std::string> modules_bloques(db::Connexion& c, const db::Portee& p, int64_t utilisateur_id);

// Replaces all the blocks of a user by `cles` (each once), set by `bloque_par_id`. No commit.
void remplacer_modules_bloques(db::Connexion& c, const db::Portee& p, int64_t utilisateur_id,
                               const std::set<std::string>& cles, std::optional<int64_t> bloque_par_id);

}  // namespace sorvane
