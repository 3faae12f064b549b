/*
 * Works out which returns a société still owes, and by when. suivre goes through the fixed list of
 * obligations, layers the settings into a calendar for each, gathers the periods already filed and
 * asks echeances_obligation for what remains. Periods are named by the first day of a month
 * throughout, and filings must use the same form to be recognised. Nothing here reads a database
 * or the clock: rows and today's date come from the caller.
 */
#include "app/production/obligations.hpp"

#include <algorithm>

#include "app/comptabilite/exercices.hpp"

namespace sorvane::production {

using namespace std::chrono;

namespace {

// The most unfiled periods returned for one obligation.
constexpr std::size_t AU_PLUS = 36;

const std::array<std::string_view, 12> MOIS_MINUSCULES{"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                                        "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
const std::array<std::string_view, 12> MOIS_COURTS{"janv.", "févr.", "mars", "avr.", "mai",  "juin",
                                                    "juil.", "août",  "sept.", "oct.", "nov.", "déc."};

std::string du_mois_ym(year_month m) {
  const std::string nom{MOIS_MINUSCULES[static_cast<unsigned>(m.month()) - 1]};
  // Of the twelve names, only avril, août and octobre begin with a vowel, hence \"d'avril 2025\"
  // but \"de mars 2025\".
  const bool voyelle = nom[0] == 'a' || nom[0] == 'o';
  return (voyelle ? "d'" : "de ") + nom + " " + std::to_string(static_cast<int>(m.year()));
}

// Day `jour` of month `m` (0, or past its end: its last day).
Jour jour_du_mois_ym(year_month m, int jour) {
  const auto dernier = year_month_day_last{m.year(), month_day_last{m.month()}}.day();
  if (jour <= 0) return m.year() / m.month() / dernier;
  // Day 31 in April gives the 30th; without the clamp the date would not exist and its conversion
  // to sys_days would land in May.
  return m.year() / m.month() / std::min(day{static_cast<unsigned>(jour)}, dernier);
}

Jour premier(year_month m) { return m.year() / m.month() / day{1}; }

Echeance echeance(const Calendrier& c, year_month periode, Jour date, std::string libelle, Jour aujourdhui) {
  Echeance e;
  e.obligation = std::string(c.def->cle);
  e.periode = premier(periode);
  e.tva = e.obligation == "tva";
  // Set for VAT only; other obligations leave `mois` as the structure initialises it.
  if (e.tva) e.mois = e.periode;
  e.libelle = std::move(libelle);
  e.date = date;
  dater(e, aujourdhui);
  return e;
}

}  // namespace

// The week is a sliding window of seven days starting today, not a calendar week. If today is the
// 10th, the 9th is late, the 10th to the 16th fall in the week, and the 17th is neither.
void dater(Echeance& e, Jour aujourdhui) {
  e.en_retard = sys_days{e.date} < sys_days{aujourdhui};
  e.cette_semaine = !e.en_retard && sys_days{e.date} <= sys_days{aujourdhui} + days{6};
}

const std::vector<DefinitionObligation>& obligations() {
  // Static, because definition and each Calendrier keep pointers into it. Its order is also the
  // order of suivre's result. A day of 0 stands for the last day of the month.
  static const std::vector<DefinitionObligation> r{
      {"tva", "TVA", Periodicite::Mensuelle, 10, false, "non déposée"},
      {"aib", "AIB", Periodicite::Mensuelle, 10, false, "non déposé"},
      {"its", "ITS", Periodicite::Mensuelle, 10, true, "non déposé"},
      {"cnss", "CNSS", Periodicite::Mensuelle, 15, true, "non déposée"},
      {"is", "IS", Periodicite::Acomptes, 10, false, "non payé"},
      {"etats", "États financiers", Periodicite::Annuelle, 0, false, "non déposés"},
  };
  return r;
}

const DefinitionObligation* definition(std::string_view cle) {
  for (const auto& d : obligations())
    if (d.cle == cle) return &d;
  return nullptr;
}

// Starts from the definition and lets each setting override only the fields it fills in. The
// result keeps a pointer to `def` but none to the two settings, which may be temporary.
Calendrier calendrier(const DefinitionObligation& def, const ReglageObligation* cabinet,
                      const ReglageObligation* societe, bool paie) {
  Calendrier c;
  c.def = &def;
  c.suivie = !def.selon_paie || paie;
  c.periodicite = def.periodicite;
  c.jour = def.jour;
  // The cabinet comes first so that the société has the last word. With day 12 from the cabinet
  // and no day from the société, 12 stays; with 20 from the société, 20 wins.
  for (const auto* r : {cabinet, societe}) {
    if (!r) continue;
    // An explicit choice also overrides the payroll condition, in both directions.
    if (r->suivie) c.suivie = *r->suivie;
    // A day outside 1 to 31 is ignored and the value of the layer below stays.
    if (r->jour && *r->jour >= 1 && *r->jour <= 31) c.jour = *r->jour;
    if (def.cle == "cnss" && r->periodicite)
      c.periodicite = *r->periodicite == "trimestrielle" ? Periodicite::Trimestrielle : Periodicite::Mensuelle;
  }
  return c;
}

// This wording mirrors the date arithmetic of echeances_obligation; a change to one needs the same
// change to the other.
std::string regle(const Calendrier& c) {
  const std::string j = std::to_string(c.jour);
  switch (c.periodicite) {
    case Periodicite::Mensuelle: return "le " + j + " du mois suivant";
    case Periodicite::Trimestrielle: return "le " + j + " du mois suivant le trimestre";
    case Periodicite::Acomptes: return "les " + j + " mars, " + j + " juin, " + j + " septembre et " + j + " décembre";
    case Periodicite::Annuelle:
      return c.jour > 0 ? "le " + j + " du 4e mois après la clôture de l'exercice"
                        : "le dernier jour du 4e mois après la clôture de l'exercice";
  }
  return "";
}

// Lists unfiled periods from oldest to newest, each with its due date. A period enters once it has
// ended, except for instalments, which enter in the month they are due.
std::vector<Echeance> echeances_obligation(const Calendrier& c, const Periodes& p, const std::set<Jour>& deposees,
                                           Jour aujourdhui) {
  std::vector<Echeance> r;
  if (!c.suivie || !c.def) return r;
  const std::string nom{c.def->nom};
  const year_month courant{aujourdhui.year(), aujourdhui.month()};
  // A quarter is filed when marked as such or by the annex of its last month.
  const auto garder = [&](Echeance e) {
    // For the first quarter of 2025, a filing dated 1 January or 1 March counts; one dated 1
    // February does not.
    const bool fait = deposees.count(e.periode) ||
                      (c.periodicite == Periodicite::Trimestrielle &&
                       deposees.count(premier(year_month{e.periode.year(), e.periode.month()} + months{2})));
    if (!fait) r.push_back(std::move(e));
  };
  if (c.periodicite == Periodicite::Annuelle) {
    for (const auto& fin : p.fins_exercice) {
      // A year that ends today is not yet over, so nothing is due for it until tomorrow.
      if (sys_days{fin} >= sys_days{aujourdhui}) continue;
      // The period is the closing month: a year ended 31 December 2024 is filed under 1 December
      // 2024 and, with day 0, is due on 30 April 2025.
      const year_month m{fin.year(), fin.month()};
      garder(echeance(c, m, jour_du_mois_ym(m + months{4}, c.jour), nom + " de l'exercice clos le " + date_fr(fin), aujourdhui));
    }
    // The closing dates may come in any order, while the trimming at the end relies on the oldest
    // being first.
    std::sort(r.begin(), r.end(), [](const Echeance& a, const Echeance& b) { return sys_days{a.periode} < sys_days{b.periode}; });
  } else {
    if (!p.debut) return r;
    year_month m{p.debut->year(), p.debut->month()};
    // Only the last months due: an older gap is one the cabinet already knows of.
    if (courant - m > months{AU_PLUS + 3}) m = courant - months{AU_PLUS + 3};
    if (c.periodicite == Periodicite::Mensuelle) {
      // The current month is left out because it is still running. March 2025 appears from 1
      // April, due that month.
      for (; m < courant; m += months{1})
        garder(echeance(c, m, jour_du_mois_ym(m + months{1}, c.jour), nom + " " + du_mois_ym(m), aujourdhui));
    } else if (c.periodicite == Periodicite::Trimestrielle) {
      // Steps back to the first month of the quarter: from May, (5 - 1) % 3 is 1, which gives
      // April.
      m -= months{(static_cast<int>(static_cast<unsigned>(m.month())) - 1) % 3};
      // The quarter must be complete: the one starting in January 2025 is listed from April 2025
      // on.
      for (; m + months{3} <= courant; m += months{3}) {
        const int t = (static_cast<int>(static_cast<unsigned>(m.month())) - 1) / 3 + 1;
        garder(echeance(c, m, jour_du_mois_ym(m + months{3}, c.jour),
                        nom + " du " + (t == 1 ? std::string("1er") : std::to_string(t) + "e") + " trimestre " +
                            std::to_string(static_cast<int>(m.year())),
                        aujourdhui));
      }
    } else {
      // Includes the current month, unlike the monthly loop, because an instalment is due within
      // its own month: on 2 March, the one of 10 March is already shown.
      for (; m <= courant; m += months{1}) {
        if (static_cast<unsigned>(m.month()) % 3 != 0) continue;
        const auto date = jour_du_mois_ym(m, c.jour);
        garder(echeance(c, m, date, "Acompte d'" + nom + " du " + date_fr(date), aujourdhui));
      }
    }
  }
  // The loops can look back 39 months, so up to 39 monthly entries may remain; the oldest are
  // removed to leave 36.
  if (r.size() > AU_PLUS) r.erase(r.begin(), r.end() - AU_PLUS);
  return r;
}

std::string module_obligation(std::string_view cle) {
  if (cle == "tva" || cle == "aib") return "edition.declarations";
  if (cle == "its" || cle == "cnss") return "paie.etats";
  // Empty for \"is\", \"etats\" and any unknown key.
  return "";
}

std::vector<Suivi> suivre(const TableauProduction& r, const std::vector<const ReglageObligation*>& reglages,
                          const std::vector<const DepotProduction*>& depots, int jour_tva, Jour aujourdhui) {
  Periodes p;
  p.debut = r.exercice_debut;
  // The year before the active one, when there is one, and the active one once ended.
  if (r.exercice_debut && r.precedent_cloture.has_value())
    p.fins_exercice.push_back(year_month_day{sys_days{*r.exercice_debut} - days{1}});
  // An end still to come can be added freely, as echeances_obligation skips years that are not
  // over.
  if (r.exercice_fin) p.fins_exercice.push_back(*r.exercice_fin);
  std::vector<Suivi> suivis;
  for (const auto& def : obligations()) {
    // Copies, so that the VAT days can be filled in below without touching the caller's rows. If
    // several rows match, the last one is used.
    std::optional<ReglageObligation> cabinet, societe;
    for (const auto* x : reglages)
      if (x->obligation == def.cle) (x->societe_id ? societe : cabinet) = *x;
    // The VAT days kept by the board's calendar forms come under the settings' own.
    if (def.cle == "tva") {
      if (!cabinet) cabinet.emplace();
      // Fills a gap only. With 10 here, 15 in r.jour_tva and no day in either setting, the
      // société's layer gives 15.
      if (!cabinet->jour) cabinet->jour = jour_tva;
      if (r.jour_tva) {
        if (!societe) societe.emplace();
        if (!societe->jour) societe->jour = r.jour_tva;
      }
    }
    Suivi s;
    s.calendrier = calendrier(def, cabinet ? &*cabinet : nullptr, societe ? &*societe : nullptr, r.salaries_actifs > 0);
    std::set<Jour> deposees;
    for (const auto* d : depots)
      if (d->obligation == def.cle) {
        deposees.insert(d->periode);
        // The latest period filed, whatever the day on which it was filed.
        if (!s.derniere_deposee || sys_days{d->periode} > sys_days{*s.derniere_deposee}) s.derniere_deposee = d->periode;
      }
    s.dues = echeances_obligation(s.calendrier, p, deposees, aujourdhui);
    suivis.push_back(std::move(s));
  }
  return suivis;
}

// Sixty months reach beyond the 39 that the monthly, quarterly and instalment loops look back, so
// filings read from this date cover every period those loops can list.
Jour premiere_periode_lue(Jour aujourdhui) {
  return premier(year_month{aujourdhui.year(), aujourdhui.month()} - months{60});
}

// Tests the weekday alone; a public holiday in the week gives an empty text.
std::string jour_non_ouvre(Jour d) {
  const weekday w{sys_days{d}};
  if (w == Saturday) return "samedi";
  if (w == Sunday) return "dimanche";
  return "";
}

// The month number indexes the table, so `m` must hold a month from 1 to 12.
std::string mois_court(Jour m) {
  return std::string(MOIS_COURTS[static_cast<unsigned>(m.month()) - 1]) + " " + std::to_string(static_cast<int>(m.year()));
}

std::string du_mois(Jour m) { return du_mois_ym(year_month{m.year(), m.month()}); }

}  // namespace sorvane::production
