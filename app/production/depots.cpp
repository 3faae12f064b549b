/*
 * Reads and writes the filing rows of one cabinet, each identified by cabinet, société, obligation
 * and period. Writing goes through a single upsert, so filing again replaces the row instead of
 * adding another. Most helpers work inside whatever transaction the caller holds, while
 * noter_export opens its own, looks up the existing mark and then decides whether to write.
 */
#include "app/production/depots.hpp"

#include "app/db/mapper.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/db/sql.hpp"
#include "app/socle/journal.hpp"

namespace sorvane::production {

using namespace std::chrono;

// The tva_due of `d` is ignored: the column is set to NULL on insert and on replacement, so a
// caller that wants an amount must write it afterwards, or a refiled month would keep the old
// figure. Without cree_le, the current UTC time is stored.
void enregistrer_depot(db::Connexion& central, const DepotProduction& d) {
  // One statement: two requests filing the same period never meet on the unique key.
  central.executer(
      "INSERT INTO depots_production (cabinet_id, societe_id, obligation, periode, mode, depose_le, reference, tva_due, "
      "cree_le, cree_par_id) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?, ?) "
      "ON CONFLICT (cabinet_id, societe_id, obligation, periode) DO UPDATE SET mode = excluded.mode, "
      "depose_le = excluded.depose_le, reference = excluded.reference, tva_due = NULL, cree_le = excluded.cree_le, "
      "cree_par_id = excluded.cree_par_id",
      {d.cabinet_id, d.societe_id, d.obligation, d.periode, d.mode, d.depose_le, d.reference,
       d.cree_le.value_or(maintenant_utc()), d.cree_par_id});
}

// The period is matched exactly, so callers must pass the same day that was stored, the first of
// the month for the exports below.
std::optional<DepotProduction> depot(db::Connexion& central, int64_t cabinet_id, int64_t societe_id,
                                     const std::string& obligation, Jour periode) {
  return db::premier<DepotProduction>(central, db::Portee::cabinet(cabinet_id),
                                      "societe_id = ? AND obligation = ? AND periode = ?",
                                      {societe_id, obligation, periode});
}

bool annuler_depot(db::Connexion& central, int64_t cabinet_id, int64_t societe_id, const std::string& obligation,
                   Jour periode) {
  return central.executer("DELETE FROM depots_production WHERE cabinet_id = ? AND societe_id = ? AND obligation = ? AND "
                          "periode = ?",
                          {cabinet_id, societe_id, obligation, periode}) > 0;
}

std::vector<DepotProduction> depots_du_cabinet(db::Connexion& central, int64_t cabinet_id, Jour depuis,
                                               std::optional<int64_t> societe_id) {
  const auto p = db::Portee::cabinet(cabinet_id);
  // For a single société the sort leaves out societe_id, which is then constant. The bound is
  // inclusive in both queries.
  if (societe_id)
    return db::lister<DepotProduction>(central, p, "societe_id = ? AND periode >= ?", {*societe_id, depuis},
                                       "obligation, periode");
  return db::lister<DepotProduction>(central, p, "periode >= ?", {depuis}, "societe_id, obligation, periode");
}

std::vector<ReglageObligation> reglages_du_cabinet(db::Connexion& central, int64_t cabinet_id) {
  return db::lister<ReglageObligation>(central, db::Portee::cabinet(cabinet_id), "", {}, "societe_id, obligation, id");
}

void noter_export(web::Contexte& ctx, int64_t societe_id, const std::string& obligation, Jour mois) {
  // Noting the export is secondary to the annex itself, so a database error ends here as a warning
  // instead of failing the user's request.
  try {
    DepotProduction d;
    d.cabinet_id = ctx.current_user->cabinet_id;
    d.societe_id = societe_id;
    d.obligation = obligation;
    // Brought back to the first of the month, since the day is part of the key: 17 March 2025
    // becomes 1 March 2025, and a second export of that month finds the same row.
    d.periode = mois.year() / mois.month() / day{1};
    d.mode = DEPOT_EXPORT;
    d.depose_le = aujourdhui_local();
    d.cree_par_id = ctx.current_user->id;
    auto& central = ctx.central();
    db::dans_une_transaction(central, [&] {
      // A period marked filed or nil keeps the user's mark: the annex looked at files nothing more.
      if (auto avant = depot(central, d.cabinet_id, societe_id, obligation, d.periode); avant && avant->mode != DEPOT_EXPORT)
        return;
      // Reached when there is no row or when the row is itself an export; a new export thus
      // refreshes the date and the user of the previous one.
      enregistrer_depot(central, d);
    });
  } catch (const std::exception& e) {
    journal::warning("sorvane.production", "Tableau de production : export " + obligation + " non noté (" + e.what() + ")");
  }
}

}  // namespace sorvane::production
