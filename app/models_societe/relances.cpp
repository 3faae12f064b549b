/*
 * Maps the reminder rows to their table and reads them back in two ways: the full list of one
 * account, and the latest row of each account. Both reads go through db::lister with the caller's
 * scope. They rank reminders by day, then id, and the two must keep the same ranking to agree on
 * which is the latest.
 */
#include "app/models_societe/relances.hpp"

#include "app/db/mapper.hpp"

namespace sorvane {

const db::Table<Relance>& Relance::table() {
  using R = Relance;
  static const db::Table<R> t{"relances", db::Tenant::societe("societe_id"), {
      db::cle("id", &R::id),
      db::colonne("societe_id", &R::societe_id).non_nul().reference("societes"),
      db::colonne("compte_id", &R::compte_id).non_nul().reference("comptes"),
      db::colonne("date_relance", &R::date_relance).non_nul(),
      db::colonne("niveau", &R::niveau).non_nul(),
      db::colonne("montant", &R::montant).non_nul(),
      db::colonne("utilisateur_id", &R::utilisateur_id),
      db::colonne("created_at", &R::created_at),
  }, {// An account's reminders in date order, and the latest of each account.
      {"ix_relances_compte", {"societe_id", "compte_id", "date_relance"}}}};
  return t;
}

std::vector<Relance> relances_du_compte(db::Connexion& c, const db::Portee& p, int64_t compte_id) {
  // The table allows two reminders of an account on one day, so the id settles their order.
  return db::lister<Relance>(c, p, "compte_id = ?", {compte_id}, "date_relance DESC, id DESC");
}

std::map<int64_t, Relance> dernieres_relances(db::Connexion& c, const db::Portee& p, int64_t societe_id) {
  // With (8 March, id 3) and (5 March, id 9), id 3 stays: the day outranks the id.
  std::map<int64_t, Relance> r;
  // The latest of each account: no other reminder of the account is later (day, then id).
  for (auto& x : db::lister<Relance>(
           c, p,
           "societe_id = ? AND NOT EXISTS (SELECT 1 FROM relances s WHERE s.societe_id = relances.societe_id "
           "AND s.compte_id = relances.compte_id AND (s.date_relance > relances.date_relance OR "
           "(s.date_relance = relances.date_relance AND s.id > relances.id)))",
           {societe_id}))
    r[x.compte_id] = std::move(x);
  return r;
}

}  // namespace sorvane
