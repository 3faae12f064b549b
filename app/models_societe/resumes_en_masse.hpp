// The rebuild of a société's summaries on a SQLite file in one reading of its books: the daily
// and monthly movements (mouvements.hpp), the entry counts per journal and day and the
// simple-entry sums (sommes_ecritures.hpp). It serves the check and rebuild of the summaries
// (`reconstruire_mouvements`) and the first opening of an older file, where the books may hold
// millions of lines.
//
// The entries are read once in the order of the file, each kept in memory as its id and group
// (fiscal year, journal, day: 12 bytes an entry), then the lines alone, each finding its entry
// there, and summed per key in memory (one entry per key of the summaries, so memory follows the
// entries and accounts × days × journals, not the number of lines; about 80 bytes a key). Each
// summary table is then read in the order of the file, sorted in memory and compared with the
// sums: only the rows that differ are written, so that a file whose summaries were right is not
// rewritten. Where many rows are written, the table's other indexes are dropped and built again
// once it is filled. SQLite's own GROUP BY would sort every line first, several times slower on
// millions of lines.
//
// Works in the caller's transaction (or in one of its own), never commits it. Throws
// db::ErreurBase from the database; std::logic_error on PostgreSQL, whose rebuild stays in SQL.
#pragma once

#include <cstdint>
#include <string>

#include "app/db/connexion.hpp"
#include "app/db/migrations.hpp"

namespace sorvane {

enum class ResumesARefaire {
  Tous,                // days, months, entry counts and simple sums
  SommesDesEcritures,  // only the entry counts and simple sums
};

// Brings the société's summaries named by `quoi` to what its entries and lines give, telling its
// phases to `avancement`. The month triggers are set aside while the days are written and made
// again after (the months are written from the same sums as the days). `lecteur`, when given, is
// a second connection to the same file that sees the very rows of entries and lines `c` sees (the
// caller answers for it): the lines are then read on it by a thread of its own while `c` reads
// the entries, and it is used by nothing else meanwhile.
void recalculer_resumes_sqlite(db::Connexion& c, int64_t societe_id, ResumesARefaire quoi,
                               db::Avancement& avancement = db::sans_avancement(), db::Connexion* lecteur = nullptr);

// The lettering groups of the lines whose keys lie between the statement's two parameters, added
// to the groups already written (sums and counts added, bounds widened): the groups of a file
// written a slice of lines at a time, from an empty table, come out as remplir_groupes_lettrage's
// (ecritures.hpp), beside whose statements it is defined. In the SQL of dialect `d`.
std::string ajouter_groupes_lettrage_tranche(db::Dialecte d = db::Dialecte::SQLite);

}  // namespace sorvane
