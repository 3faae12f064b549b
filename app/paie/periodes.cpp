/*
 * Gives an employee's next pay period its one possible start and checks the end asked for against
 * it. The start comes from the latest payslip or, failing that, from the employee's record, and
 * the upper bound is then derived from that start. valider_nouvelle_periode chains the other rules
 * in that order, and each refusal leaves as a PeriodeInvalide whose text quotes the dates
 * concerned. Nothing is stored here, so the answer is only as fresh as the payslip end handed in.
 */
#include "app/paie/periodes.hpp"

#include "app/paie/calcul.hpp"

namespace sorvane::paie {

using namespace std::chrono;

namespace {
// The addition goes through sys_days so that it carries over month and year ends: 31/12/2024 gives
// 01/01/2025.
year_month_day lendemain(year_month_day d) { return year_month_day(sys_days(d) + days(1)); }

// Where the first payslip's start `debut` comes from, named by the employee form's labels.
std::string origine_premiere_periode(const Salarie& s, year_month_day debut) {
  if (s.date_dernier_bulletin_externe)
    return "Le premier bulletin commence le " + date_fr(debut) + ", lendemain du « Dernier bulletin hors logiciel » (" +
           date_fr(*s.date_dernier_bulletin_externe) + ") de la fiche du salarié.";
  return "Le premier bulletin commence à la date d'entrée (" + date_fr(debut) +
         ") : pour commencer la paie plus tard, renseignez « Dernier bulletin hors logiciel » sur la fiche du salarié.";
}
}  // namespace

year_month_day prochaine_periode_debut(const Salarie& s, Fin derniere_fin) {
  // Once a payslip exists, neither the external payslip date nor the hire date has any effect on
  // the start.
  if (derniere_fin) return lendemain(*derniere_fin);
  if (s.date_dernier_bulletin_externe) return lendemain(*s.date_dernier_bulletin_externe);
  return s.date_entree;
}

void valider_reprise_salarie(const Salarie& s) {
  if (s.date_dernier_bulletin_externe && s.date_entree > *s.date_dernier_bulletin_externe)
    throw PeriodeInvalide("La date d'entrée ne peut pas être postérieure à la date du dernier bulletin externe.");
}

void valider_date_sortie(const Salarie& s, Fin derniere_fin) {
  // Leaving on the very day the latest period ends is accepted.
  if (s.date_sortie && derniere_fin && *s.date_sortie < *derniere_fin)
    throw PeriodeInvalide("La date de sortie ne peut pas être antérieure au " + date_fr(*derniere_fin) +
                          " (fin de la dernière période déjà établie).");
}

year_month_day borne_fin_max(year_month_day debut, const Salarie* s) {
  auto fin = fin_de_mois(debut);
  // For a start on 10 March, an exit on 20 March gives 20 March and an exit on 5 April gives 31
  // March. An exit before the start is ignored here, so the caller has to refuse that case first.
  if (s && s->date_sortie && *s->date_sortie >= debut && *s->date_sortie <= fin) return *s->date_sortie;
  return fin;
}

bool peut_etablir_nouveau_bulletin(const Salarie& s, Fin derniere_fin) {
  // Without a payslip the answer is true even when the exit date precedes the first possible
  // start; valider_nouvelle_periode catches that case itself.
  if (!s.date_sortie || !derniere_fin) return true;
  return *derniere_fin < *s.date_sortie;
}

std::pair<year_month_day, year_month_day> valider_nouvelle_periode(const Salarie& s, Fin derniere_fin,
                                                                   year_month_day fin_demandee) {
  if (!peut_etablir_nouveau_bulletin(s, derniere_fin))
    throw PeriodeInvalide(s.nom_complet() + " est sorti le " + date_fr(*s.date_sortie) +
                          " et son dernier bulletin couvre déjà cette date : plus aucun bulletin ne peut être établi "
                          "pour ce salarié.");
  auto debut = prochaine_periode_debut(s, derniere_fin);
  // Only a first payslip can end up here: with an earlier one, the check above guarantees that its
  // end is before the exit date, so the day after is at most the exit date.
  if (s.date_sortie && debut > *s.date_sortie)
    throw PeriodeInvalide(s.nom_complet() + " est sorti le " + date_fr(*s.date_sortie) +
                          " : aucune période ne peut commencer après cette date.");
  auto max = borne_fin_max(debut, &s);
  // The first payslip's start comes from the employee's record, which the user may not connect
  // with the refusal: say which field sets it.
  const std::string origine = derniere_fin ? "" : " " + origine_premiere_periode(s, debut);
  if (fin_demandee < debut)
    throw PeriodeInvalide("La fin de période ne peut pas être antérieure au " + date_fr(debut) + "." + origine);
  if (fin_demandee > max) {
    // An exit on the last day of the month also equals the bound, and the refusal then names the
    // exit rather than the month.
    if (s.date_sortie && *s.date_sortie == max)
      throw PeriodeInvalide(s.nom_complet() + " est sorti le " + date_fr(*s.date_sortie) +
                            " : la période ne peut pas aller au-delà de cette date.");
    throw PeriodeInvalide("La période doit rester dans le mois de " + mois_fr(debut) + " : elle ne peut pas dépasser le " +
                          date_fr(max) + "." + origine);
  }
  return {debut, fin_demandee};
}

}  // namespace sorvane::paie
