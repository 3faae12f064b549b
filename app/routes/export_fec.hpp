// The blueprint "export_fec" (no URL prefix): the page that offers the société's fiscal years and
// the generation of the FEC of one of them, or of part of it, as a ZIP archive holding the data
// file, its notice and on request the attached documents, behind the module guard of
// "edition.export_fec". Each archive delivered is recorded in the cabinet's audit journal.
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_export_fec(SorvaneApp& app);

}  // namespace sorvane::routes
