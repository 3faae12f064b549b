// The payslip computation: gross, CNSS, occupational-risk levy (VPS) with its reliefs, ITS and
// net pay, from the payslip's lines and the payroll scales in force at the period's end. Every
// amount of a payslip that is stored, posted or printed comes out of `calculer_bulletin`.
//
// Pure rules over plain records: the scales come through a `ResolveurParametres` (see
// paie/stockage.hpp for the one that reads the société's tables), nothing is read or written
// here. Arithmetic is exact decimal. The franc has no centimes in use: the gross, each
// contribution, the VPS after its reliefs, each ITS bracket and the net pay are rounded once, to
// the whole franc half away from zero (the rule of the CNSS and tax returns' own ROUND), where
// each is computed; every page, document and entry reads those amounts and never rounds them
// again. Hours are rounded to 0.01. Safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/valeurs/decimal.hpp"
#include "app/models_societe/paie.hpp"

namespace sorvane::paie {

using Json = nlohmann::ordered_json;

// A required scale has no version in force at the period's end. `type` is the scale's
// `type_parametre`; the message, shown to the user, names the scale by its label.
struct ParametragePaieIncomplet : std::runtime_error {
  std::string type;
  explicit ParametragePaieIncomplet(std::string type_parametre);
};

// The data of the version of a scale in force at a date, or nullopt when none is.
using ResolveurParametres =
    std::function<std::optional<nlohmann::json>(const std::string& type, std::chrono::year_month_day a_la_date)>;

// A value of a stored scale or line as an exact decimal: a JSON number through its shortest
// text (3.6 is exactly 3.6), a text through its digits, null/absent/empty as 0. Throws
// std::invalid_argument on a text that is not a number.
Decimal d(const nlohmann::json& valeur);
Decimal d(const std::optional<std::string>& texte);
inline Decimal d(const Json& valeur) { return d(nlohmann::json(valeur)); }
inline Decimal d(Montant m) { return Decimal::depuis_montant(m); }

// To the whole franc, half away from zero.
inline Decimal arrondir(const Decimal& v) { return v.arrondi(0, Arrondi::demi_haut); }
// To 0.01 (hours, days), half away from zero.
inline Decimal arrondir_heures(const Decimal& v) { return v.arrondi(2, Arrondi::demi_haut); }

// The scale of `type` in force at `a_la_date`; ParametragePaieIncomplet when none and
// `obligatoire`, nullopt when none otherwise.
std::optional<nlohmann::json> parametre(const ResolveurParametres& r, const std::string& type,
                                        std::chrono::year_month_day a_la_date, bool obligatoire = true);

struct ResultatIts {
  Decimal total;           // whole francs: the sum of the rounded brackets
  Json detail;             // [{tranche, base, taux, montant}] for each bracket with a base
  Decimal net_imposable;   // gross less the exempt amount, never below 0, unrounded
};
// The progressive ITS of the full gross `assiette` on `bareme` ({exoneration_base, tranches:
// [{largeur|plafond, taux}]}; a null or absent width is the open bracket).
ResultatIts calculer_its(const Decimal& assiette, const nlohmann::json& bareme);

// The employer CNSS is the sum of its three branches, each the base times its rate rounded to the
// franc as the CNSS annex declares it: family benefits, old age (`branches_patronales`) and
// occupational risk (`accidents_travail`, none when the société has no version in force);
// `taux_cnss_patronal` is the sum of the rates. The VPS is the base times the rate of
// `risques_pro`, less the reliefs.
// Whether the payslip's amounts are whole francs. Every payslip is, but one validated while gross
// and net were kept to the centime: its stored totals still carry centimes, and it is computed
// the way it was posted (gross, VPS after reliefs and net unrounded) so that its screen and
// documents show what its entry holds. Its stored rows are never rewritten.
bool arrondi_au_franc(const BulletinPaie& b);

// The family-benefit and old-age rates (percent) of the employer rate of a `taux_cnss` version:
// its own branches when it gives both; otherwise the legal 9 % to family benefits and the rest of
// `patronal` to old age (15.4 gives 9 and 6.4; a rate under 9 goes wholly to family benefits).
std::pair<Decimal, Decimal> branches_patronales(const nlohmann::json& taux_cnss);

// Computes the payslip: writes its six totals (gross, employee and employer contributions, net
// before tax, ITS, net pay) onto `b` and returns the totals map (numbers as doubles, keys in
// display order, with the monthly `recap`; `taux_accidents_travail` is the occupational-risk
// rate included in `taux_cnss_patronal`, `taux_prestations_familiales` and
// `taux_vieillesse_patronale` the two other employer branches it was rounded with). `lignes` are
// the payslip's lines in `ordre`.
// Throws ParametragePaieIncomplet (b untouched) when a required scale is missing at
// `b.periode_fin`, in the order taux_cnss, risques_pro, plafond_ss (when applied), bareme_its.
Json calculer_bulletin(BulletinPaie& b, const std::vector<LignePaie>& lignes, const ResolveurParametres& r);

// The first scale, in the order calculer_bulletin resolves them, that has no version in force at
// `a_la_date`; nullopt when a payslip of that date can be computed.
std::optional<std::string> premier_bareme_manquant(const ResolveurParametres& r, std::chrono::year_month_day a_la_date,
                                                   bool applique_plafond_ss);

// Completes a keyed line: quantity × rate gives the amount; quantity and amount without rate
// give the rate. Each argument is a JSON number, a text of a number, empty or null (missing).
// Returns (quantity, rate, amount) as doubles, missing quantity/rate as nullopt, missing
// amount as 0. Unrounded. Throws std::invalid_argument on a text that is not a number.
std::tuple<std::optional<double>, std::optional<double>, double> calculer_montant_ligne(
    const nlohmann::json& quantite, const nlohmann::json& taux_horaire, const nlohmann::json& montant);

// The normal hours due for a period within one month: the monthly hours when the period
// covers the whole month, else prorated on the real days of the month, rounded to 0.01.
Decimal proratiser_heures_mensuelles(const Salarie& s, std::chrono::year_month_day debut,
                                     std::chrono::year_month_day fin);

// The scales the payslip page needs to repeat the computation while the user types:
// ({cnss, risques_pro_taux, its, heures_supplementaires, plafond_ss, allegements_vps}, "") or
// (null, the ParametragePaieIncomplet message) when a required scale is missing.
std::pair<Json, std::string> bareme_pour_affichage(const ResolveurParametres& r, std::chrono::year_month_day a_la_date,
                                                   bool applique_plafond_ss);

// The three reminders shown on the payslip of the exit month.
const std::vector<std::string>& lignes_suggerees_sortie();

// Adds one payslip's monthly recap into a year-to-date recap (every key but `heures`).
// `annuel` starts as `recap_annuel_vide()`.
Json recap_annuel_vide();
void cumuler_recap(Json& annuel, const Json& recap_mensuel);

// Date helpers shared by the payroll rules.
std::chrono::year_month_day fin_de_mois(std::chrono::year_month_day d);
int jours_entre_inclus(std::chrono::year_month_day debut, std::chrono::year_month_day fin);
// "%d/%m/%Y" and "%m/%Y".
std::string date_fr(std::chrono::year_month_day d);
std::string mois_fr(std::chrono::year_month_day d);

}  // namespace sorvane::paie
