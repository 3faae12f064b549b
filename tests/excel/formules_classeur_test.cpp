// The cached results of a filled sheet's formulas: computed where the formula is one the shipped
// workbooks use, dropped otherwise, and, on the shipped annexes filled with amounts on the rounding
// edges, exactly what LibreOffice computes itself.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/excel/formules_classeur.hpp"
#include "app/excel/utils_excel_edition.hpp"
#include "tests/commun/outils.hpp"

using namespace sorvane::excel;
using sorvane::test::Dossier;
using sorvane::test::feuille_par_libreoffice;

namespace {

// A sheet with a number, a cent amount, a text, a shared string, an empty styled cell, a boolean
// and an error, then the formula under test in A3 with a stale cached 0.
std::string feuille(const std::string& formule, const std::string& type = "") {
  return R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1000</v></c><c r="B1" s="2"><v>250.5</v></c>)"
         R"(<c r="C1" t="inlineStr"><is><t>x</t></is></c><c r="D1" t="s"><v>0</v></c><c r="E1" s="4"/>)"
         R"(<c r="F1" t="b"><v>1</v></c><c r="G1" t="e"><v>#N/A</v></c><c r="H1"><v>375</v></c></row>)"
         R"(<row r="3"><c r="A3" s="3")" + type + "><f>" + formule + "</f><v>0</v></c></row></sheetData></worksheet>";
}

}  // namespace

TEST(RecalculFormules, ValeursCalculeesOuRetirees) {
  struct Cas {
    std::string formule, element;  // element: the A3 written; "" for no cached value
  };
  const Cas cas[] = {
      {"A1-B1", "749.5"},
      {"$A$1+B1*2", "1501"},
      {"-(A1+E1)/8", "-125"},
      {"SUM(A1:F1,H1)", "1625.5"},  // text, booleans and empty cells passed over
      {"SUM(A1, B1 ,10)+SUM(E1)", "1260.5"},
      {"SUM(A1:A2)", "1000"},
      // The binary noise of a sum is no figure: 153 094,80 + 0,09 caches 153094.89.
      {"153094.8+0.09", "153094.89"},
      {"0.1+0.2", "0.3"},
      {"ROUND(H1*0.036,0)", "13"},  // 13.499999999999998 in binary: 13 for LibreOffice
      {"ROUND(-H1*0.036,0)", "-13"},
      {"ROUND(H1*0.036+0,1)", "13.5"},
      {"ROUND(1.005,2)", "1.01"},
      {"ROUND(B1,-2)", "300"},
      {"ROUND(A1*0.18,0)", "180"},
      {"A1-A1", "0"},
      {"A1+C1", ""},  // text in arithmetic
      {"A1+F1", ""},
      {"SUM(A1:G1)", ""},  // an error in the range
      {"A1/E1", ""},       // division by zero
      {"Feuil2!A1", ""},
      {"'Autre feuille'!A1+1", ""},
      {"MAX(A1,B1)", ""},
      {"A1:B1", ""},
      {"A1 B1", ""},
      {"A1&amp;B1", ""},
      {"A1%", ""},
      {"TOTAL", ""},
      {"ROUND(A1)", ""},
      {"SUM(A1", ""},
      {"A3+1", ""},  // the cell itself
  };
  for (const auto& c : cas) {
    const std::string apres = recalculer_formules(feuille(c.formule));
    const std::string attendu = R"(<c r="A3" s="3"><f>)" + c.formule + "</f>" + (c.element.empty() ? "" : "<v>" + c.element + "</v>") + "</c>";
    EXPECT_NE(apres.find(attendu), std::string::npos) << c.formule << " → " << apres;
    EXPECT_EQ(apres.substr(0, apres.find("<row r=\"3\">")), feuille(c.formule).substr(0, apres.find("<row r=\"3\">"))) << c.formule;
  }
  // A string result's type goes with its stale value; a value already right leaves the text as it is.
  EXPECT_NE(recalculer_formules(feuille("A1*2", R"( t="str")")).find(R"(<c r="A3" s="3"><f>A1*2</f><v>2000</v></c>)"),
            std::string::npos);
  const std::string juste = R"(<sheetData><row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1*3</f><v>6</v></c></row></sheetData>)";
  EXPECT_EQ(recalculer_formules(juste), juste);

  // Formulas that use formulas, in any order; a cycle, a shared formula and an array formula are
  // left to the spreadsheet.
  const std::string chaine =
      R"(<row r="1"><c r="A1"><f>B1+1</f><v>0</v></c><c r="B1"><f>SUM(C1:D1)</f><v>0</v></c><c r="C1"><v>4</v></c>)"
      R"(<c r="D1"><f>C1*2</f><v>0</v></c><c r="E1"><f>F1</f><v>0</v></c><c r="F1"><f>E1</f><v>0</v></c>)"
      R"(<c r="G1"><f t="shared" ref="G1:G2" si="0">C1*2</f><v>0</v></c><c r="H1"><f t="array" ref="H1">C1</f><v>0</v></c></row>)";
  EXPECT_EQ(recalculer_formules(chaine),
            R"(<row r="1"><c r="A1"><f>B1+1</f><v>13</v></c><c r="B1"><f>SUM(C1:D1)</f><v>12</v></c><c r="C1"><v>4</v></c>)"
            R"(<c r="D1"><f>C1*2</f><v>8</v></c><c r="E1"><f>F1</f></c><c r="F1"><f>E1</f></c>)"
            R"(<c r="G1"><f t="shared" ref="G1:G2" si="0">C1*2</f></c><c r="H1"><f t="array" ref="H1">C1</f></c></row>)");

  EXPECT_EQ(arrondi_tableur(2.5, 0), 3);
  EXPECT_EQ(arrondi_tableur(-2.5, 0), -3);
  EXPECT_EQ(arrondi_tableur(0.285, 2), 0.29);
  EXPECT_EQ(arrondi_tableur(1234.4999, 0), 1234);
  EXPECT_EQ(arrondi_tableur(2.675, 2), 2.68);
  EXPECT_EQ(arrondi_tableur(1234.5678, -2), 1200);
}

// The shipped CNSS and AIB annexes filled with amounts whose contributions fall on a half unit
// (with or without binary noise), negative ones included: what LibreOffice shows with its default
// settings (our cached results) is what it computes when told to recalculate everything.
TEST(RecalculFormules, CommeLibreOfficeSurLesAnnexesLivrees) {
  const char* racine = std::getenv("SORVANE_SOURCE_DIR");
  const std::string data = std::string(racine ? racine : ".") + "/static/data/";
  const double montants[] = {375, 875, 125, 12.5, -375, 1625, 0.5, 174190, 999999.99, 1e9 + 0.5};
  Dossier d;
  struct Annexe {
    std::string fichier, colonne;
    std::vector<std::string> resultats;
  };
  const Annexe annexes[] = {{"edi-annexe-DGI-CNSS.xlsm", "M", {"T", "V", "W", "X", "Y", "Z"}},
                            {"edi-annexe-AIB.xlsm", "G", {"I"}}};
  for (const auto& a : annexes) {
    PatchesFeuille cellules;
    for (int i = 0; i < static_cast<int>(std::size(montants)); ++i) {
      const std::string r = std::to_string(17 + i);
      cellules.emplace_back(a.colonne + r, montants[i]);
      cellules.emplace_back("H" + r, i % 2 ? 0.015 : 0.04);  // risk rate, AIB rate
      if (a.colonne == "M") cellules.emplace_back("N" + r, (i % 2) * 0.25);
    }
    auto rempli = generer_classeur_patche(data + a.fichier, {{"SAISIE", cellules}});
    ASSERT_TRUE(rempli.ok) << rempli.message;
    const std::string chemin = d / a.fichier;
    std::ofstream(chemin, std::ios::binary) << rempli.classeur;
    auto vu = feuille_par_libreoffice(d, chemin, 1), calcule = feuille_par_libreoffice(d, chemin, 1, true);
    if (!vu) GTEST_SKIP() << "LibreOffice (soffice) absent : lecture par LibreOffice non vérifiée";
    ASSERT_EQ(vu->conversion.code, 0) << vu->conversion.texte;
    ASSERT_EQ(calcule->conversion.code, 0) << calcule->conversion.texte;
    for (int i = 0; i < static_cast<int>(std::size(montants)); ++i)
      for (const auto& col : a.resultats) {
        const std::string ref = col + std::to_string(17 + i);
        EXPECT_EQ((*vu)[ref], (*calcule)[ref]) << a.fichier << " " << ref;
      }
    if (a.colonne == "M") {
      EXPECT_EQ((*vu)["V17"], "13");  // ROUND(375 × 0.036; 0): 13.499999999999998 in binary
      EXPECT_EQ((*vu)["V19"], "5");   // ROUND(125 × 0.036; 0): 4.5
    }
  }
}
