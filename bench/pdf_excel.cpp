// Times the output engines on one large ledger table, against their Python peers:
//   PDF  — build_pdf_document (house style, repeated header, "Page n / N") vs ReportLab platypus,
//          beside two floors: the time our own PDF writer alone (the one a long document goes to)
//          and cairo alone take to write the same pages (the same glyphs, row fills, rules and
//          footers, already shaped and placed), which no layout on them beats;
//   XLSX — the sheet model + habiller_classeur + libxlsxwriter vs openpyxl;
//   XLSX with the lines read from a SQLite file in both — the house-dressed sheet streamed to its
//   file as the lines are read (as the ledger's export writes it) vs openpyxl reading the same rows.
// Both PDFs split their table: ours between pages, ReportLab's every 1 000 rows (its users' way).
// Usage: bench_pdf_excel [lignes=100000] [--sans-pairs]
// The peers are bench/pdf_excel_reportlab.py and bench/pdf_excel_openpyxl.py, run with
// /usr/bin/python3 (Debian's python3-reportlab and python3-openpyxl). Figures are printed only.
#include <cairo-pdf.h>
#include <cairo.h>
#include <pango/pangocairo.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/db/connexion.hpp"
#include "app/excel/utils_excel.hpp"
#include "app/pdf/ecriture_directe.hpp"
#include "app/pdf/utils_pdf.hpp"
#include "bench/pair_python.hpp"

namespace fs = std::filesystem;
using horloge = std::chrono::steady_clock;

namespace {

// Feeds one synthetic ledger to several output engines and compares their durations. Line i has a
// debit of (i % 97) × 1234.5, no credit, and the running balance. The bench functions time
// everything from building the rows to the written file, whereas the plancher functions add up
// only the intervals spent drawing and writing. main runs them in turn and keeps their seconds as
// divisors for the Python figures. ecrire_fichier_lignes has to run before the two steps that read
// its database, and the files share one temporary folder deleted at the end.
double secondes(horloge::time_point debut) {
  return std::chrono::duration<double>(horloge::now() - debut).count();
}

// The day stops at 28, so the date exists in every month. For i = 30 the day is 30 % 28 + 1 = 3
// and the month 30 % 12 + 1 = 7, giving "03/07/2024".
std::string date(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d/%02d/2024", i % 28 + 1, i % 12 + 1);
  return b;
}

// The clock starts before the rows are made, so formatting the cells counts along with the layout
// and the file.
double bench_pdf(int n, const std::string& sortie) {
  using namespace sorvane::pdf;
  auto debut = horloge::now();
  std::vector<std::vector<Cellule>> lignes;
  lignes.reserve(static_cast<size_t>(n) + 1);
  lignes.push_back({"Date", "Pièce", "Libellé", "Débit", "Crédit", "Solde"});
  double solde = 0;
  char piece[16];
  for (int i = 0; i < n; ++i) {
    // For i = 100 this is 3 × 1234.5 = 3703.5. The other benches repeat the formula, and a change
    // here must be carried over to them for the figures to stay comparable.
    double debit = (i % 97) * 1234.5;
    solde += debit;
    std::snprintf(piece, sizeof piece, "P%06d", i);
    lignes.push_back({date(i), piece, "Écriture de test numéro " + std::to_string(i), montant_pdf(debit, 2),
                      montant_pdf(0.0, 2), montant_pdf(solde, 2)});
  }
  const double l = 186 * MM;
  // The six fractions add up to 1, so the columns fill exactly the 186 mm of l. lignes is moved
  // from and must not be read afterwards.
  auto t = std::make_shared<Tableau>(std::move(lignes),
                                     std::vector<LargeurColonne>{0.12 * l, 0.12 * l, 0.34 * l, 0.14 * l, 0.14 * l, 0.14 * l}, 1);
  // Ranges are pairs of column and row, with negative numbers counted from the end: {0, 0} to {-1,
  // 0} is the heading row, and {3, 1} to {-1, -1} the three amount columns below it.
  t->definir_style(StyleTableau({
      {"FONTNAME", {0, 0}, {-1, -1}, std::string("Helvetica")},
      {"FONTSIZE", {0, 0}, {-1, -1}, 7.0},
      {"BACKGROUND", {0, 0}, {-1, 0}, Couleur::hex("#1a365d")},
      {"TEXTCOLOR", {0, 0}, {-1, 0}, BLANC},
      {"FONTNAME", {0, 0}, {-1, 0}, std::string("Helvetica-Bold")},
      {"GRID", {0, 0}, {-1, -1}, Trait{0.4, GRIS_FILET}},
      {"VALIGN", {0, 0}, {-1, -1}, std::string("MIDDLE")},
      {"ALIGN", {3, 1}, {-1, -1}, std::string("RIGHT")},
      {"ROWBACKGROUNDS", {0, 1}, {-1, -1}, std::vector<std::optional<Couleur>>{BLANC, Couleur::hex("#f7fafc")}},
  }));
  CabinetEdition cab{"Cabinet de bench", "", "", std::nullopt, std::nullopt, "#1a365d"};
  OptionsDocument o;
  o.title = "Grand livre";
  std::string pdf = build_pdf_document(&cab, {t}, o);
  // The temporary stream is closed at the end of this statement, so the file is written out before
  // the clock is read.
  std::ofstream(sortie, std::ios::binary) << pdf;
  return secondes(debut);
}

// The floor of the PDF: cairo writing pages like ours (41 rows of 18 points under a heading row,
// every other row shaded, the grid, a footer) with glyphs looked up beforehand. Only cairo's
// drawing calls and its output are timed; the glyph lookups are not.
double plancher_cairo(int n, const std::string& sortie) {
  // The default font map belongs to Pango and is not released here; the context created from it
  // is, at the end of the function.
  PangoFontMap* carte = pango_cairo_font_map_get_default();
  PangoContext* contexte = pango_font_map_create_context(carte);
  cairo_font_options_t* options = cairo_font_options_create();
  // Without hinting, glyph advances are not rounded to whole pixels, which would shift the
  // right-aligned amounts.
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  // Pango only serves to find the font face. The size in the description has no effect on the
  // drawing, since the scaled font is rebuilt with a 7-unit matrix.
  auto police = [&](const char* description) {
    PangoFontDescription* d = pango_font_description_from_string(description);
    PangoFont* f = pango_font_map_load_font(carte, contexte, d);
    pango_font_description_free(d);
    cairo_font_face_t* face = cairo_scaled_font_get_font_face(pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(f)));
    cairo_matrix_t m, id;
    cairo_matrix_init_scale(&m, 7, 7);
    cairo_matrix_init_identity(&id);
    // The new scaled font holds its own reference to the face, so the Pango font can be released
    // just after. The caller has to destroy the result.
    cairo_scaled_font_t* sf = cairo_scaled_font_create(face, &m, &id, options);
    g_object_unref(f);
    return sf;
  };
  cairo_scaled_font_t* normale = police("Liberation Sans 10");
  cairo_scaled_font_t* grasse = police("Liberation Sans Bold 10");
  std::vector<cairo_glyph_t> glyphes, entete;
  // Appends the glyphs of one text to v, at absolute positions on the baseline y. Many texts can
  // thus gather in one array and be drawn by a single call.
  auto ajouter = [](cairo_scaled_font_t* sf, std::vector<cairo_glyph_t>& v, const std::string& t, double x, double y,
                    bool droite) {
    cairo_glyph_t* g = nullptr;
    int k = 0;
    // A null g asks cairo to allocate the array, which is why cairo_glyph_free follows.
    cairo_scaled_font_text_to_glyphs(sf, 0, 0, t.data(), static_cast<int>(t.size()), &g, &k, nullptr, nullptr, nullptr);
    cairo_text_extents_t e;
    cairo_scaled_font_glyph_extents(sf, g, k, &e);
    // With droite, x is the right edge of the text: an advance of 30 and x = 500 make it start at
    // 470.
    const double dx = droite ? x - e.x_advance : x;
    for (int i = 0; i < k; ++i) v.push_back({g[i].index, g[i].x + dx, y});
    cairo_glyph_free(g);
  };
  // x0 centres the table, leaving (210 - 186) / 2 = 12 mm on either side. Vertical positions grow
  // downwards from the top of the page.
  const double l = 186 * sorvane::pdf::MM, x0 = (210 * sorvane::pdf::MM - l) / 2, haut = 60, ligne = 18;
  // The seven edges of the six columns, as running totals of the fractions used in bench_pdf:
  // 0.12, 0.24, 0.58, 0.72, 0.86, 1.
  const double xs[7] = {x0, x0 + 0.12 * l, x0 + 0.24 * l, x0 + 0.58 * l, x0 + 0.72 * l, x0 + 0.86 * l, x0 + l};
  const char* titres[] = {"Date", "Pièce", "Libellé", "Débit", "Crédit", "Solde"};
  // The first three headings start 6 points after their left edge, and the last three end 6 points
  // before their right edge. They are the same on each page, so they are placed once.
  for (int c = 0; c < 6; ++c) ajouter(grasse, entete, titres[c], c < 3 ? xs[c] + 6 : xs[c + 1] - 6, haut + 11.5, c >= 3);
  // Amounts drawn with the space glyph for their no-break spaces, as the engine draws them.
  auto espaces = [](std::string t) {
    // The no-break space takes two bytes in UTF-8, hence the length of 2. Each pass removes one,
    // so the loop ends when find returns npos.
    for (size_t k; (k = t.find("\u00A0")) != std::string::npos;) t.replace(k, 2, " ");
    return t;
  };
  constexpr int LIGNES_PAGE = 41;
  // Division rounded up: 100 rows give 140 / 41 = 3 pages, of 41, 41 and 18 rows. With n = 0 there
  // is no page.
  const int pages = (n + LIGNES_PAGE - 1) / LIGNES_PAGE;
  std::ofstream fichier(sortie, std::ios::binary);
  // cairo hands over the PDF in pieces through this callback, so fichier has to outlive the
  // surface.
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
      [](void* f, const unsigned char* d, unsigned int k) {
        static_cast<std::ofstream*>(f)->write(reinterpret_cast<const char*>(d), k);
        return CAIRO_STATUS_SUCCESS;
      },
      &fichier, 210 * sorvane::pdf::MM, 297 * sorvane::pdf::MM);
  cairo_t* cr = cairo_create(surface);
  horloge::duration cairo_seul{};
  double solde = 0;
  char piece[16];
  // i and solde run on from page to page; only r starts again.
  for (int p = 0, i = 0; p < pages; ++p) {
    glyphes.clear();
    const int rangs = std::min(LIGNES_PAGE, n - i);
    for (int r = 0; r < rangs; ++r, ++i) {
      double debit = (i % 97) * 1234.5;
      solde += debit;
      std::snprintf(piece, sizeof piece, "P%06d", i);
      // Row 0 sits under the heading row, so its baseline is 60 + 18 + 11.5 = 89.5.
      const double y = haut + ligne * (r + 1) + 11.5;
      ajouter(normale, glyphes, date(i), xs[0] + 6, y, false);
      ajouter(normale, glyphes, piece, xs[1] + 6, y, false);
      ajouter(normale, glyphes, "Écriture de test numéro " + std::to_string(i), xs[2] + 6, y, false);
      // xs[4] is the right edge of the debit column, as the amounts are aligned on the right.
      ajouter(normale, glyphes, espaces(sorvane::pdf::montant_pdf(debit, 2)), xs[4] - 6, y, true);
      ajouter(normale, glyphes, "-", xs[5] - 6, y, true);
      ajouter(normale, glyphes, espaces(sorvane::pdf::montant_pdf(solde, 2)), xs[6] - 6, y, true);
    }
    // The glyphs of the table are ready at this point, so looking them up stays outside the
    // measure.
    auto debut = horloge::now();
    // Painting order matters: the fills come first, then the text, then the grid, because later
    // strokes cover earlier ones.
    cairo_set_source_rgb(cr, 0x1a / 255.0, 0x36 / 255.0, 0x5d / 255.0);
    cairo_rectangle(cr, xs[0], haut, l, ligne);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0xf7 / 255.0, 0xfa / 255.0, 0xfc / 255.0);
    // Shades the second row, the fourth and so on. The first one shaded, r = 1, starts at 60 + 18
    // × 2 = 96.
    for (int r = 1; r < rangs; r += 2) {
      cairo_rectangle(cr, xs[0], haut + ligne * (r + 1), l, ligne);
      cairo_fill(cr);
    }
    cairo_set_scaled_font(cr, grasse);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_show_glyphs(cr, entete.data(), static_cast<int>(entete.size()));
    cairo_set_scaled_font(cr, normale);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_show_glyphs(cr, glyphes.data(), static_cast<int>(glyphes.size()));
    // On a full page this is 60 + 18 × 42 = 816, just above the footer's baseline at 820.
    const double bas = haut + ligne * (rangs + 1);
    // rangs rows and the heading need rangs + 2 horizontal rules. They join the vertical ones in a
    // single path, drawn by the one cairo_stroke below.
    for (int r = 0; r <= rangs + 1; ++r) {
      cairo_move_to(cr, xs[0], haut + ligne * r);
      cairo_line_to(cr, xs[6], haut + ligne * r);
    }
    for (double x : xs) {
      cairo_move_to(cr, x, haut);
      cairo_line_to(cr, x, bas);
    }
    cairo_set_source_rgb(cr, 0xcb / 255.0, 0xd5 / 255.0, 0xe0 / 255.0);
    cairo_set_line_width(cr, 0.4);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
    cairo_move_to(cr, xs[0], 820);
    cairo_show_text(cr, ("Page " + std::to_string(p + 1) + " / " + std::to_string(pages)).c_str());
    cairo_show_page(cr);
    cairo_seul += horloge::now() - debut;
  }
  // Finishing the surface makes cairo emit what it still holds, such as the fonts and the end of
  // the document, so this belongs to the cost of the output.
  auto debut = horloge::now();
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  cairo_seul += horloge::now() - debut;
  cairo_scaled_font_destroy(normale);
  cairo_scaled_font_destroy(grasse);
  cairo_font_options_destroy(options);
  g_object_unref(contexte);
  return std::chrono::duration<double>(cairo_seul).count();
}

// The floor of our own writer: the pages of plancher_cairo, each cell's glyphs looked up
// beforehand; only the writer's calls and its output are timed.
double plancher_direct(int n, const std::string& sortie) {
  using sorvane::pdf::GlypheDirect;
  PangoFontMap* carte = pango_cairo_font_map_get_default();
  PangoContext* contexte = pango_font_map_create_context(carte);
  // The HarfBuzz font supplies the face given to the writer; the cairo one turns text into glyphs
  // and measures it.
  struct Police {
    hb_font_t* hb;
    cairo_scaled_font_t* sf;
  };
  auto police = [&](const char* description) {
    PangoFontDescription* d = pango_font_description_from_string(description);
    PangoFont* f = pango_font_map_load_font(carte, contexte, d);
    pango_font_description_free(d);
    // Both fonts belong to the Pango font released below, so a reference is taken on each. The
    // loop at the end of the function gives them back.
    Police p{hb_font_reference(pango_font_get_hb_font(f)),
             cairo_scaled_font_reference(pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(f)))};
    g_object_unref(f);
    return p;
  };
  Police normale = police("Liberation Sans 1000"), grasse = police("Liberation Sans Bold 1000");
  // One text ready to be drawn: its starting point, its glyphs, and a font index, 0 for normal and
  // 1 for bold, looked up in numeros.
  struct Passage {
    int police;
    double x, y;
    std::vector<GlypheDirect> glyphes;
  };
  auto passage = [](const Police& p, int numero, const std::string& t, double x, double y, bool droite) {
    Passage r{numero, 0, y, {}};
    cairo_glyph_t* g = nullptr;
    int k = 0;
    cairo_scaled_font_text_to_glyphs(p.sf, 0, 0, t.data(), static_cast<int>(t.size()), &g, &k, nullptr, nullptr, nullptr);
    cairo_text_extents_t e;
    cairo_scaled_font_glyph_extents(p.sf, g, k, &e);
    r.x = droite ? x - e.x_advance * 7 / 1000 : x;
    size_t i = 0;
    // Walks the glyphs and the UTF-8 text together, pairing each glyph with one character. This
    // relies on cairo returning one glyph per character, in order.
    for (int j = 0; j < k; ++j) {
      unsigned char c = static_cast<unsigned char>(t[i]);
      char32_t v = c;
      // The first byte gives the length of the sequence. For "é", bytes C3 A9, l is 2; C3 & 1F
      // leaves 3, and (3 << 6) | 29 in hexadecimal gives E9, the code point of é.
      int l = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      if (l > 1) v = c & (0x7F >> l);
      for (int m = 1; m < l; ++m) v = (v << 6) | (static_cast<unsigned char>(t[i + m]) & 0x3F);
      i += l;
      r.glyphes.push_back({static_cast<uint32_t>(g[j].index), v});
    }
    cairo_glyph_free(g);
    return r;
  };
  // Same geometry as plancher_cairo. The two floors are comparable only while these values and the
  // row positions stay equal.
  const double l = 186 * sorvane::pdf::MM, x0 = (210 * sorvane::pdf::MM - l) / 2, haut = 60, ligne = 18;
  const double xs[7] = {x0, x0 + 0.12 * l, x0 + 0.24 * l, x0 + 0.58 * l, x0 + 0.72 * l, x0 + 0.86 * l, x0 + l};
  const char* titres[] = {"Date", "Pièce", "Libellé", "Débit", "Crédit", "Solde"};
  std::vector<Passage> entete, corps;
  for (int c = 0; c < 6; ++c) entete.push_back(passage(grasse, 1, titres[c], c < 3 ? xs[c] + 6 : xs[c + 1] - 6, haut + 11.5, c >= 3));
  constexpr int LIGNES_PAGE = 41;
  const int pages = (n + LIGNES_PAGE - 1) / LIGNES_PAGE;
  std::ofstream fichier(sortie, std::ios::binary);
  horloge::duration seul{};
  // Opening the document and registering the two fonts count as work of the writer.
  auto debut = horloge::now();
  // The callback captures fichier by reference and returns the state of the stream after the
  // write, so a failed write yields false.
  sorvane::pdf::EcrivainDirect e([&](const char* d, size_t k) { return static_cast<bool>(fichier.write(d, static_cast<std::streamsize>(k))); },
                                 210 * sorvane::pdf::MM, 297 * sorvane::pdf::MM, "Grand livre", "Bench");
  const int f_normale = e.police(hb_font_get_face(normale.hb)), f_grasse = e.police(hb_font_get_face(grasse.hb));
  // Translates the font index of a Passage into the number the writer gave to that font.
  const int numeros[2] = {f_normale, f_grasse};
  seul += horloge::now() - debut;
  const sorvane::pdf::Couleur fond{0x1a / 255.0, 0x36 / 255.0, 0x5d / 255.0}, zebre{0xf7 / 255.0, 0xfa / 255.0, 0xfc / 255.0},
      filet{0xcb / 255.0, 0xd5 / 255.0, 0xe0 / 255.0}, gris{0.3, 0.3, 0.3};
  double solde = 0;
  char piece[16];
  for (int p = 0, i = 0; p < pages; ++p) {
    corps.clear();
    const int rangs = std::min(LIGNES_PAGE, n - i);
    for (int r = 0; r < rangs; ++r, ++i) {
      double debit = (i % 97) * 1234.5;
      solde += debit;
      std::snprintf(piece, sizeof piece, "P%06d", i);
      const double y = haut + ligne * (r + 1) + 11.5;
      corps.push_back(passage(normale, 0, date(i), xs[0] + 6, y, false));
      corps.push_back(passage(normale, 0, piece, xs[1] + 6, y, false));
      corps.push_back(passage(normale, 0, "Écriture de test numéro " + std::to_string(i), xs[2] + 6, y, false));
      corps.push_back(passage(normale, 0, sorvane::pdf::montant_pdf(debit, 2), xs[4] - 6, y, true));
      corps.push_back(passage(normale, 0, "-", xs[5] - 6, y, true));
      corps.push_back(passage(normale, 0, sorvane::pdf::montant_pdf(solde, 2), xs[6] - 6, y, true));
    }
    // The footer must be the last element of corps: the loop over the cells stops one short of it,
    // and it is then taken with back() to be drawn in grey.
    corps.push_back(passage(normale, 0, "Page " + std::to_string(p + 1) + " / " + std::to_string(pages), xs[0], 820, false));
    // From here to terminer_page only the writer works; the texts of the page were converted
    // above.
    auto debut_page = horloge::now();
    e.commencer_page();
    e.rectangle(xs[0], haut, l, ligne);
    e.remplir(fond);
    // The shaded rows are gathered first and filled by the single call that follows.
    for (int r = 1; r < rangs; r += 2) e.rectangle(xs[0], haut + ligne * (r + 1), l, ligne);
    e.remplir(zebre);
    for (const auto& t : entete) e.texte(numeros[t.police], 7, sorvane::pdf::BLANC, t.x, t.y, t.glyphes.data(), t.glyphes.size());
    for (size_t k = 0; k + 1 < corps.size(); ++k)
      e.texte(numeros[corps[k].police], 7, sorvane::pdf::NOIR, corps[k].x, corps[k].y, corps[k].glyphes.data(), corps[k].glyphes.size());
    const double bas = haut + ligne * (rangs + 1);
    // The rules are collected in the same way, horizontal then vertical, and drawn together by
    // tracer.
    for (int r = 0; r <= rangs + 1; ++r) {
      e.deplacer(xs[0], haut + ligne * r);
      e.ligne_vers(xs[6], haut + ligne * r);
    }
    for (double x : xs) {
      e.deplacer(x, haut);
      e.ligne_vers(x, bas);
    }
    e.tracer(filet, 0.4, 2);
    const auto& pied = corps.back();
    e.texte(numeros[0], 7, gris, pied.x, pied.y, pied.glyphes.data(), pied.glyphes.size());
    e.terminer_page();
    seul += horloge::now() - debut_page;
  }
  debut = horloge::now();
  // finir has to precede close, since the writer sends its output through fichier. Both are timed,
  // so the bytes still in the stream's buffer are counted.
  e.finir();
  fichier.close();
  seul += horloge::now() - debut;
  // Gives back the references taken in police, once the writer has finished with the faces
  // obtained from these fonts.
  for (Police* p : {&normale, &grasse}) {
    hb_font_destroy(p->hb);
    cairo_scaled_font_destroy(p->sf);
  }
  g_object_unref(contexte);
  return std::chrono::duration<double>(seul).count();
}

// The whole sheet is held in memory, then dressed, then saved, all under one clock;
// bench_xlsx_depuis_fichier instead passes its rows on one by one.
double bench_xlsx(int n, const std::string& sortie) {
  using namespace sorvane::excel;
  auto debut = horloge::now();
  Classeur wb;
  Feuille& ws = wb.ajouter_feuille("Grand livre");
  const char* entetes[] = {"Date", "Pièce", "Libellé", "Débit", "Crédit", "Solde"};
  for (int c = 0; c < 6; ++c) ws.ecrire(1, c + 1, std::string(entetes[c]));
  double solde = 0;
  char piece[16];
  for (int i = 0; i < n; ++i) {
    double debit = (i % 97) * 1234.5;
    solde += debit;
    std::snprintf(piece, sizeof piece, "P%06d", i);
    // Rows and columns count from 1 and the headings take row 1, so i = 0 goes to row 2.
    const int r = i + 2;
    // A real date and not a text as in the PDF. The day and month follow the formula of date, so i
    // = 30 is again 3 July.
    ws.ecrire(r, 1, std::chrono::year_month_day{std::chrono::year{2024} / (i % 12 + 1) / (i % 28 + 1)});
    ws.ecrire(r, 2, std::string(piece));
    ws.ecrire(r, 3, "Écriture de test numéro " + std::to_string(i));
    ws.ecrire(r, 4, debit);
    ws.ecrire(r, 5, 0LL);
    ws.ecrire(r, 6, solde);
  }
  ws.volet_fige = std::make_pair(2, 1);
  CabinetEdition cab{"Cabinet de bench", "", "", std::nullopt, std::nullopt, "#1a365d"};
  SocieteEdition soc{"Société de bench", "", "", "", "EUR"};
  // Called once the rows are in place, and before enregistrer produces the bytes of the file.
  habiller_classeur(wb, "Grand livre", std::nullopt, &cab, &soc);
  std::ofstream(sortie, std::ios::binary) << wb.enregistrer();
  return secondes(debut);
}

// The rows of the ledger table in a SQLite file, for the benches that read them back.
void ecrire_fichier_lignes(int n, const std::string& chemin) {
  // CREATE TABLE below has no IF NOT EXISTS and would fail on a file left by an interrupted run.
  fs::remove(chemin);
  auto base = sorvane::db::Base::pour_uri("sqlite:///" + chemin);
  auto c = base->emprunter();
  c->executer("CREATE TABLE lignes (date TEXT, piece TEXT, libelle TEXT, debit REAL, credit REAL, solde REAL)");
  // Without this transaction SQLite would commit each insertion separately, which is far slower.
  // This preparation is not timed.
  c->commencer();
  double solde = 0;
  char piece[16], jour[16];
  for (int i = 0; i < n; ++i) {
    double debit = (i % 97) * 1234.5;
    solde += debit;
    std::snprintf(piece, sizeof piece, "P%06d", i);
    // Year, month and day have fixed widths, and bench_xlsx_depuis_fichier cuts the text at those
    // positions.
    std::snprintf(jour, sizeof jour, "2024-%02d-%02d", i % 12 + 1, i % 28 + 1);
    c->executer("INSERT INTO lignes VALUES (?, ?, ?, ?, 0, ?)",
                {std::string(jour), std::string(piece), "Écriture de test numéro " + std::to_string(i), debit, solde});
  }
  c->valider();
}

// The time includes opening the database, reading the rows and writing the sheet, but not creating
// the database.
double bench_xlsx_depuis_fichier(const std::string& fichier, const std::string& sortie) {
  using namespace sorvane::excel;
  auto debut = horloge::now();
  Classeur wb;
  Feuille& ws = wb.ajouter_feuille("Grand livre");
  const char* entetes[] = {"Date", "Pièce", "Libellé", "Débit", "Crédit", "Solde"};
  for (int c = 0; c < 6; ++c) ws.ecrire(1, c + 1, std::string(entetes[c]));
  ws.volet_fige = std::make_pair(2, 1);
  CabinetEdition cab{"Cabinet de bench", "", "", std::nullopt, std::nullopt, "#1a365d"};
  SocieteEdition soc{"Société de bench", "", "", "", "EUR"};
  ClasseurHabilleEnFlux flux(wb, sortie, "Grand livre", std::nullopt, &cab, &soc, nullptr);
  auto base = sorvane::db::Base::pour_uri("sqlite:///" + fichier);
  auto c = base->emprunter();
  // One row reused for the whole table: its six values are overwritten at each call, so ajouter
  // must be done with them, or have copied them, when it returns.
  std::vector<Cellule> ligne(6);
  // Sorting by rowid gives back the order of insertion, without which the running balance would
  // not follow the lines.
  c->parcourir("SELECT date, piece, libelle, debit, credit, solde FROM lignes ORDER BY rowid", {},
               [&](const sorvane::db::LigneLue& l) {
                 // For "2024-07-03" the pieces are "2024" at 0, "07" at 5 and "03" at 8.
                 std::string_view j = l.vue(0);
                 ligne[0].valeur = std::chrono::year_month_day{
                     std::chrono::year{std::stoi(std::string(j.substr(0, 4)))},
                     std::chrono::month{static_cast<unsigned>(std::stoi(std::string(j.substr(5, 2))))},
                     std::chrono::day{static_cast<unsigned>(std::stoi(std::string(j.substr(8, 2))))}};
                 ligne[1].valeur = std::string(l.vue(1));
                 ligne[2].valeur = std::string(l.vue(2));
                 ligne[3].valeur = l.get<double>(3);
                 // The column is REAL, so the stored 0 is read as a double; the cast gives an
                 // integer cell, as in bench_xlsx.
                 ligne[4].valeur = static_cast<long long>(l.get<double>(4));
                 ligne[5].valeur = l.get<double>(5);
                 flux.ajouter(ligne);
               });
  // Closing is part of the measure, since the file is complete only after it.
  flux.fermer();
  return secondes(debut);
}

// Builds the two arguments shared by most peer runs, for instance 100000 '/tmp/x.pdf'. The quotes
// protect the path from the shell.
double pair(const std::string& script, int n, const std::string& sortie) {
  return sorvane::bench::pair_python(script, std::to_string(n) + " '" + sortie + "'");
}

}  // namespace

int main(int argc, char** argv) {
  int n = 100000;
  bool pairs = true;
  // Whatever is not the option is read as the row count; the last one wins, and text without a
  // leading number gives 0.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--sans-pairs") pairs = false;
    else n = std::atoi(argv[i]);
  }
  // A build through ccache names the source relative to the build folder, where the program lies.
  fs::path source = fs::path(__FILE__).parent_path();
  // Makes the folder of the Python scripts absolute, so that they are found whatever the current
  // directory.
  if (source.is_relative()) source = fs::read_symlink("/proc/self/exe").parent_path() / source;
  const fs::path dossier = fs::temp_directory_path() / "sorvane_bench_pdf_excel";
  fs::create_directories(dossier);

  std::printf("Tableau de %d lignes × 6 colonnes\n", n);
  // The first three fields are the load averages over 1, 5 and 15 minutes, read before the work
  // starts so that they describe the machine and not the bench. If the file cannot be opened, the
  // line is left out.
  if (std::ifstream charge("/proc/loadavg"); charge) {
    std::string l1, l5, l15;
    charge >> l1 >> l5 >> l15;
    std::printf("Charge de la machine au départ : %s %s %s\n", l1.c_str(), l5.c_str(), l15.c_str());
  }
  double t_pdf = bench_pdf(n, (dossier / "sorvane.pdf").string());
  std::printf("PDF  Sorvane (mise en page + notre écrivain PDF) : %8.3f s  (%ju octets)\n", t_pdf,
              static_cast<uintmax_t>(fs::file_size(dossier / "sorvane.pdf")));
  double t_direct = plancher_direct(n, (dossier / "plancher_direct.pdf").string());
  // Share of the full time spent in the writer: 2 s out of 8 s prints 25 %.
  std::printf("PDF  plancher : notre écrivain seul, glyphes déjà placés : %8.3f s  (%.0f %% du nôtre)\n", t_direct,
              100 * t_direct / t_pdf);
  double t_plancher = plancher_cairo(n, (dossier / "plancher.pdf").string());
  std::printf("PDF  cairo seul, glyphes déjà placés (l'ancien plancher) : %8.3f s  (%.1f fois le nôtre)\n", t_plancher,
              t_plancher / t_pdf);
  double t_xlsx = bench_xlsx(n, (dossier / "sorvane.xlsx").string());
  std::printf("XLSX Sorvane (libxlsxwriter)     : %8.3f s  (%ju octets)\n", t_xlsx,
              static_cast<uintmax_t>(fs::file_size(dossier / "sorvane.xlsx")));
  const std::string fichier = (dossier / "lignes.db").string();
  // Both the streamed export and the first openpyxl run read this file, so they start from
  // identical rows.
  ecrire_fichier_lignes(n, fichier);
  double t_xlsx_fichier = bench_xlsx_depuis_fichier(fichier, (dossier / "sorvane_fichier.xlsx").string());
  std::printf("XLSX Sorvane, lignes lues du fichier, feuille écrite au fil des lignes : %8.3f s\n", t_xlsx_fichier);
  // Flushed before the long peer runs, so the figures already obtained show up even when the
  // output goes to a pipe or a file.
  std::fflush(stdout);
  // Nothing of the run stays behind (the files are a few tens of MB at 100 000 rows).
  struct Nettoyage {
    fs::path d;
    ~Nettoyage() {
      // The destructor runs on either return below, with or without the peers. The error_code form
      // of remove_all reports a failed deletion without throwing, which a destructor must not do.
      std::error_code ec;
      fs::remove_all(d, ec);
    }
  } nettoyage{dossier};
  if (!pairs) return 0;

  // The third argument, the path of the database, is what sets this run apart from the later one
  // of the same script. The folder must still exist here, which holds because nettoyage lives
  // until main returns.
  double r_xlsx_fichier = sorvane::bench::pair_python((source / "pdf_excel_openpyxl.py").string(),
                                                      std::to_string(n) + " '" + (dossier / "openpyxl_fichier.xlsx").string() +
                                                          "' '" + fichier + "'");
  if (r_xlsx_fichier >= 0)
    std::printf("XLSX openpyxl, lignes lues du même fichier       : %8.3f s  → %.1f fois plus rapide\n", r_xlsx_fichier,
                r_xlsx_fichier / t_xlsx_fichier);
  std::fflush(stdout);

  double r_xlsx = pair((source / "pdf_excel_openpyxl.py").string(), n, (dossier / "openpyxl.xlsx").string());
  // A failed peer gives a negative value and its line is skipped; the other comparisons go on.
  if (r_xlsx >= 0)
    std::printf("XLSX openpyxl                    : %8.3f s  → %.1f fois plus rapide\n", r_xlsx, r_xlsx / t_xlsx);
  std::fflush(stdout);
  // This one figure is divided by three of ours: with r_pdf = 60, t_pdf = 6 and t_direct = 2, the
  // engine is 10.0 times faster and its writer alone 30.0 times.
  double r_pdf = pair((source / "pdf_excel_reportlab.py").string(), n, (dossier / "reportlab.pdf").string());
  if (r_pdf >= 0)
    std::printf("PDF  ReportLab (tableaux de 1 000 lignes) : %8.3f s  → %.1f fois plus rapide "
                "(plancher de notre écrivain : %.1f fois, cairo seul : %.1f fois)\n",
                r_pdf, r_pdf / t_pdf, r_pdf / t_direct, r_pdf / t_plancher);
  return 0;
}
