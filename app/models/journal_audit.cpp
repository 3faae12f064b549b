/*
 * Turns the facts of an audited action into a row that fits its columns. entree_audit cuts the
 * plain texts with couper_caracteres and hands the details to details_audit_json, which serialises
 * them at trial cuts until it finds the longest that fits. Lengths are counted in UTF-8
 * characters, not bytes. Calls share nothing but the table description, built on first use.
 */
#include "app/models/journal_audit.hpp"

#include <algorithm>
#include <iterator>

namespace sorvane {

namespace {

// UTF-8 continuation bytes have the form 10xxxxxx: in "é" (C3 A9), C3 counts as the character and
// A9 is skipped.
bool est_suite(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t nombre_caracteres(std::string_view t) {
  std::size_t n = 0;
  for (unsigned char c : t)
    if (!est_suite(c)) ++n;
  return n;
}

// Without the replace handler, dump throws on invalid UTF-8.
std::string texte_json(const std::string& s) {
  return nlohmann::ordered_json(s).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Writes `v` with the separators of the stored layout, each text value cut to `plafond`
// characters (none: uncut).
void ecrire(const nlohmann::ordered_json& v, std::optional<std::size_t> plafond, std::string& out) {
  if (v.is_object()) {
    out += '{';
    bool premier = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!premier) out += ", ";
      premier = false;
      out += texte_json(it.key());
      out += ": ";
      ecrire(it.value(), plafond, out);
    }
    out += '}';
  } else if (v.is_array()) {
    out += '[';
    bool premier = true;
    for (const auto& e : v) {
      if (!premier) out += ", ";
      premier = false;
      ecrire(e, plafond, out);
    }
    out += ']';
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    // The cut comes before the escaping, so an escape sequence is never split. Keys are never cut.
    out += texte_json(plafond ? couper_caracteres(s, *plafond) : s);
  } else {
    out += v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
}

std::string serialiser(const nlohmann::ordered_json& v, std::optional<std::size_t> plafond) {
  std::string out;
  ecrire(v, plafond, out);
  return out;
}

std::size_t plus_long_texte(const nlohmann::ordered_json& v) {
  if (v.is_string()) return nombre_caracteres(v.get_ref<const std::string&>());
  std::size_t m = 0;
  if (v.is_structured())
    for (const auto& e : v) m = std::max(m, plus_long_texte(e));
  return m;
}

std::optional<std::string> optionnel_coupe(const std::optional<std::string>& t, std::size_t n) {
  if (!t) return std::nullopt;
  return couper_caracteres(*t, n);
}

}  // namespace

const db::Table<JournalAudit>& JournalAudit::table() {
  using J = JournalAudit;
  static const db::Table<J> t{"journal_audit", db::Tenant::cabinet("cabinet_id"), {
      db::cle("id", &J::id),
      db::colonne("cabinet_id", &J::cabinet_id).non_nul().reference("cabinets"),
      // A plain id: anonymising or deleting the author never touches the journal.
      db::colonne("utilisateur_id", &J::utilisateur_id),
      db::colonne("email", &J::email).texte(120),
      db::colonne("action", &J::action).texte(60).non_nul(),
      db::colonne("cible", &J::cible).texte(255),
      db::colonne("details", &J::details),
      db::colonne("ip", &J::ip).texte(64),
      db::colonne("navigateur", &J::navigateur).texte(255),
      db::colonne("cree_le", &J::cree_le).non_nul(),
  }, {{"ix_journal_audit_cabinet_date", {"cabinet_id", "cree_le"}}}};
  return t;
}

std::string couper_caracteres(std::string_view texte, std::size_t n) {
  std::size_t vus = 0;
  for (std::size_t i = 0; i < texte.size(); ++i) {
    if (est_suite(static_cast<unsigned char>(texte[i]))) continue;
    // Reached at the first byte of character n + 1: "été" cut to 2 stops at byte 3 and gives "ét".
    if (vus == n) return std::string(texte.substr(0, i));
    ++vus;
  }
  return std::string(texte);
}

std::optional<std::string> details_audit_json(const nlohmann::ordered_json& details, std::size_t longueur_max) {
  if (details.is_null() || (details.is_structured() && details.empty())) return std::nullopt;
  auto tient = [&](const nlohmann::ordered_json& v, std::optional<std::size_t> plafond) {
    return nombre_caracteres(serialiser(v, plafond)) <= longueur_max;
  };
  if (tient(details, std::nullopt)) return serialiser(details, std::nullopt);

  // Even with every text emptied the members do not fit: leave out the last ones.
  nlohmann::ordered_json v = details;
  // Only top-level members are dropped, whole and from the end. If all of them go, the result is
  // "{}" or "[]", not nullopt.
  while (v.is_structured() && !v.empty() && !tient(v, 0)) {
    if (v.is_object()) v.erase(std::prev(v.end()).key());
    else v.erase(v.size() - 1);
  }
  // The longest common cut that fits (the length grows with the cut).
  std::size_t bas = 0, haut = plus_long_texte(v);
  // Cut `bas` fits, and no useful cut lies above `haut`. The midpoint rounds up so that bas = 2,
  // haut = 3 tries 3 instead of looping on 2. With {"a": "bonjour"} and a limit of 12, the frame
  // takes 9: 4 fails (13), 2 fits (11), 3 fits (12), giving "bon".
  while (bas < haut) {
    std::size_t milieu = bas + (haut - bas + 1) / 2;
    if (tient(v, milieu)) bas = milieu;
    else haut = milieu - 1;
  }
  return serialiser(v, bas);
}

JournalAudit entree_audit(const DonneesAudit& d, db::Horodatage maintenant) {
  JournalAudit j;
  j.cabinet_id = d.cabinet_id;
  j.utilisateur_id = d.utilisateur_id;
  // These cuts repeat the widths declared in table(); change both together. An absent value stays
  // absent rather than becoming an empty text.
  j.email = optionnel_coupe(d.email, 120);
  j.action = couper_caracteres(d.action, 60);
  j.cible = optionnel_coupe(d.cible, 255);
  j.details = details_audit_json(d.details);
  j.ip = optionnel_coupe(d.ip, 64);
  j.navigateur = optionnel_coupe(d.navigateur, 255);
  j.cree_le = maintenant;
  return j;
}

}  // namespace sorvane
