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
// from there into the shared tables by `inserer_import_ecritures` (see fonctions_import_postgresql
// in models_societe/). A batch numbers its entries and lines from 1, the lines naming their entry
// by that number; the function takes their keys from the sequences as it writes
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

}  // namespace sorvane::imports
