// A société file with a stock product and its lots, for the stock tests.
#pragma once

#include "app/db/mapper.hpp"
#include "app/stock/calculs.hpp"
#include "app/stock/models.hpp"
#include "tests/app/models_societe/outils_societe.hpp"

namespace sorvane::test_societe {

class Stock : public FichierSociete {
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
