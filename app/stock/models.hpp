// The stock tables that invoicing refers to: products (`produits`) with the stores, categories
// and points of sale they reference, and the one settings row of the société
// (`parametres_stock`). Quantities and movements come with the stock module itself.
// `societe_id` is always given by the writer. Nothing here commits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models_societe/commun.hpp"

namespace sorvane::stock {

struct Magasin {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string nom;
  static const db::Table<Magasin>& table();
};

struct CategorieProduit {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string nom;
  static const db::Table<CategorieProduit>& table();
};

struct PointVente {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string code;
  std::string nom;
  std::optional<std::string> adresse;
  bool actif = true;
  std::optional<Horodatage> created_at = maintenant_utc();
  static const db::Table<PointVente>& table();
};

struct Produit {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::optional<int64_t> point_vente_id;
  std::optional<int64_t> magasin_id;
  std::optional<int64_t> categorie_id;
  std::string libelle;
  std::string unite = "unité";
  bool actif = true;
  std::optional<Horodatage> created_at = maintenant_utc();
  static const db::Table<Produit>& table();
};

struct ParametresStock {
  int64_t id = 0;
  int64_t societe_id = 0;
  std::string methode_valorisation = "CUMP";  // "FIFO" or "CUMP"
  // A validated sales invoice draws the stock exits of its stock lines.
  bool generer_sortie_stock_a_la_facture = false;
  std::optional<Horodatage> created_at = maintenant_utc();
  std::optional<Horodatage> updated_at = maintenant_utc();
  static const db::Table<ParametresStock>& table();
};

// These tables, each after the tables it references.
std::vector<const db::TableBase*> tables_stock();

}  // namespace sorvane::stock
