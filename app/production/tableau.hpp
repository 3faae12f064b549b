// The cabinet's production board as plain data: what is due per société (the returns'
// calendars of production/obligations, the cabinet's own dates) and one row per société of cells, each a few parts of text with the page that acts on them.
// Built from the central summary rows (models/production.hpp) alone; the page, the workbook
// and the PDF render the same `Tableau`. Pure functions, safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models/production.hpp"
#include "app/production/obligations.hpp"

namespace sorvane::production {

// One part of a cell: its text, the page that acts on it (empty: none), red when late.
struct Partie {
  std::string texte;
  std::string url;
  bool rouge = false;
};
struct Cellule {
  std::vector<Partie> parties;  // none: nothing to show, or a module the user may not open
  std::string tri;              // the sort key (ISO dates, zero-padded numbers)
};

inline constexpr const char* COLONNES[] = {
    "Société",       "Dernière saisie",     "Brouillards", "Validé jusqu'au", "Verrouillé jusqu'au",
    "Rapprochement", "Relevés non pointés", "TVA",         "Déclarations",    "Paie",
    "Facturation",   "Comptes non repris",  "Exercice",    "Échéances"};
inline constexpr std::size_t NB_COLONNES = std::size(COLONNES);
// The cells' positions, in COLONNES' order.
enum Colonne : std::size_t {
  COL_SOCIETE, COL_SAISIE, COL_BROUILLARDS, COL_VALIDE, COL_VERROUILLE, COL_RAPPROCHEMENT, COL_RELEVES, COL_TVA,
  COL_DECLARATIONS, COL_PAIE, COL_FACTURATION, COL_NON_REPRIS, COL_EXERCICE, COL_ECHEANCES
};
static_assert(COL_ECHEANCES + 1 == NB_COLONNES);

struct LigneTableau {
  int64_t societe_id = 0;
  std::string nom;
  std::vector<Cellule> cellules;  // NB_COLONNES, in COLONNES' order
  std::vector<Echeance> echeances;  // the returns' periods due, then the cabinet's own dates
  // What is late or to settle, one sentence each (« TVA de novembre 2026 non déposée », « 2 ventes
  // à vérifier »), without a figure of a module the viewer may not open.
  std::vector<std::string> motifs;
  bool en_retard = false;
  bool cette_semaine = false;
};

// What one société's row is made of.
struct SourceLigne {
  int64_t societe_id = 0;
  std::string nom;
  const TableauProduction* resume = nullptr;  // none: never computed
  std::vector<const TableauProductionJournal*> journaux;
  std::vector<const EcheanceProduction*> echeances;  // the cabinet's own dates, not done
  std::string saisie_par;                            // the name of the user of the last entry
  std::vector<const DepotProduction*> depots;        // its filings
  std::vector<const ReglageObligation*> reglages;    // the cabinet's calendars and the société's own
};

// What the rows need from the outside: the page of an endpoint (with its values and query),
// and whether the viewer may open a module key on a société (empty key: always).
struct Liens {
  std::function<std::string(const std::string& endpoint, const std::map<std::string, std::string>& valeurs)> url;
  std::function<bool(int64_t societe_id, const std::string& module)> peut_voir;
};

// The row of `s`: `jour_tva` the cabinet's VAT day (see suivre).
LigneTableau construire_ligne(const SourceLigne& s, int jour_tva, Jour aujourdhui, const Liens& liens);

enum class Filtre { Tous, EnRetard, CetteSemaine };
// Keeps the rows of the filter, then sorts them by column `colonne` (ties by name), descending
// when asked. A column out of range sorts by name.
void filtrer_et_trier(std::vector<LigneTableau>& lignes, Filtre filtre, std::size_t colonne, bool descendant);

// The text of a cell, its parts joined by « ; » (the workbook and the PDF).
std::string texte_cellule(const Cellule& c);

}  // namespace sorvane::production
