/*
 * Builds the cash-flow statement for period N beside N-1 from the account sums of both. One
 * classifier, part, decides what an account brings to a named flow; total adds these contributions
 * for the amounts and detail lists them per account, so both follow the same rules. flux_tft turns
 * the totals into keyed rows, and construire_tft lays the rows out in the order of TFT_STRUCTURE,
 * then derives the cash variation, the opening and closing cash and the column labels.
 */
#include "app/etats/tft.hpp"

#include <algorithm>
#include <map>

#include "app/db/mapper.hpp"
#include "app/etats/bilan.hpp"

namespace sorvane::etats {

namespace {

const Prefixes CAPITAL{"101", "102", "1061", "111", "118"};
const Prefixes CLIENTS{"411", "412", "413", "414", "416", "417", "419"};
const Prefixes FOURNISSEURS_DIVERS{"40", "46"};
const Prefixes PAR_SIGNE{"42", "43", "44", "45", "47", "48"};  // receivable or liability by the balance's sign
const Prefixes DOTATIONS{"68", "691"};
const Prefixes REPRISES{"78", "798", "787", "797"};
const Prefixes TRESORERIE{"51", "52", "53", "54", "57"};

// What an account brings to a flow of one period, or none when it does not belong to it.
std::optional<Montant> part(const std::string& flux, const SommeCompte& x) {
  const auto& n = x.numero;
  const Montant s = x.solde();
  if (flux == "stocks") return commence_par(n, {"3"}) ? std::optional(s) : std::nullopt;
  if (flux == "creances") {
    if (commence_par(n, CLIENTS)) return s;
    // The sign is tested separately in each period, so an account can change sides. A 44 account
    // going from 200 debit to 150 credit gives a receivables variation of -200 and a liabilities
    // variation of +150, which together add 350 to the operating total. A zero balance belongs to
    // neither side.
    if (commence_par(n, PAR_SIGNE) && s > Montant{}) return s;
    return std::nullopt;
  }
  if (flux == "passif_circ") {
    if (commence_par(n, FOURNISSEURS_DIVERS)) return -s;
    if (commence_par(n, PAR_SIGNE) && s < Montant{}) return -s;
    return std::nullopt;
  }
  // Acquisitions count the debits in debit_hors_an, not the balance: an account with 500 there and
  // a balance of 900 brings 500.
  if (flux == "acq_incorp") return commence_par(n, {"20", "21"}) ? std::optional(x.debit_hors_an) : std::nullopt;
  if (flux == "acq_corp") return commence_par(n, {"22", "23", "24"}) ? std::optional(x.debit_hors_an) : std::nullopt;
  if (flux == "acq_fin") return commence_par(n, {"26", "27"}) ? std::optional(x.debit_hors_an) : std::nullopt;
  if (flux == "cession") return commence_par(n, {"82"}) ? std::optional(-s) : std::nullopt;
  if (flux == "capital") return commence_par(n, CAPITAL) ? std::optional(-s) : std::nullopt;
  if (flux == "subventions") return commence_par(n, {"14"}) ? std::optional(x.credit_hors_an) : std::nullopt;
  if (flux == "emprunts") return commence_par(n, {"16"}) ? std::optional(-s) : std::nullopt;
  if (flux == "dividendes") return commence_par(n, {"465", "457"}) ? std::optional(x.debit_hors_an) : std::nullopt;
  return std::nullopt;
}

Montant total(const std::string& flux, const Sommes& s) {
  Montant r;
  for (const auto& x : s.comptes)
    if (auto v = part(flux, x)) r += *v;
  return r;
}

// The flow whose accounts a row details.
const std::map<std::string, std::string>& DETAIL() {
  // Keys are row keys, values are flow names for part. Both loan rows point to the same flow and
  // so list the same accounts; a row absent from here, such as a total, gets no account list.
  static const std::map<std::string, std::string> t{
      {"var_stocks", "stocks"},          {"var_creances", "creances"},
      {"var_passif_circ", "passif_circ"}, {"acq_incorp", "acq_incorp"},
      {"acq_corp", "acq_corp"},          {"acq_fin", "acq_fin"},
      {"cession_incorp_corp", "cession"}, {"augm_capital", "capital"},
      {"subventions_recues", "subventions"}, {"nouveaux_emprunts", "emprunts"},
      {"remb_emprunts", "emprunts"},     {"dividendes", "dividendes"}};
  return t;
}

// Merges the two periods by account number, giving rows sorted as text. The amounts are each
// period's contribution, not the difference between them, even under a variation row.
std::vector<DetailCompteTft> detail(const std::string& flux, const Sommes& n, const Sommes& n1) {
  std::map<std::string, DetailCompteTft> fusion;
  // Drops amounts of one centime or less in either direction, while total still counts them, so a
  // list can differ from its row by a few centimes.
  auto garder = [](Montant v) { return v.centimes() > 1 || v.centimes() < -1; };
  for (const auto& x : n.comptes)
    if (auto v = part(flux, x); v && garder(*v)) fusion[x.numero] = {x.numero, x.libelle, *v, {}};
  for (const auto& x : n1.comptes)
    if (auto v = part(flux, x); v && garder(*v)) {
      // An account already kept for N only receives its N-1 amount and keeps its N label; one
      // found only in N-1 enters with a zero N amount.
      auto it = fusion.find(x.numero);
      if (it != fusion.end())
        it->second.montant_n1 = *v;
      else
        fusion[x.numero] = {x.numero, x.libelle, {}, *v};
    }
  std::vector<DetailCompteTft> r;
  for (auto& [k, v] : fusion) r.push_back(std::move(v));
  return r;
}

Montant plancher(Montant m) { return m < Montant{} ? Montant{} : m; }

std::string dates(const std::optional<PeriodeEtat>& p) {
  if (!p || !p->date_debut || !p->date_fin) return {};
  return date_texte(*p->date_debut) + " - " + date_texte(*p->date_fin);
}

}  // namespace

// Without an earlier period (avant null), the working-capital variations stay at zero and the
// positive balances of capital and loans count in full as raised in the period.
std::vector<std::pair<std::string, Montant>> flux_tft(const Sommes& n, const Sommes* avant) {
  const Montant resultat = -n.solde({"6", "7", "8"});
  // Removes from the result what moves no cash or belongs to investment: provisions charged are
  // added back, reversals (credit balances) taken off, disposal proceeds on 82 moved to the
  // investment section, and 81 added back. With a result of 300, charges of 100 on 68 and proceeds
  // of 50 on 82, this gives 350.
  const Montant cafg = resultat + n.solde(DOTATIONS) - (-n.solde(REPRISES)) - total("cession", n) + n.solde({"81"});
  Montant var_stocks, var_creances, var_passif, augm, prelev, nouveaux, remb;
  Montant total_op = cafg;
  const Montant cp = total("capital", n), emp = total("emprunts", n);
  if (avant) {
    var_stocks = total("stocks", n) - total("stocks", *avant);
    var_creances = total("creances", n) - total("creances", *avant);
    var_passif = total("passif_circ", n) - total("passif_circ", *avant);
    // The variations keep their natural sign in their rows, and the effect on cash is applied
    // here: more stock or receivables lowers the total, more liabilities raises it.
    total_op = cafg - var_stocks - var_creances + var_passif;
    const Montant cp1 = total("capital", *avant), emp1 = total("emprunts", *avant);
    // The net change is split over two rows that are never both positive: capital going from 1000
    // to 1300 gives augm 300 and prelev 0, and the reverse gives 0 and 300. Movements that offset
    // each other within the period do not show.
    augm = plancher(cp - cp1);
    prelev = plancher(cp1 - cp);
    nouveaux = plancher(emp - emp1);
    remb = plancher(emp1 - emp);
  } else {
    augm = plancher(cp);
    nouveaux = plancher(emp);
  }
  const Montant acq_incorp = total("acq_incorp", n), acq_corp = total("acq_corp", n), acq_fin = total("acq_fin", n);
  const Montant cession = total("cession", n);
  // Acquisitions are carried as positive amounts and subtracted only in the total.
  const Montant total_inv = -acq_incorp - acq_corp - acq_fin + cession;
  const Montant subv = total("subventions", n), div = total("dividendes", n);
  const Montant total_cp = augm + subv - prelev - div;
  const Montant total_ce = nouveaux - remb;
  return {{"cafg", cafg},
          {"var_actif_circ_hao", {}},
          {"var_stocks", var_stocks},
          {"var_creances", var_creances},
          {"var_passif_circ", var_passif},
          {"total_operationnel", total_op},
          {"acq_incorp", acq_incorp},
          {"acq_corp", acq_corp},
          {"acq_fin", acq_fin},
          {"cession_incorp_corp", cession},
          {"cession_fin", {}},
          {"total_investissement", total_inv},
          {"augm_capital", augm},
          {"subventions_recues", subv},
          {"prelevements_capital", prelev},
          {"dividendes", div},
          {"total_capitaux_propres", total_cp},
          {"nouveaux_emprunts", nouveaux},
          {"autres_dettes_fin", {}},
          {"remb_emprunts", remb},
          {"total_capitaux_etrangers", total_ce},
          {"total_financement", total_cp + total_ce}};
}

DonneesTft construire_tft(db::Connexion& c, int64_t societe_id, const OptionsPeriode& o) {
  DonneesTft d;
  d.periode = o.periode;
  d.filtres = o.filtres;
  const auto comp = comparaison(c, societe_id, o);
  const auto [sn, sn1] = sommes_n_et_n1(c, societe_id, d.periode, comp);
  std::map<std::string, Montant> vn, vn1;
  // N is computed against N-1, while N-1 has no earlier period to compare with and takes the null
  // branch, so the two columns are not built the same way.
  for (auto& [k, v] : flux_tft(sn, &sn1)) vn[k] = v;
  for (auto& [k, v] : flux_tft(sn1, nullptr)) vn1[k] = v;

  for (const auto& [section, lignes] : TFT_STRUCTURE()) {
    // Any section name other than the first two goes to financement.
    auto& rows = section == "operationnel" ? d.operationnel : section == "investissement" ? d.investissement
                                                                                          : d.financement;
    for (const auto& def : lignes) {
      // A key that flux_tft does not return reads as zero without an error, so the keys of
      // TFT_STRUCTURE must match its keys exactly.
      RangTft l{def.cle, def.libelle, vn[def.cle], vn1[def.cle], def.total, {}};
      if (auto it = DETAIL().find(def.cle); it != DETAIL().end()) l.comptes = detail(it->second, sn, sn1);
      rows.push_back(std::move(l));
    }
  }
  d.variation_n = vn["total_operationnel"] + vn["total_investissement"] + vn["total_financement"];
  d.variation_n1 = vn1["total_operationnel"] + vn1["total_investissement"] + vn1["total_financement"];
  d.tresorerie_ouverture_n = sn1.solde(TRESORERIE);
  // Closing cash is the opening balance plus the computed flows; it is not read from the cash
  // accounts of N.
  d.tresorerie_cloture_n = d.tresorerie_ouverture_n + d.variation_n;
  d.tresorerie_cloture_n1 = d.variation_n1;

  if (!d.periode.exercice_ids.empty())
    if (auto e = db::charger<Exercice>(c, db::Portee::societe(societe_id), d.periode.exercice_ids.front()))
      d.annee_n = e->code;
  d.annee_n1 = comp.exercice_n1 ? comp.exercice_n1->code : "N-1";
  // In date mode the labels set above from the fiscal years are replaced by date ranges. If a
  // bound is missing, the N label is left empty while N-1 gets a fixed text.
  if (comp.mode_dates) {
    d.annee_n = d.periode.date_debut && d.periode.date_fin
                    ? date_texte(*d.periode.date_debut) + " - " + date_texte(*d.periode.date_fin)
                    : std::string();
    d.annee_n1 = dates(comp.n1);
    if (d.annee_n1.empty()) d.annee_n1 = "Période précédente";
  }
  return d;
}

}  // namespace sorvane::etats
