// The returns a cabinet files for its sociétés, each on its own calendar: which ones a société
// follows, by when each period is due, and which periods are due and not filed. A period counts
// as filed only by a filing of its own (models/production.hpp, `DepotProduction`): a month locked
// or a later month filed says nothing of it. Pure functions over plain records, safe from any
// thread.
//
// Due dates are the legal ones: one that falls on a Saturday, a Sunday or a public holiday is
// shown as it is, and `jour_non_ouvre` names the weekend day it falls on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/production.hpp"

namespace sorvane::production {

// One item of the filing calendar.
struct Echeance {
  // « TVA de mars 2026 », « CNSS du 4e trimestre 2026 », « Acompte d'IS du 10/03/2026 »,
  // « États financiers de l'exercice clos le 31/12/2026 », or the cabinet's own label
  std::string libelle;
  Jour date{};          // the last day to file
  bool tva = false;
  std::optional<Jour> mois;  // VAT: the month declared (its first day)
  std::string obligation;    // the return's key ("tva", "cnss"…); empty for the cabinet's own dates
  Jour periode{};            // the period's first day, as DepotProduction::periode
  bool en_retard = false;    // the date is past
  bool cette_semaine = false;  // due today or within the six days after
};

// `e` marked late or due this week against `aujourdhui`.
void dater(Echeance& e, Jour aujourdhui);

enum class Periodicite { Mensuelle, Trimestrielle, Acomptes, Annuelle };

// A return the board follows, with the program's defaults.
struct DefinitionObligation {
  std::string_view cle;   // "tva", "aib", "its", "cnss", "is", "etats"
  std::string_view nom;   // « TVA », « États financiers »
  Periodicite periodicite;
  int jour;               // the day due; 0: the month's last day
  bool selon_paie;        // followed by default only by a société with active employees
  std::string_view non_fait;  // what a period not filed is: « non déposée », « non payé »
};
// In the board's order: VAT, AIB, ITS, CNSS, IS, statements.
const std::vector<DefinitionObligation>& obligations();
// The return of key `cle`, or null.
const DefinitionObligation* definition(std::string_view cle);

// A return's calendar for one société, every choice resolved.
struct Calendrier {
  const DefinitionObligation* def = nullptr;
  bool suivie = true;
  Periodicite periodicite = Periodicite::Mensuelle;
  int jour = 10;  // 0: the month's last day
};

// The calendar of `def` for a société: each field from the société's setting `societe`, else the
// cabinet's `cabinet` (either may be null), else the program's default; `paie`: the société has
// active employees. Only the CNSS may be quarterly; a day outside 1–31 is ignored.
Calendrier calendrier(const DefinitionObligation& def, const ReglageObligation* cabinet,
                      const ReglageObligation* societe, bool paie);

// The rule of `c` as the page says it: « le 10 du mois suivant », « le 15 du mois suivant le
// trimestre », « les 10 mars, 10 juin, 10 septembre et 10 décembre », « le dernier jour du 4e
// mois après la clôture ».
std::string regle(const Calendrier& c);

// What the calendar reads of a société.
struct Periodes {
  std::optional<Jour> debut;        // the first day followed: the active year's start
  std::vector<Jour> fins_exercice;  // the year ends whose statements are to file
};

// The periods of `c` due by `aujourdhui` (monthly and quarterly: ended; an instalment: its month
// begun; the statements: the year ended) from `p.debut`, whose first day is not in `deposees`
// (a quarter: nor its last month's, the annex of which files it), oldest first, the last 36 at
// most. None when the return is not followed.
std::vector<Echeance> echeances_obligation(const Calendrier& c, const Periodes& p, const std::set<Jour>& deposees,
                                           Jour aujourdhui);

// The module a user must be allowed on a société to see or file return `cle` (empty: none).
std::string module_obligation(std::string_view cle);

// One return as a société follows it: its calendar, the periods due and not filed, the last
// period filed.
struct Suivi {
  Calendrier calendrier;
  std::vector<Echeance> dues;
  std::optional<Jour> derniere_deposee;
};

// The returns of the société of summary `r`, in obligations()' order (those not followed
// included, with nothing due): `reglages` the cabinet's defaults and the société's own settings,
// `depots` its filings, `jour_tva` the cabinet's VAT day (the société's own VAT day of `r` comes
// before it, a day set in the settings before both).
std::vector<Suivi> suivre(const TableauProduction& r, const std::vector<const ReglageObligation*>& reglages,
                          const std::vector<const DepotProduction*>& depots, int jour_tva, Jour aujourdhui);

// The first period whose filings the calendar may ask about on `aujourdhui` (the last 36
// months, the previous year's statements): older filings need not be read.
Jour premiere_periode_lue(Jour aujourdhui);

// « samedi » or « dimanche » when `d` falls on one; empty otherwise.
std::string jour_non_ouvre(Jour d);

// « de novembre 2026 », « d'avril 2026 »: a month after a noun.
std::string du_mois(Jour m);

// « nov. 2026 »: a month short.
std::string mois_court(Jour m);

}  // namespace sorvane::production
