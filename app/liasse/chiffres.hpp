// The balance-sheet and income-statement figures of the tax return, by official line code, for a
// fiscal year N and the year before it, and the year's net result. Every amount is built from
// each active account's balance of the year (its sums read in one query per year);
// counterparty accounts follow the non-compensation rule (debit balances to the assets, credit
// balances to the liabilities, account by account). Amounts are exact; the shares of a shared
// depreciation balance are rounded to the centime (ties to even) on their running total, so that
// they add up to the balance they split. Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/etats/non_repris.hpp"
#include "app/etats/sommes.hpp"
#include "app/valeurs/montant.hpp"

namespace sorvane::liasse {

// Net result of the year: products minus charges of classes 6, 7, 8, the income statement's.
// It is CJ of the balance sheet and the starting point of the cash-flow figures. What stands on
// 13 (the previous year's result carried by the opening entry and not yet allocated) is apart:
// line CI beside CJ, so that the balance sheet stays balanced.
Montant resultat_net(const etats::Sommes& s);
// The net result on the société's active accounts for a fiscal year; zero without a year.
Montant calculer_resultat_net(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id);

// What one account brings to one line of the tax return for one year. On the asset side `brut`
// is its debit balance and `amort` the credit balance of a depreciation or impairment account
// (its share, for a depreciation account several lines share); elsewhere `net` is the amount the
// line adds (a liability's credit balance, a charge's debit balance as a negative amount).
struct ApportCompte {
  std::string code;
  int64_t compte_id = 0;
  std::string numero, libelle;
  Montant brut, amort, net;
};

// Every account's part in the balance-sheet lines (CJ included: classes 6 to 8) and in the
// income-statement lines of one year, from one read of its sums; no year: none. The lines'
// figures are the sums of these parts, so that a line's accounts always add up to its figure.
struct ApportsDgi {
  std::vector<ApportCompte> bilan, resultat;
};
ApportsDgi apports_dgi(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id);

// One balance-sheet line. Asset lines ("actif") carry `brut` and `amort` (depreciation, credit
// minus debit); liability lines ("passif") carry `net_n`. Both carry `net_n1` (zero without a
// previous year).
struct LigneBilanDgi {
  std::string code;
  std::string cote;
  std::optional<Montant> brut, amort, net_n;
  Montant net_n1;
};

// The 43 lines in this order: asset classes, asset counterparties, liability classes, liability
// counterparties, then CJ (the net result). A line fed both ways (BS: the cash compensated and
// the banks in debit; DR: the provisions compensated and the banks in credit) is one record, at
// its first place.
std::vector<LigneBilanDgi> calculer_bilan_dgi(db::Connexion& c, int64_t societe_id, int64_t exercice_id,
                                              std::optional<int64_t> exercice_n1_id);
std::vector<LigneBilanDgi> lignes_bilan_dgi(const ApportsDgi& n, const ApportsDgi& n1);

// One income-statement line: its signed contribution to the result (products positive, charges
// negative for ordinary balances).
struct LigneResultatDgi {
  std::string code;
  Montant net_n, net_n1;
};

// The 33 product and charge lines, in table order; each line summed on its own, every account of
// classes 6 to 8 in exactly one of them.
std::vector<LigneResultatDgi> calculer_resultat_dgi(db::Connexion& c, int64_t societe_id, int64_t exercice_id,
                                                    std::optional<int64_t> exercice_n1_id);
std::vector<LigneResultatDgi> lignes_resultat_dgi(const ApportsDgi& n, const ApportsDgi& n1);

// The accounts of line `code` (balance sheet or income statement) in one year's parts, one
// record per account in number order with its parts added up; empty for a code no account feeds.
std::vector<ApportCompte> comptes_ligne_dgi(const ApportsDgi& a, const std::string& code);

// The accounts with a balance in N or N-1 that the tax return's balance sheet (classes other
// than 6 to 9) or income statement (6 to 8) does not take in exactly one line; an inactive
// account, which the tax return never counts, is one of them.
struct ControleLiasse {
  std::vector<etats::CompteNonRepris> bilan, resultat;
  bool vide() const { return bilan.empty() && resultat.empty(); }
};
ControleLiasse controler_liasse(db::Connexion& c, int64_t societe_id, int64_t exercice_id,
                                std::optional<int64_t> exercice_n1_id);

}  // namespace sorvane::liasse
