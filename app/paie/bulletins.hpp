// The acts on payslips that the payroll pages ask for: opening one, « Établir les fiches du mois »
// and validating a draft into its entry. Plain functions over the société file: each works in the
// caller's transaction (it may take the payroll locks until its commit) and never commits; on a
// refusal the caller rolls back what was written. Database failures throw db::ErreurBase.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/db/mapper.hpp"
#include "app/models_societe/paie.hpp"

namespace sorvane::paie {

// Opens the payslip of `s` for [debut, fin] (a period the caller has checked): the base-salary line
// of the prorated hours, the fixed elements of `precedent` when given (its ceiling, abatement,
// payment mode and lines but the month's own), the instalments of advances due, its totals
// computed. Returns it with its id. ParametragePaieIncomplet passes through.
BulletinPaie ouvrir_bulletin(db::Connexion& c, const db::Portee& p, const Salarie& s, std::chrono::year_month_day debut,
                             std::chrono::year_month_day fin, std::optional<int64_t> utilisateur_id,
                             const std::optional<BulletinPaie>& precedent = std::nullopt);

// What « Établir les fiches du mois » made: the payslips opened, the employees who had theirs
// already, those with a month missing before; or the refusal of the whole month.
struct FichesDuMois {
  int faites = 0, deja = 0, en_retard = 0;
  std::optional<std::string> refus;  // "Impossible d'établir les fiches du mois : …"
};
// The payslip of month [debut, fin] of every active employee of the Portee's société whose next
// period begins in it (a hire from his hire date, a departure up to his exit date), with the fixed
// elements of his payslip before; those already made, or with a month missing before, are left.
// Refused, as a whole, when a scale is missing at `fin`. Takes each employee's opening lock.
FichesDuMois etablir_fiches_du_mois(db::Connexion& c, const db::Portee& p, std::chrono::year_month_day debut,
                                     std::chrono::year_month_day fin, std::optional<int64_t> utilisateur_id);

// Validates the draft `b` of employee `s` into its entry: the fiscal year of its period end, a
// date open to entries, a period neither locked nor validated, the entry, then the status and the
// validation time written onto `b` and its row. The refusal's message (the caller rolls back what
// was written), none once done.
std::optional<std::string> valider_brouillon(db::Connexion& c, const db::Portee& p, BulletinPaie& b, const Salarie& s,
                                             std::optional<int64_t> utilisateur_id);

}  // namespace sorvane::paie
