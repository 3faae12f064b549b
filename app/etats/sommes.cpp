#include "app/etats/sommes.hpp"

#include <cmath>
#include <map>

#include "app/immobilisations/amortissement.hpp"

namespace sorvane::etats {

bool commence_par(std::string_view numero, const Prefixes& prefixes) {
  for (const auto& p : prefixes)
    if (numero.substr(0, p.size()) == p) return true;
  return false;
}

namespace {

template <typename F>
Montant cumul(const std::vector<SommeCompte>& comptes, const Prefixes& prefixes, F valeur) {
  Montant r;
  if (prefixes.empty()) return r;
  for (const auto& s : comptes)
    if (commence_par(s.numero, prefixes)) r += valeur(s);
  return r;
}

}  // namespace

Montant Sommes::solde(const Prefixes& prefixes) const {
  return cumul(comptes, prefixes, [](const SommeCompte& s) { return s.solde(); });
}

Montant Sommes::debits_hors_an(const Prefixes& prefixes) const {
  return cumul(comptes, prefixes, [](const SommeCompte& s) { return s.debit_hors_an; });
}

Montant Sommes::credits_hors_an(const Prefixes& prefixes) const {
  return cumul(comptes, prefixes, [](const SommeCompte& s) { return s.credit_hors_an; });
}

const SommeCompte* Sommes::trouver(int64_t compte_id) const {
  for (const auto& s : comptes)
    if (s.id == compte_id) return &s;
  return nullptr;
}

Sommes sommes_periode(db::Connexion& c, int64_t societe_id, const std::vector<ConditionPeriode>& conditions) {
  Sommes r;
  if (conditions.empty()) return r;
  // Every movement summed per account (months, and the days of partial months), then joined to
  // the chart; then, apart, those of the opening journal, taken off to give the movements
  // outside it.
  auto source = mouvements_periode(societe_id, conditions);
  std::string sql =
      "SELECT c.id, c.numero, c.libelle, c.est_actif, m.debit, m.credit FROM (SELECT compte_id, SUM(debit) AS debit, "
      "SUM(credit) AS credit FROM " + source.sql + " s GROUP BY compte_id HAVING SUM(nb_lignes) > 0) m "
      "JOIN comptes c ON c.id = m.compte_id WHERE c.societe_id = ? AND c.numero NOT LIKE '9%' ORDER BY " +
      numero_binaire("c.numero", c.dialecte()) + ", c.id";
  db::Params params = source.params;
  params.push_back(societe_id);
  std::map<int64_t, size_t> rang;
  for (const auto& l : c.lignes(sql, params)) {
    const Montant d = l.get<Montant>(4), cr = l.get<Montant>(5);
    rang[l.get<int64_t>(0)] = r.comptes.size();
    r.comptes.push_back({l.get<int64_t>(0), l.get<std::string>(1), l.get<std::string>(2),
                         l.get<std::optional<bool>>(3).value_or(true), d, cr, d, cr});
  }
  auto an = c.lignes("SELECT id FROM journaux WHERE societe_id = ? AND code = 'AN'", {societe_id});
  for (const auto& j : an) {
    auto source_an = mouvements_periode(societe_id, conditions, "journal_id = ?", {j.get<int64_t>(0)});
    for (const auto& l : c.lignes("SELECT m.compte_id, SUM(m.debit), SUM(m.credit) FROM " + source_an.sql +
                                      " m GROUP BY m.compte_id",
                                  source_an.params)) {
      auto it = rang.find(l.get<int64_t>(0));
      if (it == rang.end()) continue;
      auto& s = r.comptes[it->second];
      s.debit_hors_an -= l.get<Montant>(1);
      s.credit_hors_an -= l.get<Montant>(2);
    }
  }
  return r;
}

std::optional<double> variation_pct(Montant n, Montant n1, int decimales) {
  if (n1 == Montant{}) return std::nullopt;
  const double var = static_cast<double>((n - n1).centimes()) / 100.0;
  const double base = std::fabs(static_cast<double>(n1.centimes()) / 100.0);
  return immo::arrondi(var / base * 100.0, decimales);
}

}  // namespace sorvane::etats
