// What the page of a société counts and sums over a fiscal year without reading its entries:
// the number of entries per journal and day (`ecritures_journalieres`) and, per account and
// calendar month, the debits and credits of the entries of the older simple form
// (`mouvements_simples`, `mois` its first day), which the daily movements hold folded in with
// the lines.
//
// Both tables are kept in step by database triggers on `ecritures`, created with the tables on
// SQLite and PostgreSQL alike, so that no writer can forget them: inserting, changing or
// deleting an entry moves the rows of its day and month in the same statement. A row whose
// count falls to zero is removed. On PostgreSQL the inserts are counted once per statement,
// grouped by key. ecarts_mouvements (mouvements.hpp) checks them against the entries.
//
// Amounts are Montant (centimes). Helpers never commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "app/db/migrations.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane {

struct EcrituresDuJour {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t exercice_id = 0;  // the entry's fiscal year, as booked
  int64_t journal_id = 0;
  std::chrono::year_month_day date_ecriture{};
  int64_t nb_ecritures = 0;

  static const db::Table<EcrituresDuJour>& table();
};

struct MouvementSimple {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t exercice_id = 0;
  int64_t compte_id = 0;
  std::chrono::year_month_day mois{};
  Montant debit;
  Montant credit;
  int64_t nb_lignes = 0;  // one per side of a simple entry on the account

  static const db::Table<MouvementSimple>& table();
};

// What an upsert of each table ends with: its conflict on the key, the figures added.
extern const char* const CONFLIT_ECRITURES_JOURNALIERES;
extern const char* const CONFLIT_MOUVEMENTS_SIMPLES;

// The PostgreSQL functions behind these triggers, as CREATE OR REPLACE statements (run again by
// the preparation of the shared database where the catalog's differ, like those of the
// movements).
std::vector<std::string> fonctions_sommes_postgresql();

// The per-row insert trigger of SQLite that a bulk writer sets aside, and its creation again
// (see InsertionsEnMasse in mouvements.hpp). Empty on PostgreSQL, whose insert trigger works once
// per statement.
std::vector<std::string> suspendre_sommes_insertion(db::Dialecte d);
std::vector<std::string> retablir_sommes_insertion(db::Dialecte d);

// Replaces the société's rows of both tables by the counts and sums of its entries (on SQLite
// in one reading of the entries, writing only the rows that differ). No commit.
void reconstruire_sommes_ecritures(db::Connexion& c, int64_t societe_id,
                                   db::Avancement& avancement = db::sans_avancement());

// The counts of the entries per (fiscal year, journal, day) and the simple sums per (fiscal
// year, account, month), as the tables should hold them, in SQL (the day or month as text
// 'YYYY-MM-DD'): columns exercice_id, journal_id, compte_id, jour, debit, credit, nb, with
// compte_id 0 for the counts and journal_id 0 for the sums; bound values: the société, three times.
std::string sommes_attendues_sql(db::Dialecte d);
// The same columns read from the tables; bound values: the société, twice.
std::string sommes_tenues_sql();

}  // namespace sorvane
