// The per-account sums that the financial statements (balance sheet, income statement,
// management balances, cash-flow statement) derive every figure from: for a period, one grouped
// query on the daily movements gives each account's debits and credits, and those outside the
// opening journal ("AN"). Both entry forms count (an older two-account entry as two lines).
// Accounts of class 9 are never read. Amounts are Montant (centimes), exact. Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/etats/periode.hpp"
#include "app/etats/tables.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::etats {

// Whether the number begins with one of the prefixes (plain text test).
bool commence_par(std::string_view numero, const Prefixes& prefixes);

struct SommeCompte {
  int64_t id = 0;
  std::string numero, libelle;
  bool actif = true;
  Montant debit, credit;                  // every line of the period
  Montant debit_hors_an, credit_hors_an;  // the lines outside the opening journal
  Montant solde() const { return debit - credit; }
};

// The sums of a period, in byte order of the account numbers.
struct Sommes {
  std::vector<SommeCompte> comptes;

  // Debit minus credit of the accounts under the prefixes (each account once).
  Montant solde(const Prefixes& prefixes) const;
  Montant debits_hors_an(const Prefixes& prefixes) const;
  Montant credits_hors_an(const Prefixes& prefixes) const;
  const SommeCompte* trouver(int64_t compte_id) const;
};

// The sums of the société's accounts over the period conditions (empty: no query, no sums).
Sommes sommes_periode(db::Connexion& c, int64_t societe_id, const std::vector<ConditionPeriode>& conditions);

// Variation in percent of `n` against `n1`: (n − n1) / |n1| × 100 rounded to `decimales`
// places (ties to even on the double); none when n1 is zero.
std::optional<double> variation_pct(Montant n, Montant n1, int decimales);

}  // namespace sorvane::etats
