// The blueprint "stock" (no URL prefix): the stock management page of the open société with its
// product and movement filters, the entry and manual exit forms, the JSON list of products, and
// the settings page with the (disabled) point-of-sale actions. Behind the module guard of
// "stock.gestion", except the settings and point-of-sale endpoints, which need an administrator.
#pragma once

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

web::Blueprint bp_stock(SorvaneApp& app);

}  // namespace sorvane::routes
