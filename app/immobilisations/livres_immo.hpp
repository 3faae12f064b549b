// What the fixed-asset engine reads from and writes to a société's books: its fiscal years,
// the accounts of fixed assets (looked up, or created for the forms and disposals), the ledger
// balances of asset and depreciation accounts by fiscal year, and the depreciation entries
// that precede a disposal (catch-up of earlier open years, supplementary depreciation of the
// disposal year).
//
// Every function works through the société scope `p` (its id is the société of every row read
// or written). Amounts read from the ledger are doubles converted from exact centime sums.
// Nothing here commits: the calling view owns the transaction. Database failures throw.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/immobilisations/amortissement.hpp"
#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/models_societe/immobilisations.hpp"

namespace sorvane::immo {

// The société's fiscal years, ordered by `date_debut` ascending.
std::vector<Exercice> exercices_societe(db::Connexion& c, const db::Portee& p);
// Their bounds, as the schedules take them.
std::vector<BornesExercice> bornes(const std::vector<Exercice>& exercices);
BornesExercice bornes(const Exercice& exercice);

// The card's schedule over the société's current fiscal years (none for a card whose
// `societe_id` is 0).
std::vector<LigneTableau> tableau_de(db::Connexion& c, const db::Portee& p, const Immobilisation& f);

// ------------------------------------------------------------------ accounts

// The active account bearing exactly the derived depreciation (or charge) number, or none.
std::optional<Compte> trouver_compte_amort(db::Connexion& c, const db::Portee& p, std::string_view numero_immo);
std::optional<Compte> trouver_compte_dotation(db::Connexion& c, const db::Portee& p, std::string_view numero_immo);

// An active account: the exact number, else the first by number beginning with the number's
// first 7, 6, 5, 4 then 3 characters; or none.
std::optional<Compte> chercher_compte_par_numero(db::Connexion& c, const db::Portee& p, std::string_view numero);

// The account bearing `numero` (active or not, left untouched), else a new active account with
// that label, typed and given a cycle from its number. None when it cannot be created.
std::optional<Compte> creer_compte_plan(db::Connexion& c, const db::Portee& p, std::string_view numero,
                                        std::string_view libelle);

// The depreciation and charge accounts of an asset account, created when missing (the forms).
// The depreciation account is made only when a number can be derived and the asset account has
// a label.
struct ComptesDerives {
  std::optional<Compte> amort;
  std::optional<Compte> dotation;
};
ComptesDerives creer_comptes_derives(db::Connexion& c, const db::Portee& p, const Compte& compte_immo);

// Disposal accounts: the widening search, else the exact number created.
std::optional<Compte> compte_rebut_charge(db::Connexion& c, const db::Portee& p);
std::optional<Compte> compte_cession_vnc(db::Connexion& c, const db::Portee& p, std::string_view numero_immo);
std::optional<Compte> compte_cession_produit(db::Connexion& c, const db::Portee& p, std::string_view numero_immo);

// Active asset accounts (class 2 but 28 and 29), and active depreciation accounts (28), by number.
std::vector<Compte> comptes_immo(db::Connexion& c, const db::Portee& p);
std::vector<Compte> comptes_amort(db::Connexion& c, const db::Portee& p);

// ------------------------------------------------------------------ ledger balances

// The latest fiscal year ending before `exercice` starts, or none.
std::optional<Exercice> exercice_precedent(db::Connexion& c, const db::Portee& p, const Exercice& exercice);
// Debit − credit at the end of the year, adding earlier years back to the first one holding an
// opening amount on the account (its opening entries, or the balance of a takeover in RBAL).
double solde_cumule_fin(db::Connexion& c, const db::Portee& p, int64_t compte_id, const Exercice& exercice);
// Debit − credit on the year's first day: its opening amount, else the previous year's end.
double solde_cumule_debut(db::Connexion& c, const db::Portee& p, int64_t compte_id, const Exercice& exercice);
// Credits of the year outside the opening journal and the takeover's (RBAL), 2 decimals.
double dotations_28x_exercice(db::Connexion& c, int64_t compte_amort_id, const Exercice& exercice);

// ------------------------------------------------------------------ before a disposal

// The refusal of a disposal dated `date_ref` (before the acquisition, or a missing fiscal year
// between acquisition and disposal), or none. Reads only.
std::optional<std::string> erreur_exercices_sortie(db::Connexion& c, const db::Portee& p, const Immobilisation& immo,
                                                   Date date_ref);

// The disposal journal: code "OD", else the société's first journal; none without journal.
std::optional<Journal> journal_od(db::Connexion& c, const db::Portee& p);

// Piece numbers of the module: "DOT-<year code>-<reference>" and "DOTC-<reference>".
std::string piece_dotation(const Exercice& exercice, std::string_view reference);
std::string piece_dotation_complementaire(std::string_view reference);
// The refusal of a piece number longer than the 50 characters an entry can hold, naming the
// card's reference; none when it fits.
std::optional<std::string> refus_piece(std::string_view piece, std::string_view reference);

// The refusal, when any depreciation entry that a disposal of the card in `exercice_sortie`
// could post would carry a piece number too long to store; none otherwise. Reads only.
std::optional<std::string> refus_pieces_sortie(db::Connexion& c, const db::Portee& p, const Immobilisation& immo,
                                               const Exercice& exercice_sortie);

struct DotationsPassees {
  double total = 0.0;
  std::vector<int64_t> ecriture_ids;  // in posting order
};

// One full-year depreciation entry for each open fiscal year wholly before the disposal year
// and not before the acquisition that lacks the card's "DOT-" entry. Adds to the transaction.
DotationsPassees generer_dotations_exercices_manques(db::Connexion& c, const db::Portee& p,
                                                     const Immobilisation& immo, const Exercice& exercice_sortie,
                                                     const Journal& journal);

// The catch-up entries, then the supplementary depreciation of the disposal year up to
// `date_sortie` ("DOTC-<reference>"). Adds to the transaction.
DotationsPassees passer_dotation_complementaire(db::Connexion& c, const db::Portee& p, const Immobilisation& immo,
                                                Date date_sortie, const Exercice& exercice_sortie,
                                                const Journal& journal);

// Writes a two-line depreciation entry (charge account debited, depreciation account credited)
// of `montant` (2 decimals). Throws std::runtime_error when the entry is refused.
int64_t ecrire_dotation(db::Connexion& c, const db::Portee& p, const Immobilisation& immo, int64_t exercice_id,
                        int64_t journal_id, Date date, const std::string& piece, const std::string& libelle,
                        const std::string& libelle_charge, const std::string& libelle_amort, double montant);

// The annuity the year-end run gives the card for `exercice`: the schedule over `exercices` (the
// société's years; none for a card without société) with its custom annuities, first row meeting
// the year. None when no row meets it.
std::optional<double> annuite_de_l_exercice(const Immobilisation& immo, const std::vector<BornesExercice>& exercices,
                                            const Exercice& exercice);

// Writes the card's yearly entry of `exercice` as the year-end run does ("DOT-<code>-<reference>",
// dated the year's last day). Throws std::runtime_error when the entry is refused. No commit.
int64_t ecrire_dotation_annuelle(db::Connexion& c, const db::Portee& p, const Immobilisation& immo,
                                 const Exercice& exercice, int64_t journal_id, double annuite);

// The card's yearly entry of its disposal year, taken out of the books by the disposal.
struct DotationRemplacee {
  std::string piece;
  Montant montant;  // the card's share taken out
};

// A disposal in a year whose entry for the card was already posted (by the year-end run or by
// hand, under "DOT-<code>-<reference>") replaces that full-year entry by the depreciation up to
// the disposal date. An entry holding only the card's charge and depreciation lines is deleted;
// from an entry that also holds other lines only the card's share goes: its credit on the card's
// depreciation account (told by the run's label, else by the card's annuity of the year) and as
// much of a debit on its charge account, the entry's total lowered. None when the year holds no
// such entry. Throws std::runtime_error (French) when the card's share cannot be told apart; the
// caller rolls back. The year must be open. No commit.
std::optional<DotationRemplacee> retirer_dotation_annuelle(db::Connexion& c, const db::Portee& p,
                                                           const Immobilisation& immo, const Exercice& exercice);

// The comment the exit entry carries when its disposal replaced the year's entry: the
// cancellation of the disposal writes the year's entry again when it reads it.
extern const std::string_view MARQUE_DOTATION_REMPLACEE;
std::string commentaire_dotation_remplacee(const DotationRemplacee& d, const Exercice& exercice);

}  // namespace sorvane::immo

namespace sorvane::immo {

// One asset account of the register: the ledger against the cards for a fiscal year.
struct LigneRegistre {
  Compte compte;
  std::optional<Compte> compte_amort;
  std::optional<Compte> compte_dotation;
  int nb_fiches = 0;        // cards in the year's main table
  int nb_fiches_total = 0;  // every card of the account
  bool a_sorties = false;
  double solde_compta_immo = 0.0, solde_fiche_immo = 0.0, ecart_immo = 0.0;
  double solde_compta_amort_debut = 0.0, cumul_amort_fiche_debut = 0.0, ecart_amort_debut = 0.0;
  double solde_compta_amort_fin = 0.0, cumul_amort_fiche_fin = 0.0, ecart_amort_fin = 0.0;
  bool a_ecart = false;
  double vnc = 0.0;
  double dot_compta_28x = 0.0;  // credits of the depreciation account outside the opening journal
  double dot_compta_681 = 0.0;  // |balance| of the charge account over the year alone
};

struct AlerteDotations {
  double total_681 = 0.0, total_28x = 0.0, ecart = 0.0;
};

struct Registre {
  std::vector<LigneRegistre> lignes;  // by asset account number
  int nb_ecarts = 0;
  std::optional<AlerteDotations> alerte_681;  // charge and depreciation totals apart by more than 0.50
};

// The register of the société for `exercice` (none: the cards' current state, no ledger).
// Reads only.
Registre calculer_registre(db::Connexion& c, const db::Portee& p, const std::optional<Exercice>& exercice);

}  // namespace sorvane::immo
