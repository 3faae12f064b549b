// Paid leave: days accrued by the payslips of the year (2 days per 30 days covered), days taken
// on leave lines and settled at exit, days carried over from the year before. The balance is
// never stored: it is recomputed from the payslips present, drafts included.
//
// Pure rules over plain records; paie/stockage.hpp reads the payslips and writes the lines.
// Days and hours are rounded to 0.01, amounts to the franc, half away from zero.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/valeurs/decimal.hpp"
#include "app/models_societe/paie.hpp"

namespace sorvane::paie {

inline const Decimal JOURS_ACQUIS_PAR_MOIS{2};
inline const Decimal JOURS_BASE_MENSUELLE{30};

// A leave operation refused for a reason the user can fix; the message is shown as is.
struct ErreurConge : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One payslip of the employee with its lines, as the leave rules read it.
struct BulletinEtLignes {
  BulletinPaie bulletin;
  std::vector<LignePaie> lignes;
};

struct CompteurConges {
  Decimal jours_reportes, jours_acquis, jours_pris, solde;
  // {jours_reportes, jours_acquis, jours_pris, solde} as doubles.
  nlohmann::ordered_json en_json() const;
};

// Days accrued by one payslip: calendar days × 2 / 30, rounded to 0.01.
Decimal jours_acquis_prorata(std::chrono::year_month_day debut, std::chrono::year_month_day fin);

// The leave account of year `annee`, cut at `jusqua` when given. `tous` holds every payslip of
// the employee (any year, any status); `s` is null for an unknown employee.
CompteurConges calculer_compteur_conge(const Salarie* s, const std::vector<BulletinEtLignes>& tous, int annee,
                                       std::optional<std::chrono::year_month_day> jusqua = std::nullopt);

// The two lines of `jours` days of leave on a payslip holding `n` lines ("Congés payés pris",
// retenue, then "Indemnités de congés payés", gain), group id still empty. ErreurConge for zero or
// fewer days or an employee without hourly rate or monthly hours; std::invalid_argument when
// `jours` is not a number.
std::pair<LignePaie, LignePaie> paire_conge(const Salarie& s, const BulletinPaie& b, const nlohmann::json& jours,
                                            std::size_t n);

// The settlement line of a balance of `solde` days at exit, or nullopt when it is 0. ErreurConge
// when the employee has no hourly rate or monthly hours (checked first).
std::optional<LignePaie> ligne_solde_conges(const Salarie& s, const BulletinPaie& b, const Decimal& solde,
                                            std::size_t n);

// What `jours` days of leave are worth at the employee's rate, as the leave report and its
// accrual show it: the days to 0.01 (the figure shown) × monthly hours / 30 × hourly rate, rounded
// once to the franc (16.01 days at 160 h and 1 500 are 128 080). The settlement line of a payslip
// rounds its hours to 0.01 first, as its quantity column shows them. None when the employee has no
// hourly rate or monthly hours.
std::optional<Decimal> valeur_jours_conge(const Salarie& s, const Decimal& jours);

// The balance as written in the settlement label: "12.0", "2.07", "-3.5".
std::string texte_solde(const Decimal& solde);

}  // namespace sorvane::paie
