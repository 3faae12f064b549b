// The layout of the program's small JSON files (emplacement.json, cles_locales.json,
// mode_saas.json): one line, ", " between members and items, ": " after names, every
// character outside ASCII as a \u escape (lower-case hexadecimal), no final line break.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace sorvane::bureau {

inline std::string json_une_ligne(const nlohmann::ordered_json& v) {
  if (v.is_object()) {
    std::string r = "{";
    bool premier = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!premier) r += ", ";
      premier = false;
      r += nlohmann::ordered_json(it.key()).dump(-1, ' ', true) + ": " + json_une_ligne(it.value());
    }
    return r + "}";
  }
  if (v.is_array()) {
    std::string r = "[";
    for (std::size_t i = 0; i < v.size(); ++i) r += (i ? ", " : "") + json_une_ligne(v[i]);
    return r + "]";
  }
  return v.dump(-1, ' ', true);
}

}  // namespace sorvane::bureau
