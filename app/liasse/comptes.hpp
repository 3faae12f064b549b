// The account work of the tax-return figures: the sums of one fiscal year over the société's
// active accounts, the balances of counterparty accounts taken account by account
// (non-compensation), the fixed-asset helpers (category of an account, depreciation prefix of an
// asset prefix, opening and period movements under prefixes, non-depreciable accounts, gross
// weight of a category) and the split of a depreciation balance shared by several lines.
//
// Sums are exact (Montant); only the shares of a split are computed in double and rounded to
// the centime (ties to even) by the caller. Everything here only reads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/etats/sommes.hpp"
#include "app/etats/tables.hpp"
#include "app/comptabilite/soldes.hpp"

namespace sorvane::liasse {

// Each active account's sums over one fiscal year (its entries dated within the year, the
// opening entry included); the inactive ones too with `inactifs`. No year, or a year the
// société does not hold: no sums.
etats::Sommes sommes_exercice(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id,
                              bool inactifs = false);

// Sum of the debit balances ("actif") or of the credit balances as positive amounts ("passif")
// of the individual accounts under the prefixes; an account of the other sign adds nothing.
enum class Cote { actif, passif };
Montant solde_tiers(const etats::Sommes& s, const etats::Prefixes& prefixes, Cote cote);

// An amount in centimes held as a double, rounded to the centime, ties to even.
Montant arrondi_centime(double centimes);

// The key of the first category (in table order) one of whose prefixes begins the number.
std::optional<std::string> cle_ligne_immo(const etats::TableCategories& table, std::string_view numero_compte);

// The depreciation prefix of an asset prefix, by the numbering of depreciation accounts
// (241 → 2841, 22 → 282, 2 → 28); none for an empty prefix or one outside class 2.
std::optional<std::string> prefixe_amort(std::string_view prefixe_immo);

// Opening (journal "AN") and period debits and credits of the accounts under the prefixes.
MouvementsAnExercice mouvements_comptes(const etats::Sommes& s, const etats::Prefixes& prefixes);
MouvementsAnExercice mouvements_compte(const etats::SommeCompte& s);

// The asset accounts all of whose cards (disposed ones included) are "non_amortissable"; an
// account without a card is not one of them.
std::set<int64_t> comptes_non_amortissables(db::Connexion& c, int64_t societe_id);

// Gross weight of a category: |opening debit − opening credit| + period debits of the accounts
// under the prefixes, the excluded accounts left out. Never negative.
Montant repartir_poids_amortissable(const etats::Sommes& s, const etats::Prefixes& prefixes,
                                    const std::set<int64_t>& exclus);

// The split of depreciation prefixes shared by several line codes: for each prefix of the table
// with a non-zero balance, credit minus debit of its accounts goes to its candidate codes in
// proportion to their weights (absent: 0), in equal shares when no candidate weighs anything.
// Line code → centimes to add, in the order codes first receive a share; not rounded.
using Poids = std::map<std::string, Montant>;
// The fraction of a shared balance that goes to candidate `i`: its weight over the candidates'
// total, an equal share when none weighs anything.
double part_du_candidat(const Poids& poids, const etats::Prefixes& candidats, std::size_t i);
std::vector<std::pair<std::string, double>> repartir_solde_partage(const etats::TableCodes& mapping, const Poids& poids,
                                                                   const etats::Sommes& s);

}  // namespace sorvane::liasse
