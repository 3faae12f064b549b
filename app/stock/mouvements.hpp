// The stock side of a validated sale: the availability check made before the document is sent
// anywhere, and the exits (re-entries for a credit note) drawn once it is issued.
//
// Until stock movements are kept, both answer yes and write nothing: no product runs short and
// no movement is recorded. Neither commits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/facturation/models.hpp"
#include "app/stock/models.hpp"

namespace sorvane::stock {

struct ResultatStock {
  bool ok = true;
  std::optional<std::string> erreur;  // French, the whole message for the user
};

// Whether every stock line of the sale can be drawn; reads only. Always yes for a credit note,
// and when `parametres` is absent or its exits at invoicing are off.
ResultatStock verifier_disponibilite_pour_facture(db::Connexion& c, const db::Portee& p,
                                                  const facturation::Facture& facture,
                                                  const std::optional<ParametresStock>& parametres);

// Draws the exits of the sale's stock lines (re-entries for a credit note); with
// `mention_test`, each movement says "Vente test (e-MECeF mode test)". No commit.
ResultatStock generer_sorties_pour_facture(db::Connexion& c, const db::Portee& p, const facturation::Facture& facture,
                                           const std::optional<ParametresStock>& parametres,
                                           std::optional<int64_t> utilisateur_id, bool mention_test);

}  // namespace sorvane::stock
