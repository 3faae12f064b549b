// The intermediate management balances (SIG) of a société for a period N beside its comparison
// period N-1: a cascade of 28 rows (account lines and balances) in the order of SIG_DEFINITION_V2,
// each with its share of the commercial margin plus the production (MC + PE) and its variation,
// the account lines with their per-account detail; and the accounts of classes 6 to 8 that moved
// in N but that no line covers, so that the gap between the SIG's net result and the books' shows. Figures derive from
// the per-account sums of sommes.hpp; amounts exact, percentages doubles. Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/etats/non_repris.hpp"
#include "app/etats/sommes.hpp"

namespace sorvane::etats {

struct DetailSig {
  std::string numero, libelle;
  Montant montant_n, montant_n1;
  bool is_produit = false;  // else from the charge side
  int64_t compte_id = 0;
};

struct RangSig {
  std::string code, intitule;
  Montant montant_n, montant_n1, var;
  double pct_n = 0, pct_n1 = 0;  // share of the period's reference (MC + PE), one decimal (0 without one)
  std::optional<double> var_pct;  // whole percent; none when N-1 is zero
  bool is_subtotal = false, is_total = false, is_produit = false, is_charge = false;
  std::vector<DetailSig> comptes;
  bool has_detail() const { return !comptes.empty(); }
};

struct CompteNonCouvert {
  std::string numero, libelle;
  Montant solde;  // debit minus credit
  bool operator==(const CompteNonCouvert&) const = default;
};

struct DonneesSig {
  std::vector<RangSig> sig_data;  // always the 28 rows
  std::string sig_periode_n, sig_periode_n1;
  nlohmann::json filtres_sig;
  std::vector<CompteNonCouvert> sig_comptes_non_couverts;
  Montant total_non_couvert;
  // The accounts of classes 6 to 8 with a balance in N or N-1 that no line (or several) takes.
  std::vector<CompteNonRepris> non_repris;
  bool sans_ca_n = true, sans_ca_n1 = true;  // a period whose MC + PE is 0: every share is 0
  Periode periode;
};

// The SIG over the options' period (N-1 chosen as for the balance sheet). Column labels name the
// printed period: the first selected fiscal year's code, or the dates in date mode.
DonneesSig construire_sig(db::Connexion& c, int64_t societe_id, const OptionsPeriode& o);

// The accounts of classes 6, 7 and 8 with lines in the fiscal years `exercice_ids` of the
// société (each cut to its period narrowed by the dates) whose number no SIG line covers, in
// byte order, with their balance; an account whose lines cancel out is listed with 0. Reads
// through `session`, which may be another société's database.
std::vector<CompteNonCouvert> comptes_non_couverts_sig(db::Connexion& session, int64_t societe_id,
                                                       const std::vector<int64_t>& exercice_ids, DateOpt date_debut,
                                                       DateOpt date_fin);
std::vector<CompteNonCouvert> comptes_non_couverts_sig(const Sommes& sommes);

// A percentage of the SIG written the house way, with `decimales` fixed decimals: no-break
// spaces between thousands, a decimal comma, a no-break space before the sign (342.9 gives
// « 342,9 % », -1234.5 « -1 234,5 % »); a value that rounds to zero carries no sign.
std::string texte_pct_sig(double valeur, int decimales);
// A row's share of its period's reference, one decimal; « 0 % » for a period without reference.
std::string texte_part_sig(double part, bool sans_reference);

}  // namespace sorvane::etats
