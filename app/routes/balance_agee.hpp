// The blueprint "balance_agee" (no URL prefix, under the module key of the review): the aged
// balance of customers or suppliers at a date with its PDF and workbook, and the reminders of a
// customer (the letter, its preview, the record that it was sent, the letters recorded).
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_balance_agee(SorvaneApp& app);

}  // namespace sorvane::routes
