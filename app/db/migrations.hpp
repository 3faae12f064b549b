// Schema migrations, compiled into the program.
//
// Central database: a chain of revisions in the shape of Alembic's (each names
// the one before it), the current one recorded in
// alembic_version(version_num VARCHAR(32) PRIMARY KEY).
// Company files (SQLite): an integer schema version kept in the file's header
// (PRAGMA user_version), brought up by numbered steps.
//
// A database that records a version this code does not know is newer than the
// code: it is refused with sorvane::BaseVersionSuperieureError (for the central
// database: its revision, and the newest revision of the code) and left as it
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

// What a running company-file migration tells about itself, so that a page
// can show it: the phase under way (a French label for the user) and how many
// entry lines of it are done. Called on the migrating thread only; an
// implementation read from other threads guards its own state.
class Avancement {
public:
    virtual ~Avancement() = default;
    // A phase begins: `libelle` says what it does, `total` the rows it goes
    // through (0 when it counts none), `unite` what they are ("lignes",
    // "écritures"), in the plural.
    virtual void phase(const std::string& libelle, std::int64_t total, const char* unite) = 0;
    // `faites` rows of the current phase are done (never decreasing within it).
    virtual void lignes_faites(std::int64_t faites) = 0;
    // The migration's step `rang` (from 1) of `total` begins; its phases follow. The steps are the
    // new tables and columns, each version step, the indexes and the commit.
    virtual void etape(int rang, int total) {
        (void)rang;
        (void)total;
    }
};

// An Avancement that keeps nothing, for migrations nobody watches.
Avancement& sans_avancement();

// One numbered company-file step: brings the file from `version - 1` to
// `version`. Steps must also pass on a file whose tables were just created
// from the current declarations (a new file, which has no version yet). A
// step that goes through the lines tells its phases to the Avancement; the
// others are announced for it.
struct Etape {
    int version;
    std::function<void(Connexion&, Avancement&)> monter;
    Etape(int v, std::function<void(Connexion&, Avancement&)> f) : version(v), monter(std::move(f)) {}
    Etape(int v, std::function<void(Connexion&)> f)
        : version(v), monter([f = std::move(f)](Connexion& c, Avancement&) {
              if (f) f(c);
          }) {}
};

// `ecrire(du, au)` over the keys 1 to the highest `id` of `table`, a slice at a time, as a phase of
// `avancement` named `libelle` counting `unite`: each slice's rows are told done as they are, where
// one statement would show 0 until its end. The highest key stands for the rows to do (the rows
// deleted since leave gaps that count as done). About thirty slices, of a few thousand keys at
// least: a small table's count moves too. Both dialects.
void par_tranches_de_cles(Connexion& c, const char* table, const std::string& libelle, const char* unite,
                          Avancement& avancement, const std::function<void(std::int64_t, std::int64_t)>& ecrire);

// Schema version of a company file (0 when never set). SQLite only
// (std::logic_error on PostgreSQL, where company data has no file).
int version_schema(Connexion& c);
void fixer_version_schema(Connexion& c, int version);

// Brings a company file to `version_code` and returns the version it had.
// A newer file throws BaseVersionSuperieureError(version of the file,
// version_code) and is left unchanged. An older one, in one transaction whose
// write lock is held before the version is read: gets the declared tables and
// columns it lacks, runs the steps above its version up to `version_code` in increasing
// order, creates the declared indexes still missing (after the steps, which
// fill the tables faster without them), and records `version_code`. A file
// already at `version_code` (also when another connection migrated it
// meanwhile) is not touched and gives `version_code`. The connection works
// with a larger page cache and reads through a memory map while it migrates,
// then gets its own settings back; the file's journal and durability settings
// are never changed. The commit is announced as a last phase.
int migrer_fichier(Connexion& c, int version_code, const std::vector<Etape>& etapes,
                   const std::vector<const TableBase*>& tables, Avancement& avancement = sans_avancement());

}  // namespace sorvane::db
