/*
 * Keeps the module keys withheld from a user on a société, read back as a set and rewritten as a
 * whole rather than key by key.
 */
#include "app/models_societe/modules.hpp"

namespace sorvane {

const db::Table<AccesModuleBloque>& AccesModuleBloque::table() {
  using A = AccesModuleBloque;
  static const db::Table<A> t{"acces_modules_bloques", db::Tenant::societe("societe_id"), {
      db::cle("id", &A::id),
      db::colonne("societe_id", &A::societe_id).non_nul().reference("societes"),
      db::colonne("utilisateur_id", &A::utilisateur_id).non_nul(),
      db::colonne("module_cle", &A::module_cle).texte(50).non_nul(),
      db::colonne("bloque_le", &A::bloque_le),
      db::colonne("bloque_par_id", &A::bloque_par_id),
  }, {}, {{"uq_acces_module_bloque", {"societe_id", "utilisateur_id", "module_cle"}}}};
  return t;
}

std::set<std::string> modules_bloques(db::Connexion& c, const db::Portee& p, int64_t utilisateur_id) {
  std::set<std::string> r;
  for (const auto& a : db::lister<AccesModuleBloque>(c, p, "utilisateur_id = ?", {utilisateur_id}))
    r.insert(a.module_cle);
  return r;
}

void remplacer_modules_bloques(db::Connexion& c, const db::Portee& p, int64_t utilisateur_id,
                               const std::set<std::string>& cles, std::optional<int64_t> bloque_par_id) {
  // The old rows go first, since a key kept in `cles` would otherwise collide with its own earlier
  // row on the unique key. With an empty `cles` the user is left with no block.
  for (const auto& a : db::lister<AccesModuleBloque>(c, p, "utilisateur_id = ?", {utilisateur_id}))
    db::supprimer<AccesModuleBloque>(c, p, a.id);
  for (const auto& cle : cles) {
    // Each key gets a new row, so one that was already blocked also takes a new `bloque_le` and
    // the new `bloque_par_id`.
    AccesModuleBloque a;
    a.utilisateur_id = utilisateur_id;
    a.module_cle = cle;
    a.bloque_par_id = bloque_par_id;
    db::inserer(c, p, a);
  }
}

}  // namespace sorvane
