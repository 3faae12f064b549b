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

LigneFacture ligne_ttc(const char* ttc) {
  LigneFacture l;
  l.montant_ttc_ligne = m(ttc);
  return l;
}

// Lines priced TTC: the document's TTC is the sum of its lines', the HT and the taxes are taken
// from it, and the lines' HT add up to the document's, however the sale is split.
TEST(CalculsSimple, TotauxDepuisLesTtcDesLignes) {
  struct Cas {
    std::vector<const char*> ttc;
    std::vector<FactureTaxeAppliquee> taxes;
    const char *ht, *ttc_total, *net;
    std::vector<const char*> montants;  // of the tax rows, in order
  };
  const auto tva = taxe("TVA", "18.000", false);
  for (auto& c : std::vector<Cas>{
           {{"100000", "100000"}, {tva}, "169491.53", "200000.00", "200000.00", {"30508.47"}},
           {{"200000"}, {tva}, "169491.53", "200000.00", "200000.00", {"30508.47"}},
           {{"33333.33", "33333.33", "33333.33", "0.01"}, {tva}, "84745.76", "100000.00", "100000.00", {"15254.24"}},
           {{"0.01"}, {tva}, "0.01", "0.01", "0.01", {"0.00"}},
           {{"3000"}, {tva}, "2542.37", "3000.00", "3000.00", {"457.63"}},
           // Two collected taxes: what the rounding leaves goes to the higher rate (150.01 → 150.00);
           // the withheld one is assessed on the HT and left out of the TTC.
           {{"1000.04"}, {tva, taxe("TAXE", "2.000", false), taxe("RET", "1.000", true)}, "833.37", "1000.04", "991.71",
            {"150.00", "16.67", "8.33"}},
           // No collected tax: the prices were HT.
           {{"100.05", "0.05"}, {taxe("RET", "5.000", true)}, "100.10", "100.10", "95.09", {"5.01"}},
       }) {
    Facture f;
    std::vector<LigneFacture> lignes;
    for (std::size_t i = 0; i < c.ttc.size(); ++i) {
      lignes.push_back(ligne_ttc(c.ttc[i]));
      lignes.back().ordre = static_cast<int>(i);
    }
    calculer_facture(f, lignes, c.taxes);
    const auto cas = std::string(c.ttc_total) + " " + c.ht;
    EXPECT_EQ(f.total_ht, m(c.ht)) << cas;
    EXPECT_EQ(f.total_ttc, m(c.ttc_total)) << cas;
    EXPECT_EQ(f.net_a_payer, m(c.net)) << cas;
    Montant somme;
    for (const auto& l : lignes) somme += l.total_ht;
    EXPECT_EQ(somme, f.total_ht) << cas;
    ASSERT_EQ(c.taxes.size(), c.montants.size());
    for (std::size_t i = 0; i < c.taxes.size(); ++i) EXPECT_EQ(c.taxes[i].montant, m(c.montants[i])) << cas << " " << c.taxes[i].code;
    EXPECT_EQ(f.total_ht + f.total_taxes, f.total_ttc) << cas;
  }
  // A line's TTC to the cent, and a credited share of it: all of it gives the whole TTC back.
  EXPECT_EQ(ttc_ligne_simple(Decimal(3), m("1180"), Decimal(10)), m("3186.00"));
  EXPECT_EQ(ttc_ligne_simple(*Decimal::lire("2.5"), m("1000.50"), Decimal()), m("2501.25"));
  LigneFacture origine = ligne_ttc("1000.00");
  origine.quantite = "3.000";
  EXPECT_EQ(part_du_ttc(origine, Decimal(1)), m("333.33"));
  EXPECT_EQ(part_du_ttc(origine, Decimal(3)), m("1000.00"));
  origine.montant_ttc_ligne.reset();
  EXPECT_FALSE(part_du_ttc(origine, Decimal(1)));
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
            77, std::nullopt};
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

// As the service counts: a tax group's TTC is its lines' unit price × quantity summed and
// rounded once, the HT and VAT taken from it (never line by line), the lines' HT adding up to it.
TEST(CalculsEmecef, TotauxDuGroupeCommeLeService) {
  Referentiel r;
  r.groupe(2, "B", "18.000", 12);
  struct Cas {
    std::vector<std::pair<const char*, const char*>> lignes;  // quantity, line TTC
    const char *ttc, *ht, *tva;
  };
  for (const auto& c : std::vector<Cas>{
           {{{"1", "100000"}, {"1", "100000"}}, "200000", "169492", "30508"},
           {{{"2", "200000"}}, "200000", "169492", "30508"},
           // Line by line: 3 × 28 248 = 84 744 of HT.
           {{{"1", "33333"}, {"1", "33333"}, {"1", "33333"}}, "99999", "84745", "15254"},
           {{{"3", "99999"}}, "99999", "84745", "15254"},
           // A unit price of 0,01 is 0 franc.
           {{{"1", "100000"}, {"1", "0.01"}}, "100000", "84746", "15254"},
           // 67 × 1,5 twice: 201, where each line rounded alone would count 100 + 100.
           {{{"1.5", "100"}, {"1.5", "100"}}, "201", "170", "31"},
       }) {
    Facture f;
    std::vector<LigneFacture> lignes;
    for (const auto& [q, ttc] : c.lignes) {
      lignes.push_back(ligne_emecef(q, ttc, 2, "18.000"));
      lignes.back().ordre = static_cast<int>(lignes.size());
    }
    auto taxes = calculer_facture_emecef(f, lignes, r.ref());
    EXPECT_EQ(f.total_ttc, m(c.ttc)) << c.ttc;
    EXPECT_EQ(f.total_ht, m(c.ht)) << c.ttc;
    ASSERT_EQ(taxes.size(), 1u);
    EXPECT_EQ(taxes[0].montant, m(c.tva)) << c.ttc;
    Montant somme;
    for (const auto& l : lignes) somme += l.total_ht;
    EXPECT_EQ(somme, f.total_ht) << c.ttc;
  }
}

// A credit note reverses its origin's AIB at the origin's rate, label and account, whatever the
// AIB rates say since.
TEST(CalculsEmecef, AvoirAvecLAibDeSonOrigine) {
  Referentiel r;
  r.groupe(2, "B", "18.000", 12);
  r.aib("AIB_A", "5.000");
  FactureTaxeAppliquee origine = taxe("AIB_A", "1.000", true);
  origine.libelle = "AIB 1 %";
  origine.compte_id = 91;
  auto ref = r.ref();
  ref.aib_origine = origine;
  Facture avoir;
  avoir.type_facture = "avoir";
  avoir.emecef_aib_code = "A";
  std::vector<LigneFacture> lignes{ligne_emecef("1", "236000", 2, "18.000")};
  auto taxes = calculer_facture_emecef(avoir, lignes, ref);
  ASSERT_EQ(taxes.size(), 2u);
  EXPECT_EQ(taxes[1].code, "AIB_A");
  EXPECT_EQ(taxes[1].libelle, "AIB 1 %");
  EXPECT_EQ(taxes[1].taux_applique, "1.000");
  EXPECT_EQ(taxes[1].compte_id, 91);
  EXPECT_EQ(taxes[1].montant, m("2000"));
  EXPECT_EQ(avoir.total_ttc, m("236000"));
  EXPECT_EQ(avoir.net_a_payer, m("238000"));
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
