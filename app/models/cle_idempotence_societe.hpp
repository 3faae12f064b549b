// Desktop: where the keys of the requests made in a société are, so that a key is known whatever
// société it is sent again in (app/cadre/idempotence.hpp).
#pragma once

#include <cstdint>
#include <string>

#include "app/db/table.hpp"
#include "app/models/journal_audit.hpp"

namespace sorvane {

// A key of a request made in a société, whose row lives in that société's file, noted in the
// central file before the request runs. One row per société the key was sent in; kept as long
// as the keys (48 hours).
struct CleIdempotenceSociete {
  int64_t id = 0;
  std::string cle;
  int64_t utilisateur_id = 0;
  int64_t cabinet_id = 0;
  int64_t societe_id = 0;
  db::Horodatage cree_le = maintenant_utc();

  static const db::Table<CleIdempotenceSociete>& table();
};

}  // namespace sorvane
