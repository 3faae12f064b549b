// The cash-flow statement (TFT) of a société by the self-financing-capacity method, for a
// period N beside its comparison period N-1: operating flows (the CAFG corrected by the changes
// in working capital), investing flows and financing flows, whose sum is the net change in cash
// linking the opening cash to the closing cash.
//
// Every figure derives from the per-account sums of each period (sommes.hpp). Balances (stocks,
// receivables, current liabilities, capital, loans) include the opening entries; acquisitions,
// subsidies received and dividends are the period's movements outside the opening journal
// (debits of 20 to 27, credits of 14, debits of 465 and 457). Accounts under 42 to 45, 47 and 48
// move one working-capital row per period, chosen by the sign of their balance: a debit balance
// is a receivable, a credit balance a liability. Amounts exact. Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/etats/sommes.hpp"

namespace sorvane::etats {

struct DetailCompteTft {
  std::string numero, libelle;
  Montant montant_n, montant_n1;
};

struct RangTft {
  std::string cle, libelle;
  Montant montant_n, montant_n1;
  bool is_total = false;
  std::vector<DetailCompteTft> comptes;
  bool has_detail() const { return !comptes.empty(); }
};

struct DonneesTft {
  std::string annee_n, annee_n1;
  std::vector<RangTft> operationnel, investissement, financement;  // 6, 6 and 10 rows
  Montant variation_n, variation_n1;
  Montant tresorerie_ouverture_n, tresorerie_ouverture_n1;
  Montant tresorerie_cloture_n, tresorerie_cloture_n1;
  nlohmann::json filtres;
  Periode periode;
};

// Flows of one period from its sums and those of the period before (none: the first column,
// compared with nothing). Key → amount.
std::vector<std::pair<std::string, Montant>> flux_tft(const Sommes& n, const Sommes* avant);

// The cash-flow table over the options' period, N-1 chosen as for the balance sheet.
DonneesTft construire_tft(db::Connexion& c, int64_t societe_id, const OptionsPeriode& o);

}  // namespace sorvane::etats
