/*
 * Holds the application's one ordered list of feature blueprints and turns it into registered
 * routes. The list is walked from top to bottom: each factory is called with the application and
 * its blueprint is handed straight to it, so the position of an entry decides when its hooks run.
 * The two upload routes of the migration receiver get their CSRF exemption in the same pass.
 */
#include "app/routes/blueprints.hpp"

#include "app/cadre/application.hpp"
#include "app/routes/avances.hpp"
#include "app/routes/balance_agee.hpp"
#include "app/routes/consultation_externe.hpp"
#include "app/routes/declarations.hpp"
#include "app/routes/depot.hpp"
#include "app/routes/immo.hpp"
#include "app/routes/imports.hpp"
#include "app/routes/journaux.hpp"
#include "app/routes/validation.hpp"
#include "app/routes/paie.hpp"
#include "app/routes/periodes.hpp"
#include "app/routes/plan_comptable.hpp"
#include "app/routes/plaquette.hpp"
#include "app/routes/production.hpp"
#include "app/routes/rapprochement.hpp"
#include "app/routes/releves.hpp"
#include "app/routes/revision.hpp"
#include "app/routes/saisie.hpp"
#include "app/routes/societes.hpp"
#include "app/routes/stock.hpp"
#include "app/routes/admin.hpp"
#include "app/routes/auth.hpp"
#include "app/routes/en_ligne.hpp"
#include "app/routes/etats.hpp"
#include "app/routes/facturation.hpp"
#include "app/routes/export_fec.hpp"
#include "app/routes/double_auth.hpp"
#include "app/routes/migration.hpp"
#include "app/routes/sauvegardes.hpp"

namespace sorvane::routes {

// The table is built on the first call and kept for the life of the program, so the returned
// reference stays valid. Moving an entry changes hook order.
const std::vector<EntreeBlueprint>& table_blueprints() {
  static const std::vector<EntreeBlueprint> t{
      {"plaquette", "/plaquette", bp_plaquette},
      {"auth", "", bp_auth},
      {"double_auth", "", bp_double_auth},
      {"en_ligne", "/en-ligne", bp_en_ligne},
      {"migration", "", bp_migration},
      {"societes", "", bp_societes},
      {"saisie", "", bp_saisie},
      {"plan_comptable", "", bp_plan_comptable},
      {"journaux", "", bp_journaux},
      {"validation", "", bp_validation},
      {"revision", "", bp_revision},
      {"etats", "", bp_etats},
      {"consultation_externe", "/consultation-externe", bp_consultation_externe},
      {"imports", "", bp_imports},
      {"export_fec", "", bp_export_fec},
      {"admin", "/admin", bp_admin},
      {"sauvegardes", "/admin/sauvegardes", bp_sauvegardes},
      {"depot", "", bp_depot},
      {"historique", "", bp_historique},
      {"immo", "", bp_immo},
      {"avances", "", bp_avances},
      {"rapprochement", "", bp_rapprochement},
      {"releves", "", bp_releves},
      {"declarations", "", bp_declarations},
      {"production", "", bp_production},
      {"periodes", "", bp_periodes},
      {"balance_agee", "", bp_balance_agee},
      {"facturation", "", bp_facturation},
      {"stock", "", bp_stock},
      {"paie", "/societes/<int:societe_id>/paie", bp_paie},
  };
  return t;
}

void enregistrer_blueprints(SorvaneApp& app) {
  // The prefix column is not read here: a factory sets the prefix on the blueprint it returns, as
  // bp_consultation_externe does, so the two spellings have to be kept equal by hand.
  for (const auto& e : table_blueprints()) {
    // Calling an empty std::function throws std::bad_function_call, so an entry without a factory
    // is passed over.
    if (!e.fabrique) continue;
    app.enregistrer_blueprint(e.fabrique(app));
    // The exemptions are keyed by blueprint name and endpoint joined by a dot, so renaming either
    // one in the migration module means changing these strings too.
    if (e.nom == "migration") {
      app.exempter_csrf("migration.recevoir");
      app.exempter_csrf("migration.etat_envoi");
    }
  }
}

}  // namespace sorvane::routes
