// The blueprints "depot" and "historique" (no URL prefix): documents dropped before they are
// entered (three lists by type, upload, deletion of a document not yet entered) and the
// history of every stored document with its coherence. Both behind the module key "tenue.depot".
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_depot(SorvaneApp& app);
web::Blueprint bp_historique(SorvaneApp& app);

}  // namespace sorvane::routes
