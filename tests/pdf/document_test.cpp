// Whole documents: pagination, repeated headers, footers, the cabinet header and its logo, checked
// on the PDF itself with qpdf and poppler's tools when they are installed.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "tests/commun/outils.hpp"
#include "app/pdf/utils_pdf.hpp"

using namespace sorvane::pdf;
namespace fs = std::filesystem;

using sorvane::test::Dossier;
using sorvane::test::executer;

namespace {

bool outil(const char* nom) { return sorvane::test::programme_disponible(nom); }


// Binary mode keeps the PDF's bytes as they are. The stream is a temporary, closed at the end of
// its statement, so the bytes are on disk before a tool opens the file.
void ecrire(const std::string& chemin, const std::string& octets) {
  std::ofstream(chemin, std::ios::binary) << octets;
}

// Paints one flat colour; the logo tests depend on the pixel size alone.
void png(const std::string& chemin, int l, int h) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, l, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, 0.2, 0.4, 0.6);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, chemin.c_str());
  cairo_surface_destroy(s);
}

// Leaves the PDF in t.pdf, replacing the one before. Callers that run pdfinfo on t.pdf afterwards
// rely on this, so the call must come first.
std::vector<std::string> pages_texte(const std::string& pdf, const Dossier& d) {
  ecrire(d / "t.pdf", pdf);
  auto s = executer("pdftotext -layout '" + d / "t.pdf" + "' -");
  std::vector<std::string> pages;
  std::string cur;
  for (char c : s.texte) {
    // pdftotext ends each page with a form feed, so the vector has one entry per page, blank pages
    // included, and whatever follows the last form feed is dropped.
    if (c == '\f') { pages.push_back(cur); cur.clear(); }
    else cur += c;
  }
  return pages;
}

// Sets no logo, so tests that need one add its path themselves.
CabinetEdition cabinet_test() {
  CabinetEdition c;
  c.nom_cabinet = "Cabinet Kora & Associés";
  c.adresse = "12 rue des Palmiers\nCotonou";
  c.couleur_editions = "#0D9488";
  return c;
}

}  // namespace

TEST(Document, GrandTableauPagineAvecEnteteRepeteEtPiedCorrect) {
  if (!outil("qpdf") || !outil("pdftotext")) GTEST_SKIP() << "qpdf ou pdftotext absent";
  Dossier d;
  std::vector<std::vector<Cellule>> lignes;
  lignes.push_back({"Date", "Compte", "Libellé", "Débit", "Crédit"});
  for (int i = 0; i < 20000; ++i)
    lignes.push_back({"01/02/2024", "4110" + std::to_string(i % 100), "Ligne n°" + std::to_string(i),
                      montant_pdf(i * 1000.5, 2), montant_pdf(0.0, 2)});
  auto t = std::make_shared<Tableau>(std::move(lignes), std::vector<LargeurColonne>{60.0, 60.0, 200.0, 80.0, 80.0});
  // Positions are column then row: {3, 1} starts at the debit column under the heading, and {-1,
  // -1} runs to the last column and row.
  t->definir_style(build_table_style_by_row_type({}, {{"ALIGN", {3, 1}, {-1, -1}, std::string("RIGHT")}}));
  CabinetEdition cab = cabinet_test();
  SocieteEdition soc{"ALPHA SARL", "SARL", "3201900001", "Lot 12, Cotonou", "XOF"};
  OptionsDocument o;
  o.title = "Grand livre";
  // The options hold a pointer, so the company must outlive the build.
  o.societe = &soc;
  std::string pdf = build_pdf_document(&cab, {t}, o);
  ecrire(d / "gl.pdf", pdf);
  // qpdf exits with 0 when it finds neither errors nor warnings, so a mere warning fails the test
  // too.
  auto check = executer("qpdf --check '" + d / "gl.pdf" + "'");
  EXPECT_EQ(check.code, 0) << check.texte;

  auto pages = pages_texte(pdf, d);
  // Stops the test here when pages are missing, since the lines below index the first and last
  // page.
  ASSERT_GT(pages.size(), 100u);
  const size_t n = pages.size();
  const std::string total = " / " + std::to_string(n);
  EXPECT_NE(pages[0].find("Page 1" + total), std::string::npos);
  EXPECT_NE(pages[n - 1].find("Page " + std::to_string(n) + total), std::string::npos);
  // The title is given as "Grand livre" and printed in capitals.
  EXPECT_NE(pages[0].find("GRAND LIVRE"), std::string::npos);
  EXPECT_NE(pages[0].find("ALPHA SARL"), std::string::npos);
  // The name already ends with its legal form, so the form must not be added a second time.
  EXPECT_EQ(pages[0].find("ALPHA SARL — SARL"), std::string::npos);
  // The -layout option pads columns with a varying number of spaces, hence the " +" between
  // headings.
  std::regex entete("Date +Compte +Libellé +Débit +Crédit");
  for (size_t p = 0; p < n; ++p) {
    EXPECT_TRUE(std::regex_search(pages[p], entete)) << "page " << p + 1;
    EXPECT_NE(pages[p].find("Page " + std::to_string(p + 1) + total), std::string::npos) << "page " << p + 1;
    EXPECT_NE(pages[p].find("Cabinet Kora & Associés — ALPHA SARL"), std::string::npos);
  }
  // Every row is there once, the last one on the last page.
  EXPECT_NE(pages[n - 1].find("Ligne n°19999"), std::string::npos);
  // Counts labels over the whole document: a row lost at a page break, or drawn on both sides of
  // it, moves the total away from 20000.
  size_t occurrences = 0;
  for (const auto& p : pages)
    for (size_t pos = p.find("Ligne n°"); pos != std::string::npos; pos = p.find("Ligne n°", pos + 1)) ++occurrences;
  EXPECT_EQ(occurrences, 20000u);
}

TEST(Document, PageUniqueTitreEchappeEtMetadonnees) {
  if (!outil("pdftotext") || !outil("pdfinfo")) GTEST_SKIP() << "poppler-utils absent";
  Dossier d;
  OptionsDocument o;
  o.title = "Balance & <comptes> générale";
  o.subtitle = "Du 01/01/2024 au 31/12/2024";
  // With no cabinet and an empty story there must still be one page, with its title and footer.
  std::string pdf = build_pdf_document(nullptr, {}, o);
  auto pages = pages_texte(pdf, d);
  ASSERT_EQ(pages.size(), 1u);
  // The title is plain text, not mark-up: "&" and "<comptes>" must print as typed, and the
  // capitals must cover accented letters.
  EXPECT_NE(pages[0].find("BALANCE & <COMPTES> GÉNÉRALE"), std::string::npos) << pages[0];
  EXPECT_NE(pages[0].find("Du 01/01/2024 au 31/12/2024"), std::string::npos);
  EXPECT_NE(pages[0].find("Page 1 / 1"), std::string::npos);
  EXPECT_NE(pages[0].find("Édité avec Sorvane le " + date_du_jour()), std::string::npos);
  auto info = executer("pdfinfo '" + d / "t.pdf" + "'");
  // The metadata keep the title's own case, unlike the page. With no cabinet given, the author
  // falls back to Sorvane.
  EXPECT_NE(info.texte.find("Balance & <comptes> générale"), std::string::npos) << info.texte;
  EXPECT_NE(info.texte.find("Author:          Sorvane"), std::string::npos) << info.texte;
  // A4 in points: 210 mm / 25.4 * 72 = 595.276 and 297 mm / 25.4 * 72 = 841.89.
  EXPECT_NE(info.texte.find("595.276 x 841.89"), std::string::npos) << info.texte;

  // Without a title the subtitle is not printed either, and the metadata take a default title.
  OptionsDocument sans_titre;
  sans_titre.subtitle = "ignoré";
  sans_titre.orientation = "landscape";
  pdf = build_pdf_document(nullptr, {}, sans_titre);
  pages = pages_texte(pdf, d);
  EXPECT_EQ(pages[0].find("ignoré"), std::string::npos);
  info = executer("pdfinfo '" + d / "t.pdf" + "'");
  EXPECT_NE(info.texte.find("Édition Sorvane"), std::string::npos);
  EXPECT_NE(info.texte.find("841.89 x 595.276"), std::string::npos) << info.texte;
  // The orientation is matched by exact case: "Landscape" is not "landscape" and gives a portrait
  // page.
  sans_titre.orientation = "Landscape";
  pdf = build_pdf_document(nullptr, {}, sans_titre);
  // Called only to write t.pdf for pdfinfo; its text is not used.
  pages_texte(pdf, d);
  EXPECT_NE(executer("pdfinfo '" + d / "t.pdf" + "'").texte.find("595.276 x 841.89"), std::string::npos);
}

TEST(Entete, LogoBorneEtColonnes) {
  Dossier d;
  struct Cas { int l, h; double lw, lh; };
  // The box is 38 by 16 mm. 600x200 is limited by width: 38 mm wide, 38 / 3 = 12.7 mm high.
  // 100x400 is limited by height: 16 mm high, 4 mm wide. 50x20 already fits and is not enlarged,
  // one pixel giving one point.
  const Cas cas[] = {{600, 200, 38 * MM, 38 * MM / 3}, {100, 400, 4 * MM, 16 * MM}, {50, 20, 50, 20}};
  for (const auto& c : cas) {
    // The same path is rewritten for each case, so an image remembered by its path would give the
    // first case's size again.
    png(d / "logo.png", c.l, c.h);
    auto img = _image_bornee(d / "logo.png", 38 * MM, 16 * MM);
    EXPECT_NEAR(img->largeur_dessin, c.lw, 1e-6);
    EXPECT_NEAR(img->hauteur_dessin, c.lh, 1e-6);
  }
  png(d / "large.png", 400, 100);
  auto img = _image_bornee(d / "large.png", 38 * MM, 16 * MM);
  // 38 mm is 38 / 25.4 * 72 = 107.7 points, and a quarter of that is 26.9.
  EXPECT_NEAR(img->largeur_dessin, 107.7, 0.1);
  EXPECT_NEAR(img->hauteur_dessin, 26.9, 0.1);
}

TEST(Entete, LogoAbsentIllisibleEtDossierTemporaire) {
  Dossier d;
  CabinetEdition cab = cabinet_test();
  // This name appears in warnings; the file actually opened is logo_local.
  cab.logo = "logos/cabinet.png";
  // A deleted file: no logo, no warning.
  cab.logo_local = d / "disparu.png";
  auto e = build_cabinet_header(&cab, 186 * MM, 271 * MM);
  EXPECT_TRUE(e.avertissements.empty());
  // The header keeps its three elements when there is no logo.
  ASSERT_EQ(e.story.size(), 3u);
  // Not an image: no logo, one warning.
  ecrire(d / "faux.png", "ceci n'est pas une image");
  cab.logo_local = d / "faux.png";
  e = build_cabinet_header(&cab, 186 * MM, 271 * MM);
  ASSERT_EQ(e.avertissements.size(), 1u);
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // reason that follows free.
  EXPECT_EQ(e.avertissements[0].rfind("Logo du cabinet illisible (logos/cabinet.png) : ", 0), 0u);

  // The temporary copy's folder is gone after the build, also when the build fails.
  fs::create_directories(d / "tmp1");
  png(d / "tmp1/logo.png", 300, 100);
  cab.logo_local = d / "tmp1/logo.png";
  cab.dossier_logo_a_nettoyer = d / "tmp1";
  std::vector<std::string> journal;
  OptionsDocument o;
  o.title = "Journal";
  // Receives the build's warnings. It captures the vector by reference, so messages from both
  // builds below collect in the same place.
  o.journal = [&](const std::string& m) { journal.push_back(m); };
  std::string pdf = build_pdf_document(&cab, {}, o);
  EXPECT_FALSE(fs::exists(d / "tmp1"));
  EXPECT_TRUE(journal.empty());
  EXPECT_GT(pdf.size(), 1000u);

  fs::create_directories(d / "tmp2");
  // The logo now lies outside the folder to remove, so the folder must go whether or not the logo
  // was read from it.
  cab.dossier_logo_a_nettoyer = d / "tmp2";
  cab.logo_local = d / "faux.png";
  // A spacer 5000 points high fits on no A4 page, 842 points high, which makes the layout throw.
  Story trop_grand{std::make_shared<Espaceur>(10, 5000)};
  EXPECT_THROW(build_pdf_document(&cab, trop_grand, o), std::runtime_error);
  EXPECT_FALSE(fs::exists(d / "tmp2"));
  // The journal was empty after the first build, so this one entry is the unreadable logo's
  // warning, passed on even though the build then failed.
  EXPECT_EQ(journal.size(), 1u);
}

TEST(Entete, TextesDeLaSociete) {
  if (!outil("pdftotext")) GTEST_SKIP() << "pdftotext absent";
  Dossier d;
  CabinetEdition cab = cabinet_test();
  struct Cas { const char* nom; const char* forme; const char* attendu; };
  // The legal form is left out only when the name already ends with it as a word. "SA" is added
  // after "ALPHA SARL", and "(SARL)" in brackets does not count. An empty form adds no dash.
  const Cas cas[] = {{"ALPHA SARL", "SA", "ALPHA SARL — SA"}, {"ALPHA (SARL)", "SARL", "ALPHA (SARL) — SARL"},
                     {"A&B <Négoce>", "", "A&B <Négoce>"}};
  for (const auto& c : cas) {
    SocieteEdition soc{c.nom, c.forme, "3201900001", "Lot 12\nCotonou", "XOF"};
    ExerciceEdition ex{std::chrono::year{2024} / 1 / 1, std::chrono::year{2024} / 12 / 31};
    OptionsDocument o;
    o.societe = &soc;
    o.exercice = &ex;
    auto pages = pages_texte(build_pdf_document(&cab, {}, o), d);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_NE(pages[0].find(c.attendu), std::string::npos) << pages[0];
    EXPECT_NE(pages[0].find("IFU : 3201900001"), std::string::npos);
    // The line break in the address becomes a space, which keeps it on one line.
    EXPECT_NE(pages[0].find("Lot 12 Cotonou"), std::string::npos);
    EXPECT_NE(pages[0].find("Exercice du 01/01/2024 au 31/12/2024"), std::string::npos);
    EXPECT_NE(pages[0].find("Cabinet Kora & Associés"), std::string::npos);
  }
}

TEST(Paragraphe, MiseEnFormeRicheEtErreurs) {
  EXPECT_THROW(Paragraphe("<b>ouvert", CELL_BASE_STYLE), std::invalid_argument);
  EXPECT_THROW(Paragraphe("<script>x</script>", CELL_BASE_STYLE), std::invalid_argument);
  EXPECT_THROW(Paragraphe("a & b", CELL_BASE_STYLE), std::invalid_argument);
  Paragraphe p("<b>Gras</b> et <font color=\"#ff0000\" size=\"9\">rouge</font><br/>ligne  deux", CELL_BASE_STYLE);
  // Tags vanish, <br/> becomes a line feed and the two spaces in "ligne  deux" shrink to one.
  EXPECT_EQ(p.texte_brut(), "Gras et rouge\nligne deux");
  Canevas cv;
  // Two lines at a leading of 8.5; the size 9 run does not make its line taller.
  EXPECT_DOUBLE_EQ(p.envelopper(cv, 200, 1000).hauteur, 2 * 8.5);
  // A long label wraps within its column.
  auto l = make_label_cell("un libellé assez long pour passer sur plusieurs lignes dans une colonne étroite");
  double h = l->envelopper(cv, 60, 1000).hauteur;
  EXPECT_GE(h, 3 * 8.5);
}

namespace {
// A table of `n` ledger rows after its header, each label "Ligne n°k" followed by `suffixe(k)`.
std::shared_ptr<Tableau> grand_livre(int n, const std::function<std::string(int)>& suffixe) {
  std::vector<std::vector<Cellule>> lignes;
  lignes.push_back({"Date", "Compte", "Libellé", "Débit", "Crédit"});
  // Starts at 1 because row 0 is the heading, so label k sits in table row k.
  for (int k = 1; k <= n; ++k) {
    std::string libelle = "Ligne n°" + std::to_string(k) + " " + suffixe(k);
    // Odd rows as plain text cells, even rows as wrapping label paragraphs: both drawing paths.
    Cellule c = k % 2 ? Cellule(libelle) : Cellule(make_label_cell(libelle));
    lignes.push_back({"01/02/2024", "411000", c, montant_pdf(k * 1000.5, 2), montant_pdf(0.0, 2)});
  }
  auto t = std::make_shared<Tableau>(std::move(lignes), std::vector<LargeurColonne>{60.0, 60.0, 200.0, 80.0, 80.0});
  t->definir_style(build_table_style_by_row_type({}));
  return t;
}
}  // namespace

// Characters that cairo refuses (noncharacters, bytes that are not UTF-8) must neither truncate the
// document nor lose a page, a row or a footer: they show as U+FFFD.
TEST(Document, CaracteresNonDessinablesRemplacesSansTronquer) {
  if (!outil("pdftotext") || !outil("pdfinfo")) GTEST_SKIP() << "poppler-utils absent";
  Dossier d;
  const std::vector<std::string> mauvais = {
      "\xEF\xBF\xBE",      "\xEF\xBF\xBF",      "\xEF\xB7\x90",      "\xEF\xB7\xAF",  // U+FFFE U+FFFF U+FDD0 U+FDEF
      "\xF0\x9F\xBF\xBF",  "\xF4\x8F\xBF\xBF",  "\xF3\xBF\xBF\xBE",                    // U+1FFFF U+10FFFF U+FFFFE
      "\xFF",              "\xC3(",             "\xED\xA0\x80",      "\xC0\xAF",      // bad bytes, surrogate, overlong
  };
  CabinetEdition cab = cabinet_test();
  cab.nom_cabinet = "Cabinet \xEF\xBF\xBF Kora";
  SocieteEdition soc{"ALPHA\xEF\xBF\xBF SARL", "SARL", "3201900001", "Lot 12", "XOF"};
  OptionsDocument o;
  o.title = "Grand livre \xEF\xBF\xBE";
  o.societe = &soc;
  // The same ledger without the bad characters sets the expected page count.
  const int n = 119;
  // Only the rows are clean here; the cabinet, company and title carry bad characters in both
  // builds. The note is absent too, so the equal page count asked below needs it to fit on the
  // last page.
  auto reference = pages_texte(build_pdf_document(&cab, {grand_livre(n, [](int) { return std::string(); })}, o), d);
  ASSERT_GE(reference.size(), 3u);

  // Entities of mark-up reach the same characters.
  auto note = std::make_shared<Paragraphe>("Note <b>&#xFFFF;</b> &#xFDD5; fin", CELL_BASE_STYLE);
  // Rows cycle through the bad sequences by k modulo 11, so with 119 rows each one is met in both
  // plain cells and paragraphs.
  std::string pdf = build_pdf_document(
      &cab, {grand_livre(n, [&](int k) { return "x" + mauvais[static_cast<size_t>(k) % mauvais.size()] + "y"; }), note},
      o);
  auto pages = pages_texte(pdf, d);
  ASSERT_EQ(pages.size(), reference.size());
  const std::string total = " / " + std::to_string(pages.size());
  for (size_t p = 0; p < pages.size(); ++p) {
    EXPECT_NE(pages[p].find("Page " + std::to_string(p + 1) + total), std::string::npos) << "page " << p + 1;
    EXPECT_NE(pages[p].find("ALPHA\uFFFD SARL"), std::string::npos) << "page " << p + 1;
  }
  std::string tout;
  for (const auto& p : pages) tout += p;
  // The " x" after the number keeps row 1 from being found in row 10 or 100.
  for (int k = 1; k <= n; ++k)
    EXPECT_NE(tout.find("Ligne n°" + std::to_string(k) + " x"), std::string::npos) << "ligne " << k;
  // 12 modulo 11 is 1, the sequence for U+FFFF: its three bytes must give one replacement
  // character, not three.
  EXPECT_NE(tout.find("Ligne n°12 x\uFFFDy"), std::string::npos);
  EXPECT_NE(tout.find("Note \uFFFD \uFFFD fin"), std::string::npos);
  // t.pdf holds the second document by now, since pages_texte has overwritten the reference.
  auto info = executer("pdfinfo '" + d / "t.pdf" + "'");
  EXPECT_NE(info.texte.find("Grand livre \uFFFD"), std::string::npos) << info.texte;
  EXPECT_NE(info.texte.find("Cabinet \uFFFD Kora"), std::string::npos) << info.texte;
}

namespace {
// Leaves the cairo context in error, as a drawing call given text cairo refuses would.
struct DessinRefuse : Flowable {
  // Takes the full width and 10 points of height, so it is sure to be placed and drawn on the
  // first page.
  Taille envelopper(Canevas&, double l, double) override { return {l, 10}; }
  // These bytes are not valid UTF-8. cairo returns nothing here but records the error in the
  // context, which ignores later drawing, so the failure is visible only to code that asks for the
  // status.
  void dessiner(Canevas& cv, double, double, double) override { cairo_show_text(cv.cr(), "\xFF\xFE"); }
};
}  // namespace

// A page that cairo could not draw fails the document rather than handing back what came before.
TEST(Document, ErreurDeDessinEchoueAuLieuDeTronquer) {
  // The paragraph comes first so that the page already has valid content when the drawing fails.
  Story s{std::make_shared<Paragraphe>("avant", CELL_BASE_STYLE), std::make_shared<DessinRefuse>()};
  try {
    build_pdf_document(nullptr, s);
    FAIL() << "un PDF incomplet a été rendu";
  } catch (const std::runtime_error& e) {
    // Checks the start of the message, page number included, and leaves free the detail after it.
    EXPECT_EQ(std::string(e.what()).rfind("Écriture du PDF impossible : la page 1 n'a pas pu être dessinée", 0), 0u)
        << e.what();
  }
}

// Names in other scripts print with a fallback font and extract as typed, in the header (paragraphs)
// and in the footer and table cells (plain text).
TEST(Document, NomsDansToutesLesEcritures) {
  if (!outil("pdftotext")) GTEST_SKIP() << "pdftotext absent";
  Dossier d;
  const char* noms[] = {"北京贸易有限公司", "東京商事株式会社", "서울무역 주식회사", "Ωμέγα Εμπόριο", "Торговый дом"};
  for (const char* nom : noms) {
    SocieteEdition soc{nom, "", "3201900001", "", "XOF"};
    OptionsDocument o;
    o.societe = &soc;
    // No column widths are given, so the table has to size its columns from the names themselves.
    auto t = std::make_shared<Tableau>(std::vector<std::vector<Cellule>>{{"Client", "Montant"}, {nom, "1 000"}});
    auto pages = pages_texte(build_pdf_document(nullptr, {t}, o), d);
    ASSERT_EQ(pages.size(), 1u);
    size_t n = 0;
    for (size_t p = pages[0].find(nom); p != std::string::npos; p = pages[0].find(nom, p + 1)) ++n;
    // One each for the header, the table cell and the footer. A character replaced or split up by
    // the fallback font would break the exact match and lower the count.
    EXPECT_EQ(n, 3u) << nom << "\n" << pages[0];
  }
}
