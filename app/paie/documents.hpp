// The payroll documents handed to employees, to the accountant and to the authorities: the payslip
// (PDF and workbook), the payslips of a period, the payroll journal, the contributions detail and
// the listing of the entries of journal PAI, in PDF and as workbooks.
//
// Every document is built whole in memory and returned as the file's bytes; nothing is written
// to the database. Documents show each payslip's figures as figures_bulletin reads them (a
// validated payslip's as kept at its validation, a draft's recomputed at today's settings): a
// required scale missing at a draft's period end throws ParametragePaieIncomplet and no file is made.
// Record texts (names, labels, addresses) are shown as typed: they are escaped before any
// paragraph mark-up.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/models_societe/comptes.hpp"
#include "app/models_societe/ecritures.hpp"
#include "app/paie/exports.hpp"

namespace sorvane::paie {

// The rate text of the payroll documents, the house way: « 3,6 % », « 10 % » (the double's
// shortest decimal, no-break space before the sign); empty for none.
std::string fmt_taux(std::optional<double> taux);
// A count of hours or days as the documents and pages show it, the house way, to 2 decimals:
// « 173,33 », « 2 », « 1 500 ».
std::string fmt_quantite(double valeur);
std::string fmt_quantite(const Decimal& valeur);

// One payslip: header (employer, employee), grid, recap and footer. `logo` is the absolute path
// of the société's logo, or none; an unreadable logo is left out.
std::string pdf_bulletin_unique(db::Connexion& c, const db::Portee& p, BulletinPaie b, const Salarie& s,
                                const Societe& societe, const std::optional<std::string>& logo);
// Every payslip of `par_salarie` as one block each, a block kept on one page when it fits.
std::string pdf_bulletins_periode(db::Connexion& c, const db::Portee& p, const ParSalarie& par_salarie,
                                  std::chrono::year_month_day debut, std::chrono::year_month_day fin,
                                  const Societe& societe, const std::optional<std::string>& logo);
// The payslip as a workbook of one sheet titled "Bulletin".
std::string excel_bulletin(db::Connexion& c, const db::Portee& p, BulletinPaie b, const Salarie& s,
                           const Societe& societe);
// One sheet per payslip, titled with the employee's name in capitals and the month ("DOSSOU 03-2025").
std::string excel_bulletins_periode(db::Connexion& c, const db::Portee& p, const ParSalarie& par_salarie,
                                    const Societe* societe);

std::string pdf_journal_paie(const ParSalarie& par_salarie, std::chrono::year_month_day debut,
                             std::chrono::year_month_day fin, const Societe& societe);

std::string pdf_detail_cotisations(const DetailCotisations& dc, std::chrono::year_month_day debut,
                                   std::chrono::year_month_day fin, const Societe& societe);
std::string excel_detail_cotisations(const DetailCotisations& dc, const Societe* societe);

// The entries of journal PAI dated within [debut, fin], by date then id, each with its lines by
// `ordre` and the number and label of their accounts. Empty without a journal PAI.
struct LigneEcriturePaie {
  EcritureLigne ligne;
  std::string compte;  // "numero libelle", empty when the account is gone
};
struct EcriturePaie {
  Ecriture ecriture;
  std::vector<LigneEcriturePaie> lignes;
};
std::vector<EcriturePaie> ecritures_paie(db::Connexion& c, const db::Portee& p, std::chrono::year_month_day debut,
                                         std::chrono::year_month_day fin);
std::string pdf_ecritures_paie(const std::vector<EcriturePaie>& ecritures, std::chrono::year_month_day debut,
                               std::chrono::year_month_day fin, const Societe& societe);
std::string excel_ecritures_paie(const std::vector<EcriturePaie>& ecritures, const Societe& societe);

}  // namespace sorvane::paie
