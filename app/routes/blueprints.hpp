// The application's blueprints, in the order in which they are registered (their hooks run in
// that order). Each feature module adds its blueprint's factory to this table.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/web/application.hpp"

namespace sorvane {
class SorvaneApp;
}

namespace sorvane::routes {

struct EntreeBlueprint {
  std::string nom;
  std::string prefixe;  // the URL prefix the blueprint carries
  // Builds the blueprint; empty while its feature is not part of the program.
  std::function<web::Blueprint(SorvaneApp&)> fabrique;
};

// The 24 blueprints in registration order.
const std::vector<EntreeBlueprint>& table_blueprints();

// Registers the blueprints that exist, in order; the migration receiver is exempted from the
// CSRF check right after its blueprint.
void enregistrer_blueprints(SorvaneApp& app);

}  // namespace sorvane::routes
