// The audit journal of a cabinet: who did what, when and from where. A row is written once and
// never changed; the author is copied (his e-mail) so that the entry stays readable after his
// account is anonymised, and he is held as a plain id without a reference for the same reason.
//
// `entree_audit` prepares a row whose every value fits its column: texts are cut to the column
// width in characters, and the details become a JSON object text of at most 4000 characters,
// cut value by value so that it always stays valid JSON. Pure functions; thread-safe. Writing
// the row, its transaction and the purge belong to the journal service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/db/table.hpp"

namespace sorvane {

db::Horodatage maintenant_utc();

// Longest JSON text of the details, in characters.
inline constexpr std::size_t LONGUEUR_MAX_DETAILS_AUDIT = 4000;

struct JournalAudit {
  int64_t id = 0;
  int64_t cabinet_id = 0;
  std::optional<int64_t> utilisateur_id;
  std::optional<std::string> email;
  std::string action;
  std::optional<std::string> cible;
  std::optional<std::string> details;
  std::optional<std::string> ip;
  std::optional<std::string> navigateur;
  db::Horodatage cree_le = maintenant_utc();

  static const db::Table<JournalAudit>& table();
};

// `texte` cut to its first `n` characters (code points, never inside one).
std::string couper_caracteres(std::string_view texte, std::size_t n);

// The JSON text of the details: members in their order, ", " between members and ": " after
// keys, non-ASCII characters written as they are (invalid UTF-8 replaced by U+FFFD). When the
// text would exceed `longueur_max` characters, every text value (at any depth) is cut to the
// longest common length that fits; when even empty texts do not fit, the last members are
// left out. None for a null or empty object.
std::optional<std::string> details_audit_json(const nlohmann::ordered_json& details,
                                              std::size_t longueur_max = LONGUEUR_MAX_DETAILS_AUDIT);

struct DonneesAudit {
  int64_t cabinet_id = 0;
  std::optional<int64_t> utilisateur_id;
  std::optional<std::string> email;
  std::string action;
  std::optional<std::string> cible;
  nlohmann::ordered_json details;
  std::optional<std::string> ip;
  std::optional<std::string> navigateur;
};

// A journal row ready to insert: e-mail cut to 120 characters, action 60, target 255, address
// 64, user agent 255, details as `details_audit_json`; `cree_le` = `maintenant`.
JournalAudit entree_audit(const DonneesAudit& d, db::Horodatage maintenant = maintenant_utc());

}  // namespace sorvane
