#include "app/web/fusion_session.hpp"

#include <algorithm>
#include <vector>

namespace sorvane::web {

namespace {

const char* const FLASHES = "_flashes";

nlohmann::json liste_flashes(const nlohmann::json& doc) {
  if (!doc.is_object()) return nlohmann::json::array();
  auto it = doc.find(FLASHES);
  return it != doc.end() && it->is_array() ? *it : nlohmann::json::array();
}

// The elements of `a` that `b` lacks, each counted as often as `a` holds it more than `b`.
std::vector<nlohmann::json> sans(const nlohmann::json& a, nlohmann::json b) {
  std::vector<nlohmann::json> r;
  for (const auto& m : a) {
    auto it = std::find(b.begin(), b.end(), m);
    if (it == b.end()) r.push_back(m);
    else b.erase(it);
  }
  return r;
}

}  // namespace

nlohmann::json fusionner_session(const nlohmann::json& stockee, const nlohmann::json& avant, const nlohmann::json& apres) {
  nlohmann::json r = stockee.is_object() ? stockee : nlohmann::json::object();
  const nlohmann::json vide = nlohmann::json::object();
  const auto& a = avant.is_object() ? avant : vide;
  const auto& p = apres.is_object() ? apres : vide;
  for (auto it = p.begin(); it != p.end(); ++it) {
    if (it.key() == FLASHES) continue;
    auto x = a.find(it.key());
    if (x == a.end() || *x != it.value()) r[it.key()] = it.value();
  }
  for (auto it = a.begin(); it != a.end(); ++it)
    if (it.key() != FLASHES && !p.contains(it.key())) r.erase(it.key());
  // A message taken out here was shown by this request; one added here is still to be shown.
  auto pris = sans(liste_flashes(a), liste_flashes(p));
  auto ajoutes = sans(liste_flashes(p), liste_flashes(a));
  if (pris.empty() && ajoutes.empty()) return r;
  auto liste = liste_flashes(r);
  for (const auto& m : pris)
    if (auto it = std::find(liste.begin(), liste.end(), m); it != liste.end()) liste.erase(it);
  // The user reads a message once, even when two requests both left it.
  for (auto& m : ajoutes)
    if (std::find(liste.begin(), liste.end(), m) == liste.end()) liste.push_back(std::move(m));
  if (liste.empty()) r.erase(FLASHES);
  else r[FLASHES] = std::move(liste);
  return r;
}

}  // namespace sorvane::web
