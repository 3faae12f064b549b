#include "app/liasse/chiffres.hpp"

#include "app/etats/tables.hpp"
#include "app/liasse/comptes.hpp"

namespace sorvane::liasse {

using etats::Prefixes;
using etats::Sommes;

Montant resultat_net(const Sommes& s) { return -s.solde({"6", "7", "8"}); }

Montant calculer_resultat_net(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id) {
  return resultat_net(sommes_exercice(c, societe_id, exercice_id));
}

namespace {

// The shares of a split rounded to the centime so that they add up to the balances they share:
// each takes the rounding of the running total, and the assets' total keeps every centime of
// the depreciation accounts.
std::vector<std::pair<std::string, Montant>> parts_arrondies(const std::vector<std::pair<std::string, double>>& parts) {
  std::vector<std::pair<std::string, Montant>> r;
  double cumul = 0;
  Montant deja;
  for (const auto& [code, part] : parts) {
    cumul += part;
    const Montant total = arrondi_centime(cumul);
    r.emplace_back(code, total - deja);
    deja = total;
  }
  return r;
}

}  // namespace

std::vector<LigneBilanDgi> calculer_bilan_dgi(db::Connexion& c, int64_t societe_id, int64_t exercice_id,
                                              std::optional<int64_t> exercice_n1_id) {
  const Sommes n = sommes_exercice(c, societe_id, exercice_id);
  // Without a previous year every N-1 figure is zero: no sums, hence no balance, weight or share.
  const Sommes n1 = sommes_exercice(c, societe_id, exercice_n1_id);
  const auto exclus = comptes_non_amortissables(c, societe_id);

  std::vector<LigneBilanDgi> r;
  Poids poids_n, poids_n1;
  for (const auto& [code, bruts, amorts] : etats::MAPPING_BILAN_ACTIF_CLASSES()) {
    const Montant amort_n = -n.solde(amorts), amort_n1 = -n1.solde(amorts);
    r.push_back({code, "actif", n.solde(bruts), amort_n, std::nullopt, n1.solde(bruts) - amort_n1});
    poids_n[code] = repartir_poids_amortissable(n, bruts, exclus);
    poids_n1[code] = repartir_poids_amortissable(n1, bruts, exclus);
  }
  auto ligne = [&r](const std::string& code) -> LigneBilanDgi& {
    for (auto& l : r)
      if (l.code == code) return l;
    throw std::logic_error("code de bilan absent : " + code);
  };
  // A shared depreciation prefix is split with the weights of the same year as its balance.
  for (const auto& [code, part] : parts_arrondies(repartir_solde_partage(etats::MAPPING_BILAN_AMORT_PARTAGE(), poids_n, n))) {
    auto& l = ligne(code);
    l.amort = *l.amort + part;
  }
  for (const auto& [code, part] : parts_arrondies(repartir_solde_partage(etats::MAPPING_BILAN_AMORT_PARTAGE(), poids_n1, n1))) {
    auto& l = ligne(code);
    l.net_n1 -= part;
  }

  // The by-sign part of a line that has a compensated part too joins its record.
  auto ajouter = [&r](LigneBilanDgi l) {
    for (auto& x : r)
      if (x.code == l.code) {
        if (l.brut) x.brut = x.brut.value_or(Montant{}) + *l.brut;
        if (l.amort) x.amort = x.amort.value_or(Montant{}) + *l.amort;
        if (l.net_n) x.net_n = x.net_n.value_or(Montant{}) + *l.net_n;
        x.net_n1 += l.net_n1;
        return;
      }
    r.push_back(std::move(l));
  };
  for (const auto& [code, prefixes, cote] : etats::MAPPING_BILAN_ACTIF_TIERS()) {
    LigneBilanDgi l{code, "actif", solde_tiers(n, prefixes, Cote::actif), Montant{}, std::nullopt,
                    solde_tiers(n1, prefixes, Cote::actif)};
    for (const auto& [code_amort, provisions] : etats::MAPPING_BILAN_ACTIF_TIERS_AMORT())
      if (code_amort == code) {
        // Impairment accounts compensate, like the classes.
        l.amort = -n.solde(provisions);
        l.net_n1 -= -n1.solde(provisions);
      }
    ajouter(std::move(l));
  }
  for (const auto& [code, prefixes] : etats::MAPPING_BILAN_PASSIF_CLASSES())
    r.push_back({code, "passif", std::nullopt, std::nullopt, -n.solde(prefixes), -n1.solde(prefixes)});
  for (const auto& [code, prefixes, cote] : etats::MAPPING_BILAN_PASSIF_TIERS())
    ajouter({code, "passif", std::nullopt, std::nullopt, solde_tiers(n, prefixes, Cote::passif),
             solde_tiers(n1, prefixes, Cote::passif)});
  r.push_back({"CJ", "passif", std::nullopt, std::nullopt, resultat_net(n), resultat_net(n1)});
  return r;
}

namespace {

// The balance-sheet lines of the tax return that take an account with this balance: the
// compensated ones whatever its sign, the by-sign ones on the side of its sign.
int lignes_bilan_dgi(const std::string& numero, Montant solde) {
  using etats::commence_par;
  int k = 0;
  for (const auto& l : etats::MAPPING_BILAN_ACTIF_CLASSES())
    k += commence_par(numero, l.premiers) || commence_par(numero, l.seconds) ? 1 : 0;
  for (const auto& [prefixe, codes] : etats::MAPPING_BILAN_AMORT_PARTAGE()) k += commence_par(numero, {prefixe}) ? 1 : 0;
  for (const auto& [code, provisions] : etats::MAPPING_BILAN_ACTIF_TIERS_AMORT())
    k += commence_par(numero, provisions) ? 1 : 0;
  for (const auto& [code, prefixes] : etats::MAPPING_BILAN_PASSIF_CLASSES()) k += commence_par(numero, prefixes) ? 1 : 0;
  for (const auto& l : etats::MAPPING_BILAN_ACTIF_TIERS())
    k += solde > Montant{} && commence_par(numero, l.prefixes) ? 1 : 0;
  for (const auto& l : etats::MAPPING_BILAN_PASSIF_TIERS())
    k += solde < Montant{} && commence_par(numero, l.prefixes) ? 1 : 0;
  return k;
}

int lignes_resultat_dgi(const std::string& numero) {
  int k = 0;
  for (const auto& l : etats::MAPPING_RESULTAT())
    k += etats::commence_par(numero, l.premiers) || etats::commence_par(numero, l.seconds) ? 1 : 0;
  return k;
}

bool du_resultat(const etats::SommeCompte& x) { return etats::commence_par(x.numero, {"6", "7", "8"}); }

}  // namespace

ControleLiasse controler_liasse(db::Connexion& c, int64_t societe_id, int64_t exercice_id,
                                std::optional<int64_t> exercice_n1_id) {
  // Inactive accounts included: the tax return leaves them out, and says so.
  const Sommes n = sommes_exercice(c, societe_id, exercice_id, true);
  const Sommes n1 = sommes_exercice(c, societe_id, exercice_n1_id, true);
  ControleLiasse r;
  r.bilan = etats::comptes_non_repris(
      n, n1, [](const etats::SommeCompte& x) { return !du_resultat(x); },
      [](const etats::SommeCompte& x, Montant solde) { return x.actif ? lignes_bilan_dgi(x.numero, solde) : 0; });
  r.resultat = etats::comptes_non_repris(
      n, n1, du_resultat,
      [](const etats::SommeCompte& x, Montant) { return x.actif ? lignes_resultat_dgi(x.numero) : 0; });
  return r;
}

std::vector<LigneResultatDgi> calculer_resultat_dgi(db::Connexion& c, int64_t societe_id, int64_t exercice_id,
                                                    std::optional<int64_t> exercice_n1_id) {
  const Sommes n = sommes_exercice(c, societe_id, exercice_id);
  const Sommes n1 = sommes_exercice(c, societe_id, exercice_n1_id);
  // Credit minus debit of the product accounts and of the charge accounts, each list summed on
  // its own: a charge's debit balance comes out negative.
  auto valeur = [](const Sommes& s, const Prefixes& produits, const Prefixes& charges) {
    return -s.solde(produits) - s.solde(charges);
  };
  std::vector<LigneResultatDgi> r;
  for (const auto& [code, produits, charges] : etats::MAPPING_RESULTAT())
    r.push_back({code, valeur(n, produits, charges), valeur(n1, produits, charges)});
  return r;
}

}  // namespace sorvane::liasse
