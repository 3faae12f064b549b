// The payroll journal of a period: one row per validated payslip, a "Sous-total" row per employee
// and a "TOTAL GÉNÉRAL" row, built once as data (exact decimals) and rendered as a workbook.
// Builders select nothing: the caller hands the payslips grouped by employee, in order.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "app/db/mapper.hpp"
#include "app/valeurs/decimal.hpp"
#include "app/paie/conges.hpp"

namespace sorvane::paie {

using ParSalarie = std::vector<std::pair<Salarie, std::vector<BulletinEtLignes>>>;

struct LigneJournal {
  enum class Genre { bulletin, sous_total, total };
  Genre genre = Genre::bulletin;
  std::string matricule, nom, periode;  // periode "01/03/25–31/03/25" on payslip rows only
  Decimal heures, brut, cnss, net_imposable, its, ajustements, net;
};

// The rows of the journal: hours are the hours paid (the lines' quantities, a withheld line's
// taken back, so that leave taken counts once); the taxable net is the ITS base of the payslip's
// recap, as validated; adjustments are net − net before tax + ITS; the totals rows sum every
// figure, so that gross − CNSS − ITS + adjustments = net on them too.
std::vector<LigneJournal> lignes_journal_paie(const ParSalarie& par_salarie);

// The validated payslips whose period lies wholly within [debut, fin], grouped by employee in
// id order, each employee's in period order. Reads only.
ParSalarie bulletins_valides_par_salarie(db::Connexion& c, const db::Portee& p, std::chrono::year_month_day debut,
                                         std::chrono::year_month_day fin);

// The accent colour of the payroll documents as "RRGGBB": the société's when it is "#" and six
// hexadecimal digits, else 0D9488.
std::string couleur_accent_hex(const std::optional<std::string>& couleur);

// The amount text of the payroll documents, a plain space between groups of three digits. It never
// rounds: the payroll amounts are whole francs when computed ("1 234 567"); an amount that really
// holds centimes (a line of hours × rate, a payslip posted to the centime) shows them after a
// comma ("216 994,86"), as its entry holds it.
std::string fmt_paie(double valeur);

// The contributions of a set of payslips, each payslip's figures as figures_bulletin reads them
// (a validated one's as kept at its validation), in three rows (CNSS, RP net of reliefs, ITS) and
// two totals. Rates are those the last payslip was computed with.
struct LigneCotisation {
  std::string code, libelle;
  int nb_salaries = 0;
  std::optional<Decimal> base_sal, montant_sal, base_pat, montant_pat;
  std::optional<double> taux_sal, taux_pat;
};
struct DetailCotisations {
  std::vector<LigneCotisation> lignes;
  Decimal total_salarial, total_patronal;
};
// ParametragePaieIncomplet when a draft cannot be computed. Reads only.
DetailCotisations detail_cotisations(db::Connexion& c, const db::Portee& p, const ParSalarie& par_salarie);

// The journal as an .xlsx workbook (sheet "Journal de paie"); `societe` may be null.
std::string excel_journal_paie(const ParSalarie& par_salarie, const Societe* societe);

}  // namespace sorvane::paie
