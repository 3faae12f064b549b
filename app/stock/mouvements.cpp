#include "app/stock/mouvements.hpp"

namespace sorvane::stock {

ResultatStock verifier_disponibilite_pour_facture(db::Connexion&, const db::Portee&, const facturation::Facture&,
                                                  const std::optional<ParametresStock>&) {
  return {};
}

ResultatStock generer_sorties_pour_facture(db::Connexion&, const db::Portee&, const facturation::Facture&,
                                           const std::optional<ParametresStock>&, std::optional<int64_t>, bool) {
  return {};
}

}  // namespace sorvane::stock
