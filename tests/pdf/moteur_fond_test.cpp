// The page background of the engine: drawn once per page, before the content and the footer.
#include <gtest/gtest.h>

#include <fstream>

#include "app/pdf/moteur.hpp"
#include "tests/commun/outils.hpp"

using namespace sorvane::pdf;

// Both callbacks write to one list, so the test can check their order as well as their numbers;
// 150 paragraphs are there to fill more than one page.
TEST(MoteurFond, DessineAuDebutDeChaquePage) {
  Story story;
  for (int i = 0; i < 150; ++i)
    story.push_back(std::make_shared<Paragraphe>("Ligne " + std::to_string(i), StyleParagraphe{}));
  std::vector<std::string> appels;
  auto pdf = construire_pdf(
      MiseEnPage{}, story,
      [&](Canevas&, int page, int total) { appels.push_back("pied " + std::to_string(page) + "/" + std::to_string(total)); },
      [&](Canevas& cv, int page, int total) {
        appels.push_back("fond " + std::to_string(page) + "/" + std::to_string(total));
        cv.texte("Helvetica-Bold", 40, Couleur{}, 100, 400, "FILIGRANE");
      });
  ASSERT_GE(appels.size(), 4u);
  // Calls are read in pairs, fond then pied. Dropping the five characters of "fond " or "pied "
  // leaves page/total, such as "1/3", which must agree within a pair.
  for (std::size_t i = 0; i < appels.size(); i += 2) {
    EXPECT_EQ(appels[i].rfind("fond ", 0), 0u) << appels[i];
    EXPECT_EQ(appels[i].substr(5), appels[i + 1].substr(5));
  }
  sorvane::test::Dossier d;
  std::ofstream(d / "f.pdf", std::ios::binary) << pdf;
  auto texte = sorvane::test::executer("pdftotext '" + d / "f.pdf" + "' -").texte;
  std::size_t n = 0;
  for (auto pos = texte.find("FILIGRANE"); pos != std::string::npos; pos = texte.find("FILIGRANE", pos + 1)) ++n;
  // Two calls a page, so half the calls is the number of watermarks expected in the text.
  EXPECT_EQ(n, appels.size() / 2);
}
