#include "app/plaquette/annexe.hpp"

namespace sorvane::plaquette {

std::string generer_modele_annexe(db::Connexion&, int64_t, int64_t) {
  return "<h1 style=\"text-align:center\">ANNEXE AUX ÉTATS FINANCIERS</h1>";
}

}  // namespace sorvane::plaquette
