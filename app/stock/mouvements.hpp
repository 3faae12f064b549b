// The stock side of a validated sale: the availability check made before the document is sent
// anywhere, and the exits (re-entries for a credit note) drawn once it is issued.
//
// Only lines whose catalogue item is a "stock" item linked to a product count; service lines,
// free lines and unlinked items are skipped without a word. Nothing is checked or written when
// the société has no stock settings or its exits at invoicing are off. Neither commits: on a
// shortage the caller rolls the whole issue back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/valeurs/decimal.hpp"
#include "app/facturation/models.hpp"
#include "app/stock/models.hpp"

namespace sorvane::stock {

struct ResultatStock {
  bool ok = true;
  std::optional<std::string> erreur;  // French, the whole message for the user
};

// Whether every stock line of the sale can be drawn, each line against what the earlier lines
// of the same document leave; reads only, changes no lot. Always yes for a credit note.
ResultatStock verifier_disponibilite_pour_facture(db::Connexion& c, const db::Portee& p,
                                                  const facturation::Facture& facture,
                                                  const std::optional<ParametresStock>& parametres);

// Draws the exits of the sale's stock lines at the société's valuation method (a credit note
// puts its lines back as new lots at the cost they left at); with `mention_test`, each lot and
// movement says "Vente test (e-MECeF mode test)". Stops at the first shortage, the exits of
// earlier lines left for the caller's rollback. No commit.
ResultatStock generer_sorties_pour_facture(db::Connexion& c, const db::Portee& p, const facturation::Facture& facture,
                                           const std::optional<ParametresStock>& parametres,
                                           std::optional<int64_t> utilisateur_id, bool mention_test);

// The weighted average unit cost of the sale exits of the product recorded for the invoice,
// unrounded; nothing when there is none or their quantities add up to 0.
std::optional<Decimal> _cout_unitaire_origine(db::Connexion& c, const db::Portee& p, int64_t produit_id,
                                              int64_t facture_origine_id);

}  // namespace sorvane::stock
