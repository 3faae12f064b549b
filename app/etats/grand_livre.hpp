// The general ledger of a société over a period: the accounts of the selection with lines in the
// period (inactive ones included) with their sums, and a synthesis by account class that sets
// each class's movement of the period (N) beside its movement of the comparison period (N-1).
// The account list and the synthesis come from grouped sums of the daily movements; the lines
// themselves are read a page or a slice at a time (`page_grand_livre`, `parcourir_grand_livre`),
// never a whole year at once. Exact amounts (Montant); `var_pct` in double. Reads only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/etats/lignes.hpp"

namespace sorvane::etats {

struct ClasseSynthese {
  std::string numero;    // the class key: first character of the numbers, "?" for an empty one
  std::string intitule;  // its CYCLES label, or "Classe <key>"
  Montant solde_n, solde_n1, var_eur;
  std::optional<double> var_pct;  // 100 × (N − N-1) / |N-1|, rounded half to even; none when N-1 is 0
};

struct GrandLivre {
  Periode periode;
  std::vector<ConditionPeriode> conditions;     // of the period N
  std::vector<CompteSomme> comptes;             // the accounts of the detail, in number order
  std::vector<ClasseSynthese> synthese;         // in class key order
  // The net result of each period over the classes shown: products minus charges of classes 6,
  // 7 and 8 (credit minus debit), positive for a profit.
  Montant resultat_n, resultat_n1;
  int64_t nb_lignes = 0;                        // lines of the detail, all accounts
  nlohmann::json filtres;
};

// What a ledger is asked for: its period and its account selection.
struct OptionsGrandLivre {
  OptionsPeriode periode;
  SelectionComptes selection;
};

// The options of the request's arguments (`gl_type`, `sel_mode`, `cycles`, `comptes_sel`,
// `non_soldes` and the period filters).
OptionsGrandLivre options_grand_livre(db::Connexion& c, int64_t societe_id, const web::MultiDict& args,
                                      const std::optional<Exercice>& exercice_actif);

// The ledger of those options; the comparison by dates when the options say so, else the whole
// fiscal year before the first one.
GrandLivre construire_grand_livre(db::Connexion& c, int64_t societe_id, const OptionsGrandLivre& o);

// The lines of one account on a page of the ledger.
struct BlocGrandLivre {
  const CompteSomme* compte = nullptr;
  bool suite = false;  // the account began on an earlier page
  std::vector<LigneGrandLivre> lignes;
};

// Page `page` (from 1) of `taille` lines of the whole ledger, accounts in order, each line with
// its account's running balance from the account's first line of the period.
std::vector<BlocGrandLivre> page_grand_livre(db::Connexion& c, int64_t societe_id, const GrandLivre& gl, int64_t page,
                                             int64_t taille);

// Every line of the ledger, account after account, read in slices of `tranche` lines.
void parcourir_grand_livre(db::Connexion& c, int64_t societe_id, const GrandLivre& gl,
                           const std::function<void(const CompteSomme&, const LigneGrandLivre&)>& f,
                           int64_t tranche = 20000);

}  // namespace sorvane::etats
