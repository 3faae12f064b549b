#include "app/cellules/reponses.hpp"

#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "app/bascule/bascule_tables.hpp"

namespace sorvane::cellules::reponses {

namespace {

using nlohmann::json;

bool finit_par(const std::string& s, const std::string& fin) {
  return s.size() >= fin.size() && s.compare(s.size() - fin.size(), fin.size(), fin) == 0;
}

bool chiffres(const std::string& s) {
  if (s.empty() || s.size() > 18) return false;
  for (unsigned char c : s)
    if (!std::isdigit(c)) return false;
  return true;
}

bool est_un_id(const std::string& nom) { return nom == "id" || finit_par(nom, "_id") || finit_par(nom, "_ids"); }

// The number a value holds as an id: an integer, or a text of digits.
std::optional<int64_t> numero(const json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_string() && chiffres(v.get<std::string>())) return std::stoll(v.get<std::string>());
  return std::nullopt;
}

// Calls `f(table, valeur)` for each value `v` holds under an id's name (`id`, `…_id`, `…_ids`),
// `table` the one that name designates (null when no table carries it), at any depth; stops at
// the first false, which it returns.
template <class Json, class F>
bool chaque_id(Json& v, const Noms& noms, F&& f) {
  if (v.is_array()) {
    for (auto& x : v)
      if (!chaque_id(x, noms, f)) return false;
    return true;
  }
  if (!v.is_object()) return true;
  for (auto& [nom, valeur] : v.items()) {
    if (est_un_id(nom) && (valeur.is_number() || valeur.is_string() || valeur.is_array() || valeur.is_null())) {
      auto n = noms.find(finit_par(nom, "_ids") ? nom.substr(0, nom.size() - 1) : nom);
      if (!f(n == noms.end() ? nullptr : &n->second, valeur)) return false;
    } else if (!chaque_id(valeur, noms, f)) {
      return false;
    }
  }
  return true;
}

// The new id of one value under `table`; false when it cannot be told.
bool renumeroter(json& v, const std::string& table, const import_en_ligne::Correspondances& ids) {
  if (v.is_null() || table.empty()) return true;
  if (v.is_array()) {
    for (auto& x : v)
      if (!renumeroter(x, table, ids)) return false;
    return true;
  }
  const auto ancienne = numero(v);
  if (!ancienne) return v.is_string();  // a text that is no number names no row
  auto t = ids.find(table);
  if (t == ids.end()) return false;
  auto it = t->second.find(*ancienne);
  if (it == t->second.end()) return false;
  v = v.is_string() ? json(std::to_string(it->second)) : json(it->second);
  return true;
}

bool parcourir(json& v, const Noms& noms, const import_en_ligne::Correspondances& ids) {
  return chaque_id(v, noms, [&](const std::string* table, json& valeur) {
    // An id under a name no table carries: harmless only when it holds no number.
    if (!table) return !(valeur.is_number() || numero(valeur) || valeur.is_array());
    return renumeroter(valeur, *table, ids);
  });
}

// The ids of one value under `table`, noted.
void relever(const json& v, const std::string& table, std::map<std::string, std::set<int64_t>>& besoins) {
  if (v.is_null() || table.empty()) return;
  if (v.is_array()) {
    for (const auto& x : v) relever(x, table, besoins);
    return;
  }
  if (const auto ancienne = numero(v)) besoins[table].insert(*ancienne);
}

void noter(const json& v, const Noms& noms, std::map<std::string, std::set<int64_t>>& besoins) {
  chaque_id(v, noms, [&](const std::string* table, const json& valeur) {
    if (table) relever(valeur, *table, besoins);
    return true;
  });
}

}  // namespace

void ids_nommes(const std::string& corps, const Noms& noms, std::map<std::string, std::set<int64_t>>& besoins) {
  const json j = json::parse(corps, nullptr, false);
  if (!j.is_discarded()) noter(j, noms, besoins);
}

const Noms& noms_des_references() {
  static const Noms n = [] {
    std::set<std::string> communes;
    for (const auto* t : bascule::tables_communes()) communes.insert(t->nom());
    std::map<std::string, std::set<std::string>> vus;
    auto lire = [&](const std::vector<const db::TableBase*>& tables) {
      for (const auto* t : tables)
        for (const auto& d : t->definitions()) {
          std::string cible = d.reference.empty() ? bascule::reference_non_declaree(t->nom(), d.nom) : d.reference;
          if (cible.empty() || !est_un_id(d.nom)) continue;
          if (communes.count(cible)) cible.clear();
          else if (cible == "societes") cible = "societes_registry";  // the société's own row shares its id
          vus[d.nom].insert(cible);
        }
    };
    lire(bascule::tables_centrales_du_paquet());
    lire(bascule::tables_societe_du_paquet());
    Noms r;
    for (const auto& [nom, cibles] : vus)
      if (cibles.size() == 1) r[nom] = *cibles.begin();
    // The cabinet keeps its id on every cell; a société is named by its registry row.
    r["cabinet_id"] = "";
    r["societe_id"] = "societes_registry";
    return r;
  }();
  return n;
}

std::optional<std::string> json_sur_la_cible(const std::string& corps, const Noms& noms,
                                             const import_en_ligne::Correspondances& ids) {
  json j = json::parse(corps, nullptr, false);
  if (j.is_discarded() || !parcourir(j, noms, ids)) return std::nullopt;
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> adresse_sur_la_cible(const std::string& location, const import_en_ligne::Correspondances& ids) {
  const std::string prefixe = "/societes/";
  std::string r = location;
  if (location.rfind(prefixe, 0) == 0) {
    std::size_t fin = prefixe.size();
    while (fin < location.size() && std::isdigit(static_cast<unsigned char>(location[fin]))) ++fin;
    const std::string id = location.substr(prefixe.size(), fin - prefixe.size());
    if (!chiffres(id) || (fin < location.size() && location[fin] != '/' && location[fin] != '?')) return std::nullopt;
    auto t = ids.find("societes_registry");
    if (t == ids.end()) return std::nullopt;
    auto it = t->second.find(std::stoll(id));
    if (it == t->second.end()) return std::nullopt;
    r = prefixe + std::to_string(it->second);
    if (location.find_first_of("0123456789", fin) != std::string::npos) return std::nullopt;
    r += location.substr(fin);
  } else if (location.find_first_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return r;
}

}  // namespace sorvane::cellules::reponses
