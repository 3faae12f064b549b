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
// Amounts are Montant (centimes). Helpers never commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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

// Replaces the société's rows by the sums computed from its entries and lines. Used once when a
// file gains the table, and by the check below. No commit.
void reconstruire_mouvements(db::Connexion& c, int64_t societe_id);

// The keys (exercice, journal, account, day) where the table differs from the sums of the
// société's entries and lines, as readable texts; empty when it agrees to the centime and to
// the line. Reads only.
std::vector<std::string> ecarts_mouvements(db::Connexion& c, int64_t societe_id);

}  // namespace sorvane
