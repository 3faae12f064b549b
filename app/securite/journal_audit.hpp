// The audit journal service: every sensitive action of the system writes one entry (who, when,
// what, on what, from where) in the table `journal_audit` of the central database; entries are
// kept DUREE_CONSERVATION and purged daily by a background thread. Logger
// "sorvane.journal_audit".
//
// `journaliser` is called by the views right after they committed the action it records; it
// writes its entry on its own and never makes the action fail: after an error the entry goes
// to the application log instead. On-line the entry is accepted only for the cabinet of the
// request (row-level security), which is why a caller writing for another cabinet attaches it
// first.
//
// Thread safety: `journaliser` works on the request's own connection; `purger` on a connection
// of its own; `demarrer_purge` starts at most one thread per process (one lock).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/models/journal_audit.hpp"
#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
struct Utilisateur;
}  // namespace sorvane

namespace sorvane::journal_audit {

inline constexpr const char* LOGGER = "sorvane.journal_audit";

// Entries older than this are erased by the purge.
inline constexpr std::chrono::days DUREE_CONSERVATION{365};

struct Action {
  const char* code;
  const char* libelle;
};
// The action codes and their French labels, in the order of the journal's filter.
extern const std::array<Action, 38> ACTIONS;

// The label of an action code, or the code itself when it is not in ACTIONS.
std::string libelle(std::string_view code);

// Writes one entry for `action` (cut to 60 characters, not checked against ACTIONS).
// The author is `auteur`, else the request's logged-in user, else nobody; the cabinet is
// `cabinet_id` when set and not 0, else the author's; without a cabinet nothing is written
// and nothing is logged. `cible` is stored cut to 255 characters (none: null); `details`, a
// JSON object of named values in their order, becomes the stored JSON text (an empty object:
// null). The client address and the browser come from the request. Time: `maintenant_utc`.
// Outside a transaction the entry is committed on its own; a busy database is tried again a
// few times, and when every try failed "[Journal] Écriture impossible : <action>" and the whole
// entry go to the log, the connection is rolled back and the call returns normally. Inside a
// transaction the row is part of it and an error goes up, so that the caller's work is never
// silently rolled back under it.
void journaliser(web::Contexte& ctx, const std::string& action, const std::optional<std::string>& cible = std::nullopt,
                 const nlohmann::ordered_json& details = nlohmann::ordered_json::object(),
                 const Utilisateur* auteur = nullptr, std::optional<int64_t> cabinet_id = std::nullopt);

// Writes one entry of a background task (no author, address nor browser) for `cabinet_id` on `c`
// (the central database, outside a transaction), as `journaliser` does. Never throws.
void journaliser_tache(db::Connexion& c, int64_t cabinet_id, const std::string& action,
                       const std::optional<std::string>& cible = std::nullopt,
                       const nlohmann::ordered_json& details = nlohmann::ordered_json::object());

// Erases the entries of every cabinet whose `cree_le` is strictly earlier than now minus
// DUREE_CONSERVATION, in a transaction of its own: on the central database on the desktop, as
// the shared database's administrator on-line (no cabinet filter). Returns the number erased
// and logs it at info level when not 0. Database errors go up.
int64_t purger(SorvaneApp& app);

// Starts the daily purge thread "purge-journal-audit" once per process: first run 120 s after
// the start, then every 86400 s after the end of the previous run; an error of a run is logged
// ("[Journal] Purge impossible") and the loop goes on. Does nothing under the TESTING
// configuration (a later call with another configuration may still start it). The thread
// keeps its own handles on the databases, never the application, and never keeps the process
// alive.
void demarrer_purge(SorvaneApp& app);

}  // namespace sorvane::journal_audit
