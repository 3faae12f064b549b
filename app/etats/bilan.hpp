// The SYSCOHADA balance sheet and income statement of a société for a period N beside a
// comparison period N-1: the statement tables, the heading builders, the computation and the
// balance check, then the edition's data chosen from the request's period filters.
//
// Figures. Every figure derives from the per-account sums of sommes.hpp (one grouped query per
// window): exact amounts (Montant); only the variation percentages are doubles, rounded to two
// places. A balance is debit minus credit.
//
// Windows. The balance sheet is a position at the period's end: its balances and the placed
// result read the fiscal year of N that holds the end date, from that year's first day to the
// end date (likewise for N-1). Only the income statement reads the period itself (each fiscal
// year of N cut to its own period narrowed by the dates), so with a period that starts late in
// a year the two statements differ by what was earned before it, and the gap is reported.
//
// Accounts. Receivables and payables (40 to 47 but 478/479, and 48), banks (52) and treasury
// credits (56) are placed account by account by the sign of their own balance: a bank in credit
// is an overdraft among the liabilities' treasury, never netted against the cash. Inactive
// accounts with a balance count in their heading. The year's result (classes 6 to 8) stands on
// « Résultat de l'exercice », equal to the income statement's over a whole year; what stands on
// 13 in the books (the previous year's result the opening entry carried, not allocated yet)
// has a line of its own beside it, so that the sheet stays balanced. Each heading and each
// income-statement row groups official lines of the tax return's tables (tables.hpp). Every
// account with a balance is checked to land in exactly one heading (classes other than 6 to
// 9) or one income-statement row (6 to 8); those that do not are listed (non_repris.hpp).
// Class 9 (off-balance-sheet commitments, cost accounting) is on no statement and never read.
// Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/etats/non_repris.hpp"
#include "app/etats/sommes.hpp"

namespace sorvane::etats {

// ------------------------------------------------------------------ tables

struct RubriqueBilanDef {
  std::string code, label;
  bool is_section = false, is_total = false, is_grand_total = false, is_tiers = false;
  std::string side;                 // tiers rows: "actif" or "passif"
  // `tiers`: the accounts placed by the sign of their own balance, debit balances on the asset
  // side, credit balances on the liability side: all of a receivables heading (`is_tiers`),
  // beside the compensated `brut` or `prefixes` of a classic heading (the banks of the cash).
  Prefixes brut, amort, prefixes, tiers;
  bool is_cap_propre = false;
  bool is_resultat = false;  // the year's result, placed by the computation, not by accounts
};

struct LigneCrDef {
  std::string type, code, label;  // type: "section", "ligne", "subtotal", "total", "result"
  Prefixes produits, charges;
  std::vector<std::string> codes;  // rows summed by a subtotal, total or result
  bool is_grand_total = false;
  bool is_charge = false;  // a row of charges: printed with debit balances positive
};

const std::vector<RubriqueBilanDef>& SYSCOHADA_ACTIF_DEF();
const std::vector<RubriqueBilanDef>& SYSCOHADA_PASSIF_DEF();
const std::vector<LigneCrDef>& SYSCOHADA_CR_DEF();

// ------------------------------------------------------------------ rows

struct DetailBilan {
  std::string numero, libelle;
  bool is_amort = false;
  Montant brut, amort, net_n;
  std::optional<Montant> net_n1;  // none when there is no N-1
  int64_t compte_id = 0;
};

enum class GenreLigne { section, rubrique, total, grand_total };

struct LigneBilan {
  std::string code, label;
  GenreLigne genre = GenreLigne::rubrique;
  bool forme_actif = true;  // asset form (brut, amort, net) or liability form (net only)
  Montant brut, amort, net_n, net_n1, var_eur;
  std::optional<double> var_pct;
  std::vector<DetailBilan> comptes;
  bool has_detail() const { return !comptes.empty(); }
  bool is_section() const { return genre == GenreLigne::section; }
  bool is_total() const { return genre == GenreLigne::total; }
  bool is_grand_total() const { return genre == GenreLigne::grand_total; }
};

struct DetailCr {
  std::string numero, libelle;
  Montant montant_n;
  int64_t compte_id = 0;
};

// An income-statement row's figures as the outputs print them.
struct ChiffresCr {
  Montant n, n1, var_eur;
  std::optional<double> var_pct;
};

// The amounts are the computed figures: products minus charges, so a charge row is negative
// and a result is the plain sum of the rows it names (the notes read them so).
struct LigneCr {
  std::string type, code, label;  // section rows: type "section"
  Montant montant_n, montant_n1, var_eur;
  std::optional<double> var_pct;
  std::vector<DetailCr> comptes;
  bool is_grand_total = false;
  bool is_charge = false;
  bool has_detail() const { return !comptes.empty(); }
  bool is_section() const { return type == "section"; }
  // The figures every output prints: a charge row reads positive like its account lines, so
  // that "RÉSULTAT D'EXPLOITATION (I - II)" is I minus II as printed; other rows as computed.
  ChiffresCr imprime() const;
};

// The treasury sections keep their codes: "s_tres" / "t_tres" the assets' (securities, cash,
// banks in debit), "s_tres_pass" / "t_tres_pass" the liabilities' (bank and treasury credits).
struct BilanCr {
  std::vector<LigneBilan> actif, passif;
  std::vector<LigneCr> cr;
  Montant resultat_place_n, resultat_place_n1;        // « Résultat de l'exercice » (classes 6 to 8)
  Montant resultat_anterieur_n, resultat_anterieur_n1;  // what stands on 13, credit minus debit
  // The accounts with a balance that no heading (or several) takes, and likewise for the
  // income-statement rows.
  std::vector<CompteNonRepris> non_repris_bilan, non_repris_cr;
};

// ------------------------------------------------------------------ heading builders

// Account id → balance of a year; an account absent reads 0.
struct SoldesAnnee {
  std::vector<std::pair<int64_t, Montant>> soldes;
  Montant de(int64_t id) const;
};

struct CompteBilan {
  int64_t id = 0;
  std::string numero, libelle;
};

// `comptes` in byte order of their numbers; `n1` is none when there is no year N-1.
LigneBilan build_actif_rubrique(const RubriqueBilanDef& def, const std::vector<CompteBilan>& comptes,
                                const SoldesAnnee& n, const std::optional<SoldesAnnee>& n1);
LigneBilan build_tiers_rubrique(const RubriqueBilanDef& def, const std::vector<CompteBilan>& comptes,
                                const SoldesAnnee& n, const std::optional<SoldesAnnee>& n1);
LigneBilan build_passif_rubrique(const RubriqueBilanDef& def, const std::vector<CompteBilan>& comptes,
                                 const SoldesAnnee& n, const std::optional<SoldesAnnee>& n1);

// ------------------------------------------------------------------ computation

// A period of one or several fiscal years of the société, narrowed by the dates (none: the
// years' own bounds).
struct PeriodeEtat {
  std::vector<int64_t> exercice_ids;
  DateOpt date_debut, date_fin;
};

// Throws std::invalid_argument when N names no fiscal year. `n1` none or without a year: every
// N-1 figure is zero and the detail lines carry no N-1 value.
BilanCr compute_bilan_cr(db::Connexion& c, int64_t societe_id, const PeriodeEtat& n,
                         const std::optional<PeriodeEtat>& n1);

// The window of the balance-sheet position: the fiscal year of the period that holds its end
// date (else the last one starting on or before it; no end date: the last one), from its
// first day to the end date. Empty when none.
std::vector<ConditionPeriode> conditions_position(db::Connexion& c, int64_t societe_id, const PeriodeEtat& p);

// The notes on the previous year's result when 13 still holds it at the position of N:
// « Le résultat de l'exercice précédent n'est pas encore affecté. » and the equity « dont
// résultat de l'exercice précédent en instance d'affectation : 5 553 131 ». Empty otherwise.
std::vector<std::string> notes_resultat_anterieur(const BilanCr& b, int decimales);

struct Equilibre {
  Montant actif_n, passif_n, ecart_n, actif_n1, passif_n1, ecart_n1;
};
// The grand totals of both sides (the first grand-total row of each list) and their gaps.
Equilibre debug_equilibre(const std::vector<LigneBilan>& actif, const std::vector<LigneBilan>& passif);

// ------------------------------------------------------------------ edition

struct DonneesBilan {
  BilanCr etats;  // empty lists when the period names no fiscal year
  Montant total_actif_brut, total_actif_amort, total_actif_net, total_passif, resultat_n, resultat_n1;
  Equilibre equilibre;
  Periode periode;
  std::optional<PeriodeEtat> n1;
  nlohmann::json filtres;
  bool vide() const { return etats.actif.empty() && etats.passif.empty() && etats.cr.empty(); }
};

// N over the options' period (options_periode reads them from a request); N-1 by the
// comparison period when the comparison follows the dates, else the société's fiscal year ending
// last before the first year of N, over its whole period.
DonneesBilan construire_bilan(db::Connexion& c, int64_t societe_id, const OptionsPeriode& o);

// The comparison of a resolved period, shared by the three statements.
struct Comparaison {
  bool mode_dates = false;
  std::optional<PeriodeEtat> n1;
  std::optional<Exercice> exercice_n1;  // the previous fiscal year in fiscal-year mode
};
Comparaison comparaison(db::Connexion& c, int64_t societe_id, const OptionsPeriode& o);

// The per-account sums of N (each year cut to the period) and of its comparison period.
std::pair<Sommes, Sommes> sommes_n_et_n1(db::Connexion& c, int64_t societe_id, const Periode& n,
                                         const Comparaison& comp);

}  // namespace sorvane::etats
