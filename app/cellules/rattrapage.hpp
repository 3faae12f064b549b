// The rows of a cabinet changed on its cell while a move copies it, and their catch-up on the
// target. The change log (a table of followed cabinets, the log, its function and three
// statement triggers on every table a move carries) is installed once on the cell's database, at
// the start of its processes, and stays: a move only adds its cabinet to the followed ones and
// takes it out, creating and dropping nothing, so that it never takes a lock another cabinet's
// writers wait for. While a cabinet is followed, each statement that writes its rows notes them
// (table, row id, the writer's transaction). A round reads the log and the rows it names in one
// snapshot of the source, whole transactions at a time, writes them on the target in one
// transaction (parents before children; inserted, updated or deleted through the ids the copy
// gave), then removes from the log the entries it applied:
// a round repeated after a crash writes the same rows again, never twice.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/bascule/import_en_ligne.hpp"

namespace sorvane::db {
class Base;
class Connexion;
class TableBase;
struct DefColonne;
}  // namespace sorvane::db

namespace sorvane::cellules::rattrapage {

// Installs the change log on the cell's database (administrator) when it is not there as this
// version makes it; reads the catalogs only when it is. Its locks wait 3 s at most, tried again.
void installer(db::Base& source);

// How long suivre waits at most for the transactions under way when it starts.
inline constexpr std::chrono::seconds ATTENTE_MAX{600};

// Starts following `cabinet` on the source's database (administrator, the log installed): once
// it returns, every change of the cabinet's rows committed after a snapshot taken then is in the
// log. Waits, taking no lock, for the transactions then writing a followed table to end
// (`attente` told every few seconds how many still run); throws after ATTENTE_MAX.
void suivre(db::Base& source, int64_t cabinet, const std::function<void(int64_t)>& attente = {});

// Stops following `cabinet` and empties its log. Harmless when it is not followed.
void ne_plus_suivre(db::Base& source, int64_t cabinet);

struct Bilan {
  int64_t notes = 0;        // entries of the log applied
  int64_t ecrites = 0;      // rows inserted or updated on the target
  int64_t supprimees = 0;   // rows deleted on the target
};

// Copies the request keys whose ids (on the source) are given, with their answers, in the open
// transactions of `source` and `cible`.
using CopieDesCles = std::function<void(db::Connexion& source, db::Connexion& cible, const std::vector<int64_t>& ids)>;

// Entries of the log a round applies at most.
inline constexpr int64_t PLAFOND = 50000;

// One round of catch-up of `cabinet` from `source` to `cible` (both administrator): the first
// `plafond` entries of the log and the other entries of their transactions. The references of
// its rows are given the ids kept on the target (deplacements_correspondances), read for the
// rows of the round only, and the ids it gives are kept there with its rows.
Bilan appliquer(db::Base& source, db::Base& cible, int64_t cabinet, const CopieDesCles& cles, int64_t plafond = PLAFOND);

// The entries' history, carried by a move after the package's tables: its rows name entries and
// lines by their ids, those deleted before included.
const db::TableBase& table_historique();
// The table whose rows a column of the history names (its société, entry, line, author, import),
// or empty.
std::string designee_par_l_historique(const std::string& colonne);
// The table whose ids a column of `t` (a central table's when `centrale`) holds, which the target
// gives anew: a société's `societe_id` the registry's, the history's as designee_par_l_historique
// says, the others by their reference; empty when none (or a list shared by every société, whose
// ids stay).
std::string designee(const db::TableBase& t, const db::DefColonne& d, bool centrale);
// Whether a history column names an entry or a line that may be gone, whose id is then drawn
// anew (disparues).
bool tiree_si_disparue(const std::string& colonne);
// Where the ids given to the entries (or lines) no longer there that history rows name are kept
// among the move's ids: one new id for each, drawn from the target's sequence of `table`, so that
// it is never another row's and the rows of one deleted entry stay together.
std::string disparues(const std::string& table);

// Ranges of a table's ids on the source, [first, second), by table.
using Tranches = std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>;

// A copy resumed in a new snapshot of the source (`instantane`, its transaction open): the tables
// `faites` (by name; "fichiers" for the stored files) and the slices `tranches` of others (the
// rows whose id on the source is in one of those ranges), copied in an older snapshot, brought up
// to this one. Every entry of the log this snapshot sees is applied to the rows of those tables
// and slices on the target, in one transaction there, through the ids kept there; then those
// entries leave the log (by `source`): the other rows are copied in this snapshot or a later one.
Bilan amener_a_l_instantane(db::Connexion& instantane, db::Base& source, db::Base& cible, int64_t cabinet,
                            const std::set<std::string>& faites, const Tranches& tranches = {});

// Whether `cabinet` is followed on the source (its log kept since the move began).
bool suivi(db::Base& source, int64_t cabinet);

// How many entries of the log wait for `cabinet`.
int64_t en_attente(db::Base& source, int64_t cabinet);

// The old-to-new ids of a move, kept on the target's database (its table installed with the log)
// with the rows they name: each round writes those it gave in its own transaction, so that a move
// killed after its copy resumes its catch-up from them, never writing a row twice.
struct Nouvelle {
  std::string table;
  int64_t ancienne = 0, nouvelle = 0;
};
using Nouvelles = std::vector<Nouvelle>;
// In the open transaction of `cible`.
void garder_correspondances(db::Connexion& cible, int64_t cabinet, const Nouvelles& nouvelles);
// Those kept for `cabinet` of the rows of `table` whose ids on the source are `anciennes` (all of
// that table's when none are given), added to `dans` (those it holds already are not read
// again), read on `cible` (in its transaction, if one is open) in batches.
void lire_correspondances(db::Connexion& cible, int64_t cabinet, const std::string& table,
                          const std::optional<std::set<int64_t>>& anciennes, import_en_ligne::Correspondances& dans);
// Whether ids are kept for `cabinet` (its copy begun in this version).
bool correspondances_gardees(db::Base& cible, int64_t cabinet);
// Those ids and the marks of the copy's steps (deplacements_copie), dropped.
void oublier_correspondances(db::Base& cible, int64_t cabinet);

}  // namespace sorvane::cellules::rattrapage
