#include "app/etats/sig.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "app/etats/bilan.hpp"
#include "app/immobilisations/amortissement.hpp"

namespace sorvane::etats {

namespace {

// Products: credit minus debit; charges: debit minus credit.
Montant montant(const Sommes& s, const Prefixes& p, bool produit) { return produit ? -s.solde(p) : s.solde(p); }

std::vector<DetailSig> detail(const Sommes& s, const Prefixes& p, bool produit) {
  std::vector<DetailSig> r;
  if (p.empty()) return r;
  for (const auto& x : s.comptes) {
    if (!commence_par(x.numero, p)) continue;
    const Montant v = produit ? -x.solde() : x.solde();
    if (v.centimes() > 1 || v.centimes() < -1) r.push_back({x.numero, x.libelle, v, {}, produit, x.id});
  }
  return r;
}

double en_double_m(Montant m) { return static_cast<double>(m.centimes()) / 100.0; }

Montant abs(Montant m) { return m < Montant{} ? -m : m; }

double pourcentage(Montant v, Montant reference) {
  if (reference == Montant{}) return 0.0;
  return immo::arrondi(en_double_m(v) / std::fabs(en_double_m(reference)) * 100.0, 1);
}

std::string date_iso(const Date& d) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return b;
}

int nb_mois(const Periode& p) {
  if (!p.date_debut || !p.date_fin) return 12;
  int n = (static_cast<int>(p.date_fin->year()) - static_cast<int>(p.date_debut->year())) * 12 +
          static_cast<int>(static_cast<unsigned>(p.date_fin->month())) -
          static_cast<int>(static_cast<unsigned>(p.date_debut->month())) + 1;
  return std::max(n, 1);
}

}  // namespace

std::string texte_pct_sig(double valeur, int decimales) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimales, std::fabs(valeur));
  std::string t = b;
  const bool negatif = valeur < 0 && t.find_first_not_of("0.") != std::string::npos;
  const auto point = t.find('.');
  const std::string entier = t.substr(0, point), fraction = point == std::string::npos ? "" : t.substr(point + 1);
  std::string r = negatif ? "-" : "";
  for (std::size_t i = 0; i < entier.size(); ++i) {
    if (i > 0 && (entier.size() - i) % 3 == 0) r += "\xC2\xA0";
    r += entier[i];
  }
  if (!fraction.empty()) r += "," + fraction;
  return r + "\xC2\xA0%";
}

std::string texte_part_sig(double part, bool sans_reference) {
  return texte_pct_sig(sans_reference ? 0.0 : part, sans_reference ? 0 : 1);
}

std::vector<CompteNonCouvert> comptes_non_couverts_sig(const Sommes& sommes) {
  Prefixes couverts;
  for (const auto& d : SIG_DEFINITION_V2()) {
    couverts.insert(couverts.end(), d.produits.begin(), d.produits.end());
    couverts.insert(couverts.end(), d.charges.begin(), d.charges.end());
  }
  std::vector<CompteNonCouvert> r;
  for (const auto& x : sommes.comptes) {
    if (!commence_par(x.numero, {"6", "7", "8"}) || commence_par(x.numero, couverts)) continue;
    if (x.debit == Montant{} && x.credit == Montant{}) continue;
    r.push_back({x.numero, x.libelle, x.solde()});
  }
  return r;
}

std::vector<CompteNonCouvert> comptes_non_couverts_sig(db::Connexion& session, int64_t societe_id,
                                                       const std::vector<int64_t>& exercice_ids, DateOpt date_debut,
                                                       DateOpt date_fin) {
  if (exercice_ids.empty()) return {};
  return comptes_non_couverts_sig(
      sommes_periode(session, societe_id,
                     conditions_periode_par_exercice(session, societe_id, exercice_ids, date_debut, date_fin)));
}

DonneesSig construire_sig(db::Connexion& c, int64_t societe_id, const OptionsPeriode& o) {
  DonneesSig d;
  d.periode = o.periode;
  const auto comp = comparaison(c, societe_id, o);
  const auto [sn, sn1] = sommes_n_et_n1(c, societe_id, d.periode, comp);

  // First pass: products, charges and balance of each row for both periods.
  struct Valeurs {
    Montant pn, cn, sn, pn1, cn1, sn1;
  };
  std::map<std::string, Valeurs> lv;
  for (const auto& def : SIG_DEFINITION_V2()) {
    Valeurs v{};
    if (def.type == "ligne") {
      v.pn = montant(sn, def.produits, true);
      v.cn = montant(sn, def.charges, false);
      v.pn1 = montant(sn1, def.produits, true);
      v.cn1 = montant(sn1, def.charges, false);
      v.sn = v.pn - v.cn;
      v.sn1 = v.pn1 - v.cn1;
    } else {
      for (const auto& code : def.calc) {
        const auto& w = lv[code];
        v.pn += w.pn;
        v.cn += w.cn;
        v.sn += w.sn;
        v.pn1 += w.pn1;
        v.cn1 += w.cn1;
        v.sn1 += w.sn1;
      }
    }
    lv[def.code] = v;
  }
  Montant ref_n, ref_n1;
  for (const auto& def : SIG_DEFINITION_V2())
    if (def.ca_ref) {
      ref_n += lv[def.code].sn;
      ref_n1 += lv[def.code].sn1;
    }
  ref_n = abs(ref_n);
  ref_n1 = abs(ref_n1);
  d.sans_ca_n = ref_n == Montant{};
  d.sans_ca_n1 = ref_n1 == Montant{};

  // Second pass: the rows shown.
  for (const auto& def : SIG_DEFINITION_V2()) {
    const auto& v = lv[def.code];
    RangSig l;
    l.code = def.code;
    l.intitule = def.label;
    if (def.type == "ligne") {
      l.is_produit = !def.produits.empty();
      l.is_charge = !def.charges.empty();
      // A line of one side shows that side's total; a line of both sides its balance.
      l.montant_n = l.is_charge && !l.is_produit ? v.cn : l.is_produit && !l.is_charge ? v.pn : v.sn;
      l.montant_n1 = l.is_charge && !l.is_produit ? v.cn1 : l.is_produit && !l.is_charge ? v.pn1 : v.sn1;
      std::map<std::string, DetailSig> fusion;
      for (auto& x : detail(sn, def.produits, true)) fusion[x.numero] = x;
      for (auto& x : detail(sn, def.charges, false)) {
        x.montant_n = abs(x.montant_n);
        fusion[x.numero] = x;
      }
      for (const auto& x : detail(sn1, def.produits, true)) {
        auto it = fusion.find(x.numero);
        if (it != fusion.end())
          it->second.montant_n1 = x.montant_n;
        else
          fusion[x.numero] = {x.numero, x.libelle, {}, x.montant_n, true, x.compte_id};
      }
      for (const auto& x : detail(sn1, def.charges, false)) {
        auto it = fusion.find(x.numero);
        if (it != fusion.end())
          it->second.montant_n1 = abs(x.montant_n);
        else
          fusion[x.numero] = {x.numero, x.libelle, {}, abs(x.montant_n), false, x.compte_id};
      }
      for (auto& [k, x] : fusion) l.comptes.push_back(std::move(x));
    } else {
      l.montant_n = v.sn;
      l.montant_n1 = v.sn1;
      l.is_subtotal = true;
      l.is_total = def.is_grand_total;
    }
    l.pct_n = pourcentage(l.montant_n, ref_n);
    l.pct_n1 = pourcentage(l.montant_n1, ref_n1);
    l.var = l.montant_n - l.montant_n1;
    l.var_pct = variation_pct(l.montant_n, l.montant_n1, 0);
    d.sig_data.push_back(std::move(l));
  }

  // Column labels: the printed period.
  std::string label_n, label_n1 = "N-1";
  if (!d.periode.exercice_ids.empty()) {
    if (auto e = db::charger<Exercice>(c, db::Portee::societe(societe_id), d.periode.exercice_ids.front()))
      label_n = e->code;
  } else if (d.periode.date_fin) {
    label_n = date_iso(*d.periode.date_fin);
  }
  if (comp.exercice_n1) label_n1 = comp.exercice_n1->code;
  if (comp.mode_dates) {
    label_n = d.periode.date_debut && d.periode.date_fin
                  ? date_texte(*d.periode.date_debut) + " - " + date_texte(*d.periode.date_fin)
                  : "Période sélectionnée";
    label_n1 = comp.n1 && comp.n1->date_debut && comp.n1->date_fin
                   ? date_texte(*comp.n1->date_debut) + " - " + date_texte(*comp.n1->date_fin)
                   : "Période précédente";
  }
  const std::string mois = " (" + std::to_string(nb_mois(d.periode)) + " Mois)";
  d.sig_periode_n = label_n + mois;
  d.sig_periode_n1 = label_n1 + mois;
  d.filtres_sig = o.filtres;
  d.sig_comptes_non_couverts = comptes_non_couverts_sig(sn);
  for (const auto& x : d.sig_comptes_non_couverts) d.total_non_couvert += x.solde;
  d.non_repris = comptes_non_repris(
      sn, sn1, [](const SommeCompte& x) { return commence_par(x.numero, {"6", "7", "8"}); },
      [](const SommeCompte& x, Montant) {
        int k = 0;
        for (const auto& def : SIG_DEFINITION_V2())
          if (def.type == "ligne" && (commence_par(x.numero, def.produits) || commence_par(x.numero, def.charges))) ++k;
        return k;
      });
  return d;
}

}  // namespace sorvane::etats
