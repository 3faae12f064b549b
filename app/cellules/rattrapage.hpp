// The rows of a cabinet changed on its cell while a move copies it, and their catch-up on the
// target. While a cabinet is followed, a trigger on every table a move carries notes in the
// source's change log (table, row id) each row of that cabinet inserted, updated or deleted; the
// log, its table of followed cabinets, the function and the triggers exist only while some move
// out of the cell follows a cabinet. A round reads the log and the rows it names in one snapshot
// of the source, writes them on the target in one transaction (inserted with new ids, updated or
// deleted through the ids the copy gave), then removes from the log the entries it applied: a
// round repeated after a crash writes the same rows again, never twice.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/bascule/import_en_ligne.hpp"

namespace sorvane::db {
class Base;
class Connexion;
}  // namespace sorvane::db

namespace sorvane::cellules::rattrapage {

// Starts following `cabinet` on the source's database (administrator): once it returns, every
// committed change of the cabinet's rows is in the log. Waits for the writes under way a few
// seconds at most, and tries again.
void suivre(db::Base& source, int64_t cabinet);

// Stops following `cabinet` and empties its log; the last followed cabinet gone, the triggers,
// the function and the log go too. Harmless when nothing is followed.
void ne_plus_suivre(db::Base& source, int64_t cabinet);

struct Bilan {
  int64_t notes = 0;        // entries of the log applied
  int64_t ecrites = 0;      // rows inserted or updated on the target
  int64_t supprimees = 0;   // rows deleted on the target
};

// Copies the request keys whose ids (on the source) are given, with their answers, in the open
// transactions of `source` and `cible`.
using CopieDesCles = std::function<void(db::Connexion& source, db::Connexion& cible, const std::vector<int64_t>& ids)>;

// Entries of the log a round applies at most.
inline constexpr int64_t PLAFOND = 50000;

// One round of catch-up of `cabinet` from `source` to `cible` (both administrator), at most
// `plafond` entries of the log. `ids`: the copy's old-to-new ids, completed with the rows the
// round inserts.
Bilan appliquer(db::Base& source, db::Base& cible, int64_t cabinet, import_en_ligne::Correspondances& ids,
                const CopieDesCles& cles, int64_t plafond = PLAFOND);

// How many entries of the log wait for `cabinet`.
int64_t en_attente(db::Base& source, int64_t cabinet);

}  // namespace sorvane::cellules::rattrapage
