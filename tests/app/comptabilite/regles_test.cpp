// Pure accounting rules: month shifts and closing dates, account type and cycle, treasury
// prefixes, prorata.
#include <gtest/gtest.h>

#include "app/comptabilite/soldes.hpp"
#include "app/comptabilite/exercices.hpp"
#include "app/comptabilite/tresorerie.hpp"

namespace sorvane {
namespace {

using namespace std::chrono;

TEST(DecalerMois, GardeLeJourQuandLeMoisLePermet) {
  struct Cas {
    year_month_day d;
    int mois;
    year_month_day attendu;
  };
  const Cas cas[] = {
      {2024y / 1 / 31, 1, 2024y / 2 / 29},   {2023y / 1 / 31, 1, 2023y / 2 / 28},
      {2024y / 2 / 29, -12, 2023y / 2 / 28}, {2024y / 3 / 31, -1, 2024y / 2 / 29},
      {2024y / 5 / 31, 1, 2024y / 6 / 30},   {2024y / 1 / 15, -25, 2021y / 12 / 15},
      {2100y / 1 / 31, 1, 2100y / 2 / 28},   {2000y / 1 / 31, 1, 2000y / 2 / 29},
      {2024y / 7 / 10, 0, 2024y / 7 / 10},   {2024y / 11 / 30, 14, 2026y / 1 / 30},
  };
  for (const auto& c : cas) EXPECT_EQ(decaler_mois(c.d, c.mois), c.attendu) << date_fr(c.d) << " + " << c.mois;
  EXPECT_THROW(decaler_mois(1y / 1 / 1, -1), std::out_of_range);
}

TEST(DateCloture, MoisEtJourDeLaSociete) {
  struct Cas {
    std::optional<int> mois, jour;
    int annee;
    year_month_day attendu;
  };
  const Cas cas[] = {
      {12, 31, 2024, 2024y / 12 / 31}, {std::nullopt, std::nullopt, 2024, 2024y / 12 / 31},
      {2, 31, 2024, 2024y / 2 / 29},   {2, 31, 2023, 2023y / 2 / 28},
      {6, 31, 2024, 2024y / 6 / 30},   {9, 0, 2024, 2024y / 9 / 30},
      {0, 15, 2024, 2024y / 12 / 15},
  };
  for (const auto& c : cas) {
    Societe s;
    s.mois_cloture_exercice = c.mois;
    s.date_cloture_exercice = c.jour;
    EXPECT_EQ(date_cloture_pour_annee(s, c.annee), c.attendu);
  }
  Societe mauvaise;
  mauvaise.mois_cloture_exercice = 13;
  EXPECT_THROW(date_cloture_pour_annee(mauvaise, 2024), std::invalid_argument);
  mauvaise.mois_cloture_exercice = 12;
  mauvaise.date_cloture_exercice = -1;
  EXPECT_THROW(date_cloture_pour_annee(mauvaise, 2024), std::invalid_argument);
}

TEST(DateCloture, PeriodeDUnExerciceConnuParSaFin) {
  Societe juin;
  juin.mois_cloture_exercice = 6;
  juin.date_cloture_exercice = 30;
  Societe decembre;
  EXPECT_EQ(periode_exercice_pour_date_fin(juin, 2024y / 6 / 30).first, 2023y / 7 / 1);
  EXPECT_EQ(periode_exercice_pour_date_fin(juin, 2024y / 12 / 31).first, 2024y / 7 / 1);
  EXPECT_EQ(periode_exercice_pour_date_fin(decembre, 2024y / 12 / 31).first, 2024y / 1 / 1);
  auto p = periode_exercice_pour_date_fin(decembre, 2024y / 3 / 15);
  EXPECT_EQ(p.first, 2024y / 1 / 1);
  EXPECT_EQ(p.second, 2024y / 3 / 15);
}

TEST(TypeEtCycle, DuNumeroDeCompte) {
  struct Cas {
    std::string numero;
    std::string type;
    std::optional<std::string> cycle;
  };
  const Cas cas[] = {
      {"", "Charge", std::nullopt},
      {"4", "Passif", std::nullopt},
      {"6", "Charge", std::nullopt},
      {"7", "Produit", std::nullopt},
      {"8", "Actif", std::nullopt},
      {"5", "Actif", std::nullopt},
      {"401", "Passif", "achats_fournisseurs"},
      {"129", "Actif", "capitaux_provisions"},
      {"13", "Passif", "capitaux_provisions"},
      {"56", "Passif", "autres_comptes"},
      {"80000000", "Actif", "autres_comptes"},
      {"74100000", "Produit", "autres_comptes"},
      {"91000000", "Actif", "annexe"},
      {"X123", "Actif", std::nullopt},
      {" 401", "Actif", std::nullopt},
      {"4Z", "Passif", std::nullopt},
      {"1290000012", "Actif", "capitaux_provisions"},
      {"47710000", "Passif", "ventes_clients"},
      {"12950000", "Actif", "capitaux_provisions"},
      {"60300000", "Charge", "achats_fournisseurs"},
      {"73000000", "Produit", "stocks"},
      {"41800000", "Actif", "ventes_clients"},
      {"47000000", "Actif", std::nullopt},  // the first chart number under 47 is 47100000, "Actif"
      {"40", "Passif", std::nullopt},
      {"30000000", "Actif", std::nullopt},
      {"10100000", "Passif", "capitaux_provisions"},
  };
  for (const auto& c : cas) {
    EXPECT_EQ(deduire_type_compte(c.numero), c.type) << "« " << c.numero << " »";
    EXPECT_EQ(deduire_cycle(c.numero), c.cycle) << "« " << c.numero << " »";
  }
}

TEST(Tresorerie, PrefixesDesComptesEtDesJournaux) {
  // Mobile money (55) and treasury instruments (54) are kept like a bank account.
  for (std::string n : {"52600000", "53100000", "54500000", "55200000", "57100000"})
    EXPECT_TRUE(est_compte_tresorerie(n)) << n;
  for (std::string n : {"", "58200000", "56100000", "59200000", "51100000", " 52100000"})
    EXPECT_FALSE(est_compte_tresorerie(n)) << n;
  EXPECT_TRUE(est_compte_virement_interne("58200000"));
  EXPECT_FALSE(est_compte_virement_interne(""));
  EXPECT_FALSE(est_compte_virement_interne("52100000"));

  auto banque = prefixes_attendus_pour_type_journal("banque");
  ASSERT_TRUE(banque);
  EXPECT_EQ(std::vector<std::string_view>(banque->begin(), banque->end()), (std::vector<std::string_view>{"52", "53", "54", "55"}));
  auto caisse = prefixes_attendus_pour_type_journal("caisse");
  ASSERT_TRUE(caisse);
  EXPECT_EQ(std::vector<std::string_view>(caisse->begin(), caisse->end()), std::vector<std::string_view>{"57"});
  EXPECT_FALSE(prefixes_attendus_pour_type_journal("Banque"));
  EXPECT_FALSE(prefixes_attendus_pour_type_journal("achats"));
}

TEST(Prorata, PartDeLExerciceN) {
  struct Cas {
    double montant;
    std::optional<year_month_day> debut, fin;
    int jours_total, jours_n;
    double ratio;
    double montant_n;
  };
  const year_month_day cloture = 2024y / 12 / 31;
  const Cas cas[] = {
      {100.00, 2024y / 10 / 1, 2025y / 9 / 30, 365, 92, 92.0 / 365.0, 25.21},
      {100.00, 2024y / 7 / 1, 2024y / 12 / 31, 184, 184, 1.0, 100.00},
      {123.456, 2024y / 7 / 1, 2024y / 12 / 31, 184, 184, 1.0, 123.46},  // wholly in N: rounded
      {100.00, 2025y / 1 / 1, 2025y / 6 / 30, 181, 0, 0.0, 0.0},
      {0.25, 2024y / 12 / 31, 2025y / 1 / 1, 2, 1, 0.5, 0.12},  // 0.125 → 0.12, tie to even
      {0.75, 2024y / 12 / 31, 2025y / 1 / 1, 2, 1, 0.5, 0.38},  // 0.375 → 0.38
      {-0.75, 2024y / 12 / 31, 2025y / 1 / 1, 2, 1, 0.5, -0.38},
      // The tie is decided on the double product, not on the exact half-centime: the double
      // of 0.03 (or 1.15) lies below it, that of 0.01 above it.
      {0.03, 2024y / 12 / 31, 2025y / 1 / 1, 2, 1, 0.5, 0.01},
      {1.15, 2024y / 12 / 31, 2025y / 1 / 1, 2, 1, 0.5, 0.57},
      {0.01, 2024y / 12 / 31, 2025y / 1 / 1, 2, 1, 0.5, 0.01},
      {-0.03, 2024y / 12 / 31, 2025y / 1 / 1, 2, 1, 0.5, -0.01},
      {366.00, 2024y / 1 / 1, 2024y / 12 / 31, 366, 366, 1.0, 366.00},
      // One day, reversed or missing dates: the whole amount as given, unrounded, no day counted.
      {123.456, 2025y / 3 / 1, 2025y / 3 / 1, 0, 0, 0.0, 123.456},
      {123.456, 2025y / 3 / 2, 2025y / 3 / 1, 0, 0, 0.0, 123.456},
      {123.45, std::nullopt, 2025y / 3 / 1, 0, 0, 0.0, 123.45},
  };
  for (const auto& c : cas) {
    auto r = calculer_prorata_cca_pca(c.montant, c.debut, c.fin, cloture);
    EXPECT_EQ(r.jours_total, c.jours_total);
    EXPECT_EQ(r.jours_n, c.jours_n);
    EXPECT_DOUBLE_EQ(r.ratio, c.ratio);
    EXPECT_EQ(r.montant_n, c.montant_n) << c.montant;  // the double nearest to the rounded value
  }
}

}  // namespace
}  // namespace sorvane
