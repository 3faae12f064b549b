// Pay periods of an employee: they follow each other with no gap and no overlap, never cross
// a calendar month, and stop at the exit date. The start of a new period is imposed; only its
// end is asked.
//
// Pure rules: each function takes the employee and the end of the employee's latest payslip
// (`derniere_fin`, whatever its status; nullopt without payslip). The caller reads that end
// inside the transaction that stores the new payslip. Safe from any thread.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/models_societe/paie.hpp"

namespace sorvane::paie {

// A refused period or employee record; the message is shown to the user.
struct PeriodeInvalide : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Fin = std::optional<std::chrono::year_month_day>;

// The day after the latest payslip, else the day after the history taken over, else the hire date.
std::chrono::year_month_day prochaine_periode_debut(const Salarie& s, Fin derniere_fin);
// Throws PeriodeInvalide when the hire date is after the date of the last external payslip.
void valider_reprise_salarie(const Salarie& s);
// Throws PeriodeInvalide when the exit date is before the end of the latest payslip.
void valider_date_sortie(const Salarie& s, Fin derniere_fin);
// The latest end of a period starting on `debut`: the month's last day, or the exit date
// when it falls between the two.
std::chrono::year_month_day borne_fin_max(std::chrono::year_month_day debut, const Salarie* s = nullptr);
// False once the employee has left and the latest payslip reaches the exit date.
bool peut_etablir_nouveau_bulletin(const Salarie& s, Fin derniere_fin);
// The (start, end) of the employee's next payslip ending on `fin_demandee`, or PeriodeInvalide.
std::pair<std::chrono::year_month_day, std::chrono::year_month_day> valider_nouvelle_periode(
    const Salarie& s, Fin derniere_fin, std::chrono::year_month_day fin_demandee);

}  // namespace sorvane::paie
