// The copy of a moved cabinet from its cell's database to the target cell's, both reached by
// their administrator and both written by this program: the rows go as they are, table by table
// in the order of their references, without the checks a package received from outside needs.
//
// Each step is one transaction of the target: a table's rows streamed from the source (COPY …
// TO STDOUT, one row in memory at a time) into a temporary table, their new ids drawn there
// (the cabinet keeps its id, each société's file row takes its registry row's), the table filled
// by one INSERT … SELECT that gives every reference column (declared or bascule's undeclared
// ones) the id its row has on the target, the old-to-new ids written to
// deplacements_correspondances and the step marked done in deplacements_copie, together. Then the
// stored files (their paths naming a société renumbered), then the references to rows of a later
// table or of the same one, set once every table is there. What the package carries, the way the
// import writes it: the columns a move leaves unset (the cabinet's sends and mark, desktop locks,
// the board's summaries) go empty; users stay as proven; the entries' history comes after every
// other table, its rows naming entries and lines by their new ids (one id drawn for each deleted
// one, kept with the others), its triggers writing nothing of their own meanwhile; the
// summaries (daily and monthly movements, entries per day, simple sums, lettering groups) are the
// target's own: its triggers', or, where the administrator may write the entries and lines
// without their row triggers (session_replication_role), its rebuild of each société's summaries
// from its books once every société table is there (a step of its own, « resumes »).
//
// A large table (SORVANE_DEPLACEMENT_TRANCHE_MIN rows or more a slice, 50 000 by default) is cut
// into slices of about as many rows, ranges of its ids on the source, at most
// SORVANE_DEPLACEMENT_CONNEXIONS (4 by default, 1 to 8) copied side by side: each by its own
// connection to either database, the source read in the same snapshot (exported by the copy's
// transaction), each slice one transaction of the target marked done with its rows and ids
// (« table:de:a »). Their new ids are drawn one slice after the other, in the order of the ranges,
// so that they keep the old ids' order; a table's slices begin once its parents' are all done.
//
// A copy killed keeps its steps and slices done. Run again, in a new snapshot, it first brings the
// tables and slices already copied up to that snapshot by the change log's catch-up
// (rattrapage::amener_a_l_instantane), then copies the rest (a table's ranges no slice done holds):
// every row of the snapshot once, and each child's parent there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "app/bascule/import_en_ligne.hpp"

namespace sorvane::db {
class Base;
class Connexion;
}  // namespace sorvane::db

namespace sorvane::cellules::copie_directe {

struct Bilan {
  int64_t lignes = 0;     // rows copied by this run
  int64_t etapes = 0;     // steps copied by this run
  std::string reprise;    // the first step of this run when steps were done before; empty otherwise
  std::size_t tranches_faites = 0;  // of that step, the slices done before
};

// A duration in seconds with one decimal, a comma before it (« 12,5 »), as the move's output says them.
std::string secondes(std::chrono::steady_clock::duration d);

// Whether a copy of `cabinet` has a step done on the target (administrator).
bool entamee(db::Base& cible, int64_t cabinet);

// Copies `cabinet` (its id kept) from `source`, a connection of the source's administrator whose
// snapshot is open (commencer_instantane, taken once the cabinet is followed), to `cible`, the
// target's administrator; resumed from its steps done there, if any. Writes each step's progress
// on `sortie`. Throws what the databases throw (the steps committed kept). The old-to-new ids of
// the copy are kept on the target only (deplacements_correspondances), never held here.
// `base_source`: the source's administrator, for the log's entries a resumed copy applied.
Bilan copier(db::Connexion& source, db::Base& base_source, db::Base& cible, int64_t cabinet, std::ostream& sortie);

// Makes, on `c` (a target connection, its own functions: pg_temp), the functions that give a
// stored path naming a société by its id on the source the id that société has on the target,
// by the rules of import_en_ligne::chemin_renumerote, through the ids kept in
// deplacements_correspondances: pg_temp.sorvane_chemin_renumerote(chemin, logo, cabinet).
void fonctions_de_chemin(db::Connexion& c);

}  // namespace sorvane::cellules::copie_directe
