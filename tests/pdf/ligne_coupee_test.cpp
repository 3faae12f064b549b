// A table row taller than a page: cut where the room ends and continued on the next pages below the
// repeated header, its text cells between lines and its paragraphs between their lines, nothing lost
// or doubled; a row a page can hold is moved whole instead.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "app/pdf/utils_pdf.hpp"
#include "tests/commun/outils.hpp"

using namespace sorvane::pdf;
using sorvane::test::Dossier;
using sorvane::test::executer;

namespace {

std::string lignes_numerotees(int n) {
  std::string t;
  for (int i = 1; i <= n; ++i) t += (i > 1 ? "\n" : "") + std::string("ligne ") + std::to_string(i);
  return t;
}

std::string mots_numerotes(int n) {
  std::string t;
  for (int i = 1; i <= n; ++i) t += (i > 1 ? " " : "") + std::string("mot") + std::to_string(i);
  return t;
}

// Header, a short row, a row of 150 text lines beside a paragraph of 600 words, a last short row.
std::shared_ptr<Tableau> tableau_a_ligne_haute() {
  std::vector<std::vector<Cellule>> lignes;
  lignes.push_back({"N°", "Texte", "Note"});
  lignes.push_back({"1", "court", "court"});
  lignes.push_back({"2", lignes_numerotees(150), make_label_cell(mots_numerotes(600))});
  lignes.push_back({"3", "fin", "fin"});
  auto t = std::make_shared<Tableau>(std::move(lignes), std::vector<LargeurColonne>{40.0, 120.0, 240.0}, 1);
  t->definir_style(build_table_style_by_row_type({}));
  return t;
}

// The words of a cell's text or of its paragraphs, in order.
std::vector<std::string> mots(const Cellule& c) {
  std::string texte;
  if (auto* s = std::get_if<std::string>(&c.contenu)) texte = *s;
  else if (auto* fl = std::get_if<Story>(&c.contenu))
    for (const auto& f : *fl) texte += " " + std::dynamic_pointer_cast<Paragraphe>(f)->texte_brut();
  std::vector<std::string> r;
  std::istringstream in(texte);
  for (std::string m; in >> m;) r.push_back(m);
  return r;
}

TEST(LigneCoupee, ContinueSurLesPagesSuivantesSansRienPerdreNiDoubler) {
  Canevas cv;
  cv.hauteur_cadre = 500;
  auto t = tableau_a_ligne_haute();
  ASSERT_GT(t->envelopper(cv, 400, 500).hauteur, 1000);
  const auto origine = t->lignes()[2];
  std::vector<std::string> texte, note;
  std::shared_ptr<Flowable> reste = t;
  double place = 300;  // the table starts low on its first page
  int parts = 0;
  while (reste->envelopper(cv, 400, place).hauteur > place) {
    auto p = reste->scinder(cv, 400, place);
    ASSERT_EQ(p.size(), 2u) << "part " << parts;
    auto& morceau = static_cast<Tableau&>(*p[0]);
    EXPECT_LE(morceau.envelopper(cv, 400, place).hauteur, place) << "part " << parts;
    const auto rangs = morceau.lignes_affichees();
    EXPECT_EQ(rangs.front(), 0u) << "the header on every page";
    ASSERT_EQ(rangs.back(), 2u);
    if (parts == 0) EXPECT_EQ(rangs, (std::vector<size_t>{0, 1, 2}));
    else EXPECT_EQ(rangs, (std::vector<size_t>{0, 2}));
    for (const auto& m : mots(morceau.cellules_affichees(2)[1])) texte.push_back(m);
    for (const auto& m : mots(morceau.cellules_affichees(2)[2])) note.push_back(m);
    reste = p[1];
    place = 500;
    ++parts;
  }
  EXPECT_GE(parts, 3);
  auto& dernier = static_cast<Tableau&>(*reste);
  EXPECT_EQ(dernier.lignes_affichees(), (std::vector<size_t>{0, 2, 3}));
  for (const auto& m : mots(dernier.cellules_affichees(2)[1])) texte.push_back(m);
  for (const auto& m : mots(dernier.cellules_affichees(2)[2])) note.push_back(m);
  EXPECT_EQ(texte, mots(origine[1]));
  EXPECT_EQ(note, mots(origine[2]));
  // The table's own rows are left as they were.
  EXPECT_EQ(mots(t->lignes()[2][1]), mots(origine[1]));
}

TEST(LigneCoupee, UneLigneQuUnePageTientPasseEntiereALaSuivante) {
  Canevas cv;
  cv.hauteur_cadre = 500;
  std::vector<std::vector<Cellule>> lignes{{"N°", "Texte"}, {"1", lignes_numerotees(30)}};
  Tableau t(std::move(lignes), std::vector<LargeurColonne>{40.0, 120.0}, 1);
  ASSERT_GT(t.envelopper(cv, 400, 100).hauteur, 100);
  EXPECT_TRUE(t.scinder(cv, 400, 100).empty());
}

TEST(LigneCoupee, ParagrapheCoupeEntreSesTextesSansRienChanger) {
  Canevas cv;
  // Items of two or three lines each: the first part ends where an item ends.
  std::string m;
  for (int i = 1; i <= 10; ++i)
    m += (i > 1 ? "<br/>" : "") + std::string("élément ") + std::to_string(i) + " dont le libellé passe à la ligne";
  Paragraphe items(m, CELL_BASE_STYLE);
  const double ligne = CELL_BASE_STYLE.interligne;
  ASSERT_GT(items.envelopper(cv, 60, 1e9).hauteur, 20 * ligne);
  auto p = items.scinder(cv, 60, 5 * ligne);
  ASSERT_EQ(p.size(), 2u);
  auto& haut = static_cast<Paragraphe&>(*p[0]);
  auto& bas = static_cast<Paragraphe&>(*p[1]);
  EXPECT_LE(haut.envelopper(cv, 60, 1e9).hauteur, 5 * ligne);
  EXPECT_EQ(bas.texte_brut().rfind("élément ", 0), 0u) << bas.texte_brut();
  EXPECT_EQ(haut.texte_brut() + "\n" + bas.texte_brut(), items.texte_brut());
  // One word wider than the column, cut between characters, then between pages: the same letters.
  Paragraphe mot(std::string(300, 'x'), CELL_BASE_STYLE);
  auto q = mot.scinder(cv, 40, 3 * ligne);
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(static_cast<Paragraphe&>(*q[0]).texte_brut() + static_cast<Paragraphe&>(*q[1]).texte_brut(), std::string(300, 'x'));
  EXPECT_EQ(static_cast<Paragraphe&>(*q[0]).envelopper(cv, 40, 1e9).hauteur, 3 * ligne);
}

TEST(LigneCoupee, DocumentSansErreurChaqueLigneUneFois) {
  if (!sorvane::test::programme_disponible("pdftotext")) GTEST_SKIP() << "pdftotext absent";
  OptionsDocument o;
  o.title = "Liste";
  o.orientation = "landscape";
  const std::string pdf = build_pdf_document(nullptr, {tableau_a_ligne_haute()}, o);
  Dossier d;
  std::ofstream(d / "l.pdf", std::ios::binary) << pdf;
  const auto s = executer("pdftotext '" + d / "l.pdf" + "' -");
  ASSERT_EQ(s.code, 0) << s.texte;
  std::vector<std::string> pages(1);
  for (char c : s.texte) {
    if (c == '\f') pages.emplace_back();
    else pages.back().push_back(c);
  }
  pages.pop_back();
  ASSERT_GE(pages.size(), 3u);
  for (const auto& p : pages) EXPECT_NE(p.find("Texte"), std::string::npos) << "the header on every page";
  for (int i = 1; i <= 150; ++i) {
    const std::string l = "ligne " + std::to_string(i);
    size_t n = 0;
    for (auto pos = s.texte.find(l); pos != std::string::npos; pos = s.texte.find(l, pos + 1))
      n += pos + l.size() == s.texte.size() || !std::isdigit(static_cast<unsigned char>(s.texte[pos + l.size()]));
    EXPECT_EQ(n, 1u) << l;
  }
  EXPECT_NE(s.texte.find("mot600"), std::string::npos);
  EXPECT_NE(pages.back().find("fin"), std::string::npos);
}

}  // namespace
