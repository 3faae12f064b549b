// Advances and loans to employees: paid by an entry of their own (42100000 against the bank or
// cash journal's account), withheld in equal monthly instalments on the payslips (lines outside
// gross, CNSS and ITS, credited to 42100000 by the payroll entry), their balance on the payslip and
// in the employee's file. The schedule is a pure rule; the other functions work in the caller's
// transaction on the Portee's société and never commit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/db/mapper.hpp"
#include "app/models_societe/avances_salaries.hpp"
#include "app/models_societe/paie.hpp"

namespace sorvane::paie {

inline constexpr const char* COMPTE_AVANCES_PERSONNEL = "42100000";

// One month of the schedule: its first day and the amount due.
struct Echeance {
  std::chrono::year_month_day mois;
  Montant montant;
};
// The advance in `nombre_echeances` monthly instalments from `premiere_echeance`: equal whole
// francs, the last taking what remains (60 000 in 3 gives 20 000 three times; 100 000 in 3 gives
// 33 333, 33 333 and 33 334).
std::vector<Echeance> echeancier(const AvanceSalarie& a);

// An advance as the employee's file and the payslip show it: withheld on validated payslips,
// withheld on drafts, and the balance once the validated ones are counted.
struct SituationAvance {
  AvanceSalarie avance;
  Montant retenu_valide, retenu_brouillon, solde;
};
std::vector<SituationAvance> situations_avances(db::Connexion& c, const db::Portee& p, int64_t salarie_id);

// The balance of every advance of the employee after the payslip `b` (its own withholdings and
// those of the payslips ending before it counted, whatever their status); 0 without advance.
Montant solde_avances_apres(db::Connexion& c, const db::Portee& p, const BulletinPaie& b);

// Pays an advance: checks the figures, writes the advance and its entry dated `date_versement`
// in the bank or cash journal `journal_id` (D 42100000 / C the journal's account). Refused, nothing
// written, when the amount is not above 0, the instalments not between 1 and 60, the first month
// before the payment's month, the journal not a bank or cash journal with its account, or the date
// outside an open fiscal year.
ResultatModele verser_avance(db::Connexion& c, const db::Portee& p, AvanceSalarie& a, std::optional<int64_t> utilisateur_id);

// Adds to the draft `b` a withholding line for each advance with an amount due by the payslip's
// month (the instalments due so far less what earlier payslips withheld, never above the balance);
// `ordre` continues after `n` lines. Returns how many lines were added.
int ajouter_retenues_avances(db::Connexion& c, const db::Portee& p, const BulletinPaie& b, std::size_t n);

// The total of the payslip's lines that withhold advances.
Montant retenues_avances_du_bulletin(db::Connexion& c, const db::Portee& p, int64_t bulletin_id);

}  // namespace sorvane::paie
