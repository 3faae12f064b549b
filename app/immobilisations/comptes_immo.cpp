/*
 * Derives the accounts tied to a fixed asset from its account number by slicing characters, with
 * no lookup in the chart of accounts. The first two characters choose the branch, and the
 * following ones are carried into the depreciation and charge numbers. The class name from
 * prefixe_type_immo is the key that comptes_cession_hao expects.
 */
#include "app/immobilisations/comptes_immo.hpp"

namespace sorvane::immo {

namespace {
std::string_view deux_premiers(std::string_view n) { return n.substr(0, 2); }
}  // namespace

std::optional<std::string> numero_amort_cible(std::string_view numero_immo) {
  if (numero_immo.empty() || numero_immo.front() != '2') return std::nullopt;
  std::string n = "28";
  // A lone "2" has nothing left to copy and gives 28000000.
  n += numero_immo.substr(1, 6);
  n.resize(8, '0');
  return n;
}

std::pair<std::string, std::string> info_dotation(std::string_view numero_immo) {
  const auto d = deux_premiers(numero_immo);
  if (d == "26" || d == "27") return {"68700000", "Dotations aux provisions financières"};
  const bool incorp = d == "20" || d == "21";
  // Characters past the fourth are dropped, so 24410000 and 24415000 share 68134410. A number
  // under four characters carries zeros: 24 gives 68130000.
  std::string suffixe = numero_immo.size() >= 4 ? std::string(numero_immo.substr(1, 3)) : std::string();
  suffixe.resize(3, '0');
  return {std::string(incorp ? "6812" : "6813") + suffixe + "0",
          std::string("Dotations aux amortissements des ") +
              (incorp ? "immobilisations incorporelles" : "immobilisations corporelles")};
}

std::string prefixe_type_immo(std::string_view numero_immo) {
  const auto d = deux_premiers(numero_immo);
  if (d == "20" || d == "21") return "incorp";
  if (d == "26" || d == "27") return "fin";
  return "corp";
}

// The three records are static, so the returned reference stays valid. An unknown type falls back
// to the tangible accounts.
const ComptesCession& comptes_cession_hao(std::string_view type_immo) {
  static const ComptesCession incorp{"81100000", "Immobilisations incorporelles (valeurs nettes cessions)", "82100000",
                                     "Produits de cessions immobilisations incorporelles"};
  static const ComptesCession corp{"81200000", "Immobilisations corporelles (valeurs nettes cessions)", "82200000",
                                   "Produits de cessions immobilisations corporelles"};
  static const ComptesCession fin{"81600000", "Immobilisations financières (valeurs nettes cessions)", "82600000",
                                  "Produits de cessions immobilisations financières"};
  if (type_immo == "incorp") return incorp;
  if (type_immo == "fin") return fin;
  return corp;
}

}  // namespace sorvane::immo
