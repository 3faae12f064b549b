// Writing the entries keyed on the entry page: a new entry posted as JSON, the rewrite of an
// existing one, the deletion through the older form, and the lock rules shared by them.
//
// Every submitted value is checked, and every journal, account and document id resolved in the
// société's own rows, before the first write: a refused call writes nothing. Functions that
// write never commit: the caller opens the transaction and commits on success (or rolls back).
// Amounts are Montant (centimes); the database is the société file of the connection given.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/db/connexion.hpp"
#include "app/db/mapper.hpp"
#include "app/db/portee.hpp"
#include "app/models_societe/documents.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/validation.hpp"
#include "app/saisie/lecture.hpp"
#include "app/saisie/saisies_groupees.hpp"

namespace sorvane::saisie {

// ------------------------------------------------------------------ locks

// An opening entry: piece number starting with "AN-" (exact case) in the journal coded "AN".
bool est_ecriture_an(const Ecriture& e, const std::optional<std::string>& code_journal);
// Locked (neither modifiable nor deletable): an opening entry, or an entry of a closed year.
bool est_verrouillee(const Ecriture& e, const std::optional<std::string>& code_journal, bool exercice_cloture);

struct EtatVerrou {
  bool an = false;
  bool validee = false;  // validated: final, corrected only by a reversal
  bool verrouillee = false;
  // The refusal of the entry's locked month, when that is what locks it.
  std::optional<std::string> periode;
};
// Reads the entry's journal, fiscal year and validation, and applies the predicates: an opening
// entry, a validated entry and an entry of a closed year are locked.
EtatVerrou etat_verrou(db::Connexion& c, const db::Portee& p, const Ecriture& e);
// The refusal of a locked entry, for a change or a deletion.
std::string message_verrou(const EtatVerrou& v, bool suppression);

// ------------------------------------------------------------------ new entry and rewrite

struct ResultatSaisie {
  bool ok = false;
  std::string message;
  int64_t ecriture_id = 0;
  // On-line, a new entry's number, given in the caller's next exchange (its COMMIT).
  std::shared_ptr<const db::ResultatDiffere> numero = {};
  // On a desktop file, the number the entry went in with (read under the file's write lock).
  std::optional<int64_t> numero_attribue = {};
  static ResultatSaisie refus(std::string m) { return {false, std::move(m), 0}; }
};

// Checks a posted entry (journal, date, lines, balance, treasury rules, locked month, ids
// resolved in the société) and writes it with its lines and document links; its documents become
// "saisi". `societe_id` is the société the connection is bound to (the caller checked the body
// names it). Refusals carry the French message and write nothing. No commit.
ResultatSaisie enregistrer_ecriture(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                    const nlohmann::json& corps, std::optional<int64_t> utilisateur_id);

// The same in two steps, so that a desktop file's write turn holds only the writes.
struct EcriturePreparee;
struct EcritureControlee {
  bool lue = false;           // the checks were read by controler_ecriture
  std::uint64_t version = 0;  // the référentiel they read (db::Connexion::version_referentiel)
  std::optional<std::string> refus;
  std::shared_ptr<const EcriturePreparee> ecriture;  // when lue and not refused
};
// The checks of enregistrer_ecriture, before the caller's write transaction. On a SQLite file
// with a writers' queue and outside a transaction, they are read under a snapshot of their own,
// at the version of the file's référentiel read just before it: the file's turn is not taken.
// Elsewhere (PostgreSQL, or a transaction open) nothing is read here, `lue` false, and
// enregistrer_controlee reads them in the transaction. Reads only.
EcritureControlee controler_ecriture(db::Connexion& c, const db::Portee& p, int64_t societe_id, const EcritureLue& lue);
// Writes the entry `lue` checked by controler_ecriture, in the caller's write transaction.
// The checks are read again there, unless they were read at the version of the référentiel that
// is still the file's (db::Connexion::referentiel_a_la_version): a month locked, a year closed, an
// account, journal or document deleted or a treasury account bound elsewhere since then is
// refused as it would have been before. No commit.
ResultatSaisie enregistrer_controlee(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                     const EcritureControlee& controle, const EcritureLue& lue,
                                     std::optional<int64_t> utilisateur_id);
// On-line, for a save with the entries of the same moment (saisies_groupees.hpp): the checks of
// enregistrer_ecriture read now on `c`, outside a transaction, and the entry's rows with its key
// reserved; `refus` the refusal (nothing is to be written).
struct EcritureAGrouper {
  std::optional<std::string> refus;
  SaisieGroupee saisie;
};
EcritureAGrouper preparer_pour_groupe(db::Connexion& c, const db::Portee& p, int64_t societe_id, const EcritureLue& lue,
                                      std::optional<int64_t> utilisateur_id);
// On PostgreSQL, the call of the database's function `ecriture_enregistrer` that saves entry `e`
// (its key reserved), its lines and its links to documents, the summaries' sums with them; it
// answers the entry's number. For checked entries: the function checks no more than the tables'
// own triggers do, with the month's lock.
db::detail::Requete appel_enregistrement(db::Connexion& c, const db::Portee& p, const Ecriture& e,
                                        std::vector<EcritureLigne> lignes, std::vector<EcritureDocument> liens);
// The reads of enregistrer_ecriture on this entry (the société, its fiscal year, journal,
// accounts and documents, the entry's key) are coming soon, as is the société's row read by
// key (db::Connexion::anticiper): on-line they go with the next read of the request, in one
// exchange. What the body does not name well is left to enregistrer_controlee to refuse.
void anticiper_enregistrement(db::Connexion& c, const db::Portee& p, int64_t societe_id, const EcritureLue& lue);

// Rewrites entry `e` from a posted body (same checks as a new entry, the société being the
// entry's). The entry is read again in the caller's transaction once it holds the entry's row,
// so that modifications of one entry at the same moment apply one after the other; "Écriture
// introuvable" when it was deleted meanwhile. Then come the lock test and the guards of lettered
// lines, of the line tied to a fixed asset and of lines other modules point at. A submitted
// line carrying the id (a JSON integer) of one of the entry's lines updates that line in place;
// a removed line's attachments and comments pass to the entry. Documents the entry lets go
// return to "en_attente" when no other entry links them. No commit.
ResultatSaisie modifier_ecriture(db::Connexion& c, const db::Portee& p, const Ecriture& e, const nlohmann::json& corps);

// ------------------------------------------------------------------ deletion

// Why the entry cannot be deleted: a lettering code (on the entry or a line), an IMMO flag, or a
// row of another module (bank pointing, payslip, fixed asset, year-end adjustment) that names
// it or one of its lines. {ok} when it may go. Reads only.
ResultatModele verifier_suppression(db::Connexion& c, const db::Portee& p, const Ecriture& e);

// Deletes the entry (lines and links with it, attachments and comments detached) and puts its
// documents back to "en_attente" when no other entry links them. Call verifier_suppression
// first. No commit.
void supprimer_ecriture_saisie(db::Connexion& c, const db::Portee& p, const Ecriture& e);

// Puts each document of `ids` that no entry links any more (as its direct document or through
// a link) back to "en_attente".
void liberer_documents(db::Connexion& c, const db::Portee& p, const std::vector<int64_t>& ids);

}  // namespace sorvane::saisie
