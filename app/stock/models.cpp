#include "app/stock/models.hpp"

namespace sorvane::stock {

const db::Table<Magasin>& Magasin::table() {
  static const db::Table<Magasin> t{"magasins", db::Tenant::societe("societe_id"), {
      db::cle("id", &Magasin::id),
      db::colonne("societe_id", &Magasin::societe_id).non_nul(),
      db::colonne("nom", &Magasin::nom).texte(150).non_nul(),
  }, {}, {{"uq_magasin_societe_nom", {"societe_id", "nom"}}}};
  return t;
}

const db::Table<CategorieProduit>& CategorieProduit::table() {
  using C = CategorieProduit;
  static const db::Table<C> t{"categories_produit", db::Tenant::societe("societe_id"), {
      db::cle("id", &C::id),
      db::colonne("societe_id", &C::societe_id).non_nul(),
      db::colonne("nom", &C::nom).texte(150).non_nul(),
  }, {}, {{"uq_categorie_societe_nom", {"societe_id", "nom"}}}};
  return t;
}

const db::Table<PointVente>& PointVente::table() {
  using P = PointVente;
  static const db::Table<P> t{"points_vente", db::Tenant::societe("societe_id"), {
      db::cle("id", &P::id),
      db::colonne("societe_id", &P::societe_id).non_nul(),
      db::colonne("code", &P::code).texte(20).non_nul(),
      db::colonne("nom", &P::nom).texte(150).non_nul(),
      db::colonne("adresse", &P::adresse),
      db::colonne("actif", &P::actif).non_nul(),
      db::colonne("created_at", &P::created_at),
  }, {}, {{"uq_point_vente_societe_code", {"societe_id", "code"}}}};
  return t;
}

const db::Table<Produit>& Produit::table() {
  using P = Produit;
  static const db::Table<P> t{"produits", db::Tenant::societe("societe_id"), {
      db::cle("id", &P::id),
      db::colonne("societe_id", &P::societe_id).non_nul(),
      db::colonne("point_vente_id", &P::point_vente_id).reference("points_vente"),
      db::colonne("magasin_id", &P::magasin_id).reference("magasins"),
      db::colonne("categorie_id", &P::categorie_id).reference("categories_produit"),
      db::colonne("libelle", &P::libelle).texte(200).non_nul(),
      db::colonne("unite", &P::unite).texte(20).non_nul(),
      db::colonne("actif", &P::actif).non_nul(),
      db::colonne("created_at", &P::created_at),
  }};
  return t;
}

const db::Table<ParametresStock>& ParametresStock::table() {
  using P = ParametresStock;
  static const db::Table<P> t{"parametres_stock", db::Tenant::societe("societe_id"), {
      db::cle("id", &P::id),
      db::colonne("societe_id", &P::societe_id).non_nul(),
      db::colonne("methode_valorisation", &P::methode_valorisation).texte(10).non_nul(),
      db::colonne("generer_sortie_stock_a_la_facture", &P::generer_sortie_stock_a_la_facture).non_nul(),
      db::colonne("created_at", &P::created_at),
      db::colonne("updated_at", &P::updated_at),
  }, {}, {{"uq_parametres_stock_societe", {"societe_id"}}}};
  return t;
}

const db::Table<Lot>& Lot::table() {
  using L = Lot;
  static const db::Table<L> t{"lots_stock", db::Tenant::societe("societe_id"), {
      db::cle("id", &L::id),
      db::colonne("societe_id", &L::societe_id).non_nul(),
      db::colonne("produit_id", &L::produit_id).non_nul().reference("produits"),
      db::colonne("date_entree", &L::date_entree).non_nul(),
      db::colonne("quantite_entree", &L::quantite_entree).texte(20).non_nul(),
      db::colonne("quantite_restante", &L::quantite_restante).texte(20).non_nul(),
      db::colonne("cout_unitaire", &L::cout_unitaire).non_nul(),
      db::colonne("cout_unitaire_exact", &L::cout_unitaire_exact).texte(40),
      db::colonne("origine", &L::origine).texte(30).non_nul(),
      db::colonne("reference", &L::reference).texte(200),
      db::colonne("observation", &L::observation),
      db::colonne("utilisateur_id", &L::utilisateur_id),
      db::colonne("created_at", &L::created_at),
  }};
  return t;
}

Decimal Lot::cout_de_valorisation() const {
  if (cout_unitaire_exact)
    if (auto d = Decimal::lire(*cout_unitaire_exact)) return *d;
  return Decimal::depuis_montant(cout_unitaire);
}

Decimal Lot::valeur_restante() const { return Decimal::lire_ou_zero(quantite_restante) * cout_de_valorisation(); }

const db::Table<MouvementStock>& MouvementStock::table() {
  using M = MouvementStock;
  static const db::Table<M> t{"mouvements_stock", db::Tenant::societe("societe_id"), {
      db::cle("id", &M::id),
      db::colonne("societe_id", &M::societe_id).non_nul(),
      db::colonne("produit_id", &M::produit_id).non_nul().reference("produits"),
      db::colonne("lot_id", &M::lot_id).reference("lots_stock"),
      db::colonne("sens", &M::sens).texte(10).non_nul(),
      db::colonne("motif", &M::motif).texte(30).non_nul(),
      db::colonne("date_mouvement", &M::date_mouvement).non_nul(),
      db::colonne("quantite", &M::quantite).texte(20).non_nul(),
      db::colonne("cout_unitaire", &M::cout_unitaire).non_nul(),
      db::colonne("reference", &M::reference).texte(200),
      db::colonne("observation", &M::observation),
      db::colonne("facture_id", &M::facture_id),
      db::colonne("utilisateur_id", &M::utilisateur_id),
      db::colonne("created_at", &M::created_at),
  }};
  return t;
}

Decimal MouvementStock::valeur() const {
  return Decimal::lire_ou_zero(quantite) * Decimal::depuis_montant(cout_unitaire);
}

std::string MouvementStock::libelle_motif() const { return stock::libelle_motif(motif); }

const db::Table<MouvementStockDocument>& MouvementStockDocument::table() {
  using M = MouvementStockDocument;
  static const db::Table<M> t{"mouvements_stock_documents", db::Tenant::societe("societe_id"), {
      db::cle("id", &M::id),
      db::colonne("societe_id", &M::societe_id).non_nul().reference("societes"),
      db::colonne("mouvement_id", &M::mouvement_id).non_nul().reference("mouvements_stock"),
      db::colonne("document_id", &M::document_id).non_nul().reference("documents"),
      db::colonne("ordre", &M::ordre),
  }};
  return t;
}

const db::Table<PointVenteUtilisateur>& PointVenteUtilisateur::table() {
  using P = PointVenteUtilisateur;
  static const db::Table<P> t{"points_vente_utilisateurs", db::Tenant::societe("societe_id"), {
      db::cle("id", &P::id),
      db::colonne("societe_id", &P::societe_id).non_nul().reference("societes"),
      db::colonne("point_vente_id", &P::point_vente_id).non_nul().reference("points_vente"),
      db::colonne("utilisateur_id", &P::utilisateur_id).non_nul(),
  }, {}, {{"uq_pv_utilisateur", {"point_vente_id", "utilisateur_id"}}}};
  return t;
}

const std::vector<std::string>& METHODES_VALORISATION() {
  static const std::vector<std::string> v{"FIFO", "CUMP"};
  return v;
}

const std::vector<std::string>& TYPES_MOUVEMENT() {
  static const std::vector<std::string> v{"entree", "sortie"};
  return v;
}

const std::vector<std::string>& MOTIFS_ENTREE() {
  static const std::vector<std::string> v{"inventaire_initial",      "entree_manuelle", "retour_client",
                                          "regularisation_positive", "don",             "transfert_entrant"};
  return v;
}

const std::vector<std::string>& MOTIFS_SORTIE() {
  static const std::vector<std::string> v{"sortie_manuelle",    "perte",
                                          "vol",                "casse",
                                          "retour_fournisseur", "regularisation_negative",
                                          "transfert_sortant"};
  return v;
}

const std::vector<std::pair<std::string, std::string>>& LIBELLES_MOTIFS() {
  static const std::vector<std::pair<std::string, std::string>> v{
      {"inventaire_initial", "Inventaire initial"},
      {"entree_manuelle", "Entrée manuelle"},
      {"retour_client", "Retour client"},
      {"regularisation_positive", "Régularisation positive"},
      {"don", "Don reçu"},
      {"transfert_entrant", "Transfert entrant"},
      {"sortie_manuelle", "Sortie manuelle"},
      {"perte", "Perte"},
      {"vol", "Vol"},
      {"casse", "Casse"},
      {"retour_fournisseur", "Retour fournisseur"},
      {"regularisation_negative", "Régularisation négative"},
      {"transfert_sortant", "Transfert sortant"},
      {"facture_vente", "Vente (facture)"},
      {"avoir_vente", "Retour (avoir)"},
  };
  return v;
}

std::string libelle_motif(const std::string& code) {
  for (const auto& [c, l] : LIBELLES_MOTIFS())
    if (c == code) return l;
  return code;
}

std::vector<const db::TableBase*> tables_stock() {
  return {&Magasin::table(),        &CategorieProduit::table(), &PointVente::table(),
          &Produit::table(),        &Lot::table(),              &MouvementStock::table(),
          &MouvementStockDocument::table(), &PointVenteUtilisateur::table(), &ParametresStock::table()};
}

}  // namespace sorvane::stock
