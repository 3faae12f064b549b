// The functions of the shared schema that write an entries import in bulk: they stand on the
// société tables of entries and lines, so they are made with the schema (en_ligne/) and called by
// the import (imports/).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace sorvane {

// The two functions of the shared schema behind imports::LotPostgresql, with their rights, as
// (name, statements) for the preparation of the shared database.
// A foreign key checked row by row is two thirds of the cost of writing a line (an SPI query and
// a row lock each, five per entry and its two lines), so `inserer_import_ecritures` checks the
// whole batch at once and writes it with the triggers off for that statement alone: the
// parents (société, fiscal years, journals, batch, accounts) are looked up and locked FOR KEY
// SHARE as the foreign keys would lock them, each line's entry must be in the batch, every row
// must carry the request's société (it runs as the tables' owner, which the policies do not
// bind), the summaries must be kept in bulk by the import's transaction, and the batch's
// numbers must run from 1 to its size (the function turns them into keys of the sequences). Where the
// constraints or insert triggers of the two tables are not those it knows, or its owner may not
// set session_replication_role, it inserts with the triggers on.
std::vector<std::pair<std::string, std::vector<std::string>>> fonctions_import_postgresql(const std::string& schema,
                                                                                           const std::string& role);

}  // namespace sorvane
