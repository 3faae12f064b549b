// Reads from replicas, on-line with a read pool (SORVANE_DB_URL_LECTURE: a libpq address, one or
// several hosts): the company reads of the read-only pages and exports (editions, ledgers,
// statements, consultation, reports) are served by a streaming replica, everything else by the
// primary (the session, flashes, the audit journal, every lock, and every central read). A user
// who wrote within SORVANE_DB_LECTURE_APRES_ECRITURE seconds (default 5), or whose session
// records a primary WAL position the replica has not replayed yet, reads from the primary; a
// replica lagging more than SORVANE_DB_LECTURE_RETARD_MAX seconds (default 10) is not used, nor
// one that cannot be reached (warning logged). Without the setting nothing here runs.
// Logger: "sorvane.base_centrale".
#pragma once

#include <functional>

#include "app/db/connexion.hpp"
#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::lectures {

// Whether the request is one the replicas may serve: GET or HEAD of an edition, a ledger, a
// statement, the consultation of accounts, a report, or their exports.
bool page_de_lecture(const web::Contexte& ctx);

// The replica's connection that serves this request's company reads, under the request's tenant,
// chosen at the first call of the request and kept until it ends; nullptr when the request must
// read from the primary (no read pool, a page that is not read-only, a recent write, a replica
// behind or unreachable). Never throws.
db::Connexion* connexion_replique(web::Contexte& ctx);

// A read-only page reads one moment of the books: its company reads, made by several statements
// (a ledger's accounts one by one, a PDF's counting pass then its layout), all see the same
// committed state, so that totals balance while others save entries. The snapshot is a
// transaction that lasts until the request gives its connection back (pgbouncer in transaction
// mode keeps it on one server connection); nothing of the page writes through it.
//
// On-line, without a replica: the connection of the primary that serves this request's company
// reads, borrowed for it alone (the session, flashes and the audit journal go on through
// `ctx.central()`) and begun REPEATABLE READ READ ONLY under the request's tenant; nullptr for a
// page that is not read-only.
db::Connexion* connexion_instantanee(web::Contexte& ctx);

// On the desktop: begins on `c`, the société file's connection of this request, a transaction
// that holds its snapshot, once per binding, for a read-only page, once the file is migrated.
void instantane_fichier(web::Contexte& ctx, db::Connexion& c);

// Runs `travail` on a connection of the société's data that writes: outside the page's snapshot
// when it has one (on-line the primary's connection of the request, on the desktop one more
// connection of the file), else the request's own. For the rare row a read-only page creates
// on first use; `travail` commits its own transaction, which the snapshot does not see.
void hors_instantane(web::Contexte& ctx, const std::function<void(db::Connexion&)>& travail);

// With a read pool: the step after each request of a logged-in user that may have written (any
// method but GET and HEAD), which records in the session when it ended and the primary's WAL
// position then (`pg_current_wal_lsn()`), read on the primary after the commit, so past it. A
// position that cannot be read is marked unknown, and the next read of the session goes to the
// primary, which records its own position then. The session itself, if its write fails, stays in
// this process's memory (MagasinSessionsCentral): the answer of the write is not changed for it.
void installer(SorvaneApp& app);

}  // namespace sorvane::lectures
