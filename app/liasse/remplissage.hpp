// The auto-fill of a tax-return package: every figure the books give for fiscal year N (and N-1
// where a sheet has its column), as (sheet, cell, value) writes in sheet order, then stored as
// the text of each cell. Balance sheet, income statement and cash-flow rows are found by their
// official line code in the workbook's schema; the notes' rows come from their row tables.
//
// A write without a value (nullopt) stores nothing and keeps what the user typed: N-1 cells
// when N has no previous year, the cash-flow lines the books cannot give, the sale price of a
// disposal completed from the ledger, an empty identity field. Amounts are exact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/db/portee.hpp"
#include "app/liasse/chiffres.hpp"
#include "app/liasse/schema.hpp"
#include "app/models_societe/liasses.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane::liasse {

struct EcritureCellule {
  std::string feuille, cellule;
  ValeurAuto valeur;
};

// The figure cells of the BILAN and RESULTAT sheets for the two years' parts: the official line
// code each prints, whether it reads year N-1, and the value the fill writes there (none for
// N-1 without a previous year). Rows are found by line code in the schema; a line the schema
// does not print has no cell, and is logged when `signaler_absentes` and its amount is not zero.
struct CelluleDgi {
  std::string feuille, cellule, code;
  bool n1 = false;
  ValeurAuto valeur;
};
std::vector<CelluleDgi> cellules_etats_dgi(const ApportsDgi& n, const ApportsDgi& n1, bool avec_n1,
                                           const SchemaLiasse& schema, bool signaler_absentes = true);

// The writes of one fill, in the order of the passes: BILAN, RESULTAT, NOTE 3A, 3C, 3D, TFT,
// the balance notes, NOTE 1, then the identity block of GARDE (5 writes).
std::vector<EcritureCellule> ecritures_remplissage(db::Connexion& c, const Societe& societe, const Exercice& n,
                                                   const std::optional<Exercice>& n1, const SchemaLiasse& schema);

// Stores the writes in the package: the existing cells are read once; a write with no text
// leaves its cell as it is, an amount below half a centime stores the empty text. No commit.
void appliquer_ecritures(db::Connexion& c, const db::Portee& p, int64_t liasse_id,
                         const std::vector<EcritureCellule>& ecritures);

// The previous year of N: the société's year ending last strictly before N starts.
std::optional<Exercice> exercice_precedent(db::Connexion& c, const db::Portee& p, const Exercice& n);

}  // namespace sorvane::liasse
