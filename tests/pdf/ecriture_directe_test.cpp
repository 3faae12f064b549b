// Our own PDF writer, read back by the tools users have: qpdf checks the file, pdftotext reads
// its text (accents, amounts with their no-break spaces), pdffonts sees its fonts embedded and
// pdftoppm renders it. A document goes to it only when everything in it can be drawn by it;
// the rest stays on cairo, which the same layout must give the same text.
#include <gtest/gtest.h>
#include <hb.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/pdf/ecriture_directe.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "tests/commun/outils.hpp"

using namespace sorvane::pdf;
using sorvane::test::Dossier;
using sorvane::test::executer;

namespace {

bool outils_presents() {
  for (const char* nom : {"qpdf", "pdftotext", "pdfinfo", "pdffonts", "pdftoppm"})
    if (!sorvane::test::programme_disponible(nom)) return false;
  return true;
}

const std::string NBSP = "\u00A0";  // cairo draws it as the space

// A ledger of `n` rows in the house style, with what a French ledger holds: accents, apostrophes,
// the em dash, amounts in the house way; `cellule` may change the label of a row.
std::shared_ptr<Tableau> grand_livre(int n, const std::function<Cellule(int)>& libelle = {}) {
  std::vector<std::vector<Cellule>> lignes;
  lignes.push_back({"Date", "Pièce", "Libellé", "Débit", "Crédit", "Solde"});
  double solde = 0;
  for (int i = 0; i < n; ++i) {
    const double debit = i == 3 ? 1250000.50 : (i % 97) * 1234.5;
    solde += debit;
    lignes.push_back({"0" + std::to_string(i % 9 + 1) + "/03/2024", "P" + std::to_string(i),
                      libelle ? libelle(i) : Cellule("Écriture générale n° " + std::to_string(i) + " — réglée à l'échéance"),
                      montant_pdf(debit, 2), montant_pdf(0.0, 2), montant_pdf(solde, 2)});
  }
  const double l = 186 * MM;
  auto t = std::make_shared<Tableau>(std::move(lignes),
                                     std::vector<LargeurColonne>{0.12 * l, 0.12 * l, 0.34 * l, 0.14 * l, 0.14 * l, 0.14 * l}, 1);
  t->definir_style(build_table_style_by_row_type({}, {{"ALIGN", {3, 1}, {-1, -1}, std::string("RIGHT")}}));
  return t;
}

struct Lu {
  int check = -1;
  std::string check_texte, texte, texte_mis_en_page, infos, polices;
};

Lu lire(const Dossier& d, const std::string& pdf) {
  const std::string f = d / "doc.pdf";
  std::ofstream(f, std::ios::binary) << pdf;
  Lu lu;
  auto c = executer("qpdf --check '" + f + "'");
  lu.check = c.code;
  lu.check_texte = c.texte;
  lu.texte = executer("pdftotext '" + f + "' -").texte;
  lu.texte_mis_en_page = executer("pdftotext -layout '" + f + "' -").texte;
  lu.infos = executer("pdfinfo '" + f + "'").texte;
  lu.polices = executer("pdffonts '" + f + "'").texte;
  return lu;
}

bool par_notre_ecrivain(const Lu& lu) { return lu.infos.find("Producer:        Sorvane") != std::string::npos; }

std::string espaces_simples(std::string t) {
  for (size_t k; (k = t.find(NBSP)) != std::string::npos;) t.replace(k, NBSP.size(), " ");
  return t;
}

// The first page of `pdf` rendered in grey at 100 dpi (a PGM file's bytes).
std::string rendu_gris(const Dossier& d, const std::string& pdf, const std::string& nom) {
  std::ofstream(d / (nom + ".pdf"), std::ios::binary) << pdf;
  executer("pdftoppm -gray -r 100 -singlefile -f 1 -l 1 '" + d / (nom + ".pdf") + "' '" + d / nom + "'");
  std::ifstream f(d / (nom + ".pgm"), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Liberation Sans as harfbuzz reads it, for drawing glyphs by their numbers.
struct Liberation {
  hb_blob_t* blob;
  hb_face_t* face;
  Liberation()
      : blob(hb_blob_create_from_file(executer("fc-match -f '%{file}' 'Liberation Sans'").texte.c_str())),
        face(hb_face_create(blob, 0)) {}
  ~Liberation() {
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
};

CabinetEdition cabinet() {
  CabinetEdition c;
  c.nom_cabinet = "Cabinet Kora & Associés";
  c.couleur_editions = "#1a365d";
  return c;
}

}  // namespace

TEST(EcritureDirecte, GrandLivreLuRenduEtCommeCairoLeMet) {
  if (!outils_presents()) GTEST_SKIP() << "qpdf ou poppler-utils absent";
  Dossier d;
  CabinetEdition cab = cabinet();
  SocieteEdition soc{"Société Ébène d'Abidjan", "SARL", "CI-2024", "Plateau", "XOF"};
  OptionsDocument o;
  o.title = "Grand livre général";
  o.societe = &soc;
  const Lu lu = lire(d, build_pdf_document(&cab, {grand_livre(600)}, o));
  ASSERT_TRUE(par_notre_ecrivain(lu)) << lu.infos;
  EXPECT_EQ(lu.check, 0) << lu.check_texte;
  EXPECT_EQ(lu.check_texte.find("WARNING"), std::string::npos) << lu.check_texte;
  EXPECT_NE(lu.infos.find("Title:           Grand livre général"), std::string::npos) << lu.infos;
  EXPECT_NE(lu.infos.find("Author:          Cabinet Kora & Associés"), std::string::npos) << lu.infos;
  // Read back as typed: accents, the dash, the apostrophe, the amounts (poppler reads every blank,
  // the no-break space included, as a space).
  for (const std::string& attendu :
       {"GRAND LIVRE GÉNÉRAL", "Écriture générale n° 599 — réglée à l'échéance", "1 250 000,50", "Pièce",
        "Cabinet Kora & Associés — Société Ébène d'Abidjan"})
    EXPECT_NE(lu.texte.find(attendu), std::string::npos) << attendu;
  // The amounts' blanks are no-break spaces for the readers that keep them: a glyph of their own
  // reads back as U+00A0, the space's as U+0020.
  ASSERT_EQ(executer("qpdf --qdf --object-streams=disable '" + d / "doc.pdf" + "' '" + d / "qdf.pdf" + "'").code, 0);
  std::ifstream qdf(d / "qdf.pdf", std::ios::binary);
  const std::string clair((std::istreambuf_iterator<char>(qdf)), std::istreambuf_iterator<char>());
  EXPECT_NE(clair.find("> <00A0>\n"), std::string::npos);
  EXPECT_NE(clair.find("> <0020>\n"), std::string::npos);
  const int pages = std::stoi(executer("qpdf --show-npages '" + d / "doc.pdf" + "'").texte);
  EXPECT_GE(pages, PAGES_ECRITURE_DIRECTE);
  EXPECT_NE(lu.texte.find("Page " + std::to_string(pages) + " / " + std::to_string(pages)), std::string::npos);
  // Two fonts (regular and bold), each an embedded subset.
  EXPECT_NE(lu.polices.find("CID TrueType"), std::string::npos) << lu.polices;
  EXPECT_EQ(lu.polices.find(" no  "), std::string::npos) << lu.polices;

  // The page renders, with ink on it (the heading row's fill, the text).
  ASSERT_EQ(executer("pdftoppm -gray -r 72 -f 2 -l 2 '" + d / "doc.pdf" + "' '" + d / "p" + "'").code, 0);
  std::ifstream png(d / ("p-" + std::string(pages >= 10 ? "0" : "") + "2.pgm"), std::ios::binary);
  ASSERT_TRUE(png);
  std::string pgm((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  size_t sombres = 0;
  for (size_t i = 20; i < pgm.size(); ++i) sombres += static_cast<unsigned char>(pgm[i]) < 128;
  EXPECT_GT(sombres, 5000u);

  // The same story written by cairo reads the same, word for word and place for place: cairo
  // draws the no-break space as the plain one.
  auto story = [&] { return Story{grand_livre(600)}; };
  MiseEnPage mp;
  mp.titre = "Grand livre";
  const DecorPage pied = _pied_de_page(&cab, &soc, mp.marge_gauche, mp.marge_droite, mp.largeur_page);
  mp.ecriture_directe = true;
  const std::string pdf_direct = construire_pdf(mp, story(), pied);
  const Lu direct = lire(d, pdf_direct);
  mp.ecriture_directe = false;
  const std::string pdf_cairo = construire_pdf(mp, story(), pied);
  const Lu cairo = lire(d, pdf_cairo);
  ASSERT_TRUE(par_notre_ecrivain(direct));
  ASSERT_FALSE(par_notre_ecrivain(cairo));
  EXPECT_TRUE(espaces_simples(direct.texte_mis_en_page) == cairo.texte_mis_en_page);

  // And it looks the same: the glyphs of the fonts our writer cuts down itself, the accented
  // letters made of two glyphs among them, render as cairo's do, all but a few edge pixels.
  const std::string p_direct = rendu_gris(d, pdf_direct, "direct"), p_cairo = rendu_gris(d, pdf_cairo, "cairo");
  ASSERT_EQ(p_direct.size(), p_cairo.size());
  size_t ecarts = 0, encre = 0;
  for (size_t i = 20; i < p_direct.size(); ++i) {
    const int a = static_cast<unsigned char>(p_direct[i]), b = static_cast<unsigned char>(p_cairo[i]);
    ecarts += std::abs(a - b) > 96;
    encre += b < 128;
  }
  EXPECT_GT(encre, 20000u);
  EXPECT_LT(ecarts, encre / 100) << ecarts << " pixels sur " << encre;
}

// What our writer cannot draw sends the whole document to cairo, which still reads back right.
TEST(EcritureDirecte, CeQuIlNeDessinePasResteACairo) {
  if (!outils_presents()) GTEST_SKIP() << "qpdf ou poppler-utils absent";
  Dossier d;
  struct Cas {
    const char* nom;
    int lignes;
    std::function<Cellule(int)> libelle;
    const char* lu;
    bool direct;
  };
  const std::vector<Cas> cas = {
      {"long et simple", 600, {}, "réglée à l'échéance", true},
      {"court", 40, {}, "réglée à l'échéance", true},
      {"caractère hors des polices", 600,
       [](int i) { return Cellule(i == 500 ? "Fournisseur 株式会社 Kyoto" : "Vente " + std::to_string(i)); }, "株式会社", false},
      {"paragraphe simple dans une cellule", 600,
       [](int i) { return Cellule(std::make_shared<Paragraphe>("Libellé &amp; suite " + std::to_string(i), StyleParagraphe{})); },
       "Libellé & suite 599", true},
      {"texte riche, placé par pango", 600,
       [](int i) {
         return Cellule(std::make_shared<Paragraphe>("<b>Compte</b> <font color=\"#c53030\">débiteur</font> " + std::to_string(i),
                                                     StyleParagraphe{}));
       },
       "Compte débiteur 599", true},
      {"texte souligné", 600,
       [](int i) { return Cellule(std::make_shared<Paragraphe>("<u>Souligné</u> " + std::to_string(i), StyleParagraphe{})); },
       "Souligné 599", false},
  };
  for (const auto& c : cas) {
    const Lu lu = lire(d, build_pdf_document(nullptr, {grand_livre(c.lignes, c.libelle)}, OptionsDocument{}));
    EXPECT_EQ(par_notre_ecrivain(lu), c.direct) << c.nom;
    EXPECT_EQ(lu.check, 0) << c.nom << lu.check_texte;
    EXPECT_NE(lu.texte.find(c.lu), std::string::npos) << c.nom;
  }
}

// The streamed editions' path: the story read once and each page written as it is laid out, its
// footer's « Page n / N » drawn at the end; a short story held whole, then written; a row our writer
// cannot draw met after its first pages sends the story again, in two passes, to cairo. Each
// gives the document the whole story gives, every page numbered out of the right count.
TEST(EcritureDirecte, EnFluxCommeLeDocumentEntier) {
  if (!outils_presents()) GTEST_SKIP() << "qpdf ou poppler-utils absent";
  Dossier d;
  CabinetEdition cab = cabinet();
  OptionsDocument o;
  o.title = "Journal";
  struct Cas {
    const char* nom;
    int lignes, ligne_hors_polices, lectures;
    bool direct;
  };
  for (const auto& c : std::vector<Cas>{{"long", 700, -1, 1, true},
                                        {"court", 150, -1, 1, true},
                                        {"hors des polices après la dixième page", 700, 650, 3, false}}) {
    auto libelle = [&](int i) {
      return Cellule(i == c.ligne_hors_polices ? "Fournisseur 株式会社 Kyoto"
                                               : "Écriture générale n° " + std::to_string(i) + " — réglée à l'échéance");
    };
    const Lu entier = lire(d, build_pdf_document(&cab, {grand_livre(c.lignes, libelle)}, o));
    int lectures = 0;
    std::ostringstream flux;
    build_pdf_document_en_flux(&cab, [&](const std::function<void(std::shared_ptr<Flowable>)>& emettre) {
      ++lectures;
      auto t = grand_livre(c.lignes, libelle);
      TableauEnFlux morceaux(emettre, t->lignes()[0], t->largeurs_demandees(),
                             build_table_style_by_row_type({}, {{"ALIGN", {3, 1}, {-1, -1}, std::string("RIGHT")}}), 64);
      for (size_t r = 1; r < t->lignes().size(); ++r) morceaux.ajouter(t->lignes()[r]);
      morceaux.terminer();
    }, flux, o);
    const Lu en_flux = lire(d, flux.str());
    EXPECT_EQ(lectures, c.lectures) << c.nom;
    EXPECT_EQ(par_notre_ecrivain(en_flux), c.direct) << c.nom;
    EXPECT_EQ(en_flux.check, 0) << c.nom << en_flux.check_texte;
    EXPECT_TRUE(espaces_simples(en_flux.texte_mis_en_page) == espaces_simples(entier.texte_mis_en_page)) << c.nom;
    const int pages = std::stoi(executer("qpdf --show-npages '" + d / "doc.pdf" + "'").texte);
    EXPECT_GE(pages, c.lignes > 500 ? PAGES_ECRITURE_DIRECTE : 2) << c.nom;
    for (int p = 1; p <= pages; ++p) {
      const auto texte = executer("pdftotext -f " + std::to_string(p) + " -l " + std::to_string(p) + " '" + d / "doc.pdf" + "' -").texte;
      EXPECT_NE(texte.find("Page " + std::to_string(p) + " / " + std::to_string(pages)), std::string::npos) << c.nom << " " << p;
    }
  }
}

// One glyph drawn for two characters reads back as each of them where it stands.
TEST(EcritureDirecte, UnGlyphePourDeuxCaracteres) {
  if (!outils_presents()) GTEST_SKIP() << "qpdf ou poppler-utils absent";
  Dossier d;
  const Liberation police;
  hb_face_t* face = police.face;
  hb_font_t* fonte = hb_font_create(face);
  hb_codepoint_t a = 0, tiret = 0;
  ASSERT_TRUE(hb_font_get_nominal_glyph(fonte, 'A', &a) && hb_font_get_nominal_glyph(fonte, '-', &tiret));
  std::string pdf;
  {
    EcrivainDirect e([&](const char* o, size_t n) { pdf.append(o, n); return true; }, 595, 842, "Essai", "");
    const int p = e.police(face);
    e.commencer_page();
    // The hyphen's glyph stands for the hyphen, then for the non-breaking hyphen (U+2011).
    const GlypheDirect un[] = {{a, 'A'}, {tiret, '-'}, {a, 'A'}}, deux[] = {{a, 'A'}, {tiret, 0x2011}, {a, 'A'}};
    e.texte(p, 12, NOIR, 72, 100, un, 3);
    e.texte(p, 12, NOIR, 72, 130, deux, 3);
    e.terminer_page();
    e.finir();
  }
  hb_font_destroy(fonte);
  const Lu lu = lire(d, pdf);
  EXPECT_EQ(lu.check, 0) << lu.check_texte;
  EXPECT_NE(lu.texte.find("A-A\nA\u2011A"), std::string::npos) << lu.texte;
}

// Glyph numbers whose bytes are a string's delimiters, its escape or a line end are drawn and read
// back as the characters they stand for.
TEST(EcritureDirecte, GlyphesDontLesOctetsSontDesDelimiteurs) {
  if (!outils_presents()) GTEST_SKIP() << "qpdf ou poppler-utils absent";
  Dossier d;
  const Liberation police;
  hb_face_t* face = police.face;
  ASSERT_GT(hb_face_get_glyph_count(face), 0x95Cu);
  std::string pdf;
  {
    EcrivainDirect e([&](const char* o, size_t n) { pdf.append(o, n); return true; }, 595, 842, "Essai", "");
    const int p = e.police(face);
    e.commencer_page();
    const GlypheDirect glyphes[] = {{0x0A, '1'}, {0x0D, '2'}, {0x29, '3'}, {0x28, '4'}, {0x5C, '5'}, {0x95C, '6'}, {0x90A, '7'}};
    e.texte(p, 12, NOIR, 72, 100, glyphes, std::size(glyphes));
    e.terminer_page();
    e.finir();
  }
  const Lu lu = lire(d, pdf);
  EXPECT_EQ(lu.check, 0) << lu.check_texte;
  EXPECT_NE(lu.texte.find("1234567"), std::string::npos) << lu.texte;
}
