// What makes a validated entry final: the database triggers that refuse any change or deletion
// of a validated entry and of its lines (lettering codes excepted), the guard the program's
// writers call before they touch an entry, and the recognition of the refusal wherever it comes
// from (the guard or a trigger), so that the user always reads the same French message.
//
// An entry is validated once it carries a validation number (`numero_validation`). The columns
// a trigger leaves free are lettering, time stamps, attachments, comments, document links and
// the review's flags: they are not part of the record. Nothing here commits.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"

namespace sorvane {

// The text the triggers raise; found in the database's error message.
inline constexpr const char* MARQUE_ECRITURE_VALIDEE = "ecriture_validee";
inline constexpr const char* MESSAGE_ECRITURE_VALIDEE =
    "Cette écriture est validée : elle ne peut plus être modifiée ni supprimée. Corrigez-la par « Contre-passer » "
    "(une écriture inverse) ou « Corriger » (l'écriture inverse et une nouvelle écriture en brouillard).";

// The refusal of a change to a validated entry, thrown by exiger_brouillard. `ecriture_id` names
// the entry (0 when a trigger refused a write that touched several).
struct EcritureValideeError : std::runtime_error {
  int64_t ecriture_id = 0;
  explicit EcritureValideeError(int64_t id) : std::runtime_error(MESSAGE_ECRITURE_VALIDEE), ecriture_id(id) {}
};

// Whether entry `ecriture_id` of the scope is validated (false when it is not in scope).
bool ecriture_validee(db::Connexion& c, const db::Portee& p, int64_t ecriture_id);

// The guard every writer of the program calls before it changes or deletes an entry or its
// lines: throws EcritureValideeError when the entry is validated. Reads only.
void exiger_brouillard(db::Connexion& c, const db::Portee& p, int64_t ecriture_id);

// Whether `e` is the refusal of a validated entry: EcritureValideeError, or a database error
// raised by the triggers below.
bool est_refus_ecriture_validee(const std::exception& e);
// The id of the entry that refusal names: EcritureValideeError's, or the one a PostgreSQL trigger
// writes after the mark; 0 when unknown (SQLite's triggers name none).
int64_t ecriture_du_refus(const std::exception& e);

// Sets each fiscal year's `valide_jusqu_au` from its validated entries (both dialects): for a file
// or a database whose entries were validated before the years kept that date.
inline constexpr const char* SQL_VALIDE_JUSQU_AU_DES_ECRITURES =
    "UPDATE exercices SET valide_jusqu_au = (SELECT MAX(e.date_ecriture) FROM ecritures e WHERE e.societe_id = "
    "exercices.societe_id AND e.exercice_id = exercices.id AND e.numero_validation IS NOT NULL)";

// The triggers that guard validated entries (table `ecritures`) and their lines
// (`ecriture_lignes`), for that dialect; each list is made after its table.
std::vector<std::string> declencheurs_validation_ecritures(db::Dialecte d);
std::vector<std::string> declencheurs_validation_lignes(db::Dialecte d);
// The PostgreSQL functions of those triggers, as CREATE OR REPLACE statements.
std::vector<std::string> fonctions_validation_postgresql();

// Runs `travail`, the deletion of a whole société's books (its purge or the removal of a copy),
// with the guard of validated entries lifted for that société alone, in the caller's
// transaction: on SQLite the triggers are dropped and made again around it, on PostgreSQL a
// setting local to the transaction names the société. Throws what `travail` throws.
void sans_garde_validation(db::Connexion& c, int64_t societe_id, const std::function<void()>& travail);

}  // namespace sorvane
