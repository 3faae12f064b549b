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

std::vector<const db::TableBase*> tables_stock() {
  return {&Magasin::table(), &CategorieProduit::table(), &PointVente::table(), &Produit::table(),
          &ParametresStock::table()};
}

}  // namespace sorvane::stock
