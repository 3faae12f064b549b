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

// With a read pool: the step after each request of a logged-in user that may have written (any
// method but GET and HEAD), which records in the session when it ended and the primary's WAL
// position then (`pg_current_wal_lsn()`), read on the primary after the commit, so past it. A
// position that cannot be read is marked unknown, and the next read of the session goes to the
// primary, which records its own position then. The session itself, if its write fails, stays in
// this process's memory (MagasinSessionsCentral): the answer of the write is not changed for it.
void installer(SorvaneApp& app);

}  // namespace sorvane::lectures
