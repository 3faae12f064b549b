// The blueprint "imports" (no URL prefix): the imports page of a société, the CSV templates, the
// six importers (chart, journals, entries, entries with their invoice files, fixed assets, trial
// balance), each all-or-nothing and recorded as one import batch, and the history of the
// batches with their undo, behind the module guard of "tenue.imports".
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_imports(SorvaneApp& app);

}  // namespace sorvane::routes
