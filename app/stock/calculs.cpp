#include "app/stock/calculs.hpp"

#include "app/db/mapper.hpp"
#include "app/db/verrous.hpp"

namespace sorvane::stock {

namespace {

Decimal restant(const Lot& l) { return Decimal::lire_ou_zero(l.quantite_restante); }

// A quantity as stored: 3 decimals.
std::string texte_quantite(const Decimal& q) { return q.arrondi(3, Arrondi::demi_haut).texte(); }

}  // namespace

Decimal diviser(const Decimal& a, const Decimal& b) { return (a / b).chiffres_significatifs(28); }

Decimal _arrondir(const Decimal& valeur) { return valeur.arrondi(2, Arrondi::demi_haut); }

std::vector<Lot> lots_du_produit(db::Connexion& c, const db::Portee& p, int64_t produit_id) {
  return db::lister<Lot>(c, p, "produit_id = ?", {produit_id}, "date_entree, id");
}

Decimal stock_disponible(const std::vector<Lot>& lots) {
  Decimal s;
  for (const auto& l : lots) s += restant(l);
  return s;
}

Decimal cout_moyen_pondere_actuel(const std::vector<Lot>& lots) {
  Decimal quantite, valeur;
  for (const auto& l : lots) {
    auto q = restant(l);
    if (q > Decimal(0)) {
      quantite += q;
      valeur += l.valeur_restante();
    }
  }
  if (quantite.est_zero()) return Decimal(0);
  return diviser(valeur, quantite);
}

Decimal valeur_stock_actuel(const std::vector<Lot>& lots) {
  return stock_disponible(lots) * cout_moyen_pondere_actuel(lots);
}

Decimal stock_disponible(db::Connexion& c, const db::Portee& p, int64_t produit_id) {
  return stock_disponible(lots_du_produit(c, p, produit_id));
}

Decimal cout_moyen_pondere_actuel(db::Connexion& c, const db::Portee& p, int64_t produit_id) {
  return cout_moyen_pondere_actuel(lots_du_produit(c, p, produit_id));
}

std::string texte_disponible(const Decimal& disponible) {
  if (disponible.est_zero()) return "0";
  return texte_quantite(disponible);
}

void verrouiller_lots(db::Connexion& c, int64_t produit_id) {
  if (c.dialecte() == db::Dialecte::SQLite) {
    if (!c.en_transaction()) c.commencer();
    return;
  }
  verrous::verrouiller_jusqu_au_commit(c, "stock_lots", {produit_id});
}

std::optional<Decimal> calculer_cout_sortie(db::Connexion& c, const db::Portee& p, const Produit& produit,
                                            const Decimal& quantite, const std::string& methode) {
  if (!(quantite > Decimal(0))) return std::nullopt;
  verrouiller_lots(c, produit.id);
  std::vector<Lot> candidats;
  for (auto& l : lots_du_produit(c, p, produit.id))
    if (restant(l) > Decimal(0)) candidats.push_back(std::move(l));
  const auto disponible = stock_disponible(candidats);
  if (disponible < quantite) return std::nullopt;

  const bool cump = methode == "CUMP";
  Decimal cout, moyenne;
  if (cump) {
    Decimal valeur;
    for (const auto& l : candidats) valeur += l.valeur_restante();
    moyenne = diviser(valeur, disponible);
    cout = _arrondir(moyenne);
  }
  Decimal a_prendre = quantite, consomme;
  for (auto& l : candidats) {
    auto q = restant(l);
    Decimal t = a_prendre > Decimal(0) ? (a_prendre < q ? a_prendre : q) : Decimal(0);
    if (!t.est_zero()) {
      consomme += t * l.cout_de_valorisation();
      l.quantite_restante = texte_quantite(q - t);
      a_prendre -= t;
    }
    // At the weighted average the stock left is worth its average: every lot still holding
    // something carries it, unrounded (the cent column shows it rounded), so that the stock's
    // value is its quantity × the average, rounded once where it is shown.
    if (cump && !(q - t).est_zero()) {
      l.cout_unitaire = cout.en_montant();
      l.cout_unitaire_exact = moyenne.texte();
    }
    if (!t.est_zero() || cump) db::mettre_a_jour(c, p, l);
  }
  if (!cump) cout = _arrondir(diviser(consomme, quantite));
  return cout;
}

}  // namespace sorvane::stock
