#include "app/liasse/schema.hpp"

#include <atomic>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "app/socle/config.hpp"

namespace sorvane::liasse {

std::string chemin_data_liasse(std::string_view nom) {
  return basedir() + "/static/data/" + std::string(nom);
}

SchemaLiasse lire_schema_liasse(std::string_view texte) {
  auto doc = nlohmann::ordered_json::parse(texte);
  if (!doc.is_array()) throw std::runtime_error("schéma de liasse : tableau de feuilles attendu");
  SchemaLiasse r;
  for (auto& feuille : doc) {
    if (!feuille.is_object() || !feuille.contains("nom") || !feuille["nom"].is_string())
      throw std::runtime_error("schéma de liasse : feuille sans nom");
    auto nom = feuille["nom"].get<std::string>();
    r[nom] = std::move(feuille);
  }
  return r;
}

namespace {

// Empty until a read finds at least one sheet; replaced whole, never changed in place.
std::atomic<std::shared_ptr<const SchemaLiasse>> cache_schema;

}  // namespace

std::shared_ptr<const SchemaLiasse> charger_schema_liasse() {
  if (auto s = cache_schema.load(); s && !s->empty()) return s;
  const auto chemin = chemin_data_liasse("liasse_schema.json");
  std::ifstream f(chemin, std::ios::binary);
  if (!f) throw std::runtime_error("schéma de liasse illisible : " + chemin);
  std::ostringstream texte;
  texte << f.rdbuf();
  auto s = std::make_shared<const SchemaLiasse>(lire_schema_liasse(texte.str()));
  cache_schema.store(s);
  return s;
}

std::optional<int> ligne_pour_code_dgi(const SchemaLiasse& schema, std::string_view feuille, std::string_view code,
                                       std::string_view colonne_code) {
  auto it = schema.find(std::string(feuille));
  if (it == schema.end() || it->second.empty()) return std::nullopt;
  const auto& cellules = it->second.at("cells");
  for (const auto& [coord, cellule] : cellules.items()) {
    if (!cellule.is_object()) continue;
    auto type = cellule.find("type"), valeur = cellule.find("valeur");
    if (type == cellule.end() || valeur == cellule.end() || !type->is_string() || !valeur->is_string()) continue;
    if (type->get_ref<const std::string&>() != "texte_fixe" || valeur->get_ref<const std::string&>() != code) continue;
    if (coord.size() <= colonne_code.size() || coord.compare(0, colonne_code.size(), colonne_code) != 0) continue;
    const auto reste = std::string_view(coord).substr(colonne_code.size());
    if (reste.find_first_not_of("0123456789") != std::string_view::npos) continue;
    // A row number longer than an int holds cannot be a worksheet row.
    if (reste.size() > 9) continue;
    return std::stoi(std::string(reste));
  }
  return std::nullopt;
}

std::optional<int> ligne_pour_code_dgi(std::string_view feuille, std::string_view code, std::string_view colonne_code) {
  return ligne_pour_code_dgi(*charger_schema_liasse(), feuille, code, colonne_code);
}

}  // namespace sorvane::liasse
