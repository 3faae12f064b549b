// The pre-filled notes to the financial statements of one fiscal year: an HTML text the user
// edits in the booklet page and the booklet export turns into PDF. Generation only reads the
// books; storing the result is the callers' work.
#pragma once

#include <cstdint>
#include <string>

#include "app/db/connexion.hpp"

namespace sorvane::plaquette {

// The notes' model for the société and fiscal year, read on the company connection `c`.
std::string generer_modele_annexe(db::Connexion& c, int64_t societe_id, int64_t exercice_id);

}  // namespace sorvane::plaquette
