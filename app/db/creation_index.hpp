// The making of an index on a large table as a migration's phase that counts the rows it goes
// through, and what it is built on: following the instructions SQLite runs for a connection.
#pragma once

#include <functional>
#include <string>

#include "app/db/connexion.hpp"
#include "app/db/migrations.hpp"
#include "app/db/table.hpp"

namespace sorvane::db {

// SQLite: while the object lives, `f` is called every `pas` virtual machine instructions that the
// connection's statements run (a statement of minutes, the making of an index, so tells that it
// moves), on the thread that runs them; what `f` throws is dropped. Nothing on PostgreSQL. One at a
// time per thread.
class SuiviInstructions {
public:
    SuiviInstructions(Connexion& c, int pas, std::function<void()> f);
    ~SuiviInstructions();
    SuiviInstructions(const SuiviInstructions&) = delete;
    SuiviInstructions& operator=(const SuiviInstructions&) = delete;

private:
    Connexion& c_;
    std::function<void()> f_;
};

// Makes the index of `t` that `sql` creates (TableBase::sql_index) as a phase of `avancement`
// named `libelle`, which counts the table's rows (its highest key) as the statement reads and
// writes them: SQLite's instructions turned into rows by what the same statement costs on a
// temporary copy of the table's first rows. The count is given whole at the end only on
// PostgreSQL, for a table without rowid and for one of a few rows.
void creer_index_en_comptant(Connexion& c, const TableBase& t, const std::string& sql, const std::string& libelle,
                             Avancement& avancement);

// The declared indexes that the existing tables of `tables` lack, each so made, as phases
// « Création des index (table) ».
void creer_index_absents_en_comptant(Connexion& c, const std::vector<const TableBase*>& tables, Avancement& avancement);

}  // namespace sorvane::db
