// What the page of a société shows of one fiscal year: the monthly grid of the entries keyed
// per journal, and the finance summary (treasury account by account, charges, products,
// result, supplier and customer positions).
//
// Both are plain data built by grouped SQL sums over the société file bound to `c`: the grid
// counts the year's entries through an index of their journal and date, the summary reads the
// daily and monthly movements of the accounts; neither reads the year's lines. They read only
// and never commit. Amounts are Montant (centimes, exact); a balance is debits minus credits.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/comptabilite/mouvements_annee.hpp"
#include "app/db/connexion.hpp"
#include "app/models_societe/societe.hpp"

namespace sorvane {

// ------------------------------------------------------------------ monthly task grid

// The months of a fiscal year, (calendar year, month 1..12) from the month of its start to the
// month of its end, both included; empty when the end's month comes before the start's.
std::vector<std::pair<int, unsigned>> mois_de_exercice(const Exercice& exercice);

struct LigneTaches {
  std::string label;            // the journal's code; empty on the total row
  int64_t total = 0;            // entries of the row over the year
  std::vector<int64_t> mois;    // one count per month of the year
};

struct GrilleTaches {
  std::vector<std::string> mois_labels;  // French month names, lower case
  LigneTaches ecriture;                  // every journal together
  std::vector<LigneTaches> journaux;     // journals with at least one entry, by code (byte order)
};

// Counts the entries (headers, either form) that belong to the year (`exercice_id`) per journal
// and month of their date; an entry dated in a month outside the year counts nowhere.
GrilleTaches build_taches(db::Connexion& c, const Societe& societe, const Exercice& exercice);

// ------------------------------------------------------------------ finance summary

// The ten colours of the treasury accounts, in order.
extern const std::array<std::string_view, 10> PALETTE_TRESORERIE;

// An account of the net cash: a bank, cash, electronic-money or transfer account, an overdraft
// (negative) or a provision on them (negative).
struct CompteTresorerie {
  std::string numero;
  std::string libelle;
  Montant solde;
  std::chrono::year_month_day derniere_date{};  // the latest day of the account's movements read
  // The share of a positive balance in the sum of the positive balances, in tenths of a percent
  // (the shares of the accounts add up to 1000), and as a percentage; 0 for a balance that is not
  // positive, which is no share of the cash.
  int64_t part_dixiemes = 0;
  double pourcentage = 0;
  std::string couleur;
};

// Each positive balance's share of the sum of the positive balances, in tenths of a percent that
// add up to exactly 1000 (0 for every balance when none is positive); a balance that is not
// positive (an overdraft) gets 0: the cash at hand is not shared with what is owed to the bank.
// Same order as `soldes`. Pure.
std::vector<int64_t> parts_en_dixiemes(const std::vector<Montant>& soldes);

struct FinancesSociete {
  Exercice exercice;
  // The net cash, the balance sheet's treasury assets less its treasury liabilities: the
  // balances of the accounts of PREFIXES_TRESORERIE_NETTE (by number, whatever their cycle).
  Montant total_tresorerie;
  std::vector<CompteTresorerie> comptes_tresorerie;  // non-zero balances, largest first
  Montant total_charges;       // class 6 balance
  Montant total_produits;      // minus the class 7 balance
  Montant resultat_periode;    // products − charges
  Montant solde_fournisseurs;  // cycle achats_fournisseurs, numbers beginning 40
  Montant solde_clients;       // cycle ventes_clients, numbers beginning 41
};

// The summary of the year's entries (`exercice_id`, every date and journal, the opening one
// included). The treasury counts entries of both forms, as the balance sheet does; the other
// figures only the lines of multi-line entries. None without a year.
// With `lectures`, the year's monthly movements and the chart are taken from there (read for that
// very year, lire_annee), not read again.
std::optional<FinancesSociete> build_finances_dashboard(db::Connexion& c, const Societe& societe,
                                                        const std::optional<Exercice>& exercice,
                                                        const LecturesAnnee* lectures = nullptr);

}  // namespace sorvane
