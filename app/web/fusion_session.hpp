// The merge of one request's session writes with those another request of the same browser made
// meanwhile, so that neither undoes the other's (a message, the chosen year or société, a
// pending code). The session stores call it when they write a session back; it reads no database.
#pragma once

#include <nlohmann/json.hpp>

namespace sorvane::web {

// The stored document `stockee` (as it stands now; an empty object when none) with this request's
// changes applied: the keys whose value differs between `avant` (the data as this request loaded
// it) and `apres` (as it leaves it) are set, those `apres` lacks are removed, and in the list of
// messages "_flashes" the ones this request added are appended (once) and the ones it took out
// are removed, whatever another request added or took meanwhile. Keys this request did not touch
// keep the stored value.
nlohmann::json fusionner_session(const nlohmann::json& stockee, const nlohmann::json& avant, const nlohmann::json& apres);

}  // namespace sorvane::web
