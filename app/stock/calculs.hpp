// The arithmetic of the stock: what is left of a product, at what weighted average unit cost
// (CUMP), and, for an exit, which lots give up how much and at what unit cost.
//
// Values are exact decimals; averages are quotients at 28 significant digits (ties to even);
// only the exit cost is rounded, to the cent, half away from zero. Lots are taken oldest entry
// date first, lots of one date by id. Nothing here commits: an exit lowers the lots in the
// caller's transaction, and the caller writes the movement and commits or rolls back both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/valeurs/decimal.hpp"
#include "app/stock/models.hpp"

namespace sorvane::stock {

// a / b at 28 significant digits, ties to even.
Decimal diviser(const Decimal& a, const Decimal& b);
// To the cent, half away from zero (10.005 gives 10.01).
Decimal _arrondir(const Decimal& valeur);

// The product's lots in their order of consumption (entry date, then id).
std::vector<Lot> lots_du_produit(db::Connexion& c, const db::Portee& p, int64_t produit_id);

// Sum of the remaining quantities (0 without lots).
Decimal stock_disponible(const std::vector<Lot>& lots);
// Weighted average unit cost of the lots that hold something; 0 when none does. Unrounded.
Decimal cout_moyen_pondere_actuel(const std::vector<Lot>& lots);
// stock_disponible × cout_moyen_pondere_actuel, unrounded.
Decimal valeur_stock_actuel(const std::vector<Lot>& lots);

Decimal stock_disponible(db::Connexion& c, const db::Portee& p, int64_t produit_id);
Decimal cout_moyen_pondere_actuel(db::Connexion& c, const db::Portee& p, int64_t produit_id);

// How an available quantity prints in a message: "4.000", "3.500", or "0" when nothing is left.
std::string texte_disponible(const Decimal& disponible);

// Holds, until the caller's transaction ends, the right to lower the product's lots: a second
// exit of the same product waits and then sees what the first left. On SQLite the write
// transaction already serialises (opened here when none is).
void verrouiller_lots(db::Connexion& c, int64_t produit_id);

// Takes `quantite` out of the product's lots by `methode` ("CUMP" exactly: weighted average, the
// lots left behind then carry the exit cost; anything else: first in, first out) and returns
// the unit cost of the exit at 2 decimals. No value, and no lot changed, when the quantity is
// not above 0 or the lots hold less. Locks the product's lots first (verrouiller_lots).
std::optional<Decimal> calculer_cout_sortie(db::Connexion& c, const db::Portee& p, const Produit& produit,
                                            const Decimal& quantite, const std::string& methode);

}  // namespace sorvane::stock
