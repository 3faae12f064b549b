// The balance-sheet and income-statement figures of the tax return, by official line code, for a
// fiscal year N and the year before it, and the year's net result. Every amount is built from
// each active account's balance of the year (its sums read in one query per year);
// counterparty accounts follow the non-compensation rule (debit balances to the assets, credit
// balances to the liabilities, account by account). Amounts are exact; the shares of a shared
// depreciation balance are rounded to the centime (ties to even) on their running total, so that
// they add up to the balance they split. Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/etats/sommes.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::liasse {

// Net result of the year for the balance sheet: products minus charges of classes 6, 7, 8 plus
// credit minus debit of the accounts under 13 (what was posted straight to the result).
Montant resultat_net(const etats::Sommes& s);
// The same without account 13, the starting point of the cash-flow figures: an amount already
// allocated there to dividends payable reappears on the dividends-paid line.
Montant resultat_net_pour_tft(const etats::Sommes& s);
// Both on the société's active accounts for a fiscal year; zero without a year.
Montant calculer_resultat_net(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id);
Montant calculer_resultat_net_pour_tft(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id);

// One balance-sheet line. Asset lines ("actif") carry `brut` and `amort` (depreciation, credit
// minus debit); liability lines ("passif") carry `net_n`. Both carry `net_n1` (zero without a
// previous year).
struct LigneBilanDgi {
  std::string code;
  std::string cote;
  std::optional<Montant> brut, amort, net_n;
  Montant net_n1;
};

// The 41 lines in this order: asset classes, asset counterparties, liability classes, liability
// counterparties, then CJ (the net result, account 13 included).
std::vector<LigneBilanDgi> calculer_bilan_dgi(db::Connexion& c, int64_t societe_id, int64_t exercice_id,
                                              std::optional<int64_t> exercice_n1_id);

// One income-statement line: its signed contribution to the result (products positive, charges
// negative for ordinary balances).
struct LigneResultatDgi {
  std::string code;
  Montant net_n, net_n1;
};

// The 33 product and charge lines, in table order; each line summed on its own, every account of
// classes 6 to 8 in exactly one of them.
std::vector<LigneResultatDgi> calculer_resultat_dgi(db::Connexion& c, int64_t societe_id, int64_t exercice_id,
                                                    std::optional<int64_t> exercice_n1_id);

}  // namespace sorvane::liasse
