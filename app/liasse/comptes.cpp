/*
 * Turns one fiscal year's account sums into the amounts the tax-return lines are built from.
 * sommes_exercice() reads the sums, and the functions that take them work in memory, picking
 * accounts by number prefix. To split shared depreciation, each candidate line must first be
 * weighed by repartir_poids_amortissable(); repartir_solde_partage() then divides the balances by
 * those weights, leaving the shares unrounded.
 */
#include "app/liasse/comptes.hpp"

#include <cmath>

#include "app/etats/periode.hpp"
#include "app/immobilisations/comptes_immo.hpp"

namespace sorvane::liasse {

namespace {

Montant absolu(Montant m) { return m < Montant{} ? -m : m; }

}  // namespace

etats::Sommes sommes_exercice(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id,
                              bool inactifs) {
  if (!exercice_id) return {};
  auto conditions = etats::conditions_periode_par_exercice(c, societe_id, {*exercice_id}, std::nullopt, std::nullopt);
  auto s = etats::sommes_periode(c, societe_id, conditions);
  if (!inactifs) std::erase_if(s.comptes, [](const etats::SommeCompte& x) { return !x.actif; });
  return s;
}

// Accounts are not netted against each other: balances of 100 and -30 give 100 for actif and 30
// for passif, not 70.
Montant solde_tiers(const etats::Sommes& s, const etats::Prefixes& prefixes, Cote cote) {
  Montant r;
  if (prefixes.empty()) return r;
  for (const auto& x : s.comptes) {
    if (!etats::commence_par(x.numero, prefixes)) continue;
    const Montant solde = x.solde();
    if (cote == Cote::actif && solde > Montant{}) r += solde;
    if (cote == Cote::passif && solde < Montant{}) r -= solde;
  }
  return r;
}

Montant arrondi_centime(double centimes) {
  // nearbyint follows the current rounding mode, ties to even by default: 2.5 gives 2 and 3.5
  // gives 4.
  return Montant::depuis_centimes(static_cast<int64_t>(std::nearbyint(centimes)));
}

std::optional<std::string> cle_ligne_immo(const etats::TableCategories& table, std::string_view numero_compte) {
  if (numero_compte.empty()) return std::nullopt;
  for (const auto& cat : table)
    if (etats::commence_par(numero_compte, cat.prefixes)) return cat.cle;
  return std::nullopt;
}

std::optional<std::string> prefixe_amort(std::string_view prefixe_immo) {
  if (prefixe_immo.empty() || prefixe_immo[0] != '2') return std::nullopt;
  // The target number is looked up from a full eight-digit account, hence the zero padding: 241
  // becomes 24100000. The result is cut to one character more than the prefix, to make room for
  // the added 8, which gives 2841.
  std::string complet(prefixe_immo.substr(0, 8));
  complet.resize(8, '0');
  auto amort = immo::numero_amort_cible(complet);
  if (!amort || amort->empty()) return std::nullopt;
  return amort->substr(0, prefixe_immo.size() + 1);
}

MouvementsAnExercice mouvements_compte(const etats::SommeCompte& s) {
  // The opening part is the total less what lies outside the opening journal: a debit of 1000 with
  // 200 outside it gives 800 and 200.
  return {s.debit - s.debit_hors_an, s.credit - s.credit_hors_an, s.debit_hors_an, s.credit_hors_an};
}

MouvementsAnExercice mouvements_comptes(const etats::Sommes& s, const etats::Prefixes& prefixes) {
  MouvementsAnExercice r{};
  if (prefixes.empty()) return r;
  for (const auto& x : s.comptes) {
    if (!etats::commence_par(x.numero, prefixes)) continue;
    const auto m = mouvements_compte(x);
    r.an_debit += m.an_debit;
    r.an_credit += m.an_credit;
    r.mouvement_debit += m.mouvement_debit;
    r.mouvement_credit += m.mouvement_credit;
  }
  return r;
}

std::set<int64_t> comptes_non_amortissables(db::Connexion& c, int64_t societe_id) {
  std::set<int64_t> non_amort, amort;
  for (const auto& l :
       c.lignes("SELECT compte_immo_id, methode FROM immobilisations WHERE societe_id = ?", {societe_id})) {
    auto compte = l.get<std::optional<int64_t>>(0);
    if (!compte) continue;
    (l.get<std::string>(1) == "non_amortissable" ? non_amort : amort).insert(*compte);
  }
  // One card with another method makes the account depreciable whatever the row order, so the
  // subtraction waits until both sets are complete.
  for (auto id : amort) non_amort.erase(id);
  return non_amort;
}

Montant repartir_poids_amortissable(const etats::Sommes& s, const etats::Prefixes& prefixes,
                                    const std::set<int64_t>& exclus) {
  Montant r;
  if (prefixes.empty()) return r;
  for (const auto& x : s.comptes) {
    if (exclus.contains(x.id) || !etats::commence_par(x.numero, prefixes)) continue;
    const auto m = mouvements_compte(x);
    // Absolute values are taken per account, so opposite openings do not cancel. Period credits do
    // not count: an opening of 1000, debits of 200 and credits of 500 weigh 1200.
    r += absolu(m.montant_an()) + absolu(m.mouvement_debit);
  }
  return r;
}

std::vector<std::pair<std::string, double>> repartir_solde_partage(const etats::TableCodes& mapping, const Poids& poids,
                                                                   const etats::Sommes& s) {
  std::vector<std::pair<std::string, double>> r;
  auto ajouter = [&r](const std::string& code, double part) {
    for (auto& [c, v] : r)
      if (c == code) {
        v += part;
        return;
      }
    r.emplace_back(code, part);
  };
  for (const auto& [prefixe, candidats] : mapping) {
    const Montant montant = -s.solde({prefixe});
    if (montant == Montant{} || candidats.empty()) continue;
    // A credit balance of 900.00 with weights of 200 and 100 adds 60000 and 30000 centimes.
    for (size_t i = 0; i < candidats.size(); ++i)
      ajouter(candidats[i], static_cast<double>(montant.centimes()) * part_du_candidat(poids, candidats, i));
  }
  return r;
}

double part_du_candidat(const Poids& poids, const etats::Prefixes& candidats, std::size_t i) {
  double total = 0, p = 0;
  for (std::size_t k = 0; k < candidats.size(); ++k) {
    auto it = poids.find(candidats[k]);
    const double w = it == poids.end() ? 0.0 : std::fabs(static_cast<double>(it->second.centimes()));
    total += w;
    if (k == i) p = w;
  }
  // candidats must not be empty; repartir_solde_partage() skips such prefixes before calling.
  // Equal shares avoid a division by zero when the weights are all zero.
  return total > 0 ? p / total : 1.0 / static_cast<double>(candidats.size());
}

}  // namespace sorvane::liasse
