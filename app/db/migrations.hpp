// Schema migrations, compiled into the program.
//
// Central database: a chain of revisions in the shape of Alembic's (each names
// the one before it), the current one recorded in
// alembic_version(version_num VARCHAR(32) PRIMARY KEY).
// Company files (SQLite): an integer schema version kept in the file's header
// (PRAGMA user_version), brought up by numbered steps.
//
// A database that records a version this code does not know is newer than the
// code: it is refused with sorvane::BaseVersionSuperieureError and left as it
// is. Database failures throw ErreurBase. Each function commits its own work
// when the connection has no open transaction, and works inside the caller's
// transaction otherwise.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/table.hpp"
#include "app/socle/db_versioning.hpp"

namespace sorvane::db {

struct Revision {
    std::string id;                         // at most 32 characters
    std::optional<std::string> precedente;  // none for the root of the history
    std::function<void(Connexion&)> monter;
};

// The revisions in chain order, from the root (the first revision of the list
// without `precedente`). A broken chain (two revisions after one, a revision
// whose predecessor is unknown, no root) throws std::logic_error.
std::vector<const Revision*> chaine_des_revisions(const std::vector<Revision>& revisions);

// The revision recorded in the database; nullopt when the table
// alembic_version is missing or empty.
std::optional<std::string> revision_enregistree(Connexion& c);

// Records `id` as the current revision without running anything (creates the
// version table when missing).
void stamp(Connexion& c, const std::string& id);

// Runs, in chain order, the revisions after the recorded one (all of them
// when none is recorded), recording each one once it has run; each revision
// and its record are committed together. The recorded revision is read inside
// each transaction, under a lock that other migrating connections wait for, so
// that two processes upgrading at once run every revision once. A recorded
// revision absent from `revisions` throws BaseVersionSuperieureError and runs
// nothing.
void upgrade(Connexion& c, const std::vector<Revision>& revisions);

// Brings a central database that may just have been replaced up to date:
// refuses a revision unknown to the code (nothing is changed), stamps the root
// on a database that has the table `cabinets` but no recorded revision (its
// tables predate the scripts), upgrades, then creates the declared tables
// still missing. Idempotent. A failure of the upgrade leaves the stamp
// recorded.
void migrer_base_cabinet(Connexion& c, const std::vector<Revision>& revisions,
                         const std::vector<const TableBase*>& tables);

// One numbered company-file step: brings the file from `version - 1` to
// `version`. Steps must also pass on a file whose tables were just created
// from the current declarations (a new file, which has no version yet).
struct Etape {
    int version;
    std::function<void(Connexion&)> monter;
};

// Schema version of a company file (0 when never set). SQLite only
// (std::logic_error on PostgreSQL, where company data has no file).
int version_schema(Connexion& c);
void fixer_version_schema(Connexion& c, int version);

// Brings a company file to `version_code` and returns the version it had.
// A newer file throws BaseVersionSuperieureError(version of the file,
// version_code) and is left unchanged. An older one, in one transaction whose
// write lock is held before the version is read: gets the declared columns it
// lacks, runs the steps above its version up to `version_code` in increasing
// order, and records `version_code`. A file already at `version_code` (also
// when another connection migrated it meanwhile) is not touched and gives
// `version_code`.
int migrer_fichier(Connexion& c, int version_code, const std::vector<Etape>& etapes,
                   const std::vector<const TableBase*>& tables);

}  // namespace sorvane::db
