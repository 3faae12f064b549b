// The pages that make entries final: « Valider les écritures » (a journal or all, up to a date),
// « Vérifier l'intégrité » of the validated entries' chain, and the correction of a validated
// entry (« Contre-passer », « Corriger »).
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_validation(SorvaneApp& app);

}  // namespace sorvane::routes
