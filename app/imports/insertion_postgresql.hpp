// The entries and lines of an entries import written to PostgreSQL: COPY into tables of the
// transaction, then one INSERT … SELECT per table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/imports/ecriture_sqlite.hpp"
#include "app/imports/importeurs.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/mouvements.hpp"

namespace sorvane::imports {

// Entries and their lines waiting to be written, as COPY's binary rows. COPY cannot write into a
// table under row-level security, so the rows go into temporary tables of the import's
// transaction (dropped at its end, commit or rollback), made by `preparer_import_ecritures`, and
// from there into the shared tables by `inserer_import_ecritures` (see
// fonctions_import_postgresql). A batch numbers its entries and lines from 1, the lines naming
// their entry by that number; the function takes their keys from the sequences as it writes
// them, so a batch is made without the database. The batches are written by a thread of their
// own, on the import's connection, while the import reads and checks the next ones: until
// `attendre` returns, nothing else may use that connection. Every row is counted by `masse` as
// it is added: the summaries are added at the end by `masse.terminer()`.
class LotPostgresql {
 public:
  LotPostgresql(const Cible& cible, InsertionsEnMasse& masse);
  LotPostgresql(const LotPostgresql&) = delete;
  LotPostgresql& operator=(const LotPostgresql&) = delete;
  void ajouter(Ecriture e, std::vector<EcritureLigne> lignes);
  // Hands what waits to the writing thread; the import calls it once more at the end.
  void vider();
  // Waits until every batch handed over is written; throws the error of a batch refused.
  void attendre() { envoi_.attendre(); }

 private:
  const Cible& cible_;
  InsertionsEnMasse& masse_;
  // The connection's tenant, read once: the writing thread runs statements on it meanwhile.
  std::optional<db::ContexteLocataire> filtre_;
  std::vector<Ecriture> ecritures_;
  std::vector<EcritureLigne> lignes_;
  bool tables_pretes_ = false;
  EcrituresEnFond envoi_;
};

// The two functions of the shared schema behind LotPostgresql, with their rights, as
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

}  // namespace sorvane::imports
