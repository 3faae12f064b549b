// The texts of the payroll documents and of the CNSS annex, and what the annex refuses, on plain
// values: tables of the cases an accountant checks by hand.
#include <gtest/gtest.h>

#include "app/paie/documents.hpp"
#include "app/paie/edi_cnss.hpp"

namespace sorvane::paie {
namespace {

TEST(Documents, TauxHeuresEtSaisiesCnss) {
  EXPECT_EQ(fmt_taux(std::nullopt), "");
  const std::string NB = "\xC2\xA0";
  for (auto [v, t] : std::vector<std::pair<double, std::string>>{
           {3.6, "3,6" + NB + "%"}, {4.0, "4" + NB + "%"}, {10, "10" + NB + "%"}, {0, "0" + NB + "%"},
           {15.4, "15,4" + NB + "%"}, {33.3333, "33,3333" + NB + "%"}})
    EXPECT_EQ(fmt_taux(v), t) << v;
  for (auto [v, t] : std::vector<std::pair<double, std::string>>{
           {173.33, "173,33"}, {2.0, "2"}, {10.5, "10,5"}, {1500, "1" + NB + "500"}, {0.07, "0,07"}, {-1.5, "-1,5"}})
    EXPECT_EQ(fmt_quantite(v), t) << v;

  using nlohmann::json;
  for (auto [v, n] : std::vector<std::pair<json, double>>{{"1 234,50", 1234.5}, {"12.5", 12.5}, {"7", 7},
                                                          {"1.234,56", 0}, {"abc", 0}, {nullptr, 0}, {"", 0},
                                                          {" ", 0}, {"-5", -5}, {12, 12}, {"1e400", 0}})
    EXPECT_EQ(num_cnss(v), n) << v;
  for (auto [v, t] : std::vector<std::pair<std::optional<double>, const char*>>{
           {std::nullopt, "0"}, {0.0, "0"}, {50000.0, "50000"}, {1234.5, "1234.5"}, {1234.567, "1234.57"},
           {-5000, "-5000"}, {0.001, "0"}, {0.125, "0.12"}, {2.675, "2.67"}})
    EXPECT_EQ(fmt_saisie(v), t) << *v;
}

TEST(Documents, LigneDeSalaireDeBase) {
  auto ligne = [](const char* libelle, int ordre, const char* sens, long long francs, bool complementaire = false) {
    LignePaie l;
    l.libelle = libelle;
    l.ordre = ordre;
    l.sens = sens;
    l.montant = Montant::depuis_centimes(francs * 100);
    l.est_complementaire = complementaire;
    return l;
  };
  // The pinned first gain line, whatever its label; else the label; else none.
  EXPECT_EQ(salaire_base_bulletin({ligne("Complément", 0, "retenue", 5, true), ligne("Base", 0, "gain", 90000)}), 90000);
  EXPECT_EQ(salaire_base_bulletin({ligne("Prime", 1, "gain", 10), ligne("  Salaire de base (mois)", 2, "gain", 80000)}),
            80000);
  EXPECT_EQ(salaire_base_bulletin({ligne("Prime", 1, "gain", 10)}), std::nullopt);
}

TEST(Documents, AnnexeCnssAuDelaDeDeuxMilleLignesRefusee) {
  std::vector<LigneEdiCnss> lignes(2001);
  Societe s;
  try {
    exporter_edi_cnss(s, 3, 2025, lignes, "/nulle-part.xlsm");
    FAIL() << "refus attendu";
  } catch (const ErreurEdiCnss& e) {
    EXPECT_STREQ(e.what(), "2001 lignes à déclarer : le modèle DGI n'accepte que 2000 lignes par fichier.");
  }
  EXPECT_THROW(exporter_edi_cnss(s, 3, 2025, {}, "/nulle-part.xlsm"), ErreurEdiCnss);
}

}  // namespace
}  // namespace sorvane::paie
