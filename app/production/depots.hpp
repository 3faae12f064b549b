// The returns filed per société and period, and the returns' calendars, as the central rows of
// models/production.hpp (`depots_production`, `reglages_obligations`): read for the board and
// the calendar pages, written by the exports of the annexes and by the users' marks. The
// helpers on a connection never commit; `noter_export` owns its transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/models/production.hpp"
#include "app/web/application.hpp"

namespace sorvane::production {

// Writes filing `d` (its cabinet, société, return and period), replacing the row of that period
// if there is one (its VAT due emptied, to be written again). Never commits. Throws db::ErreurBase.
void enregistrer_depot(db::Connexion& central, const DepotProduction& d);

// The filing of that period, or none.
std::optional<DepotProduction> depot(db::Connexion& central, int64_t cabinet_id, int64_t societe_id,
                                     const std::string& obligation, Jour periode);

// Deletes the filing of that period; false when there was none. Never commits.
bool annuler_depot(db::Connexion& central, int64_t cabinet_id, int64_t societe_id, const std::string& obligation,
                   Jour periode);

// The cabinet's filings of periods from `depuis` on (all its sociétés; `societe_id`: that one's),
// by société, return and period.
std::vector<DepotProduction> depots_du_cabinet(db::Connexion& central, int64_t cabinet_id, Jour depuis,
                                               std::optional<int64_t> societe_id = std::nullopt);

// The cabinet's calendars: its defaults (no société) and each société's own.
std::vector<ReglageObligation> reglages_du_cabinet(db::Connexion& central, int64_t cabinet_id);

// After an annex of `obligation` ("tva", "aib", "cnss") for month `mois` was made for société
// `societe_id` of the user's cabinet: that month filed by export, in a central transaction of its
// own. A failure is logged and changes nothing else.
void noter_export(web::Contexte& ctx, int64_t societe_id, const std::string& obligation, Jour mois);

}  // namespace sorvane::production
