// A cabinet moved from its cell to another by the operator (sorvane-serveur --deplacer-cabinet N
// --vers CELLULE, run with the source cell's settings), and the recovery of a move cut short.
//
// The steps, each recorded in the directory's table `deplacements_cabinets` before the next begins:
//   1. « copie »: the cabinet's rows are followed on the source (the cell's change log, installed
//      once with it, see rattrapage.hpp) while its users go on writing;
//   2. one snapshot of it is copied straight into the target's database (copie_directe.hpp), table
//      by table, each committed there with its ids and a mark, keeping the cabinet's id (the
//      directory hands ids out across cells; sociétés, users and every other row take new ids
//      there, kept for the catch-up and for the stored answers of its request keys, see
//      reponses.hpp); once the copy is done the step is « rattrapage »: the changes logged since,
//      applied in rounds while writes go on (each round writing the ids it gives with its rows),
//      until a round finds few;
//   3. « lecture_seule »: the cabinet is marked on the source (its row's reason
//      `deplacement_en_cours`, under the writers' lock, see garder_ecritures): its users read,
//      every write is refused with a French message; the last changes are applied; « importe »,
//      then the trial balance of every société is compared between the two copies;
//   4. the directory gives the cabinet and its addresses to the target, and records « bascule »,
//      in one transaction;
//   5. the cabinet is no longer followed and the command ends; the source copy is removed, then the
//      record, in the background by the source cell's processes (the recovery below).
// Writes pause only for the last round, the comparison and the switch.
// A move interrupted in its copy goes on from the first table its copy had not done, the tables
// done brought up to the new snapshot by the change log first; one with no table done, or whose
// resumption fails, is undone (the cabinet no longer followed, the target's copy removed, the
// source writable again); once its copy is done it is resumed from its catch-up on
// (the target's rows and their ids kept), undone only when that fails; after 4 it is finished
// (the source copy removed, yielding to the cell's writers). The recovery runs on
// the next run of the command and in the background on the source cell's processes, from their
// start and every 20 s. A live move is told from a dead one by a lock the command holds in the
// directory for the whole move. The cabinet's request keys and their answers go with it (step 2),
// the ids an answer names given as the target has them.
//
// The target's database is reached through the directory: the administrator address the operator
// writes in `cellules.url_base` (its password best left to libpq's password file). No address is
// ever logged or shown with its password.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvane {
class SorvaneApp;
struct Cabinet;
}

namespace sorvane::db {
class Connexion;
}

namespace sorvane::cellules {

// The reason on the source's cabinet row while it is moved (its users read, nobody writes).
inline constexpr const char* MOTIF_DEPLACEMENT = "deplacement_en_cours";
inline constexpr const char* MESSAGE_DEPLACEMENT =
    "Votre cabinet est en cours de transfert vers un autre serveur : vous pouvez consulter vos dossiers, les "
    "modifications seront de nouveau possibles dans quelques minutes.";

// A write of a cabinet being moved, refused (the error handler answers MESSAGE_DEPLACEMENT).
struct CabinetEnDeplacement : std::runtime_error {
  CabinetEnDeplacement() : std::runtime_error(MESSAGE_DEPLACEMENT) {}
};

// Whether the cabinet is marked as being moved away.
bool en_deplacement(const Cabinet& cabinet);

// The check of a state-changing request of `cabinet_id`, for each commit that writes
// (garder_ecritures of en_ligne/contexte.hpp): takes the writers' lock of the cabinet (shared) and
// refuses the commit (CabinetEnDeplacement) when the cabinet is marked. The move marks it under
// that lock taken alone, so a write either commits before the mark (and is in the copy or its
// log) or is refused. Once it has refused, it lets the request's later writes (its session) pass.
std::function<void(db::Connexion&)> garde_du_cabinet(int64_t cabinet_id);

// `url` with its password, if any, masked: what a log or an error may show of an address.
std::string sans_mot_de_passe(const std::string& url);

// Moves `cabinet_id` from the cell of `source` (its directory, settings and database) to the cell
// named `cible`, writing each step on `sortie`. Throws std::runtime_error with a French message
// when the move is refused (unknown cell, cabinet not on this cell, another move under way) or
// fails; a failure before the directory's switch has undone the move (the cabinet writable on the
// source), one after it leaves the recovery to finish it. A move that succeeds ends at its switch:
// the source copy is left to the recovery of the source cell's processes.
void deplacer_cabinet(SorvaneApp& source, int64_t cabinet_id, const std::string& cible, std::ostream& sortie);

// Recovers the moves out of this cell whose command is gone (its lock free): only that of
// `cabinet_id` when given. Returns how many were recovered; throws what a recovery throws.
int reprendre_deplacements(SorvaneApp& source, std::optional<int64_t> cabinet_id = std::nullopt);

// At the start of a process of the cell: joins the directory (at once, or when it comes back:
// the process serves its cabinets on its own database meanwhile) and, for a server, recovers the
// dead moves out of this cell in the background, now and every 20 s. `commande`: the process's
// arguments (the move command joins at once, or fails, and recovers its own move).
void demarrer_avec_l_annuaire(SorvaneApp& app, const std::string& url_publique, const std::vector<std::string>& commande);

}  // namespace sorvane::cellules
