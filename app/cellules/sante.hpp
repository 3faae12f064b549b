// The health address the front's proxy checks (GET /sante), on-line only: 200 when this process
// reached its database within SORVANE_SANTE_DELAI_MS (default 1000) milliseconds, 503 otherwise
// (stopped, frozen, out of connections), so that the proxy takes the process out of its rotation
// within its check interval and sends new visitors to a live one.
//
// One probe runs at a time, on a connection of its own (a pool of one, apart from the
// requests'): a probe stuck on a frozen server is waited for again by the next check, within the
// same bound, never doubled. With a read replica (SORVANE_DB_URL_LECTURE) its lag is measured
// too, within the same bound, and said in the answer: a replica behind or unreachable is not used
// by the pages (they read from the primary), so it does not take the process out.
#pragma once

#include <chrono>

#include "app/socle/config.hpp"
#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::cellules {

inline constexpr const char* CHEMIN_SANTE = "/sante";

// Reads SORVANE_SANTE_DELAI_MS; throws std::runtime_error (French, naming it) when it is not a
// whole number of milliseconds (≥ 1).
void configurer_sante(SorvaneApp& app, const Config::Environnement& env);

web::Reponse sante(SorvaneApp& app, web::Contexte& ctx);

// What /sante would answer of the database, by the same probe and bound: whether it was reached.
bool base_en_vie(SorvaneApp& app);

// How long a request's statement waits without a byte from the cell's database before the probe
// above is asked whether the database still answers: the front's proxy checks every second and
// takes a cell out after 2 failures, so a request caught by a frozen database is answered (503,
// the front's French page) within this plus the probe's bound, as the proxy takes the cell out,
// rather than after the statement timeout. A slow statement on a live database goes on.
inline constexpr std::chrono::milliseconds SILENCE_SONDEE{2000};

// The requests' pool of a cell (app.base_centrale, before it lends its first connection) given
// that bound.
void borner_les_requetes(SorvaneApp& app);

}  // namespace sorvane::cellules
