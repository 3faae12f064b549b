#include "desktop/declencheurs.hpp"

namespace sorvane::bureau {

void installer_declencheurs(Bureau&, FenetresGtk&) {}

}  // namespace sorvane::bureau
