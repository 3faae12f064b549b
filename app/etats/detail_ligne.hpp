// The accounts of one line of a statement (a balance-sheet heading, an income-statement row, a
// management-balance line) with what each brings to the line's figures, and the window of days
// their balances were read on. Computed by the statement's own edition, so that the line's page
// and the statement cannot disagree. Amounts are Montant (centimes), unrounded. Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/etats/periode.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::etats {

// What one account brings to the line. On the asset side `brut` − `amort` = `net` (a
// depreciation account: its credit balance in `amort`); elsewhere `net` alone, with the sign it
// is added with (a charge of a SIG line of both sides is negative).
struct CompteDeLigne {
  int64_t compte_id = 0;
  std::string numero, libelle;
  bool is_amort = false, is_charge = false;
  Montant brut, amort, net;
};

struct DetailLigne {
  std::string etat;  // "actif", "passif", "cr" or "sig"
  std::string code, label;
  bool forme_actif = false;   // brut, amortissements and net columns
  Montant brut, amort, net;   // the line's figures as the statement computed them
  std::vector<CompteDeLigne> comptes;
  Periode periode;            // the statement's period, as resolved
  // The days the balances were read on: the position (from the year's first day, opening entries
  // included) for the balance sheet, the period for the income statement and the SIG.
  std::vector<ConditionPeriode> fenetre;
};

// Whether `etat` names a statement with lines of accounts.
bool etat_a_lignes(const std::string& etat);

// The line `code` of statement `etat` over the options' period; nullopt when the statement is
// unknown, the period names no fiscal year, or no line of that code takes accounts (a total, a
// section, the year's result).
std::optional<DetailLigne> detail_ligne(db::Connexion& c, int64_t societe_id, const std::string& etat,
                                        const std::string& code, const OptionsPeriode& o);

// The window of the balance sheet's position and of the period statements for a resolved period.
std::vector<ConditionPeriode> fenetre_position(db::Connexion& c, int64_t societe_id, const Periode& p);
std::vector<ConditionPeriode> fenetre_periode(db::Connexion& c, int64_t societe_id, const Periode& p);

}  // namespace sorvane::etats
