#include "app/stock/mouvements.hpp"

#include <map>
#include <vector>

#include "app/db/mapper.hpp"
#include "app/facturation/depot.hpp"
#include "app/stock/calculs.hpp"

namespace sorvane::stock {

namespace {

constexpr const char* OBSERVATION_TEST = "Vente test (e-MECeF mode test)";

struct LigneStock {
  Produit produit;
  Decimal quantite;
  std::string quantite_texte;  // as the line holds it
};

// The lines that move stock, in the lines' order.
std::vector<LigneStock> lignes_stock(db::Connexion& c, const db::Portee& p, const facturation::Facture& f) {
  std::vector<LigneStock> r;
  for (const auto& l : facturation::lignes_de_facture(c, p, f.id)) {
    if (!l.produit_catalogue_id) continue;
    auto item = db::charger<facturation::ProduitCatalogue>(c, p, *l.produit_catalogue_id);
    if (!item || item->type_produit != "stock" || !item->produit_stock_id) continue;
    auto produit = db::charger<Produit>(c, p, *item->produit_stock_id);
    if (!produit) continue;
    r.push_back({*produit, Decimal::lire_ou_zero(l.quantite), l.quantite.empty() ? "0" : l.quantite});
  }
  return r;
}

bool actif(const std::optional<ParametresStock>& parametres) {
  return parametres && parametres->generer_sortie_stock_a_la_facture;
}

std::string message_insuffisant(const Produit& produit, const Decimal& disponible, const std::string& demande) {
  return "Stock insuffisant pour « " + produit.libelle + " » (disponible : " + texte_disponible(disponible) + " " +
         produit.unite + ", demandé : " + demande + ").";
}

std::string quantite_stockee(const Decimal& q) { return q.arrondi(3, Arrondi::demi_haut).texte(); }

}  // namespace

ResultatStock verifier_disponibilite_pour_facture(db::Connexion& c, const db::Portee& p,
                                                  const facturation::Facture& facture,
                                                  const std::optional<ParametresStock>& parametres) {
  if (!actif(parametres) || facture.type_facture == "avoir") return {};
  std::map<int64_t, Decimal> restant;
  for (const auto& l : lignes_stock(c, p, facture)) {
    auto it = restant.find(l.produit.id);
    if (it == restant.end()) it = restant.emplace(l.produit.id, stock_disponible(c, p, l.produit.id)).first;
    if (!(l.quantite > Decimal(0)) || it->second < l.quantite)
      return {false, message_insuffisant(l.produit, it->second, l.quantite_texte)};
    it->second -= l.quantite;
  }
  return {};
}

std::optional<Decimal> _cout_unitaire_origine(db::Connexion& c, const db::Portee& p, int64_t produit_id,
                                              int64_t facture_origine_id) {
  auto sorties = db::lister<MouvementStock>(c, p, "produit_id = ? AND facture_id = ? AND sens = 'sortie' AND motif = ?",
                                            {produit_id, facture_origine_id, std::string(MOTIF_VENTE)});
  if (sorties.empty()) return std::nullopt;
  Decimal quantite, valeur;
  for (const auto& m : sorties) {
    quantite += Decimal::lire_ou_zero(m.quantite);
    valeur += m.valeur();
  }
  if (quantite.est_zero()) return std::nullopt;
  return diviser(valeur, quantite);
}

ResultatStock generer_sorties_pour_facture(db::Connexion& c, const db::Portee& p, const facturation::Facture& facture,
                                           const std::optional<ParametresStock>& parametres,
                                           std::optional<int64_t> utilisateur_id, bool mention_test) {
  if (!actif(parametres)) return {};
  const bool avoir = facture.type_facture == "avoir";
  std::optional<std::string> observation;
  if (mention_test) observation = OBSERVATION_TEST;
  for (const auto& l : lignes_stock(c, p, facture)) {
    MouvementStock m;
    m.societe_id = facture.societe_id;
    m.produit_id = l.produit.id;
    m.date_mouvement = facture.date_facture;
    m.quantite = quantite_stockee(l.quantite);
    m.reference = facture.numero_interne;
    m.observation = observation;
    m.facture_id = facture.id;
    m.utilisateur_id = utilisateur_id;
    if (avoir) {
      std::optional<Decimal> origine;
      if (facture.facture_origine_id) origine = _cout_unitaire_origine(c, p, l.produit.id, *facture.facture_origine_id);
      const auto cout = _arrondir(origine ? *origine : cout_moyen_pondere_actuel(c, p, l.produit.id)).en_montant();
      Lot lot;
      lot.societe_id = facture.societe_id;
      lot.produit_id = l.produit.id;
      lot.date_entree = facture.date_facture;
      lot.quantite_entree = lot.quantite_restante = m.quantite;
      lot.cout_unitaire = cout;
      lot.origine = MOTIF_AVOIR;
      lot.reference = facture.numero_interne;
      lot.observation = observation;
      lot.utilisateur_id = utilisateur_id;
      db::inserer(c, p, lot);
      m.lot_id = lot.id;
      m.sens = "entree";
      m.motif = MOTIF_AVOIR;
      m.cout_unitaire = cout;
    } else {
      verrouiller_lots(c, l.produit.id);  // the shortage message tells what the lock holder left
      const auto avant = stock_disponible(c, p, l.produit.id);
      auto cout = calculer_cout_sortie(c, p, l.produit, l.quantite, parametres->methode_valorisation);
      if (!cout) return {false, message_insuffisant(l.produit, avant, l.quantite_texte)};
      m.sens = "sortie";
      m.motif = MOTIF_VENTE;
      m.cout_unitaire = cout->en_montant();
    }
    db::inserer(c, p, m);
  }
  return {};
}

}  // namespace sorvane::stock
