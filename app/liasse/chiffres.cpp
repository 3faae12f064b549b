#include "app/liasse/chiffres.hpp"

#include <algorithm>
#include <map>
#include <set>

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

namespace {

ApportCompte apport(const std::string& code, const etats::SommeCompte& x) {
  return {code, x.id, x.numero, x.libelle, {}, {}, {}};
}

// The accounts of the shared depreciation prefixes, each with its share of the rounded part of
// every line it feeds. Within a line the shares are rounded on their running total and the last
// account takes what is left, so that they add up to the line's part to the centime.
void parts_partagees(const Sommes& s, const Poids& poids, std::vector<ApportCompte>& r) {
  const auto& table = etats::MAPPING_BILAN_AMORT_PARTAGE();
  for (const auto& [code, part] : parts_arrondies(repartir_solde_partage(table, poids, s))) {
    std::vector<std::pair<const etats::SommeCompte*, double>> brutes;
    for (const auto& [prefixe, candidats] : table) {
      const auto i = std::find(candidats.begin(), candidats.end(), code);
      // A prefix whose accounts balance out is shared by no line.
      if (i == candidats.end() || s.solde({prefixe}) == Montant{}) continue;
      const double fraction = part_du_candidat(poids, candidats, static_cast<std::size_t>(i - candidats.begin()));
      for (const auto& x : s.comptes)
        if (etats::commence_par(x.numero, {prefixe}))
          brutes.emplace_back(&x, -static_cast<double>(x.solde().centimes()) * fraction);
    }
    double cumul = 0;
    Montant deja;
    for (std::size_t k = 0; k < brutes.size(); ++k) {
      cumul += brutes[k].second;
      const Montant total = k + 1 == brutes.size() ? part : arrondi_centime(cumul);
      auto a = apport(code, *brutes[k].first);
      a.amort = total - deja;
      deja = total;
      r.push_back(std::move(a));
    }
  }
}

bool nul(const ApportCompte& a) { return a.brut == Montant{} && a.amort == Montant{} && a.net == Montant{}; }

struct Totaux {
  Montant brut, amort, net;
};
std::map<std::string, Totaux> totaux_par_ligne(const std::vector<ApportCompte>& apports) {
  std::map<std::string, Totaux> r;
  for (const auto& a : apports) {
    auto& t = r[a.code];
    t.brut += a.brut;
    t.amort += a.amort;
    t.net += a.net;
  }
  return r;
}
Totaux totaux_de(const std::map<std::string, Totaux>& t, const std::string& code) {
  auto it = t.find(code);
  return it == t.end() ? Totaux{} : it->second;
}

}  // namespace

ApportsDgi apports_dgi(db::Connexion& c, int64_t societe_id, std::optional<int64_t> exercice_id) {
  ApportsDgi r;
  if (!exercice_id) return r;
  using etats::commence_par;
  const Sommes s = sommes_exercice(c, societe_id, exercice_id);
  const auto exclus = comptes_non_amortissables(c, societe_id);
  auto& b = r.bilan;
  Poids poids;
  for (const auto& [code, bruts, amorts] : etats::MAPPING_BILAN_ACTIF_CLASSES()) {
    for (const auto& x : s.comptes) {
      const bool brut = commence_par(x.numero, bruts), amort = commence_par(x.numero, amorts);
      if (!brut && !amort) continue;
      auto a = apport(code, x);
      if (brut) a.brut = x.solde();
      if (amort) a.amort = -x.solde();
      b.push_back(std::move(a));
    }
    // A shared depreciation prefix is split with the weights of the same year as its balance.
    poids[code] = repartir_poids_amortissable(s, bruts, exclus);
  }
  parts_partagees(s, poids, b);
  // Counterparty accounts by the sign of their own balance; impairment accounts compensate.
  for (const auto& [code, prefixes, cote] : etats::MAPPING_BILAN_ACTIF_TIERS())
    for (const auto& x : s.comptes)
      if (x.solde() > Montant{} && commence_par(x.numero, prefixes)) {
        auto a = apport(code, x);
        a.brut = x.solde();
        b.push_back(std::move(a));
      }
  for (const auto& [code, provisions] : etats::MAPPING_BILAN_ACTIF_TIERS_AMORT())
    for (const auto& x : s.comptes)
      if (commence_par(x.numero, provisions)) {
        auto a = apport(code, x);
        a.amort = -x.solde();
        b.push_back(std::move(a));
      }
  for (const auto& [code, prefixes] : etats::MAPPING_BILAN_PASSIF_CLASSES())
    for (const auto& x : s.comptes)
      if (commence_par(x.numero, prefixes)) {
        auto a = apport(code, x);
        a.net = -x.solde();
        b.push_back(std::move(a));
      }
  for (const auto& [code, prefixes, cote] : etats::MAPPING_BILAN_PASSIF_TIERS())
    for (const auto& x : s.comptes)
      if (x.solde() < Montant{} && commence_par(x.numero, prefixes)) {
        auto a = apport(code, x);
        a.net = -x.solde();
        b.push_back(std::move(a));
      }
  for (const auto& x : s.comptes)
    if (commence_par(x.numero, {"6", "7", "8"})) {
      auto a = apport("CJ", x);
      a.net = -x.solde();
      b.push_back(std::move(a));
    }
  // Credit minus debit of the product accounts and of the charge accounts: a charge's debit
  // balance comes out negative.
  for (const auto& [code, produits, charges] : etats::MAPPING_RESULTAT())
    for (const auto& x : s.comptes) {
      const int fois = (commence_par(x.numero, produits) ? 1 : 0) + (commence_par(x.numero, charges) ? 1 : 0);
      if (fois == 0) continue;
      auto a = apport(code, x);
      for (int k = 0; k < fois; ++k) a.net -= x.solde();
      r.resultat.push_back(std::move(a));
    }
  std::erase_if(r.bilan, nul);
  std::erase_if(r.resultat, nul);
  return r;
}

std::vector<LigneBilanDgi> lignes_bilan_dgi(const ApportsDgi& n, const ApportsDgi& n1) {
  const auto tn = totaux_par_ligne(n.bilan), tn1 = totaux_par_ligne(n1.bilan);
  std::vector<LigneBilanDgi> r;
  std::set<std::string> vues;
  // A line fed both ways is one record, at its first place.
  auto actif = [&](const std::string& code) {
    if (!vues.insert(code).second) return;
    const auto a = totaux_de(tn, code), b = totaux_de(tn1, code);
    r.push_back({code, "actif", a.brut, a.amort, std::nullopt, b.brut - b.amort});
  };
  auto passif = [&](const std::string& code) {
    if (!vues.insert(code).second) return;
    r.push_back({code, "passif", std::nullopt, std::nullopt, totaux_de(tn, code).net, totaux_de(tn1, code).net});
  };
  for (const auto& l : etats::MAPPING_BILAN_ACTIF_CLASSES()) actif(l.code);
  for (const auto& l : etats::MAPPING_BILAN_ACTIF_TIERS()) actif(l.code);
  for (const auto& l : etats::MAPPING_BILAN_PASSIF_CLASSES()) passif(l.first);
  for (const auto& l : etats::MAPPING_BILAN_PASSIF_TIERS()) passif(l.code);
  passif("CJ");
  return r;
}

std::vector<LigneBilanDgi> calculer_bilan_dgi(db::Connexion& c, int64_t societe_id, int64_t exercice_id,
                                              std::optional<int64_t> exercice_n1_id) {
  return lignes_bilan_dgi(apports_dgi(c, societe_id, exercice_id), apports_dgi(c, societe_id, exercice_n1_id));
}

std::vector<LigneResultatDgi> lignes_resultat_dgi(const ApportsDgi& n, const ApportsDgi& n1) {
  const auto tn = totaux_par_ligne(n.resultat), tn1 = totaux_par_ligne(n1.resultat);
  std::vector<LigneResultatDgi> r;
  for (const auto& l : etats::MAPPING_RESULTAT()) r.push_back({l.code, totaux_de(tn, l.code).net, totaux_de(tn1, l.code).net});
  return r;
}

std::vector<ApportCompte> comptes_ligne_dgi(const ApportsDgi& a, const std::string& code) {
  std::map<std::string, ApportCompte> parts;
  for (const auto* v : {&a.bilan, &a.resultat})
    for (const auto& x : *v) {
      if (x.code != code) continue;
      auto [it, neuf] = parts.try_emplace(x.numero, x);
      if (neuf) continue;
      it->second.brut += x.brut;
      it->second.amort += x.amort;
      it->second.net += x.net;
    }
  std::vector<ApportCompte> r;
  for (auto& [numero, x] : parts) r.push_back(std::move(x));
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
  return lignes_resultat_dgi(apports_dgi(c, societe_id, exercice_id), apports_dgi(c, societe_id, exercice_n1_id));
}

}  // namespace sorvane::liasse
