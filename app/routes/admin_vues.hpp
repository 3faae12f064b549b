// The views of the blueprint "admin" shared between its files: admin.cpp registers every rule
// (in the order of the administration menu) and holds the home, users, cabinet record and
// cover-page views; admin_societes.cpp the archiving and deletion of sociétés; admin_journal.cpp
// the audit journal and its CSV export. Every view works on the logged-in user's own cabinet
// and takes no cabinet from the request.
#pragma once

#include "app/models/central.hpp"
#include "app/web/application.hpp"

namespace sorvane::routes::admin {

// The logged-in user's cabinet (HTTP 404 when its row is gone).
Cabinet cabinet_courant(web::Contexte& ctx);

web::Reponse liste_societes(web::Contexte& ctx);
web::Reponse archiver_societe(web::Contexte& ctx);
web::Reponse desarchiver_societe(web::Contexte& ctx);
web::Reponse supprimer_societe(web::Contexte& ctx);

web::Reponse journal(web::Contexte& ctx);

}  // namespace sorvane::routes::admin
