// The blueprint "periodes" (no URL prefix): the société's locked months (locking, and unlocking
// with a reason by an administrator, journaled), and the history of an entry's changes.
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_periodes(SorvaneApp& app);

}  // namespace sorvane::routes
