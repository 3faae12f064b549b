#include "app/liasse/tft.hpp"

#include <algorithm>

#include "app/liasse/chiffres.hpp"
#include "app/liasse/comptes.hpp"

namespace sorvane::liasse {

using etats::Prefixes;
using etats::Sommes;

namespace {

const Prefixes CREANCES_SEULES{"411", "412", "413", "414", "416", "417", "419"};
const Prefixes DETTES_SEULES{"40", "46"};
// Receivable or liability by the sign of each account's balance.
const Prefixes TIERS_MIXTES{"42", "43", "44", "45", "47", "48"};
const Prefixes CAPITAL{"101", "102", "1061", "111", "118"};
const Prefixes EMPRUNTS{"16"};
const Prefixes TRESORERIE{"51", "52", "53", "54", "57"};

Montant creances(const Sommes& s) { return s.solde(CREANCES_SEULES) + solde_tiers(s, TIERS_MIXTES, Cote::actif); }
Montant dettes(const Sommes& s) { return -s.solde(DETTES_SEULES) + solde_tiers(s, TIERS_MIXTES, Cote::passif); }

}  // namespace

LignesTft flux_tft_dgi(const Sommes& n, const Sommes* n1) {
  static const Sommes vide;
  const Sommes& avant = n1 ? *n1 : vide;
  const Montant zero{};

  const Montant cafg = resultat_net(n) + n.solde({"68", "691"}) + n.solde({"78", "798", "787", "797"}) +
                       n.solde({"82"}) + n.solde({"81"});
  const Montant capital_n = -n.solde(CAPITAL), capital_n1 = -avant.solde(CAPITAL);
  const Montant emprunts_n = -n.solde(EMPRUNTS), emprunts_n1 = -avant.solde(EMPRUNTS);

  return {
      {"ZA", n1 ? std::optional(avant.solde(TRESORERIE)) : std::nullopt},
      {"FA", cafg},
      {"FB", std::nullopt},
      {"FC", -(n.solde({"3"}) - avant.solde({"3"}))},
      {"FD", -(creances(n) - creances(avant))},
      {"FE", dettes(n) - dettes(avant)},
      {"FF", -n.debits_hors_an({"20", "21"})},
      {"FG", -n.debits_hors_an({"22", "23", "24"})},
      {"FH", -n.debits_hors_an({"26", "27"})},
      {"FI", -n.solde({"82"})},
      {"FJ", std::nullopt},
      {"FK", std::max(zero, capital_n - capital_n1)},
      {"FL", n.credits_hors_an({"14"})},
      {"FM", -std::max(zero, capital_n1 - capital_n)},
      {"FN", -n.debits_hors_an({"465", "457"})},
      {"FO", std::max(zero, emprunts_n - emprunts_n1)},
      {"FP", std::nullopt},
      {"FQ", -std::max(zero, emprunts_n1 - emprunts_n)},
  };
}

LignesTft calculer_tft_dgi(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id,
                           std::optional<int64_t> exercice_n1_id) {
  if (!exercice_id || *exercice_id == 0) return {};
  const Sommes n = sommes_exercice(c, societe_id, exercice_id);
  if (!exercice_n1_id || *exercice_n1_id == 0) return flux_tft_dgi(n, nullptr);
  const Sommes n1 = sommes_exercice(c, societe_id, exercice_n1_id);
  return flux_tft_dgi(n, &n1);
}

}  // namespace sorvane::liasse
