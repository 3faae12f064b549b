#pragma once
// The columns of an import file's header, known by one of two names, shared by the importers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/imports/lecture.hpp"
#include "app/imports/valeurs.hpp"

namespace sorvane::imports {

// A column known by one of two names, found once in the header: its trimmed cell is the first
// column's, else the second's when the first is missing or empty.
struct Colonne {
  std::optional<std::size_t> nom, autre;
  Colonne(const Entete& e, std::string_view n, std::string_view a = {})
      : nom(e.position(n)), autre(a.empty() ? std::nullopt : e.position(a)) {}
  std::string operator()(const std::vector<std::string>& l) const {
    auto v = Entete::cellule_en(l, nom);
    if (v.empty()) v = Entete::cellule_en(l, autre);
    return sans_espaces(v);
  }
};

inline std::string cellule(const Entete& e, const std::vector<std::string>& l, std::string_view nom,
                    std::string_view autre = {}) {
  return Colonne(e, nom, autre)(l);
}

}  // namespace sorvane::imports
