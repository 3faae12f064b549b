// Entries (`ecritures`) and the lines of multi-line entries (`ecriture_lignes`), with the
// lettering codes.
//
// An entry has one of two forms: multi-line (one or more lines, `montant` = total of the
// debits = total of the credits, `compte_debit_id` and `compte_credit_id` empty), the form
// every writer creates; or simple, the older form (no line, `montant` debited on
// `compte_debit_id` and credited on `compte_credit_id`), still read. Amounts are Montant
// (centimes). Helpers prepare rows and never commit: an entry, its lines and its document links
// are written in the caller's one transaction.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/models_societe/societe.hpp"

namespace sorvane {

struct Ecriture {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t exercice_id = 0;
  int64_t journal_id = 0;
  std::chrono::year_month_day date_ecriture{};
  std::optional<std::string> numero_piece;
  std::string libelle;
  std::optional<int64_t> compte_debit_id;   // simple entry only
  std::optional<int64_t> compte_credit_id;  // simple entry only
  Montant montant;
  std::optional<std::string> piece_jointe;
  std::optional<std::string> lettrage;  // simple entry only
  std::optional<std::string> commentaire;
  std::optional<Horodatage> created_at = maintenant_utc();
  std::optional<Horodatage> updated_at = maintenant_utc();
  std::optional<int64_t> document_id;
  std::optional<std::string> flag_type;  // "IMMO", "FNP", "FAE", "CCA" or "PCA"
  std::optional<int64_t> flag_compte_id;
  std::optional<int64_t> flag_immo_id;  // plain id of an `immobilisations` row
  std::optional<int64_t> import_batch_id;
  std::optional<int64_t> utilisateur_id;  // central user, no reference
  // The number users read (saved message, FEC's EcritureNum): the société's own sequence, given
  // by the database at insert when none is set (1 + the société's highest), kept as it is when a
  // cabinet moves. The id stays internal (URLs, references): on-line it is shared by every société.
  std::optional<int64_t> numero;
  // Set once the entry is validated (final): its number in the société's continuous sequence of
  // validations (dates in order, then ids), the day of its validation, and the SHA-256 (hex) of
  // its record chained on the previous validated entry's. Empty for a draft (« brouillard »).
  std::optional<int64_t> numero_validation;
  std::optional<std::chrono::year_month_day> date_validation;
  std::optional<std::string> empreinte;

  bool est_validee() const { return numero_validation.has_value(); }
  bool est_simple() const { return compte_debit_id.has_value() || compte_credit_id.has_value(); }
  std::optional<Utilisateur> utilisateur(db::Connexion& central) const {
    return utilisateur_central(central, utilisateur_id);
  }

  static const db::Table<Ecriture>& table();
};

// How every page and export names an entry: « n° 14 » once validated (its validation number,
// the FEC's EcritureNum), « brouillard n° 8 » for a draft (its number in the société's sequence).
// `numero` is that draft number (the id where an older row has none).
std::string nom_ecriture(std::optional<int64_t> numero_validation, int64_t numero);
// What a draft's name starts with, its number following: for a text whose number the database
// gives later (the reference of a request replayed).
inline constexpr std::string_view NOM_BROUILLARD = "brouillard n° ";
inline std::string nom_ecriture(const Ecriture& e) { return nom_ecriture(e.numero_validation, e.numero.value_or(e.id)); }

// The trigger that numbers a société's new entries (column `numero`), for that dialect: made with
// the table, and by the migration that adds the column.
std::vector<std::string> declencheurs_numero(db::Dialecte d);
// The PostgreSQL function of the numbering trigger, as a CREATE OR REPLACE statement (the shared
// database's preparation makes it again where the catalog's differs).
std::vector<std::string> fonctions_numero_postgresql();

// The société's numbering lock on PostgreSQL, as an SQL call taking the société's id from the
// expression `societe` (a column, a parameter, "?"): a transaction-scoped advisory lock, held until
// the transaction ends. Every writer that numbers entries takes it before it reads the highest
// number: the trigger, the on-line save's function, dernier_numero_reserve.
std::string verrou_numeros_postgresql(const std::string& societe);

// The société's highest entry number as a scalar expression (NULL when it has none) for `d`;
// `societe` is an SQL expression (a column, a variable, a placeholder). Read backwards from the
// index of the société's numbers and stopped at its first row: that index gives the order asked.
// MAX(numero), or the same read planned where the statistics counted the société's rows at one (a
// new database filling up), could be answered by reading all of them from another of its indexes
// and sorting them: on PostgreSQL the read is the function dernier_numero, planned without sorts.
std::string dernier_numero_sql(const std::string& societe, db::Dialecte d);

// For a plpgsql function: the statements that take the société's numbering lock, then put the
// société's next number into `cible` (a variable). The number is the transaction's until it ends:
// a failure anywhere after it rolls back and leaves no number used.
std::string numeroter_plpgsql(const std::string& societe, const std::string& cible);
// The same, the lock taken as the on-line save takes it: when the caller offers the sync after its
// COMMIT (db::Connexion::synchro_si_la_base_la_demande) and another writer holds the lock at that
// moment, the transaction gives the lock up as soon as its commit is written, before the sync,
// for the writers waiting behind it; otherwise it holds it to its commit's sync, which it then
// waits for itself, without a second transaction.
std::string numeroter_plpgsql_liberable(const std::string& societe, const std::string& cible);

// The highest `numero` of the société's entries (0 when none), the numbering held for the
// caller's open transaction until it ends: on PostgreSQL under the société's numbering lock
// (verrou_numeros_postgresql), a SQLite file has one writer. A bulk writer then numbers its new
// entries itself from there, one after the other. Throws std::logic_error when no transaction is
// open, db::ErreurBase from the database.
int64_t dernier_numero_reserve(db::Connexion& c, int64_t societe_id);

struct EcritureLigne {
  int64_t id = 0;
  int64_t societe_id = 0;  // filled from the Portee at insert
  int64_t ecriture_id = 0;
  std::optional<int> ordre = 0;
  int64_t compte_id = 0;
  std::string libelle;
  std::optional<std::string> piece_1;
  std::optional<std::string> piece_2;
  std::optional<Montant> debit = Montant{};
  std::optional<Montant> credit = Montant{};
  std::optional<std::chrono::year_month_day> echeance;
  std::optional<std::string> lettrage;
  std::optional<Horodatage> created_at = maintenant_utc();
  // The entry's date, kept equal to it by the database (declencheurs_date_lignes): an account's
  // lines of a period are one range of its index. Left empty, the database fills it on insert.
  std::optional<std::chrono::year_month_day> date_ecriture;

  static const db::Table<EcritureLigne>& table();
};

// The triggers that keep each line's `date_ecriture` equal to its entry's: filled on insert when
// left empty, set again when the line moves to another entry or is given another date, and moved
// with the entry when its date changes. Safe to run again.
std::vector<std::string> declencheurs_date_lignes(db::Dialecte d);

// The lettering groups of the lines (`groupes_lettrage`): per société, account and code as stored
// (its partial marker "*" included), the sum of its lines' debit − credit, their number, their
// first and last days and their earliest due date. Kept by triggers on `ecriture_lignes` on SQLite
// and PostgreSQL alike (each change of a lettered line, or of a line's code, computes its groups
// again from their lines). The aged balance reads from it only the groups still open at its
// date; simple entries are not in it.
struct GroupeLettrage {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t compte_id = 0;
  std::string lettrage;
  Montant solde;  // debit − credit
  int64_t nb_lignes = 0;
  std::optional<std::chrono::year_month_day> date_min, date_max;
  std::optional<std::chrono::year_month_day> echeance_min;

  static const db::Table<GroupeLettrage>& table();
};

// Those triggers: CREATE TRIGGER IF NOT EXISTS on SQLite (made with the table), the functions and
// triggers replaced on PostgreSQL (made by the preparation of the shared database). Safe to run again.
std::vector<std::string> declencheurs_groupes_lettrage(db::Dialecte d);
// The statements that write every group again from the lines (both databases), for a file or a
// database that gains the table with lines already written.
std::vector<std::string> remplir_groupes_lettrage();
// The same for one société (each statement's one parameter), the other sociétés' groups
// untouched.
std::vector<std::string> remplir_groupes_lettrage_societe();

// The `montant` of a multi-line entry: the total of its lines' debits.
Montant montant_des_lignes(const std::vector<EcritureLigne>& lignes);

// Writes a multi-line entry: the entry (its `montant` set to the total of the debits, its two
// simple-entry accounts emptied) then its lines in the given order, each tied to the entry.
// Refused, with nothing written, when there is no line, a line has both a debit and a credit
// or a negative amount, or the totals of debits and credits differ by more than `tolerance`
// (none for the entry page, 0.01 for imports). In an open transaction its creation is one row of
// the history (CreationEnUneRangee). Sets the ids. No commit.
ResultatModele creer_ecriture(db::Connexion& c, const db::Portee& p, Ecriture& e, std::vector<EcritureLigne>& lignes,
                              Montant tolerance = Montant{});

// The lines of an entry, in `ordre` then id order.
std::vector<EcritureLigne> lignes_de_ecriture(db::Connexion& c, const db::Portee& p, int64_t ecriture_id);

// Deletes an entry with its lines and its document links; the documents stay. Attachments and
// comments of the entry and of its lines stay with `ecriture_id` / `ligne_id` emptied. The
// hand-entered declaration values of the entry go with it (a later entry never inherits
// them). Rows that still point at the entry or a line elsewhere (pointings, payslips, fixed
// assets) make the database refuse it. False when not in scope. No commit.
bool supprimer_ecriture(db::Connexion& c, const db::Portee& p, int64_t ecriture_id);

// The signed movement (debit minus credit) of the entry on account `compte_id`: for a simple
// entry +montant on the debit side, -montant on the credit side (0 when both); for a
// multi-line entry the sum of debit minus credit of its lines on the account.
Montant mouvement_sur_compte(db::Connexion& c, const db::Portee& p, const Ecriture& e, int64_t compte_id);

// An opening entry: piece starting with "AN-" in the journal coded exactly "AN".
bool est_ecriture_a_nouveau(const Ecriture& e, std::string_view code_journal);

// ---- lettering codes

// The code of index n (from 0): n+1 in bijective base 26 with A..Z
// (0 → "A", 25 → "Z", 26 → "AA", 701 → "ZZ", 702 → "AAA").
std::string code_lettrage(int64_t index);

// A code as compared: blanks around removed, upper-cased, every trailing "*" removed.
std::string normaliser_code_lettrage(std::string_view code);

// The first code of the sequence that is not in `utilises` (already normalised).
std::string premier_code_libre(const std::set<std::string>& utilises);

// The next free code on an account: the first code that no line on the account and no simple
// entry with the account on either side uses (codes normalised, empty ones ignored). Reads
// only; the caller takes the "lettrage" lock for the account first.
std::string prochain_code_lettrage(db::Connexion& c, const db::Portee& p, int64_t compte_id);

// Removes `code` and `code` followed by "*" from every line on the account and every simple
// entry with the account on either side. Returns the number of rows changed. No commit.
int64_t delettrer(db::Connexion& c, const db::Portee& p, int64_t compte_id, std::string_view code);

}  // namespace sorvane
