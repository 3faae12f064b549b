// Making entries final (« Valider les écritures »), the chain of their hashes a reviewer checks
// (« Vérifier l'intégrité »), and their corrections by reversal (« Contre-passer », « Corriger »).
//
// A validation numbers the validated drafts after their fiscal year's last validation,
// continuously, in the order of their dates then ids: each fiscal year has its own sequence from
// 1 and its own chain of hashes (a file validated before kept one sequence and one chain across its
// years; its later validations continue them). Once a year's entries are validated up to a day,
// no entry may come in on or before it (refus_periode), so that the numbers keep following the
// dates. On a desktop file that order is first written to a temporary
// table keyed by rank, which the read of the entries and their lines follows without a sort; each
// entry's few lines are put in their order (ordre, then id) by the program. The SHA-256 of each
// entry's record, chained on the previous validated entry's, is computed as the rows arrive; then
// numbers, today's date and hashes are written in one statement, each entry once. Memory: the id,
// number and hash of each entry validated, never its lines. Nothing here commits: the caller's one
// transaction holds them together.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/models_societe/commun.hpp"

namespace sorvane {

// Which drafts a validation takes: those dated up to `jusqu_au` (inclusive), of one journal or
// all, of one fiscal year or all, of one import or all. `jour_ferme`: the year is then validated
// up to `jusqu_au` itself (no new entry on or before it); without it, up to its latest validated
// entry only, as the closing's validation of what is left does, so that a year reopened takes
// entries after it again.
struct ChoixValidation {
  std::chrono::year_month_day jusqu_au{};
  bool jour_ferme = true;
  std::optional<int64_t> journal_id;
  std::optional<int64_t> exercice_id;
  std::optional<int64_t> import_batch_id;
};

struct ResultatValidation {
  int64_t nombre = 0;   // entries validated
  int64_t premier = 0;  // their first and last validation numbers (0 when none; several years: the
  int64_t dernier = 0;  // first year's first, the last year's last)
  // Why nothing was validated: a draft left out of the choice (another journal, another import)
  // is dated on or before one of those chosen in its year, and would be numbered after it.
  std::optional<std::string> refus;
};

// Validates the société's drafts that `choix` names, on `date_validation`, and records the day
// each year is validated up to (Exercice::valide_jusqu_au): the day chosen, within the year and
// before any draft the choice left out (see jour_ferme). Refused, nothing written, when the choice
// leaves out an earlier draft of its years. On PostgreSQL the société's validation lock is held
// until the transaction ends, so that two validations number one after the other. Throws
// std::logic_error outside a transaction, db::ErreurBase.
ResultatValidation valider_ecritures(db::Connexion& c, int64_t societe_id, const ChoixValidation& choix,
                                     std::chrono::year_month_day date_validation);

// The check of the société's chain: the validation numbers follow 1, 2, 3… and each entry's
// hash is that of its record as stored now, chained on the previous one. On a break, the first
// entry that differs (its id, entry number and validation number) and the French message that
// names it. Reads only, the entries streamed in order.
struct ResultatIntegrite {
  bool ok = true;
  int64_t verifiees = 0;
  int64_t ecriture_id = 0;
  int64_t numero = 0;
  int64_t numero_validation = 0;
  std::string message;
};
ResultatIntegrite verifier_integrite(db::Connexion& c, int64_t societe_id);

// Validated entries whose number is below that of an entry before them in the order of the dates
// then of typing (numbered before the numbers followed the dates), as « 43, 44 et 45 (exercice
// 2026) », at most `limite` of them (then « … »); empty when every year's numbers follow the dates.
// Reads only.
std::string numeros_hors_ordre(db::Connexion& c, int64_t societe_id, std::size_t limite = 20);
// Whether year `exercice_id`'s validated numbers follow the order of the dates then of typing and
// every draft of the year is dated after its validated entries: then the validated entries keep
// their numbers in the FEC and the drafts can be numbered after them. Reads only.
bool numeros_dans_l_ordre(db::Connexion& c, int64_t societe_id, int64_t exercice_id);

// « Contre-passer »: a new draft in the entry's journal dated `date` (inside an open fiscal
// year), each line of the entry with its debit and credit swapped, labelled « Contre-passation
// de l'écriture n° N – label ». « Corriger » (`avec_copie`) adds a draft copy of the entry at the
// same date for the user to change. The ids of the reversal and of the copy (0 without one).
// Refused with a French message when the entry is not in scope or the date is not allowed.
// No commit.
struct ResultatContrePassation {
  ResultatModele r;
  int64_t contre_passation_id = 0;
  int64_t copie_id = 0;
};
ResultatContrePassation contre_passer(db::Connexion& c, const db::Portee& p, int64_t ecriture_id,
                                      std::chrono::year_month_day date, bool avec_copie,
                                      std::optional<int64_t> utilisateur_id);

}  // namespace sorvane
