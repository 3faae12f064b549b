#include "app/cellules/reponses.hpp"

#include <cctype>
#include <nlohmann/json.hpp>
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

// The new id of one value under `table`; false when it cannot be told.
bool renumeroter(json& v, const std::string& table, const import_en_ligne::Correspondances& ids) {
  if (v.is_null() || table.empty()) return true;
  if (v.is_array()) {
    for (auto& x : v)
      if (!renumeroter(x, table, ids)) return false;
    return true;
  }
  int64_t ancienne = 0;
  if (v.is_number_integer()) ancienne = v.get<int64_t>();
  else if (v.is_string() && chiffres(v.get<std::string>())) ancienne = std::stoll(v.get<std::string>());
  else return v.is_string();  // a text that is no number names no row
  auto t = ids.find(table);
  if (t == ids.end()) return false;
  auto it = t->second.find(ancienne);
  if (it == t->second.end()) return false;
  v = v.is_string() ? json(std::to_string(it->second)) : json(it->second);
  return true;
}

bool parcourir(json& v, const Noms& noms, const import_en_ligne::Correspondances& ids) {
  if (v.is_array()) {
    for (auto& x : v)
      if (!parcourir(x, noms, ids)) return false;
    return true;
  }
  if (!v.is_object()) return true;
  for (auto& [nom, valeur] : v.items()) {
    if (est_un_id(nom) && (valeur.is_number() || valeur.is_string() || valeur.is_array() || valeur.is_null())) {
      const std::string cle = finit_par(nom, "_ids") ? nom.substr(0, nom.size() - 1) : nom;
      auto n = noms.find(cle);
      if (n == noms.end()) {
        // An id under a name no table carries: harmless only when it holds no number.
        if (valeur.is_number() || (valeur.is_string() && chiffres(valeur.get<std::string>())) || valeur.is_array())
          return false;
        continue;
      }
      if (!renumeroter(valeur, n->second, ids)) return false;
    } else if (!parcourir(valeur, noms, ids)) {
      return false;
    }
  }
  return true;
}

// The ids of one value under `table`, noted.
void relever(const json& v, const std::string& table, std::map<std::string, std::set<int64_t>>& besoins) {
  if (v.is_null() || table.empty()) return;
  if (v.is_array()) {
    for (const auto& x : v) relever(x, table, besoins);
    return;
  }
  if (v.is_number_integer()) besoins[table].insert(v.get<int64_t>());
  else if (v.is_string() && chiffres(v.get<std::string>())) besoins[table].insert(std::stoll(v.get<std::string>()));
}

void noter(const json& v, const Noms& noms, std::map<std::string, std::set<int64_t>>& besoins) {
  if (v.is_array()) {
    for (const auto& x : v) noter(x, noms, besoins);
    return;
  }
  if (!v.is_object()) return;
  for (const auto& [nom, valeur] : v.items()) {
    if (est_un_id(nom) && (valeur.is_number() || valeur.is_string() || valeur.is_array() || valeur.is_null())) {
      auto n = noms.find(finit_par(nom, "_ids") ? nom.substr(0, nom.size() - 1) : nom);
      if (n != noms.end()) relever(valeur, n->second, besoins);
    } else {
      noter(valeur, noms, besoins);
    }
  }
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
