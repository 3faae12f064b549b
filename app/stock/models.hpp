// The stock tables of a société: stores, categories, products, entry lots, movements with their
// attached documents, points of sale with their user assignments, and the one settings row.
// The stock records quantities and unit costs only: no table refers to an account or an entry.
// Quantities are exact decimal TEXT at 3 decimals ("10.000"), unit costs are Montant (2
// decimals). `utilisateur_id` and `facture_id` are plain ids without reference (users live in
// the central database). `societe_id` is given by the writer, except on the two link tables
// where the Portee fills it. Nothing here commits.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/valeurs/decimal.hpp"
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

using Date = std::chrono::year_month_day;

// One entry of a quantity at one unit cost, consumed by later exits (oldest entry date first,
// then by id). Only `quantite_restante` changes after creation.
struct Lot {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t produit_id = 0;
  Date date_entree{};
  std::string quantite_entree = "0.000";
  std::string quantite_restante = "0.000";
  Montant cout_unitaire;
  // The unit cost unrounded, once a weighted-average exit has revalued the lot at the stock's
  // average: the cent column alone would value the stock at quantity × rounded average. None
  // while the lot keeps its entry cost.
  std::optional<std::string> cout_unitaire_exact;
  std::string origine = "entree_manuelle";
  std::optional<std::string> reference;
  std::optional<std::string> observation;
  std::optional<int64_t> utilisateur_id;
  std::optional<Horodatage> created_at = maintenant_utc();

  // The unit cost the lot is valued at: the unrounded one when set, else cout_unitaire.
  Decimal cout_de_valorisation() const;
  // quantite_restante × cout_de_valorisation, unrounded.
  Decimal valeur_restante() const;
  static const db::Table<Lot>& table();
};

// One movement in or out; the quantity is positive in both directions (`sens` says which).
// Written once, never changed.
struct MouvementStock {
  int64_t id = 0;
  int64_t societe_id = 0;
  int64_t produit_id = 0;
  std::optional<int64_t> lot_id;  // the lot an entry created; exits leave it empty
  std::string sens;               // "entree" or "sortie"
  std::string motif;
  Date date_mouvement{};
  std::string quantite = "0.000";
  Montant cout_unitaire;
  std::optional<std::string> reference;
  std::optional<std::string> observation;
  std::optional<int64_t> facture_id;
  std::optional<int64_t> utilisateur_id;
  std::optional<Horodatage> created_at = maintenant_utc();

  // quantite × cout_unitaire, unrounded.
  Decimal valeur() const;
  // The label of the reason, or the code itself when it has none.
  std::string libelle_motif() const;
  static const db::Table<MouvementStock>& table();
};

// A stored document attached to a movement.
struct MouvementStockDocument {
  int64_t id = 0;
  int64_t societe_id = 0;  // filled from the Portee at insert
  int64_t mouvement_id = 0;
  int64_t document_id = 0;
  std::optional<int> ordre = 0;
  static const db::Table<MouvementStockDocument>& table();
};

struct PointVenteUtilisateur {
  int64_t id = 0;
  int64_t societe_id = 0;  // filled from the Portee at insert
  int64_t point_vente_id = 0;
  int64_t utilisateur_id = 0;
  static const db::Table<PointVenteUtilisateur>& table();
};

// The vocabularies of the stock.
const std::vector<std::string>& METHODES_VALORISATION();  // "FIFO", "CUMP"
const std::vector<std::string>& TYPES_MOUVEMENT();        // "entree", "sortie"
const std::vector<std::string>& MOTIFS_ENTREE();          // reasons of a manual entry, form order
const std::vector<std::string>& MOTIFS_SORTIE();          // reasons of a manual exit, form order
inline constexpr const char* MOTIF_VENTE = "facture_vente";
inline constexpr const char* MOTIF_AVOIR = "avoir_vente";
// Every reason code with its label, in declaration order.
const std::vector<std::pair<std::string, std::string>>& LIBELLES_MOTIFS();
// The label of a reason code, or the code itself.
std::string libelle_motif(const std::string& code);

// These tables, each after the tables it references.
std::vector<const db::TableBase*> tables_stock();

}  // namespace sorvane::stock
