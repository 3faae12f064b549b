// Treasury rules of a société's books: which accounts are bank, cash or internal-transfer
// accounts, which account a bank or cash journal may be bound to, whether an entry respects the
// bindings, and the state of a bank reconciliation (book balance, movements, pointings,
// closings).
//
// A number beginning with 52, 53, 54 or 55 (bank: banks, financial institutions, treasury
// instruments, electronic money such as mobile money) or 57 (cash) is a treasury account, one
// beginning with 58 an internal-transfer account; numbers are tested as stored, never trimmed. The
// opening journal (code exactly "AN") is exempt from the entry rules; neither it nor the
// takeover's balance journal ("RBAL") yields a reconciliation movement. Amounts are Montant (centimes, exact). Everything here works on the
// société file through the connection given, reads only unless said otherwise, and never commits;
// one request thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/models_societe/cloture.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"

namespace sorvane {

// ------------------------------------------------------------------ accounts and journals

// The prefixes the account of a journal of that type must begin with: "banque" → 52, 53, 54,
// 55; "caisse" → 57; none for any other type (exact spelling).
std::optional<std::span<const std::string_view>> prefixes_attendus_pour_type_journal(std::string_view type_journal);

// A bank or cash account number (52, 53, 54, 55, 57); false for an empty number.
bool est_compte_tresorerie(std::string_view numero);
// An internal-transfer account number (58); false for an empty number.
bool est_compte_virement_interne(std::string_view numero);

// The active accounts of the société a journal of `type_journal` may be bound to, in byte order
// of number:
// those with an expected prefix and bound to no other journal than `journal_id_courant` (the
// journal being edited; none or 0 for a new one). Empty for a type without prefixes.
std::vector<Compte> comptes_eligibles_pour_journal(db::Connexion& c, int64_t societe_id, std::string_view type_journal,
                                                   std::optional<int64_t> journal_id_courant = std::nullopt);

// The same choice made in memory: among `actifs` (active accounts, kept in their order), those
// whose number begins with a prefix of `type_journal` and whose id `journal_par_compte` (bound
// account id → its journal id) leaves free or maps to `journal_id_courant`. Pure function.
std::vector<Compte> filtrer_comptes_eligibles(const std::vector<Compte>& actifs,
                                              const std::map<int64_t, int64_t>& journal_par_compte,
                                              std::string_view type_journal,
                                              std::optional<int64_t> journal_id_courant = std::nullopt);

// The journal of the société bound to the account; none for an empty or 0 id (no query).
std::optional<Journal> journal_pour_compte(db::Connexion& c, int64_t societe_id, std::optional<int64_t> compte_id);
// The journal bound to each of the société's accounts among `ids` (journal_pour_compte of each),
// by account id: one statement, none for no id other than 0.
std::map<int64_t, Journal> journaux_des_comptes(db::Connexion& c, int64_t societe_id, const std::set<int64_t>& ids);
// The read of `verifier_coherence_tresorerie` on the accounts already read (journaux_des_comptes
// of the lines' accounts) is coming soon (db::Connexion::anticiper): on-line it shares an exchange.
void anticiper_journaux_des_comptes(db::Connexion& c, int64_t societe_id, const std::set<int64_t>& ids);

// Checks an entry of journal `journal_id` whose lines carry these account ids (in line order;
// an empty or 0 id is skipped, an id naming no account of the société is ignored). Accepted
// at once in the opening journal. Refused (French message) when a treasury account bound to
// another journal is used, or when two distinct treasury accounts are joined without a line on
// an internal-transfer account. Reads only.
ResultatModele verifier_coherence_tresorerie(db::Connexion& c, int64_t societe_id, int64_t journal_id,
                                             const std::vector<std::optional<int64_t>>& comptes_des_lignes);
// The société's accounts among `ids` (an id of another société's account finds nothing), by id:
// one statement, none for no id.
std::map<int64_t, Compte> comptes_par_id(db::Connexion& c, const db::Portee& p, const std::set<int64_t>& ids);
// The same read is coming soon (see anticiper_journaux_des_comptes).
void anticiper_comptes_par_id(db::Connexion& c, const db::Portee& p, const std::set<int64_t>& ids);
// The same check on the journal and accounts the caller has read (`comptes`: the société's accounts
// among those ids, by id).
ResultatModele verifier_coherence_tresorerie(db::Connexion& c, int64_t societe_id, int64_t journal_id,
                                             const std::optional<Journal>& journal,
                                             const std::map<int64_t, Compte>& comptes,
                                             const std::vector<std::optional<int64_t>>& comptes_des_lignes);
// The same for entry lines (their `compte_id`).
ResultatModele verifier_coherence_tresorerie(db::Connexion& c, int64_t societe_id, int64_t journal_id,
                                             const std::vector<EcritureLigne>& lignes);

// ------------------------------------------------------------------ reconciliation

// One movement of a treasury account: a line of a multi-line entry ("L-<line id>") or a whole
// simple entry ("E-<entry id>").
struct MouvementTresorerie {
  std::string ref;
  std::string type;  // "ligne" or "ecriture"
  int64_t id = 0;    // the line's or the entry's id
  int64_t ecriture_id = 0;
  std::chrono::year_month_day date{};
  std::string piece;  // the line's first piece, or the entry's piece number; "" when empty
  std::string libelle;
  Montant montant;  // signed: debit of the account positive
  std::optional<std::chrono::year_month_day> date_pointage;  // set once pointed
  std::optional<int64_t> rapprochement_id;                   // set once in a closing
  bool en_suspens = false;  // left outstanding by the latest closing before the state's date
};

// The journals that open the books, as a subquery of their ids: the opening entries ("AN") and
// the balance of a takeover from another system ("RBAL"). Their entries are the reconciliation's
// starting point, never movements to point.
inline constexpr const char* JOURNAUX_OUVERTURE = "(SELECT id FROM journaux WHERE code IN ('AN', 'RBAL'))";

// The raw book balance of the account over the entries dated up to `date_fin` (from
// `date_debut` when given), all sociétés' rows of that account id; with a journal, that
// journal's entries only and never the opening journal's. Four sums in the database.
Montant solde_compte_a_date(db::Connexion& c, int64_t compte_id, std::chrono::year_month_day date_fin,
                            std::optional<std::chrono::year_month_day> date_debut = std::nullopt,
                            std::optional<int64_t> journal_id = std::nullopt);

// The account's balance over the société's entries of the journals that open the books (AN, RBAL)
// dated up to `date_fin` (from `date_debut` when given).
Montant solde_ouverture_a_date(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                               std::chrono::year_month_day date_fin,
                               std::optional<std::chrono::year_month_day> date_debut = std::nullopt);

// The book balance a bank statement is compared with at `date_fin`: in the fiscal year holding
// the date, that year's opening entries plus its movements up to the date (only `journal_id`'s
// when given); outside every year, the movements of all years without any opening entry.
// Reads only.
Montant solde_comptable_rapprochement(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                      std::chrono::year_month_day date_fin,
                                      std::optional<int64_t> journal_id = std::nullopt);

// The movements of the account up to `date_fin`, never from the opening journal, only from
// `journal_id` when given; sorted by date, then entry id, then line id.
std::vector<MouvementTresorerie> get_mouvements_compte_tresorerie(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                                                  std::chrono::year_month_day date_fin,
                                                                  std::optional<int64_t> journal_id = std::nullopt);

// Every pointing of the account, by movement reference ("L-" when it names a line, else "E-";
// one naming neither is left out).
std::map<std::string, PointageLigne> get_pointages_pour_compte(db::Connexion& c, int64_t societe_id, int64_t compte_id);

struct EtatRapprochement {
  // The movements of each kind, in date then entry order: all of them, or the page asked for.
  std::vector<MouvementTresorerie> non_pointees;     // no pointing
  std::vector<MouvementTresorerie> pointees_session;  // pointed, in no closing yet
  std::vector<MouvementTresorerie> validees;          // pointed and taken into a closing
  // How many there are of each kind, whatever the page.
  std::size_t nb_non_pointees = 0, nb_pointees_session = 0, nb_validees = 0;
  Montant solde_comptable;   // book balance at `date_fin`: see solde_comptable_rapprochement
  Montant solde_non_pointe;  // sum of the movements not pointed (debits positive)
  Montant debits_non_pointes, credits_non_pointes;  // its two sides, each positive
  // What the bank statement must show once the movements not pointed are set aside:
  // solde_comptable − debits_non_pointes + credits_non_pointes.
  Montant solde_rapproche;
  Montant solde_pointe;      // sum of the pointed movements (in a closing or not)
  std::optional<RapprochementBancaire> dernier_arrete;   // latest closing strictly before date_fin
  std::optional<RapprochementBancaire> arrete_existant;  // closing dated date_fin
  std::vector<RapprochementBancaire> arretes;            // every closing, latest first
};

// The reconciliation state of the account at `date_fin` (book balance and movements over
// `journal_id`'s entries and the opening entries when a journal is given; every journal otherwise,
// which is what a bank reconciliation compares with the statement). Counts and balances are
// summed in the database; each list holds every movement of its kind, or with `limite` at most
// that many from the `decalage`-th on. The movements the latest closing before `date_fin` left
// outstanding are marked `en_suspens`.
EtatRapprochement construire_etat_rapprochement(db::Connexion& c, int64_t societe_id, int64_t compte_id,
                                                std::chrono::year_month_day date_fin,
                                                std::optional<int64_t> journal_id = std::nullopt,
                                                std::optional<std::size_t> limite = std::nullopt,
                                                std::size_t decalage = 0);

// Freezes into the closing `rapprochement_id` the open pointings of the account's movements up
// to `date_fin` (those construire_etat_rapprochement lists as pointed in no closing), in one
// statement; how many. No commit.
int64_t figer_pointages(db::Connexion& c, int64_t societe_id, int64_t compte_id, std::chrono::year_month_day date_fin,
                        std::optional<int64_t> journal_id, int64_t rapprochement_id);

// Records, as outstanding at the closing `rapprochement_id`, the account's movements of every
// journal up to `date_fin` that carry no pointing (one INSERT … SELECT); how many. Run after
// figer_pointages. No commit.
int64_t enregistrer_suspens(db::Connexion& c, int64_t societe_id, int64_t compte_id, std::chrono::year_month_day date_fin,
                            int64_t rapprochement_id);

// The movements the closing left outstanding, as recorded when it was validated, in the order
// they were recorded (date, then entry); all of them, or the first `limite` (`ref` rebuilt from the
// ids kept; "" when the package of a move between modes lost the id). Reads only.
std::vector<MouvementTresorerie> suspens_du_rapprochement(db::Connexion& c, int64_t societe_id, int64_t rapprochement_id,
                                                          std::optional<std::size_t> limite = std::nullopt);

// The account's movements up to the closing's date that this closing or an earlier one of the
// account reconciled (frozen pointings of closings dated up to it), in date then entry order:
// those a later closing froze were still outstanding at this one. Reads only.
std::vector<MouvementTresorerie> mouvements_rapproches(db::Connexion& c, int64_t societe_id,
                                                       const RapprochementBancaire& arrete);

}  // namespace sorvane
