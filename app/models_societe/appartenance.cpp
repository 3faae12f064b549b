#include "app/models_societe/appartenance.hpp"

namespace sorvane::appartenance {

void marquer(db::Connexion& c, int64_t societe_id, const std::optional<std::string>& cabinet_uuid) {
  if (c.dialecte() != db::Dialecte::SQLite) return;
  c.executer(SQL_CREER);
  c.executer(SQL_MARQUER, {cabinet_uuid ? db::Valeur(*cabinet_uuid) : db::Valeur(), societe_id});
}

std::optional<Marque> lire(db::Connexion& c) {
  if (c.dialecte() != db::Dialecte::SQLite || !c.table_existe(TABLE)) return std::nullopt;
  auto l = c.premiere(SQL_LIRE);
  if (!l) return std::nullopt;
  Marque m;
  if (!l->est_nul(0)) m.cabinet_uuid = l->get<std::string>(0);
  m.societe_id = l->get<int64_t>(1);
  return m;
}

void marquer_fichier_existant(db::Connexion& c) {
  if (c.dialecte() != db::Dialecte::SQLite) return;
  c.executer(SQL_CREER);
  const auto ids = c.lignes("SELECT id FROM societes ORDER BY id LIMIT 2");
  if (ids.size() == 1) marquer(c, ids.front().get<int64_t>(0), std::nullopt);
}

}  // namespace sorvane::appartenance
