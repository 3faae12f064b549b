// The accounts of one figure's line of the tax return, as the package of a fiscal year prints
// it for N or for the year before. Reads only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/liasse/chiffres.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane::liasse {

// What the page of one line is asked for: the line's code, the package's fiscal year, and the
// year whose accounts are read (the package's own, or the one before it when `n1`).
struct OptionsLigneLiasse {
  std::string code;
  Exercice exercice_liasse;
  Exercice exercice_lu;
  bool n1 = false;
};

// One account of the line: its parts, and the net the line counts (gross minus depreciation on
// an asset line).
struct CompteLigneLiasse {
  ApportCompte apport;
  Montant net;
};

// The line: the sheet that prints it and its wording in the workbook's description, whether it
// is an asset line (gross, depreciation and net), its accounts in number order and their totals.
struct LigneLiasse {
  std::string feuille, libelle;
  bool actif = false;
  std::vector<CompteLigneLiasse> comptes;
  Montant brut, amort, net;
};

// The line of those options; none when no sheet prints its code or no account feeds it that year.
std::optional<LigneLiasse> ligne_liasse(db::Connexion& c, int64_t societe_id, const OptionsLigneLiasse& o);

}  // namespace sorvane::liasse
