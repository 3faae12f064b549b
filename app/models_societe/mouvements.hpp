// The daily movements of each account (`mouvements_journaliers`): per société, fiscal year,
// journal, account and day, the debits and credits in centimes and the number of entry lines
// behind them, both entry forms folded in (each line of a multi-line entry; the debit side and
// the credit side of an older two-account entry, one line each).
//
// The table is kept in step by database triggers on `ecritures` and `ecriture_lignes`, created
// with the table on SQLite and PostgreSQL alike, so that no writer (entry page, imports,
// closings, engines, undo) can forget it: inserting, changing or deleting a line, and inserting,
// re-dating, moving or deleting an entry, change the rows of the days concerned in the same
// statement. A row whose line count falls to zero is removed. Balances, the trial balance and the
// statements read it: their cost follows accounts × days, not the number of lines.
//
// The monthly movements (`mouvements_mensuels`) are the same figures summed per month: kept by
// triggers on the daily table itself, each change of a day moves its month in the same
// statement, so that the months always equal the days they sum. A figure over whole months reads
// at most twelve rows per account, journal and year (see source_mouvements).
//
// Amounts are Montant (centimes). Helpers never commit.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "app/db/migrations.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane {

struct MouvementJournalier {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t exercice_id = 0;  // the entry's fiscal year, as booked
  int64_t journal_id = 0;
  int64_t compte_id = 0;
  std::chrono::year_month_day date_mouvement{};  // the entry's date
  Montant debit;
  Montant credit;
  int64_t nb_lignes = 0;

  static const db::Table<MouvementJournalier>& table();
};

// One row per société, fiscal year, journal, account and calendar month (`mois`, its first day).
struct MouvementMensuel {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t exercice_id = 0;
  int64_t journal_id = 0;
  int64_t compte_id = 0;
  std::chrono::year_month_day mois{};
  Montant debit;
  Montant credit;
  int64_t nb_lignes = 0;

  static const db::Table<MouvementMensuel>& table();
};

// A span of days whose movements are summed: those of one fiscal year as booked, or of every
// fiscal year when `exercice_id` is none. Both days included; empty when `debut` is after `fin`.
struct PlageMouvements {
  std::optional<int64_t> exercice_id;
  std::chrono::year_month_day debut, fin;
};

// A piece of SQL with its bound values, in the order of its placeholders.
struct SqlMouvements {
  std::string sql;
  db::Params params;
};

// The société's movements over the spans, as a parenthesised subquery to put after FROM (the
// caller names it), of columns exercice_id, journal_id, compte_id, debit, credit, nb_lignes:
// each span's whole months from the monthly table, only the days of a partial first or last
// month from the daily one. `filtre` (a condition on those unqualified columns, with its values
// in `params_filtre`) is applied inside every branch, where the indexes serve it. A span's rows
// are summed once each: months and days never overlap. No span: no row.
SqlMouvements source_mouvements(int64_t societe_id, const std::vector<PlageMouvements>& plages,
                                const std::string& filtre = {}, const db::Params& params_filtre = {});

// A writer of many new entries and lines in the caller's open transaction (an import), whose
// summaries (daily and monthly movements, entry counts and simple sums) are kept once for the
// whole batch instead of per line or per statement: the writer hands each entry it writes, with
// its lines, to `compter`, and `terminer` adds their figures, summed per key, in a few set-based
// statements per table.
// The per-line upkeep is switched off for the caller's transaction only. On SQLite the per-row
// insert triggers of entries and lines are dropped inside that transaction (the file has one
// writer) and made again by `terminer`. On PostgreSQL a setting local to the transaction
// (saut_en_masse_postgresql) makes the insert triggers of entries and lines, and the months'
// trigger, return at once; other transactions, writers of the same société included, keep
// their triggers. Either way a rollback (the import refused or failed, `terminer` never reached)
// brings everything back as it was: the upkeep can never be left off for another writer.
// The months' triggers stand aside too, and `terminer` adds the months from the same sums as the
// days, as many rows at once as the days.
// `terminer` checks that as many entries and lines were counted as this transaction wrote since
// the start, and throws std::logic_error otherwise (the caller then rolls back): a row written
// without being counted can never leave the summaries short. Until `terminer` the writer must
// only insert entries and lines (updates and deletes keep their triggers, which would not find
// the summaries of the new rows yet).
// Throws std::logic_error when no transaction is open, db::ErreurBase from the database.
//
// `Envoi::Fonction` (PostgreSQL only): one entry saved on-line by a database function, which
// switches the per-line upkeep off itself and writes the rows and the figures in a few statements
// (sommes_enregistrement_postgresql; planned once per connection, not at every save). Nothing is sent from
// here: the caller hands `compter` the very entry and lines it gives that function, then takes
// the figures with `colonnes` for the same call; `terminer` is not used. The summaries' rows,
// which the société's other writers of the same day also change, are then taken in the
// transaction's last statements.
class InsertionsEnMasse {
 public:
  enum class Envoi { Immediat, Fonction };
  explicit InsertionsEnMasse(db::Connexion& c, Envoi envoi = Envoi::Immediat);
  InsertionsEnMasse(const InsertionsEnMasse&) = delete;
  InsertionsEnMasse& operator=(const InsertionsEnMasse&) = delete;
  // The movements of one entry written since (both forms: its lines, or its two accounts).
  void compter(const Ecriture& e, const std::vector<EcritureLigne>& lignes);
  // Adds the counted movements and puts the triggers back; once (later calls do nothing).
  void terminer();
  // `Envoi::Fonction`: the counted figures as the 28 arrays of parametres_sommes_postgresql, in
  // its order; once.
  db::Params colonnes();

 private:
  db::Connexion& c_;
  bool fonction_ = false;
  bool actif_ = false;
  int64_t derniere_ecriture_ = 0, derniere_ligne_ = 0;
  std::string transaction_;  // PostgreSQL: the transaction's id as rows' xmin give it
  // PostgreSQL: the rows the transaction had inserted in the two tables at the start, as the
  // server counts them for it (none where it keeps no counts).
  std::optional<std::pair<int64_t, int64_t>> inserees_;
  int64_t ecritures_comptees_ = 0, lignes_comptees_ = 0;
  // (société, fiscal year, journal, account, day) → debit, credit, count.
  std::map<std::tuple<int64_t, int64_t, int64_t, int64_t, std::chrono::sys_days>, std::array<int64_t, 3>> sommes_;
  // (société, fiscal year, journal, day) → entries; (société, fiscal year, account, month) → simple sums.
  std::map<std::tuple<int64_t, int64_t, int64_t, std::chrono::sys_days>, int64_t> jours_;
  std::map<std::tuple<int64_t, int64_t, int64_t, std::chrono::sys_days>, std::array<int64_t, 3>> simples_;
};

// What the PostgreSQL insert triggers of the summaries begin with: they return at once in the
// transaction of an InsertionsEnMasse, which keeps those summaries itself.
std::string saut_en_masse_postgresql();
// A société removed for good (a whole société deleted, the copy of a cabinet moved away, which
// nobody reads any more) has the upkeep of its summaries and of its entries' history left aside
// for the deletions of the rest of the transaction: they go with it in one statement each, after
// its entries and lines, instead of being kept up to date row by row on their way out
// (abandonner_resumes(c, nullopt) puts it back). The triggers stand aside only for the named
// société's own rows, so that another société's stay exact whatever the statement deletes.
// PostgreSQL only (a SQLite file goes whole); the caller's transaction must be open.
void abandonner_resumes(db::Connexion& c, std::optional<int64_t> societe_id);
// The condition, for a row trigger, that its row (`societe`: "OLD.societe_id") belongs to the
// société so removed in the transaction.
std::string societe_abandonnee_postgresql(const std::string& societe);
// What a statement trigger of deletions begins with: it returns at once when every row of its
// transition table `table` belongs to the société so removed.
std::string lignes_abandonnees_postgresql(const std::string& table);
// The plpgsql statements that switch that upkeep off for the rest of the transaction, for a
// function that writes the rows and their figures itself (sommes_enregistrement_postgresql), and
// back on once it has. The function declares `v_reglage text`.
std::string suspendre_en_masse_plpgsql();
std::string reprendre_en_masse_plpgsql();
// The plpgsql statement that turns the transaction's setting `reglage` on or off for the rest of
// it, in a function that declares `v_reglage text` (these and the history's and locked months').
std::string regler_plpgsql(const char* reglage, bool allume);

// The PostgreSQL functions behind the movement triggers, as CREATE OR REPLACE statements: the
// preparation of the shared database runs each one again only where the catalog's differs, which
// brings older databases up to date. Each function is bound to the search path of the session
// that runs them.
std::vector<std::string> fonctions_mouvements_postgresql();
// The parameters of the figures of a save, "j_societe BIGINT[], …" (`avec_types`) or their names
// alone, as InsertionsEnMasse::colonnes gives them.
std::string parametres_sommes_postgresql(bool avec_types);
// The inserts (each without semicolon, for a WITH) that add those figures to the days, the months,
// the entries per day and the simple sums, reading them from the parameters of
// parametres_sommes_postgresql: for the function of the save, in the statement of its rows.
std::vector<std::string> sommes_enregistrement_postgresql();

// The triggers that move the months with the days, made with the monthly table: CREATE TRIGGER
// IF NOT EXISTS on SQLite, the functions and the trigger replaced on PostgreSQL.
std::vector<std::string> declencheurs_mois(db::Dialecte d);
// On SQLite, the index of a fiscal year's months by account and month that holds their amounts:
// the company page reads the years it shows from it alone (CREATE INDEX IF NOT EXISTS). On
// PostgreSQL the month rows are updated in place by every save (heap-only updates, since no index
// holds an amount): none is made there, the years are found through the key's index.
const std::string& index_mois_par_annee_sqlite();
// Those triggers set aside on SQLite, inside the transaction of a writer of many days, which then
// writes the months itself from the same sums: declencheurs_mois makes them again, and a rollback
// brings them back as well.
std::vector<std::string> suspendre_mois_sqlite();

// Replaces the société's daily and monthly rows, and the entry counts and simple sums of
// sommes_ecritures.hpp, by the sums computed from its entries and lines. On SQLite the books
// are read once and only the rows that differ are written (resumes_en_masse.hpp), its phases
// told to `avancement`. Used when a file or the shared database gains a table, and by the check
// below. No commit.
void reconstruire_mouvements(db::Connexion& c, int64_t societe_id, db::Avancement& avancement = db::sans_avancement());

// reconstruire_mouvements for every société of the database. No commit.
void reconstruire_mouvements_toutes_societes(db::Connexion& c, db::Avancement& avancement = db::sans_avancement());

// The keys (exercice, journal, account, day or month) where the daily or the monthly table, or
// the entry counts and simple sums of sommes_ecritures.hpp, differ from the société's entries and lines, as readable texts; empty when both
// agree to the centime and to the line. Reads only.
std::vector<std::string> ecarts_mouvements(db::Connexion& c, int64_t societe_id);

}  // namespace sorvane
