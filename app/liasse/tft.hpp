// The cash-flow table of the tax return (self-financing-capacity method), year N only, by
// official line code: ZA (cash at the start of the year) and FA to FQ (the flows).
//
// Balances (stocks, receivables, current liabilities, capital, loans, cash) include the opening
// entries; acquisitions, grants received and dividends paid are the year's movements outside
// the opening journal (debits of 20 to 27, credits of 14, debits of 465 and 457), so an asset
// bought in an earlier year no longer weighs on this year's investing flows. An account under
// 42 to 45, 47 or 48 moves one working-capital line a year, chosen by the sign of its balance:
// a debit balance is a receivable, a credit balance a liability. Amounts exact. Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/etats/sommes.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::liasse {

// Code → amount, the 18 codes in table order. No amount (nullopt) where the books give none and
// only the user can know it: FB, FJ and FP always, ZA when N has no previous year. A typed value
// in those cells therefore survives the fill.
using LignesTft = std::vector<std::pair<std::string, std::optional<Montant>>>;

// From the sums of year N and of the year before (null: none).
LignesTft flux_tft_dgi(const etats::Sommes& n, const etats::Sommes* n1);

// For the société's fiscal year N (none: no line at all) and the previous year, if any.
LignesTft calculer_tft_dgi(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id,
                           std::optional<int64_t> exercice_n1_id);

}  // namespace sorvane::liasse
