// Locked months (`periodes_verrouillees`) and the history of the entries' changes
// (`historique_ecritures`).
//
// A month locked for a société takes no new entry, and none of its entries or lines can be
// changed or deleted (their lettering excepted), whatever writes them: triggers on `ecritures`
// and `ecriture_lignes` refuse the write with « La période de mars 2026 est verrouillée : … »
// (db::message_periode_verrouillee). On PostgreSQL they are made with the tables; on SQLite each
// connection of the program makes them on itself as TEMP triggers (db::declencheurs_de_connexion),
// since they call its functions: another tool opening the file is not refused, nor recorded. The writers
// that know their dates (entry page, imports and their undo, the review) ask `refus_periode`
// first, so that nothing is half written; a bulk import on PostgreSQL, whose triggers stand
// aside, is only guarded so.
//
// Every creation, change and deletion of an entry or a line is written to the history by
// triggers, in the statement that makes it: one row per field that changed (created: every field
// set; deleted: every field it had), with the user of the connection (db::Connexion::
// definir_auteur) and the time (UTC). An entry created with its lines by the entry page's save or
// a program writer (creer_ecriture) has one row instead, their values as JSON (CreationEnUneRangee,
// and on-line the save's function), read back as the rows of each field. Lettering and the order
// of lines are not recorded. A bulk import writes one row for the whole import (`noter_import`).
// The history refuses UPDATE and DELETE by triggers kept in the file itself (any writer), except
// for the rows of a société whose own row is gone (its deletion).
//
// Values are stored as text: amounts in centimes, dates "YYYY-MM-DD", accounts and journals by id.
// Helpers never commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models_societe/societe.hpp"

namespace sorvane {

struct Ecriture;
struct EcritureLigne;

struct PeriodeVerrouillee {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::chrono::year_month_day mois{};  // its first day
  std::optional<Horodatage> verrouille_le = maintenant_utc();
  std::optional<int64_t> utilisateur_id;  // central user, no reference
  // "declaration" when locked from the VAT/AIB aid after its annex was filed, "manuel" otherwise.
  std::optional<std::string> origine;

  static const db::Table<PeriodeVerrouillee>& table();
};

struct HistoriqueEcriture {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t ecriture_id = 0;  // no reference: the entry may be gone
  std::optional<int64_t> ligne_id;  // none: the entry itself
  std::string operation;            // "creation", "modification", "suppression" or "import"
  // A column of `ecritures` or `ecriture_lignes`. None in the one row of an entry created with
  // its lines: `apres` then holds their values as JSON, which historique_de_ecriture reads back
  // as one row per field.
  std::optional<std::string> champ;
  std::optional<std::string> avant;
  std::optional<std::string> apres;
  std::optional<int64_t> utilisateur_id;  // central user, no reference
  std::optional<Horodatage> date_changement;
  std::optional<int64_t> import_batch_id;

  static const db::Table<HistoriqueEcriture>& table();
};

// The first day of the month of `jour`.
std::chrono::year_month_day premier_du_mois(std::chrono::year_month_day jour);
// « mars 2026 ».
std::string nom_du_mois(std::chrono::year_month_day jour);

// For an on-line save: the lock of the month of `jour` and the fiscal year covering it read with
// the société's other rows, in the same exchange (db::Connexion::anticiper), for mois_verrouille
// and refus_periode to find.
void anticiper_mois_verrouille(db::Connexion& c, int64_t societe_id, std::chrono::year_month_day jour);
// The check every writer of a new entry asks before it writes (the entry page and its API, the
// imports, the sales' posting, the reversals): the refusal naming the first locked month among
// `jours` (in their order), else the first of them on or before its fiscal year's latest
// validated day (validation numbers follow the dates, so nothing may come in before a validated
// entry), with the first open day; none when all of them are open. Reads only.
std::optional<std::string> refus_periode(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                         const std::vector<std::chrono::year_month_day>& jours);
// For a bulk import that wrote its entries in the caller's transaction: the refusal of
// refus_periode for the earliest of import `batch_id`'s entries dated on or before its fiscal
// year's latest validated day, as « Ligne(s) du 15/01/2027 : … »; none when there is none.
std::optional<std::string> refus_validation_import(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                                   int64_t batch_id);
// Only the validated days of refus_periode: the refusal of a new entry dated `jour`, on or before
// its fiscal year's latest validated day, with the first open day; none otherwise. creer_ecriture
// asks it for every program writer (sales, payroll, fixed assets, adjustments), whose locked months
// the triggers refuse.
std::optional<std::string> refus_date_validee(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                              std::chrono::year_month_day jour);
// Only the locked months of refus_periode: what locks an entry already written.
std::optional<std::string> refus_mois_verrouille(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                                 const std::vector<std::chrono::year_month_day>& jours);
// The first day from `jour` on that takes a new entry as far as locks and validations go: outside
// the locked months and after the latest validated day of its fiscal year. Reads only.
std::chrono::year_month_day premier_jour_ouvert(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                                std::chrono::year_month_day jour);
// « Les écritures sont validées jusqu'au 20/01/2027 : … Premier jour ouvert : 21/01/2027. »
std::string message_periode_validee(std::chrono::year_month_day jour, std::chrono::year_month_day valide_jusqu_au,
                                    std::chrono::year_month_day premier_ouvert);
// Whether the month of `jour` is locked.
bool mois_verrouille(db::Connexion& c, const db::Portee& p, int64_t societe_id, std::chrono::year_month_day jour);
// The refusal naming the first locked month among the dates of the entries `ecriture_ids` (the
// months of their days), or none.
std::optional<std::string> refus_periode_ecritures(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                                   const std::vector<int64_t>& ecriture_ids);

// The société's locked months, the latest first.
std::vector<PeriodeVerrouillee> periodes_verrouillees(db::Connexion& c, const db::Portee& p, int64_t societe_id);

// Locks the month of `jour`; refused when it is locked already. No commit.
ResultatModele verrouiller_mois(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                std::chrono::year_month_day jour, std::optional<int64_t> utilisateur_id,
                                const std::string& origine);
// Unlocks the month of `jour` (the caller has checked the user may and journals the reason);
// refused when it is not locked or the reason is empty. No commit.
ResultatModele deverrouiller_mois(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                  std::chrono::year_month_day jour, const std::string& motif);

// The history of an entry and of its lines (a line moved away or in included), the oldest first,
// one row per field: the one row of a creation with its lines comes back as the rows of each
// field set, the entry's and then each line's (by id), as the triggers write them.
std::vector<HistoriqueEcriture> historique_de_ecriture(db::Connexion& c, const db::Portee& p, int64_t ecriture_id);

// For each of the entries, the time of its last change made after its creation (a change of the
// entry or of one of its lines, not the creation's own rows); entries never changed are absent.
std::vector<std::pair<int64_t, Horodatage>> dernieres_modifications(db::Connexion& c, const db::Portee& p,
                                                                    const std::vector<int64_t>& ecriture_ids);

// One history row for a whole import: `nb_lignes` lines written in `nb_ecritures` entries by
// batch `batch_id`, or taken out by its undo (`annulation`). No commit.
void noter_import(db::Connexion& c, const db::Portee& p, int64_t societe_id, int64_t batch_id, int64_t nb_ecritures,
                  int64_t nb_lignes, bool annulation);

// The triggers of the locked months and of the history, for that dialect (PostgreSQL: with their
// functions): made with the tables.
std::vector<std::string> declencheurs_periodes(db::Dialecte d);
std::vector<std::string> declencheurs_historique(db::Dialecte d);
// For a plpgsql function that inserts entries and their lines and writes their history itself,
// where the row triggers would be called for each (PostgreSQL): the INSERT, without semicolon, of
// the one creation row of each entry, written unless the history was suspended. The entries come
// as arrays of the function, read by subscript `i` over `ids`: `societes` their société, `apres`
// the text of each creation (creations_en_texte), completed with the keys of its lines read from
// `lignes` (a WITH query returning the lines inserted, their `id` and `ecriture_id`), `auteur` the
// user each row names (an expression of `i`; the transaction's author when it gives none), or
// empty for the transaction's author alone. The function declares `v_historique boolean` and
// `v_reglage text` (for these and the locked months' statements below);
// `suspendre_historique_plpgsql` comes before its inserts (the inserts' triggers are then not
// called) and `reprendre_historique_plpgsql` after them.
std::string historique_creations_plpgsql(const std::string& ids, const std::string& societes, const std::string& apres,
                                        const std::string& lignes, const std::string& auteur);
// The text of the creation row of each entry of `ecritures` with its lines (found in `lignes` by
// their entry, in their order, their keys not known yet), in the entries' order: the fields'
// values as the server writes them in the creation rows it makes itself, read back the same by
// the history. A format() string: each line's key is a "%s", given by the server in the lines'
// order of insertion, which is their keys' order.
std::vector<std::string> creations_en_texte(const std::vector<Ecriture>& ecritures, const std::vector<EcritureLigne>& lignes);
std::string suspendre_historique_plpgsql();
std::string reprendre_historique_plpgsql();
// For a plpgsql function that inserts one entry and its lines, under the société's numbering lock
// (PostgreSQL): when `condition` holds, the month of `jour` is checked once for `societe` (a
// locked one refused as the triggers refuse it) and the locked months' row triggers are not called
// for the inserts that follow, up to `reprendre_periodes_plpgsql`, which calls them again.
std::string verifier_periode_plpgsql(const std::string& condition, const std::string& societe, const std::string& jour);
// The same for several entries of one société at once: the month of each day of the array
// expression `jours`.
std::string verifier_periodes_plpgsql(const std::string& condition, const std::string& societe, const std::string& jours);
// The first key of the société's validation lock (the société being the second), a space apart
// from the numbering's: a validation holds it to its commit (PostgreSQL).
inline constexpr int CLE_VERROU_VALIDATION = 724011;
// For a plpgsql function that inserts entries of `societe` under its numbering lock: refuses the
// call when a day of the array expression `jours` is on or before its fiscal year's latest
// validated day. The validations' lock is taken shared first, after the numbering lock (which a
// validation never asks for), so that a validation running now ends before the days are read,
// and the next one waits for this transaction's commit.
std::string verifier_validees_plpgsql(const std::string& societe, const std::string& jours);
std::string reprendre_periodes_plpgsql();
// For a bulk import in the caller's open transaction, which then writes one row (noter_import):
// the history of inserted entries and lines stands aside until `reprendre_historique_insertions`
// or the end of the transaction (a setting local to it on PostgreSQL, a flag of the connection
// that its end clears on SQLite). Changes and deletions keep their history.
void suspendre_historique_insertions(db::Connexion& c);
void reprendre_historique_insertions(db::Connexion& c);
// For a cabinet's move on PostgreSQL, in the caller's open transaction: the entries and lines it
// writes, changes or deletes bring their history with them (its rows copied from the other cell),
// so that none of the history's triggers writes a row of its own until the transaction ends.
void historique_apporte(db::Connexion& c);
// Around the inserts of one new entry and its lines by a writer, in its open transaction: the
// history of inserts stands aside from the start, and `noter` writes the one creation row of the
// entry with its lines as they are then, and takes the history of inserts back. Where the caller
// had already set it aside (a bulk import), or no transaction is open, it does nothing: the
// inserts are recorded as they would have been without it. Not thread-safe (the connection's).
class CreationEnUneRangee {
 public:
  explicit CreationEnUneRangee(db::Connexion& c);
  CreationEnUneRangee(const CreationEnUneRangee&) = delete;
  CreationEnUneRangee& operator=(const CreationEnUneRangee&) = delete;
  // Left without `noter` (an insert failed), it takes the history of inserts back: the writes that
  // follow in the same transaction, after a savepoint's rollback, are recorded.
  ~CreationEnUneRangee();
  // Once, after the last line's insert. No commit.
  void noter(int64_t ecriture_id);

 private:
  db::Connexion& c_;
  bool une_rangee_ = false;
};

}  // namespace sorvane
