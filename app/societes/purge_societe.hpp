// The erasure of one société's data in the shared database of the on-line service, when an
// administrator deletes it for good: every company row of the société (entries, accounts,
// payroll, invoices, stock…, its card in the company tables last), leaving the central card,
// the users' rights and the sealed keys to the caller, who deletes them in the same commit.
// The société's stored files are only designated here, to be removed once the erasure is
// committed.
//
// Runs on the caller's connection and transaction (it never commits); the connection is made
// the tenant of that cabinet and société first, so that row-level security lets the erasure
// reach these rows and no other. Errors go up; the caller rolls back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"

namespace sorvane::import_en_ligne {

// Erases the société's rows; returns the keys of its files in the cabinet's file store (the
// folders "…/societe_<id>/…" of its documents and the logo "logos/societe_<id>.*"), empty when
// it has none.
std::vector<std::string> purger_societe(db::Connexion& c, int64_t cabinet_id, int64_t societe_id);

// Removes those files from the cabinet's store, on `c` (its tenant set to the cabinet).
void supprimer_fichiers(db::Connexion& c, int64_t cabinet_id, const std::vector<std::string>& cles);

}  // namespace sorvane::import_en_ligne
