// The fiscal years of a société as its page changes them: the shared rules (opening entries
// freeze the closing date, an empty year may go, which year becomes N, the preview of the
// years, the recalculation after a change of closing date) and the operations themselves
// (adding the year before or after, defining the first year, pushing its start, deleting a
// year, changing the period of the first or last year, closing and reopening).
//
// Every function works on the société file bound to `c`. None commits: the operations write in
// the caller's open transaction (or statement by statement when none is open), and the caller
// commits when the `Issue` is ok and rolls back otherwise. A refusal is decided before any
// write, except the closing, whose opening entries are checked while they are written: the
// caller's rollback then takes back everything (the closing stands or falls whole). Periods are
// inclusive at both ends; messages are French, dates in them dd/mm/yyyy. One request thread at
// a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane {

// The outcome of an operation: the message to flash and its category ("success", "warning",
// "danger"); `ok` false for a refusal, after which the caller must write nothing.
struct Issue {
  bool ok = true;
  std::string message;
  std::string categorie = "success";
  static Issue reussie(std::string message, std::string categorie = "success") {
    return {true, std::move(message), std::move(categorie)};
  }
  static Issue refus(std::string message, std::string categorie = "danger") {
    return {false, std::move(message), std::move(categorie)};
  }
};

// ------------------------------------------------------------------ rules

// Whether the société's journal coded exactly "AN" holds at least one entry (any year, any
// origin). Reads only.
bool has_an(db::Connexion& c, int64_t societe_id);

// Whether no entry belongs to the year (`exercice_id`). Reads only.
bool exercice_est_vide(db::Connexion& c, const Exercice& exercice);

// When years remain and none is active, makes the one that starts last (the lowest id among
// equal starts) active. Writes that one flag, never commits.
void promouvoir_nouvel_actif(db::Connexion& c, int64_t societe_id);

// What step 2 of the modification wizard shows of the years.
struct ApercuExercices {
  std::vector<Exercice> exercices;  // as given (by start)
  std::map<int64_t, std::string> labels;
  bool peut_ajouter_n_moins_1 = false;
  std::optional<std::chrono::year_month_day> n_moins_1_debut, n_moins_1_fin;
  bool est_dernier = false;
  std::vector<std::pair<std::chrono::year_month_day, std::string>> options_cloture;
};
ApercuExercices build_exercices_preview(db::Connexion& c, const Societe& societe, std::vector<Exercice> exercices);

// The end of a year starting on `debut`: the société's first closing date after `debut`,
// strictly after it, or on or after it when `le_jour_meme` (a one-day year then). Throws like
// date_cloture_pour_annee.
std::chrono::year_month_day fin_pour_debut(const Societe& societe, std::chrono::year_month_day debut,
                                           bool le_jour_meme);

// Recomputes, after the société's closing month and day changed (`societe` holds the new
// ones), the period and code of the open years: with `scope` "depuis_n" those starting on or
// after the active year's start (every open year when none is active), otherwise every open
// year. Each treated year keeps its start and ends on the first closing date strictly after it;
// the next treated year starts the day after, except across a closed year, where a new chain
// starts on the year's own start. Refused, with nothing written, when a new period would
// overlap a year left as it is or leave one of the year's entries outside it.
ResultatModele recalculer_exercices_apres_changement_cloture(db::Connexion& c, const Societe& societe,
                                                             std::string_view scope);

// The message of a change of the closing date that the new periods would make unsafe.
extern const char* const MESSAGE_DECOUPAGE_REFUSE;

// The number of the year's entries dated before `date` (or after it, with `apres`).
int64_t ecritures_hors_periode(db::Connexion& c, const Exercice& exercice, std::chrono::year_month_day date,
                               bool apres);

// ------------------------------------------------------------------ operations

// Adds the year before the oldest one; `choix` "etendu" starts the last possible one at the
// creation date.
Issue ajouter_exercice_n_moins_1(db::Connexion& c, const Societe& societe, std::string_view choix);
// Adds the year after the one that starts last.
Issue ajouter_exercice_n_plus_1(db::Connexion& c, const Societe& societe);
// Defines the first, active year of a société without any, from the two posted texts.
Issue definir_premier_exercice(db::Connexion& c, const Societe& societe, const std::optional<std::string>& debut,
                               const std::optional<std::string>& fin);
// Moves the first year's start to the day after the previous closing date (never before the
// creation date); refused when an entry of the year would fall before it.
Issue pousser_debut_exercice(db::Connexion& c, const Societe& societe);
// Deletes an empty year with its own rows (review, tax return, notes, adjustments), detaches
// its import batches, and promotes a new N when it was N. `exercice` belongs to the société.
Issue supprimer_exercice(db::Connexion& c, int64_t societe_id, const Exercice& exercice);
// Changes the start of the first or the end of the last year from the posted texts.
Issue modifier_periode_exercice(db::Connexion& c, int64_t societe_id, const Exercice& exercice,
                                const std::optional<std::string>& debut, const std::optional<std::string>& fin);

// Closes a year of the société. The active year N closes with every earlier open year, N+1
// becomes active (`nouvel_actif`), the year after N+1 is created when none starts after N+1's
// end, and the opening entries of N (`generer_an`) and of the ticked earlier years are written,
// oldest first. Another year closes alone, with its opening entry when asked. A refusal
// (already closed, no N+1, an opening entry that would not balance) comes with `ok` false; the
// last one after writes, which the caller's rollback takes back. `avant_a_nouveaux`, when given,
// runs once the years are flagged (and the year after N+1 created) and before any opening entry
// is written, with the ids of the years this closing closes: what it posts in those years'
// books is carried by their opening entries; its refusal refuses the closing, its message is
// added to the closing's.
struct IssueCloture : Issue {
  std::optional<int64_t> nouvel_actif;  // N+1, when N was closed
};
using AvantANouveaux = std::function<Issue(const std::set<int64_t>& annees_closes)>;
IssueCloture cloturer_exercice(db::Connexion& c, const Societe& societe, const Exercice& exercice, bool generer_an,
                               const std::set<int64_t>& anterieurs, const AvantANouveaux& avant_a_nouveaux = {});

// Reopens a closed year and deletes the opening entry its closing generated; refused when that
// entry lies in a closed year.
Issue declore_exercice(db::Connexion& c, int64_t societe_id, const Exercice& exercice);

}  // namespace sorvane
