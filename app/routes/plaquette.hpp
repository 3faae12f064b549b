// The annual financial-statements booklet of a société: the booklet page (synthesis comments,
// attestation, notes, export), its JSON services, the printable pages of its documents, the
// cover-page preview and the PDF export.
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_plaquette(SorvaneApp& app);

}  // namespace sorvane::routes
