// Shared pieces of the invoice documents: amounts, file names, colour, receipt watermark.
#include <gtest/gtest.h>

#include "app/facturation/pdf_generator.hpp"

namespace sorvane::facturation {
namespace {

TEST(PdfFacture, MontantsNomsEtCouleur) {
  struct Cas {
    double valeur;
    const char* devise;
    const char* texte;
  };
  for (const auto& c : std::vector<Cas>{{1234.5, "", "1 234,50"},
                                        {1234.5, "XOF", "1 234,50 XOF"},
                                        {0, "", "0,00"},
                                        {-1500, "", "-1 500,00"},
                                        {1e12, "", "1 000 000 000 000,00"},
                                        {0.125, "", "0,12"},
                                        {1234567.891, "", "1 234 567,89"},
                                        {2.675, "", "2,67"}})
    EXPECT_EQ(_fmt_montant(c.valeur, c.devise), c.texte) << c.valeur;

  Facture f;
  f.type_facture = "avoir";
  f.numero_interne = "AV-2025-00003";
  EXPECT_EQ(_nom_fichier_facture(f), "Avoir_AV-2025-00003.pdf");
  f.type_facture = "facture";
  f.numero_interne = "FA 2025/7";
  f.type_emcef = "EV";
  EXPECT_EQ(_nom_fichier_facture(f), "Facture_FA_2025-7.pdf");

  for (const auto& [reglage, couleur] : std::vector<std::pair<std::optional<std::string>, std::string>>{
           {" #AABBCC ", "#aabbcc"}, {"#12345", "#1a365d"}, {"red", "#1a365d"}, {"#12345g", "#1a365d"},
           {"\"><script>", "#1a365d"}, {std::nullopt, "#1a365d"}})
    EXPECT_EQ(couleur_documents(reglage), couleur);
}

// A tax row shows its rate once: the VAT rows already carry it, the specific tax has none.
TEST(PdfFacture, LibelleDUneTaxe) {
  struct Cas {
    const char* libelle;
    const char* taux;
    const char* imprime;
  };
  for (const auto& c : std::vector<Cas>{{"TVA collectée (B — 18\u00a0%)", "18.000", "TVA collectée (B — 18\u00a0%)"},
                                        {"TVA collectée (D — 0\u00a0%)", "0.000", "TVA collectée (D — 0\u00a0%)"},
                                        {"Taxe spécifique (TS)", "0.000", "Taxe spécifique (TS)"},
                                        {"Taxe spécifique (TS)", "", "Taxe spécifique (TS)"},
                                        {"TVA", "18.000", "TVA (18\u00a0%)"},
                                        {"AIB", "1.000", "AIB (1\u00a0%)"},
                                        {"Redevance", "3.600", "Redevance (3,6\u00a0%)"}}) {
    FactureTaxeAppliquee t;
    t.libelle = c.libelle;
    t.taux_applique = c.taux;
    EXPECT_EQ(libelle_taxe_imprime(t), c.imprime) << c.libelle << " " << c.taux;
  }
}

TEST(PdfFacture, FiligraneDuRecu) {
  auto f = filigrane_recu(80 * 72 / 25.4, 400);
  EXPECT_NEAR(f.taille_police, 20.41, 0.01);
  EXPECT_EQ(f.premier, -5);
  EXPECT_EQ(f.dernier, 4);
  f = filigrane_recu(80 * 72 / 25.4, 600);
  EXPECT_EQ(f.premier, -6);
  EXPECT_EQ(f.dernier, 6);
  EXPECT_EQ(filigrane_recu(100, 100).taille_police, 10);
}

}  // namespace
}  // namespace sorvane::facturation
