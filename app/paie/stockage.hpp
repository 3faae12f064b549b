// Reading and writing the payroll tables for the payroll rules: the scales in force, the
// employee's payslips with their lines, the recomputed totals, the leave lines. Every function
// works in the caller's transaction on the société of the Portee and never commits; database
// failures throw db::ErreurBase.
#pragma once

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "app/db/mapper.hpp"
#include "app/paie/calcul.hpp"
#include "app/paie/conges.hpp"
#include "app/paie/periodes.hpp"

namespace sorvane::paie {

// The scales of the Portee's société, each read as the version in force at the asked date, once
// per (scale, date) for the life of the resolver: make one per operation.
// A stored version whose text is not JSON throws nlohmann::json::parse_error at use.
ResolveurParametres resolveur(db::Connexion& c, const db::Portee& p);
// The same, blind to the versions saved after `saisies_jusqua`: the scales as they stood at that
// moment (a version without its save time counts as always there).
ResolveurParametres resolveur_au(db::Connexion& c, const db::Portee& p, Horodatage saisies_jusqua);

// The totals map of a payslip as every page, document and report reads it. A validated payslip
// gives the figures kept at its validation, b untouched, whatever scale was saved since; one
// validated before the figures were kept gives them as posted: computed on the scales saved
// by its validation (figures_reconstituees). A draft is computed now, its totals written onto b
// (not into the database). ParametragePaieIncomplet for a draft missing a scale.
Json figures_bulletin(db::Connexion& c, const db::Portee& p, BulletinPaie& b, const std::vector<LignePaie>& lignes,
                      const ResolveurParametres& r);

// The figures of a payslip validated before they were kept: computed from its lines on the
// scales as saved when it was validated, then its six stored totals, written at its validation,
// put in place of what they stand for (they are what was paid and posted). Reads only.
Json figures_reconstituees(db::Connexion& c, const db::Portee& p, const BulletinPaie& b,
                           const std::vector<LignePaie>& lignes);

// The payslips a new version of scale `type` taking effect on `date_effet` would be in force for
// (their period ends on or after it, before any later version of that scale), by status.
struct BulletinsSousVersion {
  int64_t valides = 0, brouillons = 0;
};
BulletinsSousVersion bulletins_sous_version(db::Connexion& c, const db::Portee& p, const std::string& type,
                                            std::chrono::year_month_day date_effet);

// Keeps the reconstituted figures on every validated payslip of the file that has none; returns
// how many. For the migration of an older file; no commit.
int figer_bulletins_anciens(db::Connexion& c);

// The end of the employee's latest payslip, whatever its status.
Fin derniere_fin(db::Connexion& c, const db::Portee& p, int64_t salarie_id);

// Recomputes the payslip from its stored lines and writes its six totals back; returns the
// totals map. ParametragePaieIncomplet leaves the row unchanged.
Json recalculer_bulletin(db::Connexion& c, const db::Portee& p, BulletinPaie& b);

// Every payslip of the employee with its lines, by period end.
std::vector<BulletinEtLignes> bulletins_du_salarie(db::Connexion& c, const db::Portee& p, int64_t salarie_id);

// The payslips that accrue and take leave: every payslip of the employee with its lines, by
// period end, but the drafts of a locked month, which can never be validated as they stand.
std::vector<BulletinEtLignes> bulletins_pour_conges(db::Connexion& c, const db::Portee& p, int64_t salarie_id);

// The leave account of the employee for `annee`, cut at `jusqua` when given.
CompteurConges compteur_conge(db::Connexion& c, const db::Portee& p, int64_t salarie_id, int annee,
                              std::optional<std::chrono::year_month_day> jusqua = std::nullopt);

// One line of the leave report of a year: the employee's account and what his balance is worth
// at his rate (valeur_jours_conge), 0 for a balance of zero or less (nothing owed), none when
// he has no hourly rate or monthly hours.
struct CongesDus {
  Salarie salarie;
  CompteurConges compteur;
  std::optional<Decimal> valeur;
};
// The leave report of `annee`, cut at `jusqua` when given: every employee with a payslip ending in
// that year (up to `jusqua`), by name.
std::vector<CongesDus> etat_conges(db::Connexion& c, const db::Portee& p, int annee,
                                   std::optional<std::chrono::year_month_day> jusqua = std::nullopt);

// Writes the two lines of `jours` days of leave on the payslip (see paire_conge), tied by the
// id of the first. Errors of paire_conge pass through; nothing is written then.
std::pair<LignePaie, LignePaie> ajouter_conge(db::Connexion& c, const db::Portee& p, const BulletinPaie& b,
                                              const nlohmann::json& jours);

// Deletes the leave pair `ligne` belongs to (a line without a group id alone).
void supprimer_groupe_conge(db::Connexion& c, const db::Portee& p, const LignePaie& ligne);

// Writes the settlement line of the leave balance at the payslip's end; nullopt when the balance
// is already 0. ErreurConge when the employee has no hourly rate or monthly hours.
std::optional<LignePaie> solder_conges_sortie(db::Connexion& c, const db::Portee& p, const BulletinPaie& b);

// What the payslip screen and documents show: {totaux, lignes, lignes_allegement,
// lignes_complementaires, recap_mensuel, cumul_annuel, conges, solde_avances} (lines as JSON records;
// solde_avances null when the employee has no advance paid by the period's end). The totals are
// figures_bulletin's: a draft is recomputed in memory only.
Json donnees_affichage_bulletin(db::Connexion& c, const db::Portee& p, BulletinPaie& b);

// The year-to-date recap of the employee since January up to this payslip: the payslips of the
// year validated before it, with the figures they were validated with, and this one as
// figures_bulletin reads it (another draft counts for nothing); the recap's keys plus
// `cnss_salarial` and `its`; `heures` is the monthly hours × 12.
Json calculer_recap_annuel(db::Connexion& c, const db::Portee& p, const BulletinPaie& b);

// A payslip line as JSON for pages and documents.
Json ligne_en_json(const LignePaie& l);

}  // namespace sorvane::paie
