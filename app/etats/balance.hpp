// The trial balance of a société over a period: every account of the selection with lines in
// the period (inactive ones included), its debits, credits and balance in a debit or credit
// column, the four totals and whether the books balance. A collective account with auxiliaries
// in the balance gets a subtotal line after the last of them. One grouped query on the daily
// movements; exact amounts (Montant). Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/etats/lignes.hpp"

namespace sorvane::etats {

struct LigneBalance {
  int64_t compte_id = 0;
  std::string numero, libelle;
  Montant debit, credit, solde_debiteur, solde_crediteur;
  // A collective's subtotal: `compte_id` and `numero` are the collective's, each amount the sum
  // of that column over the collective's own line and its auxiliaries' (the balances summed
  // line by line, as the totals are). Never counted again in the totals.
  bool sous_total = false;
};

struct TotauxBalance {
  Montant total_debit, total_credit, total_solde_debiteur, total_solde_crediteur;
  bool equilibree = true;  // the two balance totals are equal
};

struct Balance {
  std::vector<LigneBalance> lignes;  // in byte order of the account numbers, subtotals among them
  TotauxBalance totaux;
  std::string bal_format = "complet";  // "solde_seul" asks for the balances-only layout
  Periode periode;
  nlohmann::json filtres;
  bool solde_seul() const { return bal_format == "solde_seul"; }
};

// What a trial balance is asked for: its period, its account selection and its layout
// ("solde_seul" for the balances-only one, any other text the complete one).
struct OptionsBalance {
  OptionsPeriode periode;
  SelectionComptes selection;
  std::string bal_format = "complet";
};

// The options of the request's arguments (`bal_type`, `sel_mode`, `cycles`, `comptes_sel`,
// `bal_format`, `non_soldes` and the period filters).
OptionsBalance options_balance(db::Connexion& c, int64_t societe_id, const web::MultiDict& args,
                               const std::optional<Exercice>& exercice_actif);

// The balance of those options.
Balance construire_balance(db::Connexion& c, int64_t societe_id, const OptionsBalance& o);

}  // namespace sorvane::etats
