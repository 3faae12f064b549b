// What is checked and sent before the e-MECeF service is called: checks in order, items and
// the control total, on the worked example and its edge cases.
#include <gtest/gtest.h>

#include <map>

#include "app/facturation/emecef_service.hpp"

namespace sorvane::facturation {
namespace {

Montant m(const char* t) { return *Montant::lire(t); }

LigneFacture ligne(const char* libelle, const char* quantite, const char* ttc, int64_t groupe, const char* taux,
                   std::optional<const char*> ts = std::nullopt) {
  LigneFacture l;
  l.libelle = libelle;
  l.quantite = quantite;
  l.montant_ttc_ligne = m(ttc);
  l.groupe_fiscal_id = groupe;
  l.taux_tva_applique = taux;
  if (ts) l.ts_montant = m(*ts);
  return l;
}

std::optional<GroupeFiscal> groupe(int64_t id) {
  static const std::map<int64_t, std::string> codes{{1, "A"}, {2, "B"}, {4, "D"}};
  auto it = codes.find(id);
  if (it == codes.end()) return std::nullopt;
  GroupeFiscal g;
  g.id = id;
  g.code = it->second;
  return g;
}

TEST(EmecefService, ExempleCimentItemsEtTotalDeControle) {
  std::vector<LigneFacture> lignes{ligne("Ciment", "3.000", "35400", 2, "18.000", "2340"),
                                   ligne("Prestation", "3.000", "1999.50", 4, "18.000"),
                                   ligne("Article exonéré", "2.000", "5.00", 1, "0.000")};
  for (int i = 0; i < 3; ++i) lignes[i].ordre = i;
  Facture f;
  f.montant_retenues = m("1702");
  auto items = construire_items(lignes, groupe);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].dump(), R"({"name":"Ciment","price":11800,"quantity":3.0,"taxGroup":"B","taxSpecific":2340})");
  EXPECT_EQ(items[1]["price"], 666);
  EXPECT_EQ(items[2]["price"], 2);
  EXPECT_FALSE(items[2].contains("taxSpecific"));
  EXPECT_EQ(calculer_total_local(f, lignes), 41865);
}

TEST(EmecefService, TotalDeControleAuxTroisArrondis) {
  struct Cas {
    std::vector<LigneFacture> lignes;
    const char* aib;
    long long total;
  };
  for (const auto& c : std::vector<Cas>{
           {{ligne("a", "3", "1000", 2, "18")}, "0", 999},
           {{ligne("a", "2", "5", 2, "18")}, "0", 4},
           {{ligne("a", "2", "7", 2, "18")}, "0", 8},
           {{ligne("a", "2.5", "2501", 2, "18")}, "0", 2500},
           {{ligne("a", "1", "100", 2, "18", "100.40")}, "0", 218},  // 100 + 100.40 + 18
           {{ligne("a", "1", "100", 1, "0", "50")}, "0", 150},
           {{ligne("a", "0", "100", 2, "18", "10")}, "0", 12},
           {{ligne("a", "1", "100", 2, "18")}, "0.50", 100},  // 100.5 ends as 100
           {{ligne("a", "1", "101", 2, "18")}, "0.50", 102},  // 101.5 ends as 102
           {{}, "6180", 6180},
       }) {
    Facture f;
    f.montant_retenues = m(c.aib);
    EXPECT_EQ(calculer_total_local(f, c.lignes), c.total) << c.total;
  }
  auto zero = construire_items({ligne("a", "0", "100", 2, "18")}, groupe);
  EXPECT_EQ(zero[0]["price"], 0);
  EXPECT_EQ(zero[0]["quantity"], 0.0);
  EXPECT_THROW(construire_items({ligne("a", "1", "100", 9, "18")}, groupe), EmcefValidationError);
}

TEST(EmecefService, ControlesDansLOrdre) {
  auto bonne = [] {
    Facture f;
    f.type_emcef = "FV";
    f.emecef_moyen_paiement_id = 1;
    return f;
  };
  std::vector<LigneFacture> lignes{ligne("Vis", "1", "118", 2, "18")};
  Facture origine_normalisee;
  origine_normalisee.emecef_code_dgi = "ABCDEFGHIJKLMNOPQRSTUVWX";
  struct Cas {
    std::function<void(Facture&, std::vector<LigneFacture>&)> abimer;
    std::optional<Facture> origine;
    std::string message;  // empty: accepted
  };
  auto sans_groupe = ligne("Écrou", "1", "118", 0, "18");
  auto sans_ttc = ligne("Boulon", "1", "0", 2, "18");
  for (const auto& c : std::vector<Cas>{
           {[](Facture&, auto&) {}, std::nullopt, ""},
           {[](Facture& f, auto& l) { f.type_emcef.reset(); l.clear(); }, std::nullopt, "Type de facture e-MECeF invalide."},
           {[](Facture&, auto& l) { l.clear(); }, std::nullopt, "La facture doit contenir au moins un article."},
           {[&](Facture&, auto& l) { l.push_back(sans_groupe); l.push_back(sans_ttc); }, std::nullopt,
            "L'article « Écrou » n'a pas de groupe de taxation défini (A à F)."},
           {[&](Facture&, auto& l) { l.push_back(sans_ttc); }, std::nullopt,
            "L'article « Boulon » doit avoir un montant TTC positif."},
           {[](Facture& f, auto&) { f.type_emcef = "FA"; }, std::nullopt,
            "Une facture d'avoir doit référencer sa facture de vente d'origine."},
           {[](Facture& f, auto&) { f.type_emcef = "EA"; f.facture_origine_id = 4; }, Facture{},
            "La facture d'origine sélectionnée n'a pas de Code MECeF/DGI (elle n'a probablement pas été normalisée "
            "elle-même)."},
           {[](Facture& f, auto&) { f.type_emcef = "FA"; f.facture_origine_id = 4; }, origine_normalisee, ""},
           {[](Facture& f, auto&) { f.emecef_moyen_paiement_id.reset(); }, std::nullopt,
            "Veuillez sélectionner un moyen de paiement."},
           {[](Facture& f, auto&) { f.emecef_aib_code = "C"; }, std::nullopt,
            "Code AIB invalide (doit être 'A', 'B', ou aucun)."},
           {[](Facture& f, auto&) { f.emecef_aib_code = ""; }, std::nullopt, ""},
       }) {
    auto f = bonne();
    auto l = lignes;
    c.abimer(f, l);
    try {
      valider_facture_avant_emission(f, l, c.origine);
      EXPECT_EQ(c.message, "");
    } catch (const EmcefValidationError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
}  // namespace sorvane::facturation
