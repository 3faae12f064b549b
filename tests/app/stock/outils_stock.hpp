// A société file with a stock product and its lots, for the stock tests.
#pragma once

#include "app/db/mapper.hpp"
#include "app/stock/calculs.hpp"
#include "app/stock/models.hpp"
#include "tests/app/facturation/outils_facturation.hpp"

namespace sorvane::test_societe {

class Stock : public Facturation {
 protected:
  stock::Produit produit(const std::string& libelle = "Ciment", const Portee* portee = nullptr) {
    const auto& pt = portee ? *portee : p;
    stock::Produit pr;
    pr.societe_id = *pt.societe_id();
    pr.libelle = libelle;
    db::inserer(c(), pt, pr);
    return pr;
  }
  stock::Lot lot(const stock::Produit& pr, year_month_day date, const std::string& quantite, int64_t cout) {
    stock::Lot l;
    l.societe_id = pr.societe_id;
    l.produit_id = pr.id;
    l.date_entree = date;
    l.quantite_entree = l.quantite_restante = quantite;
    l.cout_unitaire = m(cout);
    db::inserer(c(), p, l);
    return l;
  }
  // A catalogue item of type "stock" linked to the product.
  int64_t article(const stock::Produit& pr) {
    facturation::ProduitCatalogue a;
    a.type_produit = "stock";
    a.produit_stock_id = pr.id;
    a.libelle = pr.libelle;
    db::inserer(c(), p, a);
    return a.id;
  }
  stock::ParametresStock parametres(const std::string& methode = "FIFO", bool actif = true) {
    stock::ParametresStock s;
    s.societe_id = 1;
    s.methode_valorisation = methode;
    s.generer_sortie_stock_a_la_facture = actif;
    db::inserer(c(), p, s);
    return s;
  }
  std::vector<stock::MouvementStock> mouvements() { return db::lister<stock::MouvementStock>(c(), p); }
  // Remaining quantities of the product's lots, in order of consumption.
  std::vector<std::string> restes(const stock::Produit& pr) {
    std::vector<std::string> r;
    for (const auto& l : stock::lots_du_produit(c(), p, pr.id)) r.push_back(l.quantite_restante);
    return r;
  }
  // The worked example: A 10 at 10.00 on 5 January, B 5 at 13.00 on 1 February.
  stock::Produit ciment() {
    auto pr = produit();
    lot(pr, 2025y / 1 / 5, "10.000", 1000);
    lot(pr, 2025y / 2 / 1, "5.000", 1300);
    return pr;
  }
};

}  // namespace sorvane::test_societe
