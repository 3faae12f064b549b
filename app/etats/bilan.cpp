/*
 * Builds the two sides of the balance sheet and the income statement from account sums. Static
 * tables describe the printed rows, and their headings get account prefixes from the tax return
 * mappings. construire_bilan picks the comparison year, then compute_bilan_cr reads the sums,
 * takes classes 6 to 8 out of the balance sheet as one result figure, and parcourir runs the
 * tables through the heading builders. Balances are debit-positive, so credit-natured amounts are
 * negated on the way. Row order in the tables matters, because totals and sums read rows already
 * computed above them.
 */
#include "app/etats/bilan.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "app/db/mapper.hpp"
#include "app/etats/tables.hpp"
#include "app/pdf/utils_pdf.hpp"

namespace sorvane::etats {

namespace {

RubriqueBilanDef def(std::string code, std::string label) {
  RubriqueBilanDef d;
  d.code = std::move(code);
  d.label = std::move(label);
  return d;
}
RubriqueBilanDef section(std::string code, std::string label) {
  RubriqueBilanDef d = def(std::move(code), std::move(label));
  d.is_section = true;
  return d;
}
RubriqueBilanDef total(std::string code, std::string label) {
  RubriqueBilanDef d = def(std::move(code), std::move(label));
  d.is_total = true;
  return d;
}
RubriqueBilanDef grand_total(std::string code, std::string label) {
  RubriqueBilanDef d = def(std::move(code), std::move(label));
  d.is_grand_total = true;
  return d;
}
// The headings group the official lines of the tax return's tables: the two documents place
// every account alike.
using Codes = std::initializer_list<std::string>;

bool parmi(const std::string& code, Codes codes) { return std::find(codes.begin(), codes.end(), code) != codes.end(); }

// Appends without removing duplicates or sorting; the lists stay in mapping order.
void ajouter(Prefixes& a, const Prefixes& b) { a.insert(a.end(), b.begin(), b.end()); }

// The by-sign prefixes that the lines of a classic heading also take (the banks of the cash).
void par_signe(RubriqueBilanDef& d, const TableCote& table, Codes lignes) {
  // These prefixes go to `tiers`, apart from the compensated lists, because the builders test that
  // list by the sign of each balance. A bank account can so stand among the assets when in debit
  // and among the liabilities when in credit.
  for (const auto& l : table)
    if (parmi(l.code, lignes)) ajouter(d.tiers, l.prefixes);
}

// An asset heading: the gross and depreciation prefixes of its lines, and each depreciation
// prefix shared by lines that all stand in it.
RubriqueBilanDef actif(std::string code, std::string label, Codes lignes) {
  RubriqueBilanDef d = def(std::move(code), std::move(label));
  for (const auto& l : MAPPING_BILAN_ACTIF_CLASSES())
    if (parmi(l.code, lignes)) {
      ajouter(d.brut, l.premiers);
      ajouter(d.amort, l.seconds);
    }
  // A depreciation prefix shared by AK and AL goes to a heading holding both; one shared by AJ and
  // AK would go to neither "immo_terr" nor "immo_const", since each holds one of the two. all_of
  // is true on an empty list, so a prefix without candidates would enter each heading built here.
  for (const auto& [prefixe, candidats] : MAPPING_BILAN_AMORT_PARTAGE())
    if (std::all_of(candidats.begin(), candidats.end(), [&](const std::string& c) { return parmi(c, lignes); }))
      d.amort.push_back(prefixe);
  par_signe(d, MAPPING_BILAN_ACTIF_TIERS(), lignes);
  return d;
}
// Any side other than "passif" is treated as the asset side. The prefixes land in `tiers`, so the
// same account can belong to an asset and a liability heading, and its sign decides which one
// shows it.
RubriqueBilanDef tiers(std::string code, std::string label, std::string side, Codes lignes) {
  RubriqueBilanDef d = def(std::move(code), std::move(label));
  d.is_tiers = true;
  d.side = std::move(side);
  // `side` has been moved from by now, hence the tests on d.side.
  for (const auto& l : d.side == "passif" ? MAPPING_BILAN_PASSIF_TIERS() : MAPPING_BILAN_ACTIF_TIERS())
    if (parmi(l.code, lignes)) ajouter(d.tiers, l.prefixes);
  // Provisions reduce receivables, so they are attached on the asset side alone and
  // build_tiers_rubrique deducts them from the gross.
  if (d.side != "passif")
    for (const auto& [c, provisions] : MAPPING_BILAN_ACTIF_TIERS_AMORT())
      if (parmi(c, lignes)) ajouter(d.amort, provisions);
  return d;
}
// `prefixes` holds the accounts taken whatever their sign, `tiers` those taken in credit only.
RubriqueBilanDef passif(std::string code, std::string label, Codes lignes, bool cap_propre) {
  RubriqueBilanDef d = def(std::move(code), std::move(label));
  for (const auto& [c, prefixes] : MAPPING_BILAN_PASSIF_CLASSES())
    if (parmi(c, lignes)) ajouter(d.prefixes, prefixes);
  par_signe(d, MAPPING_BILAN_PASSIF_TIERS(), lignes);
  d.is_cap_propre = cap_propre;
  return d;
}
// Carries no prefixes: its amount is computed from classes 6 to 8 and placed by ligne_resultat, so
// no account is matched against this row.
RubriqueBilanDef resultat(std::string code, std::string label) {
  RubriqueBilanDef d = def(std::move(code), std::move(label));
  d.is_cap_propre = true;
  d.is_resultat = true;
  return d;
}

LigneCrDef cr_section(std::string code, std::string label) { return {"section", std::move(code), std::move(label), {}, {}, {}}; }
// A row may have both product and charge prefixes: "chg_fin" mixes TL and TM with RM and RN, which
// nets the reversals against the charges.
LigneCrDef cr_ligne(std::string code, std::string label, Codes lignes) {
  return {"ligne", std::move(code), std::move(label), prefixes_resultat(lignes, true), prefixes_resultat(lignes, false),
          {}};
}
// `codes` name rows placed higher in the table. There is no minus sign to give: charge rows are
// stored as negative amounts, so a result is a plain addition of its rows.
LigneCrDef cr_somme(std::string type, std::string code, std::string label, std::vector<std::string> codes,
                    bool grand = false) {
  return {std::move(type), std::move(code), std::move(label), {}, {}, std::move(codes), grand};
}
// A row that reads as charges: printed with debit balances positive, like its charge accounts.
LigneCrDef en_charges(LigneCrDef d) {
  // Only the flag changes. The stored amounts keep the sign of their effect on the result, which
  // the sums depend on; LigneCr::imprime turns them for printing.
  d.is_charge = true;
  return d;
}

}  // namespace

// A section row opens a group, the headings after it add to it, and the next total row closes it.
// A heading moved outside such a pair would print but count in no total. The grand total must come
// after the last total. The table is built once, at the first call.
const std::vector<RubriqueBilanDef>& SYSCOHADA_ACTIF_DEF() {
  static const std::vector<RubriqueBilanDef> t{
      section("s_immo", "ACTIF IMMOBILISÉ"),
      actif("immo_inc", "Immobilisations incorporelles", {"AE", "AF", "AG", "AH"}),
      actif("immo_terr", "Terrains", {"AJ"}),
      actif("immo_const", "Bâtiments, installations et agencements", {"AK", "AL"}),
      actif("immo_mat", "Matériel, outillage et mobilier", {"AM", "AN"}),
      actif("immo_cours", "Avances et acomptes sur immobilisations", {"AP"}),
      actif("immo_fin", "Immobilisations financières", {"AR", "AS"}),
      total("t_immo", "TOTAL ACTIF IMMOBILISÉ (I)"),
      section("s_circ", "ACTIF CIRCULANT"),
      actif("stocks", "Stocks et en-cours", {"BB"}),
      tiers("tiers_actif", "Créances (clients, fournisseurs débiteurs, État, divers)", "actif", {"BH", "BI", "BJ"}),
      tiers("hao_actif", "Actif circulant HAO", "actif", {"BA"}),
      total("t_circ", "TOTAL ACTIF CIRCULANT (II)"),
      section("s_tres", "TRÉSORERIE — ACTIF"),
      actif("vmp", "Titres de placement et valeurs à encaisser", {"BQ", "BR"}),
      actif("dispos", "Disponibilités (banques, caisses)", {"BS"}),
      total("t_tres", "TOTAL TRÉSORERIE ACTIF (III)"),
      section("s_ecart_actif", "ÉCARTS DE CONVERSION"),
      actif("ecart_conv_actif", "Écarts de conversion — Actif (478)", {"BU"}),
      total("t_ecart_actif", "TOTAL ÉCARTS DE CONVERSION ACTIF (IV)"),
      grand_total("gt_actif", "TOTAL ACTIF GÉNÉRAL (I + II + III + IV)"),
  };
  return t;
}

// The result row sits inside the equity section, so that the year's profit or loss enters "t_cap"
// and then the grand total. Without it the two sides would differ by that result.
const std::vector<RubriqueBilanDef>& SYSCOHADA_PASSIF_DEF() {
  static const std::vector<RubriqueBilanDef> t{
      section("s_cap", "RESSOURCES STABLES — CAPITAUX PROPRES"),
      passif("capital", "Capital et primes", {"CA", "CB", "CD", "CE"}, true),
      passif("reserves", "Réserves", {"CF", "CG"}, true),
      passif("report", "Report à nouveau", {"CH"}, true),
      resultat("resultat", "Résultat de l'exercice"),
      passif("resultat_anterieur", "Résultat de l'exercice précédent en instance d'affectation", {"CI"}, true),
      passif("subv_prov", "Subventions et provisions réglementées", {"CL", "CM"}, true),
      total("t_cap", "TOTAL CAPITAUX PROPRES (I)"),
      section("s_dettes_fin", "DETTES FINANCIÈRES"),
      passif("emprunts", "Emprunts, dettes financières et location-acquisition", {"DA", "DB", "DC"}, false),
      total("t_dettes_fin", "TOTAL DETTES FINANCIÈRES (II)"),
      section("s_pcirc", "PASSIF CIRCULANT"),
      tiers("tiers_passif", "Dettes (fournisseurs, clients avances, État, divers)", "passif", {"DI", "DJ", "DK", "DM"}),
      tiers("hao_passif", "Passif circulant HAO", "passif", {"DH"}),
      total("t_pcirc", "TOTAL PASSIF CIRCULANT (III)"),
      section("s_tres_pass", "TRÉSORERIE — PASSIF"),
      passif("cred_escompte", "Banques, crédits d'escompte", {"DQ"}, false),
      passif("cred_tres", "Banques, crédits de trésorerie", {"DR"}, false),
      total("t_tres_pass", "TOTAL TRÉSORERIE PASSIF (IV)"),
      section("s_ecart_passif", "ÉCARTS DE CONVERSION"),
      passif("ecart_conv_passif", "Écarts de conversion — Passif (479)", {"DV"}, false),
      total("t_ecart_passif", "TOTAL ÉCARTS DE CONVERSION PASSIF (V)"),
      grand_total("gt_passif", "TOTAL PASSIF GÉNÉRAL (I + II + III + IV + V)"),
  };
  return t;
}

// A sum must list rows above it and count each amount once: "t_prod_ao" takes "ca" and not the
// three sales rows already inside it. "res_net" is the one row flagged as grand total, which
// construire_bilan looks for to read the net result.
const std::vector<LigneCrDef>& SYSCOHADA_CR_DEF() {
  static const std::vector<LigneCrDef> t{
      cr_section("s_prod", "PRODUITS DES ACTIVITÉS ORDINAIRES"),
      cr_ligne("ventes_march", "Ventes de marchandises", {"TA"}),
      cr_ligne("prod_biens", "Ventes de produits fabriqués", {"TB"}),
      cr_ligne("prod_services", "Travaux, services vendus et produits accessoires", {"TC", "TD"}),
      cr_somme("subtotal", "ca", "CHIFFRE D'AFFAIRES NET", {"ventes_march", "prod_biens", "prod_services"}),
      cr_ligne("prod_stockee", "Production stockée (ou déstockage)", {"TE"}),
      cr_ligne("prod_immo", "Production immobilisée", {"TF"}),
      cr_ligne("subv_expl", "Subventions d'exploitation", {"TG"}),
      cr_ligne("repr_prod", "Reprises et transferts de charges", {"TI", "TJ"}),
      cr_ligne("aut_prod_ao", "Autres produits d'exploitation", {"TH"}),
      cr_somme("total", "t_prod_ao", "TOTAL PRODUITS D'EXPLOITATION (I)",
               {"ca", "prod_stockee", "prod_immo", "subv_expl", "repr_prod", "aut_prod_ao"}),
      cr_section("s_chg", "CHARGES DES ACTIVITÉS ORDINAIRES"),
      en_charges(cr_ligne("ach_march", "Achats de marchandises et variation de stocks", {"RA", "RB"})),
      en_charges(cr_ligne("ach_mat", "Achats matières, fournitures et autres achats, variation de stocks",
                          {"RC", "RD", "RE", "RF"})),
      en_charges(cr_ligne("aut_ach_ext", "Autres achats et charges externes", {"RG", "RH"})),
      en_charges(cr_ligne("imp_taxes", "Impôts et taxes", {"RI"})),
      en_charges(cr_ligne("charges_pers", "Charges de personnel", {"RK"})),
      en_charges(cr_ligne("dot_amort", "Dotations aux amortissements et provisions", {"RL"})),
      en_charges(cr_ligne("aut_chg_ao", "Autres charges d'exploitation", {"RJ"})),
      en_charges(cr_somme("total", "t_chg_ao", "TOTAL CHARGES D'EXPLOITATION (II)",
                          {"ach_march", "ach_mat", "aut_ach_ext", "imp_taxes", "charges_pers", "dot_amort",
                           "aut_chg_ao"})),
      cr_somme("result", "res_expl", "RÉSULTAT D'EXPLOITATION (I - II)", {"t_prod_ao", "t_chg_ao"}),
      cr_section("s_fin", "RÉSULTAT FINANCIER"),
      cr_ligne("prod_fin", "Produits financiers", {"TK"}),
      // Financial charges net of the reversals and transfers of financial charges (797, 787).
      en_charges(cr_ligne("chg_fin", "Charges financières", {"TL", "TM", "RM", "RN"})),
      cr_somme("result", "res_fin", "RÉSULTAT FINANCIER", {"prod_fin", "chg_fin"}),
      cr_somme("result", "rao", "RÉSULTAT DES ACTIVITÉS ORDINAIRES (RAO)", {"res_expl", "res_fin"}),
      cr_section("s_hao", "HORS ACTIVITÉS ORDINAIRES"),
      cr_ligne("prod_hao", "Produits HAO", {"TN", "TO"}),
      en_charges(cr_ligne("chg_hao", "Charges HAO", {"RO", "RP"})),
      cr_somme("result", "res_hao", "RÉSULTAT HAO", {"prod_hao", "chg_hao"}),
      en_charges(cr_ligne("is", "Participation des travailleurs et impôts sur le résultat", {"RQ", "RS"})),
      cr_somme("result", "res_net", "RÉSULTAT NET DE L'EXERCICE", {"rao", "res_hao", "is"}, true),
  };
  return t;
}

// ------------------------------------------------------------------ heading builders

Montant SoldesAnnee::de(int64_t id) const {
  // Linear scan; an id without an entry reads as zero.
  for (const auto& [k, v] : soldes)
    if (k == id) return v;
  return {};
}

namespace {

// Balance maps as lookups (the builders read them once per account).
struct Carte {
  std::map<int64_t, Montant> m;
  explicit Carte(const SoldesAnnee& s) {
    // Amounts given twice for the same id add up.
    for (const auto& [k, v] : s.soldes) m[k] += v;
  }
  Montant de(int64_t id) const {
    // Uses find and not operator[], so that a lookup leaves the map unchanged. Zero is the normal
    // answer for an account that moved in the other year only.
    auto it = m.find(id);
    return it == m.end() ? Montant{} : it->second;
  }
};

LigneBilan nouvelle_ligne(const std::string& code, const std::string& label, GenreLigne genre = GenreLigne::rubrique,
                          bool forme_actif = true) {
  LigneBilan r;
  r.code = code;
  r.label = label;
  r.genre = genre;
  r.forme_actif = forme_actif;
  return r;
}

// Reads the two nets, so it must run after they are final.
void variation(LigneBilan& r) {
  r.var_eur = r.net_n - r.net_n1;
  r.var_pct = variation_pct(r.net_n, r.net_n1, 2);
}

// These accounts have their own headings, "ecart_conv_actif" and "ecart_conv_passif". A wider
// third-party prefix such as 47 would otherwise take 4781 a second time.
bool est_ecart_conversion(const std::string& numero) {
  return numero.rfind("478", 0) == 0 || numero.rfind("479", 0) == 0;
}

}  // namespace

// Gross minus depreciation gives the net. With an asset account at 1000 and its depreciation
// account at -300, brut is 1000, amort 300 and net_n 700. The same sorting rules are repeated in
// prend, so a change here must be made there too.
LigneBilan build_actif_rubrique(const RubriqueBilanDef& def, const std::vector<CompteBilan>& comptes,
                                const SoldesAnnee& sn, const std::optional<SoldesAnnee>& sn1) {
  LigneBilan r = nouvelle_ligne(def.code, def.label);
  Carte n(sn);
  std::optional<Carte> n1;
  if (sn1) n1.emplace(*sn1);
  Montant brut_n1, amort_n1;
  for (const auto& c : comptes) {
    // Depreciation is tested first: an account matching both lists is deducted and does not also
    // enter the gross.
    const bool est_amort = commence_par(c.numero, def.amort);
    const bool compense = est_amort || commence_par(c.numero, def.brut);
    if (!compense && !commence_par(c.numero, def.tiers)) continue;
    // A by-sign account stands here with its debit balance only.
    auto valeur = [&](Montant s) { return compense || s > Montant{} ? s : Montant{}; };
    const Montant bn = valeur(n.de(c.id));
    // Stays empty when there is no comparison year, which keeps "no figure" distinct from a zero
    // balance in the detail.
    const std::optional<Montant> bn1 = n1 ? std::optional<Montant>(valeur(n1->de(c.id))) : std::nullopt;
    // An account is dropped when it is zero in both years; one that is zero now but had a balance
    // last year keeps its detail line.
    if (bn == Montant{} && (!bn1 || *bn1 == Montant{})) continue;
    if (est_amort) {
      r.amort += -bn;
      amort_n1 += -bn1.value_or(Montant{});
      // The net columns keep the signed balance, -300 in the example above, so the detail lines of
      // gross and depreciation accounts add up to the heading's net.
      r.comptes.push_back({c.numero, c.libelle, true, {}, -bn, bn, bn1, c.id});
    } else {
      r.brut += bn;
      brut_n1 += bn1.value_or(Montant{});
      r.comptes.push_back({c.numero, c.libelle, false, bn, {}, bn, bn1, c.id});
    }
  }
  r.net_n = r.brut - r.amort;
  r.net_n1 = brut_n1 - amort_n1;
  variation(r);
  return r;
}

// Each year is judged by its own sign. An account at 500 this year and -200 last year shows 500
// and 0 in the asset heading, 0 and 200 in the liability one. Nothing is offset between accounts,
// so a customer in credit does not reduce the receivables.
LigneBilan build_tiers_rubrique(const RubriqueBilanDef& def, const std::vector<CompteBilan>& comptes,
                                const SoldesAnnee& sn, const std::optional<SoldesAnnee>& sn1) {
  LigneBilan r = nouvelle_ligne(def.code, def.label);
  const bool cote_actif = def.side != "passif";
  Carte n(sn);
  std::optional<Carte> n1;
  if (sn1) n1.emplace(*sn1);
  // Without a comparison year the previous balance reads as zero here, and the detail lines carry
  // that zero.
  auto solde_n1 = [&](int64_t id) { return n1 ? n1->de(id) : Montant{}; };
  Montant brut_n1, amort_n1;
  for (const auto& c : comptes) {
    if (!commence_par(c.numero, def.tiers) || est_ecart_conversion(c.numero)) continue;
    auto valeur = [&](Montant s) {
      if (cote_actif) return s > Montant{} ? s : Montant{};
      return s < Montant{} ? -s : Montant{};
    };
    const Montant vn = valeur(n.de(c.id)), vn1 = valeur(solde_n1(c.id));
    if (vn == Montant{} && vn1 == Montant{}) continue;
    r.brut += vn;
    brut_n1 += vn1;
    r.comptes.push_back({c.numero, c.libelle, false, vn, {}, vn, vn1, c.id});
  }
  // Second pass for the provisions, taken whatever their sign: a balance of -80 adds 80 to amort
  // and shows as -80 in the detail's net, so it lowers the heading.
  if (cote_actif)
    for (const auto& c : comptes) {
      if (!commence_par(c.numero, def.amort)) continue;
      const Montant an = -n.de(c.id), an1 = -solde_n1(c.id);
      if (an == Montant{} && an1 == Montant{}) continue;
      r.amort += an;
      amort_n1 += an1;
      r.comptes.push_back({c.numero, c.libelle, true, {}, an, -an, -an1, c.id});
    }
  r.net_n = r.brut - r.amort;
  r.net_n1 = brut_n1 - amort_n1;
  variation(r);
  return r;
}

// Liability rows have a net amount only; brut and amort stay zero. Balances are negated, so a
// credit of -900 prints as 900.
LigneBilan build_passif_rubrique(const RubriqueBilanDef& def, const std::vector<CompteBilan>& comptes,
                                 const SoldesAnnee& sn, const std::optional<SoldesAnnee>& sn1) {
  LigneBilan r = nouvelle_ligne(def.code, def.label);
  r.forme_actif = false;
  Carte n(sn);
  std::optional<Carte> n1;
  if (sn1) n1.emplace(*sn1);
  for (const auto& c : comptes) {
    // For these accounts a debit balance is kept and shows as negative: a loss carried forward of
    // 400 in debit lowers equity by 400. An account matched by `tiers` alone counts for nothing
    // when in debit, as the asset side shows it.
    const bool compense = commence_par(c.numero, def.prefixes);
    if (!compense && !commence_par(c.numero, def.tiers)) continue;
    // A by-sign account stands here with its credit balance only.
    auto valeur = [&](Montant s) { return compense || s < Montant{} ? -s : Montant{}; };
    const Montant vn = valeur(n.de(c.id));
    const std::optional<Montant> vn1 = n1 ? std::optional<Montant>(valeur(n1->de(c.id))) : std::nullopt;
    if (vn == Montant{} && (!vn1 || *vn1 == Montant{})) continue;
    r.net_n += vn;
    r.net_n1 += vn1.value_or(Montant{});
    r.comptes.push_back({c.numero, c.libelle, false, {}, {}, vn, vn1, c.id});
  }
  variation(r);
  return r;
}

// ------------------------------------------------------------------ computation

std::vector<ConditionPeriode> conditions_position(db::Connexion& c, int64_t societe_id, const PeriodeEtat& p) {
  // No dates are passed, on purpose: a balance sheet position runs from the opening of the fiscal
  // year, so the period's start date must not cut it. The end date is applied at the bottom.
  auto annees = conditions_periode_par_exercice(c, societe_id, p.exercice_ids, std::nullopt, std::nullopt);
  // Points into `annees`, so the loop must go by reference and the vector must outlive the copy
  // made below.
  const ConditionPeriode* choisie = nullptr;
  for (const auto& a : annees) {
    if (p.date_fin && a.debut > *p.date_fin) continue;
    // Years starting after the end date are already skipped, so this means the year contains that
    // date.
    const bool tient = p.date_fin && a.fin >= *p.date_fin;
    const bool choisie_tient = choisie && p.date_fin && choisie->fin >= *p.date_fin;
    // A year containing the end date wins over one that does not; between equals, the latest start
    // wins. With 2023 and 2024 selected and an end in June 2024, 2024 is kept. With an end in
    // March 2025 neither contains it and 2024 is kept as the later one. Without an end date the
    // latest year is kept.
    if (!choisie || (tient && !choisie_tient) || (tient == choisie_tient && a.debut > choisie->debut)) choisie = &a;
  }
  // No year selected, or each of them starts after the end date.
  if (!choisie) return {};
  ConditionPeriode r = *choisie;
  // The end is only ever brought forward. A date beyond the year leaves the year's own end in
  // place.
  if (p.date_fin && *p.date_fin < r.fin) r.fin = *p.date_fin;
  return {r};
}

namespace {

// The window for flows: unlike conditions_position it honours the start date and can span several
// fiscal years.
std::vector<ConditionPeriode> conditions_de(db::Connexion& c, int64_t societe_id, const PeriodeEtat& p) {
  return conditions_periode_par_exercice(c, societe_id, p.exercice_ids, p.date_debut, p.date_fin);
}

// The sums of two windows, read once when they are the same.
Sommes sommes_fenetre(db::Connexion& c, int64_t societe_id, const std::vector<ConditionPeriode>& fenetre,
                      const std::vector<ConditionPeriode>& deja, const Sommes& deja_lues) {
  // `deja_lues` must be the sums of exactly `deja`. A single whole fiscal year gives equal windows
  // and saves a query.
  if (fenetre == deja) return deja_lues;
  return sommes_periode(c, societe_id, fenetre);
}

// This list splits the accounts between the two statements: soldes_bilan leaves them out, and the
// check of the income statement looks at them alone.
const Prefixes CLASSES_RESULTAT{"6", "7", "8"};

// The accounts of the previous year's result not yet allocated: the tax return's line CI.
const Prefixes& prefixes_resultat_anterieur() {
  // Copied out of the mapping on the first call. If the initialiser throws, the static is not set
  // and the next call tries again.
  static const Prefixes p = [] {
    for (const auto& [code, prefixes] : MAPPING_BILAN_PASSIF_CLASSES())
      if (code == "CI") return prefixes;
    throw std::logic_error("ligne CI absente du passif");
  }();
  return p;
}

// The first active account beginning 13, on which the year's result shows in the detail.
std::optional<CompteBilan> compte_resultat(db::Connexion& c, int64_t societe_id) {
  // The id settles ties between equal numbers, so that the choice is stable from one run to the
  // next.
  auto lignes = c.lignes("SELECT id, numero, libelle FROM comptes WHERE societe_id = ? AND est_actif = ? AND numero "
                         "LIKE '13%' ORDER BY " +
                             numero_binaire("numero", c.dialecte()) + ", id LIMIT 1",
                         {societe_id, true});
  // Without such an account the result still counts in the totals; the row merely has no detail
  // line.
  if (lignes.empty()) return std::nullopt;
  return CompteBilan{lignes[0].get<int64_t>(0), lignes[0].get<std::string>(1), lignes[0].get<std::string>(2)};
}

// The balances of the position window but those of classes 6 to 8, which reach the balance
// sheet as the year's result (products minus charges, returned in `resultat`).
SoldesAnnee soldes_bilan(const Sommes& s, Montant& resultat) {
  SoldesAnnee r;
  for (const auto& x : s.comptes)
    if (!commence_par(x.numero, CLASSES_RESULTAT)) r.soldes.emplace_back(x.id, x.solde());
  // Products of 1000 stand at -1000 and charges at 700, so the sum is -300 and the result a profit
  // of 300. A loss comes out negative and lowers equity.
  resultat = -s.solde(CLASSES_RESULTAT);
  return r;
}

// « Résultat de l'exercice »: the year's result of each column, shown on the carrying account.
struct ResultatPlace {
  Montant n, n1;
  // Tells a previous result of zero from the absence of a comparison year.
  bool a_n1 = false;
  std::optional<CompteBilan> porteur;
};

LigneBilan ligne_resultat(const RubriqueBilanDef& d, const ResultatPlace& res) {
  LigneBilan r = nouvelle_ligne(d.code, d.label, GenreLigne::rubrique, false);
  r.net_n = res.n;
  r.net_n1 = res.n1;
  // The detail line appears when either year has a result; its previous amount is left empty
  // without a comparison year.
  if (res.porteur && (res.n != Montant{} || res.n1 != Montant{}))
    r.comptes.push_back({res.porteur->numero, res.porteur->libelle, false, {}, {}, res.n,
                         res.a_n1 ? std::optional<Montant>(res.n1) : std::nullopt});
  variation(r);
  return r;
}

// Variations are left out, since percentages do not add up; they are recomputed from the summed
// nets.
void accumuler(LigneBilan& sec, const LigneBilan& h) {
  sec.brut += h.brut;
  sec.amort += h.amort;
  sec.net_n += h.net_n;
  sec.net_n1 += h.net_n1;
}

// Walks one side's table from top to bottom. Headings add to the open section, a total copies that
// section and feeds the running grand total, and the grand total row copies the latter. Headings
// never feed the grand total directly, so an amount counts in it once, through its section's
// total.
std::vector<LigneBilan> parcourir(const std::vector<RubriqueBilanDef>& table, bool cote_actif,
                                  const std::vector<CompteBilan>& comptes, const SoldesAnnee& n,
                                  const std::optional<SoldesAnnee>& n1, const ResultatPlace& res) {
  std::vector<LigneBilan> rows;
  // An index, not a pointer, because push_back may move the rows.
  std::optional<size_t> sec;
  LigneBilan grand;
  for (const auto& d : table) {
    if (d.is_section) {
      LigneBilan s = nouvelle_ligne(d.code, d.label, GenreLigne::section, cote_actif);
      rows.push_back(s);
      sec = rows.size() - 1;
    } else if (d.is_total) {
      LigneBilan t = nouvelle_ligne(d.code, d.label, GenreLigne::total, cote_actif);
      // A total without an open section stays at zero.
      if (sec) {
        const auto& s = rows[*sec];
        t.brut = s.brut;
        t.amort = s.amort;
        t.net_n = cote_actif ? s.brut - s.amort : s.net_n;
        t.net_n1 = s.net_n1;
      }
      variation(t);
      accumuler(grand, t);
      rows.push_back(t);
      // Closes the section, so that headings before the next section row cannot change an amount
      // already copied.
      sec.reset();
    } else if (d.is_grand_total) {
      LigneBilan g = nouvelle_ligne(d.code, d.label, GenreLigne::grand_total, cote_actif);
      g.brut = grand.brut;
      g.amort = grand.amort;
      g.net_n = grand.net_n;
      g.net_n1 = grand.net_n1;
      variation(g);
      rows.push_back(g);
    } else {
      // The order of the tests matters: the result row and the third-party rows are recognised
      // before the side is, since both kinds occur where another builder would otherwise take
      // them.
      LigneBilan h = d.is_resultat    ? ligne_resultat(d, res)
                     : d.is_tiers     ? build_tiers_rubrique(d, comptes, n, n1)
                     : cote_actif     ? build_actif_rubrique(d, comptes, n, n1)
                                      : build_passif_rubrique(d, comptes, n, n1);
      if (sec) accumuler(rows[*sec], h);
      rows.push_back(std::move(h));
    }
  }
  return rows;
}

// Whether a heading takes an account with this balance: its compensated prefixes whatever the
// sign, its by-sign prefixes on the side of the sign. The builders' own rules, told once more
// for the check that every account lands in exactly one heading.
bool prend(const RubriqueBilanDef& d, bool cote_actif, const std::string& numero, Montant solde) {
  // Layout rows and the result row hold no account of their own.
  if (d.is_section || d.is_total || d.is_grand_total || d.is_resultat) return false;
  const bool debit = d.is_tiers ? d.side != "passif" : cote_actif;
  // The exclusion of 478 and 479 applies to third-party headings only, as in build_tiers_rubrique.
  const bool par_signe = commence_par(numero, d.tiers) && !(d.is_tiers && est_ecart_conversion(numero));
  // Strict comparisons: a zero balance is taken by no by-sign prefix.
  if (par_signe && (debit ? solde > Montant{} : solde < Montant{})) return true;
  if (!cote_actif) return !d.is_tiers && commence_par(numero, d.prefixes);
  // What remains for a third-party heading is its provisions, which exist on the asset side alone.
  if (d.is_tiers) return debit && commence_par(numero, d.amort);
  return commence_par(numero, d.amort) || commence_par(numero, d.brut);
}

// The expected answer is 1. Zero means the account is missing from the balance sheet, 2 or more
// that it is counted several times. Both sides are scanned because a prefix may stand on each with
// opposite signs.
int rubriques_du_compte(const std::string& numero, Montant solde) {
  int k = 0;
  for (bool cote_actif : {true, false})
    for (const auto& d : cote_actif ? SYSCOHADA_ACTIF_DEF() : SYSCOHADA_PASSIF_DEF())
      k += prend(d, cote_actif, numero, solde) ? 1 : 0;
  return k;
}

// Sums and sections are skipped, as they hold no accounts. An account matching both the product
// and charge lists of one row counts once.
int lignes_cr_du_compte(const std::string& numero) {
  int k = 0;
  for (const auto& d : SYSCOHADA_CR_DEF())
    if (d.type == "ligne" && (commence_par(numero, d.produits) || commence_par(numero, d.charges))) ++k;
  return k;
}

// Per account of the lists, in byte order: (products or charges) amount over the sums.
std::vector<DetailCr> detail_cr(const Sommes& s, const Prefixes& prefixes, bool charge) {
  // Products are negated and charges kept, so that each reads as positive in its usual direction.
  // The row's own amount comes from the sums and not from these lines, so the small balances
  // dropped here still count in it.
  std::vector<DetailCr> r;
  if (prefixes.empty()) return r;
  for (const auto& x : s.comptes) {
    if (!commence_par(x.numero, prefixes)) continue;
    const Montant v = charge ? x.solde() : -x.solde();
    // A detail line needs at least 0.02.
    if (v.centimes() > 1 || v.centimes() < -1) r.push_back({x.numero, x.libelle, v, x.id});
  }
  return r;
}

}  // namespace

// Works on two windows per year: the income statement covers the period asked for, the balance
// sheet runs from the opening of the fiscal year to the period's end. For April to June of a
// calendar year, the first covers three months and the second six, so the result placed in equity
// can differ from the income statement's.
BilanCr compute_bilan_cr(db::Connexion& c, int64_t societe_id, const PeriodeEtat& n,
                         const std::optional<PeriodeEtat>& n1) {
  // construire_bilan returns before reaching this when no fiscal year is selected; a direct caller
  // must check for itself.
  if (n.exercice_ids.empty())
    throw std::invalid_argument(
        "compute_bilan_cr nécessite un exercice_id : le Bilan/CR doit toujours être calculé sur UNE période "
        "d'exercice précise.");
  // A comparison period without a fiscal year, as comparaison may return in date mode, counts as
  // no comparison.
  const bool a_n1 = n1 && !n1->exercice_ids.empty();
  BilanCr r;

  // Income statement windows, then the balance-sheet positions (read once when the same).
  auto fen_cr_n = conditions_de(c, societe_id, n);
  Sommes cr_n = sommes_periode(c, societe_id, fen_cr_n);
  std::vector<ConditionPeriode> fen_cr_n1;
  Sommes cr_n1;
  if (a_n1) {
    fen_cr_n1 = conditions_de(c, societe_id, *n1);
    cr_n1 = sommes_periode(c, societe_id, fen_cr_n1);
  }
  // Must follow the income statement sums, which it reuses when the windows are equal.
  Sommes pos_n = sommes_fenetre(c, societe_id, conditions_position(c, societe_id, n), fen_cr_n, cr_n);
  Sommes pos_n1;
  if (a_n1) pos_n1 = sommes_fenetre(c, societe_id, conditions_position(c, societe_id, *n1), fen_cr_n1, cr_n1);

  ResultatPlace res;
  res.a_n1 = a_n1;
  res.porteur = compte_resultat(c, societe_id);
  // Also fills res.n, so it has to run before parcourir reads `res`. The result comes from the
  // same window as the balances, which is what lets the two sides agree.
  SoldesAnnee soldes_n = soldes_bilan(pos_n, res.n);
  std::optional<SoldesAnnee> soldes_n1;
  if (a_n1) soldes_n1 = soldes_bilan(pos_n1, res.n1);
  r.resultat_place_n = res.n;
  r.resultat_place_n1 = res.n1;
  r.resultat_anterieur_n = -pos_n.solde(prefixes_resultat_anterieur());
  r.resultat_anterieur_n1 = -pos_n1.solde(prefixes_resultat_anterieur());

  // Every account with a balance in either year (inactive ones too).
  std::map<std::pair<std::string, int64_t>, CompteBilan> tous;
  // The key merges the two years, sorts by account number and, through the id, keeps apart two
  // accounts with the same number. Without a comparison year pos_n1 is empty and adds nothing.
  for (const Sommes* s : {&pos_n, &pos_n1})
    for (const auto& x : s->comptes) tous[{x.numero, x.id}] = {x.id, x.numero, x.libelle};
  std::vector<CompteBilan> comptes;
  for (auto& [k, v] : tous) comptes.push_back(std::move(v));

  r.actif = parcourir(SYSCOHADA_ACTIF_DEF(), true, comptes, soldes_n, soldes_n1, res);
  r.passif = parcourir(SYSCOHADA_PASSIF_DEF(), false, comptes, soldes_n, soldes_n1, res);
  // Checks the position sums against the headings, leaving out classes 6 to 8, which arrive as the
  // result row.
  r.non_repris_bilan = comptes_non_repris(
      pos_n, pos_n1, [](const SommeCompte& x) { return !commence_par(x.numero, CLASSES_RESULTAT); },
      [](const SommeCompte& x, Montant solde) { return rubriques_du_compte(x.numero, solde); });
  // The mirror check on the income statement's own windows; the sign plays no part there.
  r.non_repris_cr = comptes_non_repris(
      cr_n, cr_n1, [](const SommeCompte& x) { return commence_par(x.numero, CLASSES_RESULTAT); },
      [](const SommeCompte& x, Montant) { return lignes_cr_du_compte(x.numero); });

  // Amounts of the rows computed so far, by code, for the sums further down. Two rows sharing a
  // code would overwrite each other.
  std::map<std::string, std::pair<Montant, Montant>> lv;
  for (const auto& d : SYSCOHADA_CR_DEF()) {
    LigneCr l;
    l.type = d.type;
    l.code = d.code;
    l.label = d.label;
    l.is_charge = d.is_charge;
    // Leaves before the amounts are recorded, so a section code can never feed a sum.
    if (d.type == "section") {
      r.cr.push_back(std::move(l));
      continue;
    }
    if (d.type == "ligne") {
      // Both lists are negated: sales at -1000 give 1000, purchases at 700 give -700. "res_expl"
      // then gets 300 by adding its two totals.
      l.montant_n = -cr_n.solde(d.produits) - cr_n.solde(d.charges);
      if (a_n1) l.montant_n1 = -cr_n1.solde(d.produits) - cr_n1.solde(d.charges);
      l.comptes = detail_cr(cr_n, d.produits, false);
      auto ch = detail_cr(cr_n, d.charges, true);
      l.comptes.insert(l.comptes.end(), ch.begin(), ch.end());
    } else {
      for (const auto& code : d.codes) {
        auto it = lv.find(code);
        // A code not met yet adds nothing and raises no error, so a sum placed above one of its
        // rows would be silently short.
        if (it == lv.end()) continue;
        l.montant_n += it->second.first;
        l.montant_n1 += it->second.second;
      }
      l.is_grand_total = d.is_grand_total;
    }
    l.var_eur = l.montant_n - l.montant_n1;
    l.var_pct = variation_pct(l.montant_n, l.montant_n1, 2);
    // Recorded before the row is moved into the result.
    lv[d.code] = {l.montant_n, l.montant_n1};
    r.cr.push_back(std::move(l));
  }
  return r;
}

std::vector<std::string> notes_resultat_anterieur(const BilanCr& b, int decimales) {
  // Nothing awaiting allocation, so no note.
  if (b.resultat_anterieur_n == Montant{}) return {};
  Montant capitaux;
  // The equity total is found by its code in SYSCOHADA_PASSIF_DEF; renaming it there would make
  // the note print zero.
  for (const auto& l : b.passif)
    if (l.code == "t_cap") capitaux = l.net_n;
  auto montant = [decimales](Montant m) { return pdf::montant_pdf_centimes(m.centimes(), decimales, "0"); };
  return {"Le résultat de l'exercice précédent n'est pas encore affecté.",
          "Capitaux propres : " + montant(capitaux) +
              ", dont résultat de l'exercice précédent en instance d'affectation : " +
              montant(b.resultat_anterieur_n) + "."};
}

// Charge rows are turned so that costs print as positive. Charges going from -500 to -600 print as
// 600 and 500 with a variation of 100. The percentage is recomputed on the turned amounts rather
// than negated.
ChiffresCr LigneCr::imprime() const {
  if (!is_charge) return {montant_n, montant_n1, var_eur, var_pct};
  return {-montant_n, -montant_n1, -var_eur, variation_pct(-montant_n, -montant_n1, 2)};
}

Equilibre debug_equilibre(const std::vector<LigneBilan>& actif, const std::vector<LigneBilan>& passif) {
  // Returns a pointer into the caller's rows, or null when there is no grand total, in which case
  // that side stays at zero. The explicit return type is needed because the two returns have
  // different types.
  auto gt = [](const std::vector<LigneBilan>& rows) -> const LigneBilan* {
    for (const auto& r : rows)
      if (r.is_grand_total()) return &r;
    return nullptr;
  };
  Equilibre e;
  if (auto a = gt(actif)) {
    e.actif_n = a->net_n;
    e.actif_n1 = a->net_n1;
  }
  if (auto p = gt(passif)) {
    e.passif_n = p->net_n;
    e.passif_n1 = p->net_n1;
  }
  // Zero when the sides agree; positive when the assets exceed the liabilities.
  e.ecart_n = e.actif_n - e.passif_n;
  e.ecart_n1 = e.actif_n1 - e.passif_n1;
  return e;
}

// ------------------------------------------------------------------ edition

Comparaison comparaison(db::Connexion& c, int64_t societe_id, const OptionsPeriode& o) {
  Comparaison r;
  const Periode& n = o.periode;
  r.mode_dates = o.comparaison_par_dates;
  if (r.mode_dates) {
    // Either the same dates one year earlier or the period just before this one.
    auto [d1, f1] = o.comparaison_annee_precedente ? meme_periode_annee_precedente(n.date_debut, n.date_fin)
                                                   : periode_precedente(n.date_debut, n.date_fin);
    PeriodeEtat p{exercices_couvrant_periode(c, societe_id, d1, f1), d1, f1};
    r.n1 = p;
    return r;
  }
  if (n.exercice_ids.empty()) return r;
  // The first selected fiscal year is the reference, whatever the number selected.
  auto ref = db::charger<Exercice>(c, db::Portee::societe(societe_id), n.exercice_ids.front());
  if (!ref) return r;
  // Takes the latest year that ended before the reference began; it need not be adjacent. With
  // 2022 and 2023 on file and 2024 as reference, 2023 is chosen.
  auto avant = db::lister<Exercice>(c, db::Portee::societe(societe_id), "date_fin < ?", {ref->date_debut},
                                    "date_fin DESC, id DESC");
  if (avant.empty()) return r;
  r.exercice_n1 = avant.front();
  // Without dates the whole previous year is compared, even when the current period covers part of
  // a year.
  r.n1 = PeriodeEtat{{avant.front().id}, std::nullopt, std::nullopt};
  return r;
}

std::pair<Sommes, Sommes> sommes_n_et_n1(db::Connexion& c, int64_t societe_id, const Periode& n,
                                         const Comparaison& comp) {
  std::pair<Sommes, Sommes> r;
  // Both sums use the flow windows, start date included. The second stays empty without a
  // comparison.
  r.first = sommes_periode(c, societe_id, conditions_de(c, societe_id, {n.exercice_ids, n.date_debut, n.date_fin}));
  if (comp.n1) r.second = sommes_periode(c, societe_id, conditions_de(c, societe_id, *comp.n1));
  return r;
}

DonneesBilan construire_bilan(db::Connexion& c, int64_t societe_id, const OptionsPeriode& o) {
  DonneesBilan d;
  d.periode = o.periode;
  d.filtres = o.filtres;
  // Returns the period and filters with empty statements, which also avoids the exception thrown
  // by compute_bilan_cr.
  if (d.periode.exercice_ids.empty()) return d;
  // Must come first: the statements are computed with this comparison.
  d.n1 = comparaison(c, societe_id, o).n1;
  d.etats = compute_bilan_cr(c, societe_id, {d.periode.exercice_ids, d.periode.date_debut, d.periode.date_fin}, d.n1);
  for (const auto& r : d.etats.actif)
    if (r.is_grand_total()) {
      d.total_actif_brut = r.brut;
      d.total_actif_amort = r.amort;
      d.total_actif_net = r.net_n;
      break;
    }
  for (const auto& r : d.etats.passif)
    if (r.is_grand_total()) {
      d.total_passif = r.net_n;
      break;
    }
  // Read unturned: the net result row is not a charge row, so a profit is positive here.
  for (const auto& r : d.etats.cr)
    if (r.is_grand_total) {
      d.resultat_n = r.montant_n;
      d.resultat_n1 = r.montant_n1;
      break;
    }
  d.equilibre = debug_equilibre(d.etats.actif, d.etats.passif);
  return d;
}

}  // namespace sorvane::etats
