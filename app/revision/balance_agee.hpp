// The aged balance of customers (accounts 411…) or suppliers (401…) at a date, and the open items
// of one account that a reminder letter lists.
//
// Scope: the fiscal year that holds the date, its entries dated from its first day up to the date
// (both included), both entry forms. An item is either a movement without lettering code, or a
// lettering group (the account's movements that carry the same code, as lettering writes it on
// each of them, its partial marker "*" included) taken over those same entries: its amount is the sum of its movements up to
// the date, so that a group settled by then counts for nothing, a group whose settlement comes
// later (or is partial) counts for what was still open. Lettering records no day: a group is read
// with the movements dated up to the date, whenever it was lettered. An item falls due on its due
// date (`echeance`; for a group, its earliest one), else on its entry date (a group: its earliest).
// Amounts are Montant (centimes), oriented as owed: debit − credit for customers, credit − debit
// for suppliers; an account's total is then its balance at the date (so oriented).
//
// Reads only, through the given connection; a read made of single statements, each its own
// snapshot unless the caller holds a transaction. Safe from several threads on distinct connections.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/models_societe/relances.hpp"
#include "app/models_societe/societe.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::revision {

enum class Tiers { clients, fournisseurs };

// "clients" / "fournisseurs" ↔ Tiers; none for any other text.
std::optional<Tiers> tiers_de_texte(std::string_view texte);
const char* texte_tiers(Tiers t);
// The number prefix of the accounts: "411" or "401".
const char* prefixe_tiers(Tiers t);

// The buckets, in this order: not due (due after the date), 0–30, 31–60, 61–90, over 90 days late.
inline constexpr int NB_TRANCHES = 5;
extern const std::array<const char*, NB_TRANCHES> LIBELLES_TRANCHES;

// The bucket of an item due on `echeance` seen at `au`: 0 when due after `au`; else by the days
// late (au − echeance): 0 to 30 → 1, 31 to 60 → 2, 61 to 90 → 3, more → 4.
int tranche_age(std::chrono::year_month_day echeance, std::chrono::year_month_day au);
// The days late of an item due on `echeance` seen at `au` (negative when not yet due).
int jours_de_retard(std::chrono::year_month_day echeance, std::chrono::year_month_day au);

// The column of the payments and credit notes that settle no item yet (a credit of a customer,
// a debit of a supplier, not lettered): what is owed to the third party, due at no date.
extern const char* const LIBELLE_NON_AFFECTES;

struct MontantsParTranche {
  std::array<Montant, NB_TRANCHES> tranches{};  // what is owed, by age
  Montant non_affectes;                         // payments and credits not allocated (negative)
  Montant total() const;                        // the buckets and the unallocated: the balance
  MontantsParTranche& operator+=(const MontantsParTranche& o);
};

struct LigneBalanceAgee {
  int64_t compte_id = 0;
  std::string numero, libelle;
  MontantsParTranche montants;
  std::optional<Relance> derniere_relance;  // customers only
};

struct BalanceAgee {
  Tiers tiers = Tiers::clients;
  std::chrono::year_month_day au{};
  Exercice exercice;
  std::vector<LigneBalanceAgee> lignes;  // accounts with an open amount, by number
  MontantsParTranche totaux;
};

// The fiscal year of the société that holds `au` (the latest starting one when several do).
std::optional<Exercice> exercice_de_la_date(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                            std::chrono::year_month_day au);

// What an aged balance is asked for: whose accounts, and the day it is drawn at.
struct OptionsBalanceAgee {
  Tiers tiers = Tiers::clients;
  std::chrono::year_month_day au{};
};

// The aged balance of `o.tiers` at `o.au`, in one grouped read of the lines (by account and item,
// then by account and bucket); none when no fiscal year holds that day. An item owed to the third
// party (an unallocated payment or credit note) is in `non_affectes`, never in a bucket. Accounts
// whose every bucket and unallocated amount are nil are left out.
std::optional<BalanceAgee> balance_agee(db::Connexion& c, const db::Portee& p, int64_t societe_id,
                                        const OptionsBalanceAgee& o);

// One open item of an account at a date, as a reminder lists it.
struct PieceOuverte {
  std::chrono::year_month_day date_piece{};  // the entry's day (a group: its earliest)
  std::string piece;    // the line's reference, else its entry's piece number
  std::string libelle;
  std::chrono::year_month_day echeance{};
  int jours_retard = 0;  // negative when not yet due
  Montant montant;       // oriented as owed
  bool partiel = false;  // the rest of a lettering group
};

// The open items of the account at `au` in the fiscal year `exercice`, by due date then entry day;
// their sum is the account's total in the aged balance.
std::vector<PieceOuverte> pieces_ouvertes(db::Connexion& c, const db::Portee& p, int64_t societe_id, Tiers tiers,
                                          int64_t compte_id, const Exercice& exercice, std::chrono::year_month_day au);

// The customer of an account as the letters print him: the name and address of his latest invoice
// on the account, else the account's label and no address.
struct Destinataire {
  std::string nom;
  std::optional<std::string> adresse;
};
Destinataire destinataire_du_compte(db::Connexion& c, const db::Portee& p, int64_t societe_id, int64_t compte_id,
                                    const std::string& libelle_compte);

}  // namespace sorvane::revision
