// Creating the declared tables in a database and adding the columns that a
// later version of the code declares.
//
// Both functions run in one transaction of their own when the connection has
// none open (all or nothing), or inside the caller's transaction otherwise.
// Throw ErreurBase on a database failure, std::logic_error on a declaration
// error (a reference cycle).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/table.hpp"

namespace sorvane::db {

// Creates the tables of `tables` that the database lacks, referenced tables
// before those that reference them, with their indexes. Existing tables are
// left as they are (no column added). Returns the names of the tables made.
std::vector<std::string> creer_tables_manquantes(Connexion& c, const std::vector<const TableBase*>& tables);

// For every table of `tables` that exists, adds the declared columns it lacks
// (with their default, or accepting NULL when they have none) and the declared
// indexes it lacks (those only when `avec_index`). Returns "table.colonne" for
// every column added.
std::vector<std::string> ajouter_colonnes_manquantes(Connexion& c, const std::vector<const TableBase*>& tables,
                                                     bool avec_index = true);

// For every table of `tables` that exists, creates the declared indexes it
// lacks.
void creer_index_manquants(Connexion& c, const std::vector<const TableBase*>& tables);

// The planner's statistics brought back in line with the indexes once some were made or made again
// (a migration, a bulk import that rebuilt one): an index without statistics beside indexes that
// have theirs is weighed on built-in guesses, and a search by entry can then walk a whole société's
// lines along an index that begins with the société.
//
// SQLite: every index of a table holding rows that has no row in sqlite_stat1 (made, or made again:
// a dropped index loses its row), and every index of a table that has grown tenfold since its
// statistics, gets figures that describe the file:
// - `Analyse::complete`: SQLite's own analysis of the whole index (seconds on millions of rows: for a
//   migration, which already works behind its waiting page on a large file);
// - `Analyse::rapide`: milliseconds whatever the table's size. The rows are the table's (its highest
//   key; a partial index's own estimate). The rows per value of each leading part of the key are
//   counted exactly, by jumping from one value to the next along the index, as long as the part
//   holds at most a few hundred values (a société, a fiscal year, an account); beyond, they come
//   from a sample of the index, never more than the rows over those few hundred. A sample alone
//   would take the first société's first rows for the whole file: a one-société file of millions
//   of lines would read as a couple of thousand lines per société.
// `avant` is not used.
// PostgreSQL: the tables of the indexes of the schema whose oid is not in `avant` (made or made
// again since `avant = oids_des_index(c)`) are analysed, whatever `analyse`.
// In one transaction of its own, or in the caller's.
enum class Analyse { rapide, complete };
void analyser_index_sans_statistiques(Connexion& c, const std::set<std::int64_t>& avant = {},
                                      Analyse analyse = Analyse::rapide);

// The oids of the indexes of the connection's schema on PostgreSQL (none on SQLite), for
// analyser_index_sans_statistiques.
std::set<std::int64_t> oids_des_index(Connexion& c);

// `tables` sorted so that a referenced table comes before the tables that
// reference it (declaration order otherwise). References to tables outside
// the list are ignored; a cycle throws std::logic_error.
std::vector<const TableBase*> ordre_de_dependance(const std::vector<const TableBase*>& tables);

}  // namespace sorvane::db
