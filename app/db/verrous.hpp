// Serialising "read the next value, then write it" operations (lettering
// codes...) between concurrent transactions on the shared PostgreSQL
// database. The lock is PostgreSQL's transaction-level advisory lock: held
// until the transaction ends (commit or rollback), no release call. On SQLite
// (one user per file) nothing is done.
//
// Take the lock before reading the values to increment, then read, write and
// commit in that same transaction. Keys are the same in every process.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/connexion.hpp"

namespace sorvane::verrous {

// The 64-bit key of (nature, ids): BLAKE2b with an 8-byte digest of the UTF-8
// text "nature:id1:id2" ("nature:" without ids), read as a big-endian signed
// integer. An id given as the text "3" gives the same key as the integer 3.
std::int64_t cle(std::string_view nature, const std::vector<std::string>& ids);
std::int64_t cle(std::string_view nature, const std::vector<std::int64_t>& ids);
std::int64_t cle(std::string_view nature, std::initializer_list<std::int64_t> ids);
std::int64_t cle(std::string_view nature);

// On PostgreSQL, returns once the connection's transaction holds the lock of
// (nature, ids), opening a transaction when none is open and waiting, without
// limit, while another transaction holds it; taking it again in the same
// transaction does not wait. On SQLite returns at once. Database errors
// throw db::ErreurBase.
void verrouiller_jusqu_au_commit(db::Connexion& c, std::string_view nature, const std::vector<std::string>& ids);
void verrouiller_jusqu_au_commit(db::Connexion& c, std::string_view nature, std::initializer_list<std::int64_t> ids);

// A lock held across the commits of other connections (a heavy operation of one request). On
// PostgreSQL opens a transaction on `c`, which must have none and serve nothing else meanwhile,
// and tries the lock of (nature, ids) in it without waiting: true when taken, held until that
// transaction ends (`c.annuler()`, the connection given back to its pool, or lost); false, the
// transaction closed, when another transaction holds it. Being the transaction's, the lock never
// stays on a server connection that a transaction pooler lends to another client afterwards;
// the pooler keeps that server connection for `c` as long as the lock is held. On SQLite
// returns true. Database errors throw db::ErreurBase.
bool essayer_pour_la_transaction(db::Connexion& c, std::string_view nature, std::initializer_list<std::int64_t> ids);

}  // namespace sorvane::verrous
