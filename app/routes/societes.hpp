// The blueprint "societes" (no URL prefix): the selector of sociétés (`societes.dashboard`),
// entering and leaving a société (`entrer_societe`, `quitter_societe`), the page of the open
// société (`voir_societe`) with the operations on its fiscal years, who may open a société and
// which modules each user sees in it (`gerer_acces_societe`, `gerer_acces_modules`), the
// four-step creation wizard with its final step (`creer_societe`, `creer_societe_etape2` to
// `etape4`, `creer_societe_finaliser`) and the modification wizard (`modifier_societe`,
// `modifier_societe_etape2`, `etape3`, `modifier_societe_finaliser`).
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

// Builds the blueprint with all its routes.
web::Blueprint bp_societes(SorvaneApp& app);

// Adds the creation wizard's routes to the blueprint (societes_creation.cpp).
void ajouter_routes_creation(web::Blueprint& bp);
// Adds the société's page and the operations on its fiscal years (societes_exercices.cpp).
void ajouter_routes_exercices(web::Blueprint& bp);
// Adds the modification wizard's routes (societes_modification.cpp).
void ajouter_routes_modification(web::Blueprint& bp);

// The page shown while the file of `societe_id` is migrated on its own thread: what is being
// done and how far, polled from `societes.etat_migration`; it goes on to `suite` (a path of this
// site) once the migration is over, and shows the failure in French otherwise.
web::Reponse page_migration_societe(web::Contexte& ctx, int64_t societe_id, const std::string& suite);

// Redirect to the endpoint when it is registered, else to "/" (the entry pages are another
// blueprint's, registered or not).
web::Reponse rediriger_ou_racine(web::Contexte& ctx, const std::string& endpoint);

}  // namespace sorvane::routes
