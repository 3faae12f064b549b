// Advances and loans to employees (`avances_salaries`): the amount paid on a date from a bank or
// cash journal, with its entry (42100000 against the journal's account), and its schedule of equal
// monthly withholdings; and the payslip lines that withhold them (`retenues_avances`, one row per
// line). Amounts are Montant (centimes). The balance is never stored: the amount less the lines
// withheld on validated payslips. Helpers prepare rows and never commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/models_societe/societe.hpp"

namespace sorvane {

struct AvanceSalarie {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t salarie_id = 0;
  std::chrono::year_month_day date_versement{};
  Montant montant;
  int nombre_echeances = 1;
  std::chrono::year_month_day premiere_echeance{};  // first day of the first month withheld
  std::optional<std::string> libelle;
  std::optional<int64_t> journal_id;  // the bank or cash journal it was paid from
  std::optional<int64_t> ecriture_id;
  std::optional<Horodatage> created_at = maintenant_utc();

  static const db::Table<AvanceSalarie>& table();
};

// A payslip line that withholds an instalment of an advance; deleted with its line (a draft's line
// deleted, a draft deleted).
struct RetenueAvance {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t avance_id = 0;
  int64_t bulletin_id = 0;
  int64_t ligne_id = 0;

  static const db::Table<RetenueAvance>& table();
};

}  // namespace sorvane
