// A member of a JSON object read without throwing: the member, or null when the value is not an
// object or has no such member (stored rows of older shapes, bodies typed by hand).
#pragma once

#include <nlohmann/json.hpp>

namespace sorvane {

inline const nlohmann::json& membre_json(const nlohmann::json& objet, const char* cle) {
  static const nlohmann::json nul;
  if (!objet.is_object()) return nul;
  auto it = objet.find(cle);
  return it == objet.end() ? nul : *it;
}

}  // namespace sorvane
