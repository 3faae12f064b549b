// Totals of invoicing documents in both modes, checked to the franc on worked examples.
#include <gtest/gtest.h>

#include <map>

#include "app/facturation/calculs.hpp"

namespace sorvane::facturation {
namespace {

Montant m(const char* texte) { return *Montant::lire(texte); }

LigneFacture ligne_simple(const char* quantite, const char* prix, std::optional<std::string> remise = std::nullopt) {
  LigneFacture l;
  l.quantite = quantite;
  l.prix_unitaire_ht = m(prix);
  l.remise_pourcentage = remise;
  return l;
}

FactureTaxeAppliquee taxe(const char* code, const char* taux, bool retenue) {
  FactureTaxeAppliquee t;
  t.code = code;
  t.libelle = code;
  t.taux_applique = taux;
  t.est_retenue = retenue;
  return t;
}

TEST(CalculsSimple, ExempleDeTvaEtDeRetenue) {
  Facture f;
  std::vector<LigneFacture> lignes{ligne_simple("3.000", "33.33", "10.000")};
  std::vector<FactureTaxeAppliquee> taxes{taxe("TVA", "18.000", false), taxe("RET", "1.000", true)};
  calculer_facture(f, lignes, taxes);
  EXPECT_EQ(lignes[0].total_ht, m("89.99"));
  EXPECT_EQ(taxes[0].montant, m("16.20"));
  EXPECT_EQ(taxes[1].montant, m("0.90"));
  EXPECT_EQ(f.total_ht, m("89.99"));
  EXPECT_EQ(f.total_taxes, m("16.20"));
  EXPECT_EQ(f.total_ttc, m("106.19"));
  EXPECT_EQ(f.montant_retenues, m("0.90"));
  EXPECT_EQ(f.net_a_payer, m("105.29"));
}

TEST(CalculsSimple, ArrondisDesLignesEtDesTaxes) {
  struct Cas {
    std::vector<LigneFacture> lignes;
    const char* taux;
    const char* ht;
    const char* taxe;
  };
  for (auto& c : std::vector<Cas>{
           // The tax is assessed on the document's HT (0.10), not line by line (0.02).
           {{ligne_simple("1", "0.05"), ligne_simple("1", "0.05")}, "10", "0.10", "0.01"},
           // 0.125: the tie goes away from zero.
           {{ligne_simple("1", "0.25", "50")}, "0", "0.13", "0.00"},
           {{ligne_simple("3", "33.33", "12.500")}, "0", "87.49", "0.00"},
           {{ligne_simple("2", "10", "100")}, "18", "0.00", "0.00"},
           {{ligne_simple("2", "10", "0")}, "18", "20.00", "3.60"},
           {{}, "18", "0.00", "0.00"},
       }) {
    Facture f;
    std::vector<FactureTaxeAppliquee> taxes{taxe("T", c.taux, false)};
    calculer_facture(f, c.lignes, taxes);
    EXPECT_EQ(f.total_ht, m(c.ht)) << c.ht;
    EXPECT_EQ(taxes[0].montant, m(c.taxe)) << c.ht;
  }
}

// The tables the e-MECeF computation reads, as plain maps.
struct Referentiel {
  std::map<int64_t, GroupeFiscal> groupes;
  std::map<std::string, AIBTaux> aibs;
  ReferentielEmecef ref() {
    return {[this](int64_t id) -> std::optional<GroupeFiscal> {
              auto it = groupes.find(id);
              return it == groupes.end() ? std::nullopt : std::optional(it->second);
            },
            [this](const std::string& code) -> std::optional<AIBTaux> {
              auto it = aibs.find(code);
              return it == aibs.end() ? std::nullopt : std::optional(it->second);
            },
            77};
  }
  void groupe(int64_t id, const char* code, const char* taux, int64_t compte) {
    GroupeFiscal g;
    g.id = id;
    g.code = code;
    g.taux = taux;
    g.compte_tva_id = compte;
    groupes[id] = g;
  }
  void aib(const char* code, const char* taux, bool actif = true) {
    AIBTaux a;
    a.code = code;
    a.libelle = std::string(code) + " (" + taux + "%)";
    a.taux = taux;
    a.compte_id = 90;
    a.actif = actif;
    aibs[code] = a;
  }
};

LigneFacture ligne_emecef(const char* quantite, const char* ttc, std::optional<int64_t> groupe, const char* taux,
                          std::optional<const char*> ts = std::nullopt) {
  LigneFacture l;
  l.quantite = quantite;
  l.montant_ttc_ligne = m(ttc);
  l.groupe_fiscal_id = groupe;
  l.taux_tva_applique = taux;
  if (ts) l.ts_montant = m(*ts);
  return l;
}

TEST(CalculsEmecef, ExempleCimentPrestationArticleExonere) {
  Referentiel r;
  r.groupe(1, "A", "0.000", 11);
  r.groupe(2, "B", "18.000", 12);
  r.groupe(4, "D", "18.000", 14);
  r.aib("AIB_B", "5.000");
  Facture f;
  f.id = 5;
  f.emecef_aib_code = "B";
  std::vector<LigneFacture> lignes{ligne_emecef("3.000", "35400", 2, "18.000", "2340"),
                                   ligne_emecef("3.000", "1999.50", 4, "18.000"),
                                   ligne_emecef("2.000", "5.00", 1, "0.000")};
  for (int i = 0; i < 3; ++i) lignes[i].ordre = i;
  auto taxes = calculer_facture_emecef(f, lignes, r.ref());
  EXPECT_EQ(f.total_ht, m("31697"));
  EXPECT_EQ(f.total_taxes, m("8466"));  // VAT 6 126 + TS 2 340
  EXPECT_EQ(f.total_ttc, m("40163"));
  EXPECT_EQ(f.montant_retenues, m("1702"));
  EXPECT_EQ(f.net_a_payer, m("41865"));
  EXPECT_EQ(lignes[0].total_ht, m("30000"));
  EXPECT_EQ(lignes[1].total_ht, m("1693"));
  EXPECT_EQ(lignes[1].prix_unitaire_ht, m("564"));
  EXPECT_EQ(lignes[2].total_ht, m("4"));
  ASSERT_EQ(taxes.size(), 4u);  // no row for group A
  struct Attendu {
    const char* code;
    const char* libelle;
    const char* montant;
    bool retenue;
    std::optional<int64_t> compte;
  };
  std::vector<Attendu> attendus{{"TVA_B", "TVA collectée (B — 18\u00a0%)", "5821", false, 12},
                                {"TVA_D", "TVA collectée (D — 18\u00a0%)", "305", false, 14},
                                {"TS", "Taxe spécifique (TS)", "2340", false, 77},
                                {"AIB_B", "AIB_B (5.000%)", "1702", true, 90}};
  for (std::size_t i = 0; i < attendus.size(); ++i) {
    EXPECT_EQ(taxes[i].code, attendus[i].code);
    EXPECT_EQ(taxes[i].libelle, attendus[i].libelle);
    EXPECT_EQ(taxes[i].montant, m(attendus[i].montant)) << attendus[i].code;
    EXPECT_EQ(taxes[i].est_retenue, attendus[i].retenue);
    EXPECT_EQ(taxes[i].compte_id, attendus[i].compte);
    EXPECT_EQ(taxes[i].facture_id, 5);
  }
  // A second computation gives the same rows.
  auto encore = calculer_facture_emecef(f, lignes, r.ref());
  ASSERT_EQ(encore.size(), 4u);
  EXPECT_EQ(encore[3].montant, m("1702"));
}

TEST(CalculsEmecef, LignesAuFrancPres) {
  Referentiel r;
  r.groupe(2, "B", "18.000", 12);
  struct Cas {
    LigneFacture ligne;
    const char* ht;
    const char* pu_ht;
    const char* taxes;  // VAT + TS
    const char* ttc;
  };
  for (auto& c : std::vector<Cas>{
           {ligne_emecef("3", "100", 2, "18"), "84", "28", "15", "99"},
           // 67 × 1.5 = 100.5 counts 100 (tie to even).
           {ligne_emecef("1.5", "100", 2, "18"), "85", "57", "15", "100"},
           {ligne_emecef("1", "590", 2, "18", "100"), "500", "500", "208", "708"},
           // VAT on a TS of 100.50 is 18 (18.09); the cents stay in the totals.
           {ligne_emecef("1", "118", 2, "18", "100.50"), "100", "100", "136.50", "236.50"},
           // A zero quantity adds only its TS and the VAT on it.
           {ligne_emecef("0", "100", 2, "18", "10"), "0", "0", "12", "12"},
           // Rate 0: HT is the rounded TTC, no VAT.
           {ligne_emecef("2", "5", 2, "0", "3"), "4", "2", "3", "7"},
       }) {
    Facture f;
    std::vector<LigneFacture> lignes{c.ligne};
    calculer_facture_emecef(f, lignes, r.ref());
    EXPECT_EQ(f.total_ht, m(c.ht)) << c.ht;
    EXPECT_EQ(lignes[0].prix_unitaire_ht, m(c.pu_ht)) << c.ht;
    EXPECT_EQ(f.total_taxes, m(c.taxes)) << c.ht;
    EXPECT_EQ(f.total_ttc, m(c.ttc)) << c.ht;
  }
}

TEST(CalculsEmecef, RangeesDeTaxesEtAib) {
  Referentiel r;
  r.groupe(2, "B", "18.000", 12);
  r.aib("AIB_A", "1.000", false);  // inactive, still applied
  {
    // Worked example of the rules: TVA_B 108, TS 100, AIB_A 7 on a base of 700.
    Facture f;
    f.emecef_aib_code = "A";
    std::vector<LigneFacture> lignes{ligne_emecef("1", "590", 2, "18", "100"), ligne_emecef("2", "100", 1, "0")};
    lignes[1].ordre = 1;
    auto taxes = calculer_facture_emecef(f, lignes, r.ref());
    ASSERT_EQ(taxes.size(), 3u);
    EXPECT_EQ(taxes[0].montant, m("108"));
    EXPECT_EQ(taxes[2].code, "AIB_A");
    EXPECT_EQ(taxes[2].montant, m("7"));
    EXPECT_EQ(f.total_ttc, m("808"));
    EXPECT_EQ(f.net_a_payer, m("815"));
  }
  {
    // A line without group, or of a group gone: its VAT counts, without a row; an unknown
    // AIB letter and a document without lines give no AIB row.
    Facture f;
    f.emecef_aib_code = "B";
    std::vector<LigneFacture> lignes{ligne_emecef("1", "118", std::nullopt, "18"), ligne_emecef("1", "118", 9, "18")};
    auto taxes = calculer_facture_emecef(f, lignes, r.ref());
    EXPECT_TRUE(taxes.empty());
    EXPECT_EQ(f.total_taxes, m("36"));
    EXPECT_EQ(f.net_a_payer, f.total_ttc);
    std::vector<LigneFacture> aucune;
    f.emecef_aib_code = "A";
    EXPECT_TRUE(calculer_facture_emecef(f, aucune, r.ref()).empty());
    EXPECT_EQ(f.net_a_payer, Montant{});
  }
}

}  // namespace
}  // namespace sorvane::facturation
