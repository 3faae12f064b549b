// The workbook house style: header-row detection, band insertion, amount formats and print set-up,
// then the written file read back by openpyxl and converted by LibreOffice when they are installed.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "tests/commun/outils.hpp"
#include "app/excel/utils_excel.hpp"

using namespace sorvane::excel;
namespace fs = std::filesystem;

using sorvane::test::Dossier;
using sorvane::test::executer;
using sorvane::test::csv_par_libreoffice;

namespace {

// One member of a written .xlsx, or "" when absent.
std::string membre_xlsx(const std::string& octets, const char* nom) {
  // The 0 leaves the buffer with the caller: libzip reads straight from `octets` without copying
  // or freeing it, so the string must outlive the archive handle.
  zip_error_t e;
  zip_source_t* src = zip_source_buffer_create(octets.data(), octets.size(), 0, &e);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &e);
  // Bytes that are not a zip archive also give "", so a caller that expects no member cannot tell
  // that apart from an unreadable file.
  if (!z) return "";
  std::string c;
  if (zip_file_t* f = zip_fopen(z, nom, 0)) {
    char buf[8192];
    // zip_fread returns 0 at the end and -1 on an error; both stop the loop, and what was read so
    // far is kept.
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) c.append(buf, static_cast<size_t>(n));
    zip_fclose(f);
  }
  // Discarding closes the archive without trying to write anything back, and releases the source
  // with it.
  zip_discard(z);
  return c;
}

bool openpyxl() { return sorvane::test::module_python_disponible("openpyxl"); }

// A grey PNG of l × h pixels, its pixel data in stored (uncompressed) deflate blocks; with a
// resolution in pixels per metre when `ppm` is not 0, its image data cut short when `tronque`.
void png(const std::string& chemin, int l, int h, uint32_t ppm = 0, bool tronque = false) {
  // The CRC-32 that PNG requires, one bit at a time. `0u - (c & 1u)` is all ones when the low bit
  // is set and 0 otherwise, so the polynomial is applied only for a set bit, without a branch.
  auto crc32 = [](const std::string& d) {
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : d) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  // PNG integers are big-endian; each cast keeps the low 8 bits. 300 gives the bytes 00 00 01 2C.
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // One PNG chunk. The length counts the data alone, while the CRC covers the type and the data.
  auto bloc = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
  };
  std::string brut;
  // Each row starts with a filter byte, 0 for no filter, so a 600 × 200 image makes 601 × 200 =
  // 120200 raw bytes.
  for (int y = 0; y < h; ++y) brut += std::string(1, '\0') + std::string(static_cast<size_t>(l), '\x80');
  std::string z = "\x78\x01";
  // A stored block has a 16-bit length, hence the step of 65535. The 120200 bytes above take two
  // blocks, of 65535 and 54665 bytes. Each starts with a flag byte, 1 on the last one only, then
  // the length and its complement, low byte first.
  for (size_t i = 0; i < brut.size(); i += 65535) {
    size_t n = std::min<size_t>(65535, brut.size() - i);
    z += static_cast<char>(i + n >= brut.size() ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z += brut.substr(i, n);
  }
  // Adler-32 of the raw bytes, not of the blocks: the zlib stream must end with it, and a decoder
  // checks it after inflating.
  uint32_t a = 1, b = 0;
  for (unsigned char c : brut) { a = (a + c) % 65521; b = (b + a) % 65521; }
  z += be32((b << 16) | a);
  // Width, height, then 8 bits per sample, colour type 0 (grey) and three zero method bytes. The
  // explicit length 5 is needed because the literal contains NUL bytes.
  std::string ihdr = be32(static_cast<uint32_t>(l)) + be32(static_cast<uint32_t>(h)) + std::string("\x08\x00\x00\x00\x00", 5);
  // Cutting before the chunk is built leaves its length and CRC consistent with the shorter data.
  // The file keeps a well-formed chunk structure, and only decoding the pixels reveals the damage.
  if (tronque) z.resize(z.size() / 2);
  // The final byte 1 says the unit is the metre. The chunk has to come before IDAT, which the
  // order of the concatenation below respects.
  std::string phys = ppm ? bloc("pHYs", be32(ppm) + be32(ppm) + std::string(1, '\x01')) : "";
  // The temporary stream is destroyed at the end of the statement, so the file is flushed and
  // closed before a caller reads it.
  std::ofstream(chemin, std::ios::binary) << std::string("\x89PNG\r\n\x1a\n", 8) + bloc("IHDR", ihdr) + phys +
                                                 bloc("IDAT", z) + bloc("IEND", "");
}

// A JPEG of l × h pixels whose JFIF header states `densite` in `unite` (0 none, 1 inch, 2 cm).
std::string jpeg(int l, int h, int unite, int densite) {
  jpeg_compress_struct ci;
  jpeg_error_mgr err;
  ci.err = jpeg_std_error(&err);
  jpeg_create_compress(&ci);
  unsigned char* sortie = nullptr;
  unsigned long taille = 0;
  // With a null pointer and a zero size, libjpeg allocates the output itself and may move it as it
  // grows. `sortie` and `taille` are final only after jpeg_finish_compress, and the buffer is then
  // ours to free.
  jpeg_mem_dest(&ci, &sortie, &taille);
  ci.image_width = static_cast<JDIMENSION>(l);
  ci.image_height = static_cast<JDIMENSION>(h);
  ci.input_components = 1;
  ci.in_color_space = JCS_GRAYSCALE;
  // The colour space must be set before this call, which derives the component settings from it.
  // The density must be set after, because the call resets it to "no unit, 1 × 1".
  jpeg_set_defaults(&ci);
  ci.density_unit = static_cast<UINT8>(unite);
  ci.X_density = ci.Y_density = static_cast<UINT16>(densite);
  jpeg_start_compress(&ci, TRUE);
  // One grey row serves for the whole image; jpeg_write_scanlines advances next_scanline, which
  // ends the loop.
  std::vector<unsigned char> ligne(static_cast<size_t>(l), 0x80);
  JSAMPROW p = ligne.data();
  while (ci.next_scanline < ci.image_height) jpeg_write_scanlines(&ci, &p, 1);
  jpeg_finish_compress(&ci);
  jpeg_destroy_compress(&ci);
  // The bytes are copied out before the buffer from libjpeg is freed.
  std::string r(reinterpret_cast<char*>(sortie), taille);
  std::free(sortie);
  return r;
}

// A ledger-like sheet: header in row 1 frozen at A2, amounts, a rate, a date and a merged total label.
void remplir_grand_livre(Feuille& ws) {
  const char* entetes[] = {"Date", "Pièce", "Libellé", "Débit", "Crédit", "Solde", "Taux"};
  for (int c = 0; c < 7; ++c) ws.ecrire(1, c + 1, std::string(entetes[c]));
  Format pourcent;
  pourcent.format_nombre = "0.00%";
  for (int r = 2; r <= 11; ++r) {
    // Row r is dated r March 2024, so the ten rows run from the 2nd to the 11th.
    ws.ecrire(r, 1, std::chrono::year_month_day{std::chrono::year{2024} / 3 / r});
    ws.ecrire(r, 2, "P" + std::to_string(r));
    ws.ecrire(r, 3, std::string("Achat & frais"));
    // Integers here, zeros in the next column and negative decimals after that: the amount format
    // is tried on both number types and on all three of its sections. Row 2 holds 3000, which the
    // openpyxl script looks for in D7.
    ws.ecrire(r, 4, 1500LL * r);
    ws.ecrire(r, 5, 0LL);
    ws.ecrire(r, 6, -250.5 * r);
    // The only cells with an explicit format, to show that the amount format does not overwrite
    // one already chosen.
    ws.ecrire(r, 7, 0.18, pourcent);
  }
  ws.ecrire(12, 1, std::string("Total"));
  ws.fusions.push_back(Plage::lire("A12:C12"));
  // A height and a merge on the last row reveal whether row attributes move with their cells when
  // the band is inserted.
  ws.hauteurs[12] = 30;
  ws.volet_fige = std::make_pair(2, 1);
}

}  // namespace

TEST(HabillerClasseur, LigneEnteteParVoletOuParSeuil) {
  Classeur wb;
  auto& a = wb.ajouter_feuille("A");
  a.ecrire(1, 1, std::string("x"));
  // A pane at row 4 freezes rows 1 to 3, and the last frozen row is taken as the header.
  a.volet_fige = std::make_pair(4, 1);
  EXPECT_EQ(_ligne_entete(a), 3);
  a.volet_fige = std::make_pair(1, 2);  // columns only: falls through to the scan
  EXPECT_EQ(_ligne_entete(a), 1);

  auto& b = wb.ajouter_feuille("B");
  b.ecrire(1, 1, std::string("Titre"));
  for (int c = 1; c <= 5; ++c) b.ecrire(3, c, std::string("h"));
  b.ecrire(4, 9, 1LL);  // 9 used columns: threshold 5
  EXPECT_EQ(_ligne_entete(b), 3);
  // An empty string counts as an unfilled cell. Row 3 drops to 4 filled cells out of the 5 needed,
  // no other row qualifies, and the result falls back to row 1.
  b.ecrire(3, 5, std::string());  // 4 filled cells no longer reach the threshold
  EXPECT_EQ(_ligne_entete(b), 1);
}

TEST(HabillerClasseur, BandeauFormatsEtMiseEnPage) {
  Classeur wb;
  auto& ws = wb.ajouter_feuille("Grand livre");
  remplir_grand_livre(ws);
  CabinetEdition cab{"A & B Conseil", "", "", std::nullopt, std::nullopt, "#0D9488"};
  // The line break in the address must become a space, since the company details share one band
  // row.
  SocieteEdition soc{"ALPHA SARL", "SARL", "3201900001", "Lot 12\nCotonou", "XOF"};
  ExerciceEdition ex{std::chrono::year{2024} / 1 / 1, std::chrono::year{2024} / 12 / 31};
  // Five rows are inserted above the sheet, so every row number below is the original plus 5:
  // header 1 to 6, first entry 2 to 7, total 12 to 17.
  habiller_classeur(wb, "Balance générale", std::nullopt, &cab, &soc, &ex);

  EXPECT_EQ(std::get<std::string>(ws.trouver(1, 1)->valeur), "A & B Conseil");
  EXPECT_EQ(std::get<std::string>(ws.trouver(2, 1)->valeur), "ALPHA SARL — IFU 3201900001 — Lot 12 Cotonou");
  EXPECT_EQ(std::get<std::string>(ws.trouver(3, 1)->valeur), "BALANCE GÉNÉRALE");
  // `rfind(text, 0) == 0` is a prefix test; the end of the line is left out because it holds the
  // day of the run.
  EXPECT_EQ(std::get<std::string>(ws.trouver(4, 1)->valeur).rfind("Exercice du 01/01/2024 au 31/12/2024 — Édité avec Sorvane le ", 0), 0u);
  EXPECT_EQ(ws.format(1, 1).police.couleur, "0D9488");
  EXPECT_EQ(ws.format(1, 1).police.taille, 13);
  EXPECT_TRUE(ws.format(4, 1).police.italique);
  EXPECT_EQ(ws.hauteurs.at(1), 22);
  EXPECT_EQ(ws.hauteurs.at(3), 20);
  EXPECT_EQ(ws.hauteurs.count(2), 0u);
  // Header row 1 became row 6, styled; pane, print titles and the merge follow.
  EXPECT_EQ(ws.format(6, 1).remplissage, "0D9488");
  EXPECT_TRUE(ws.format(6, 1).police.gras);
  EXPECT_EQ(ws.hauteurs.at(6), 24);
  // The pane row moves from 2 to 7 and its column stays 1, so the band is frozen together with the
  // header.
  EXPECT_EQ(ws.volet_fige, std::make_pair(7, 1));
  EXPECT_EQ(ws.impression.lignes_titres, std::make_pair(6, 6));
  EXPECT_EQ(ws.fusions.at(0).texte(), "A17:C17");
  EXPECT_EQ(ws.hauteurs.at(17), 30);
  // Amounts in XOF: no decimals, a dash for zero; the rate and the date keep their formats.
  EXPECT_EQ(ws.format(7, 4).format_nombre, "#,##0;-#,##0;\"-\"");
  EXPECT_EQ(ws.format(7, 5).format_nombre, "#,##0;-#,##0;\"-\"");
  EXPECT_EQ(ws.format(7, 6).format_nombre, "#,##0;-#,##0;\"-\"");
  EXPECT_EQ(ws.format(7, 7).format_nombre, "0.00%");
  // The cell model stays at "General" for a day. The value's type is what makes the written cell a
  // date, as the openpyxl script confirms on the same ledger.
  EXPECT_EQ(ws.format(7, 1).format_nombre, "General");
  // Seven columns turn the page to landscape; the six-column sheet in the next test stays in
  // portrait.
  EXPECT_EQ(ws.impression.paysage, true);
  EXPECT_EQ(ws.impression.papier, 9);
  // In a footer "&" opens a code such as &L or &P, so the one in the firm's name must be doubled
  // to print as itself.
  EXPECT_EQ(ws.impression.pied.rfind("&L&8 A && B Conseil — ALPHA SARL&R&8 Édité avec Sorvane le ", 0), 0u);
  EXPECT_NE(ws.impression.pied.find(" — Page &P / &N"), std::string::npos);
  EXPECT_EQ(_format_montant(2), "#,##0.00;-#,##0.00;\"-\"");
  EXPECT_EQ(_format_montant(0).size(), 16u);
  EXPECT_EQ(_format_montant(2).size(), 22u);
}

TEST(HabillerClasseur, PlusieursFeuillesEtLogo) {
  Dossier d;
  png(d / "logo.png", 600, 200);
  // The fifth member below names this folder, and habiller_classeur removes it once done. The logo
  // sits outside it, so its own file is not affected.
  fs::create_directories(d / "copie");
  CabinetEdition cab{"Kora", "", "logos/k.png", d / "logo.png", d / "copie", ""};
  Classeur wb;
  auto& s1 = wb.ajouter_feuille("Synthèse");
  s1.ecrire(1, 1, std::string("Compte"));
  s1.ecrire(1, 2, std::string("Solde"));
  auto& s2 = wb.ajouter_feuille("Détail");
  for (int c = 1; c <= 6; ++c) s2.ecrire(1, c, std::string("c"));
  habiller_classeur(wb, "Grand livre", std::string("Du 01/01/2024 au 31/03/2024"), &cab);
  EXPECT_FALSE(fs::exists(d / "copie"));
  // With several sheets the title is followed by the sheet's name, so that printed pages can be
  // told apart; the single-sheet test above gets the title alone.
  EXPECT_EQ(std::get<std::string>(s1.trouver(3, 1)->valeur), "GRAND LIVRE — SYNTHÈSE");
  EXPECT_EQ(std::get<std::string>(s2.trouver(3, 1)->valeur), "GRAND LIVRE — DÉTAIL");
  // Without a company the second band row is still written, as an empty text, so the header lands
  // on the same row either way.
  EXPECT_EQ(std::get<std::string>(s1.trouver(2, 1)->valeur), "");
  ASSERT_EQ(s1.images.size(), 1u);
  // The logo goes in the last used column: 2 here, 6 on the second sheet.
  EXPECT_EQ(s1.images[0].col, 2);
  // The scales are factors on the file's own pixels: 144 / 600 = 0.24, and 200 × 0.24 = 48, so the
  // proportions are kept.
  EXPECT_NEAR(600 * s1.images[0].echelle_x, 144, 1e-9);
  EXPECT_NEAR(200 * s1.images[0].echelle_y, 48, 1e-9);
  ASSERT_EQ(s2.images.size(), 1u);
  EXPECT_EQ(s2.images[0].col, 6);
  EXPECT_EQ(s2.impression.paysage, false);
  EXPECT_EQ(std::get<std::string>(s1.trouver(4, 1)->valeur).rfind("Du 01/01/2024 au 31/03/2024 — Édité", 0), 0u);

  Classeur sans_titre;
  sans_titre.ajouter_feuille("Un");
  sans_titre.ajouter_feuille("Deux");
  // A logo path with no file behind it must neither throw nor leave an image; the band is written
  // all the same.
  CabinetEdition faux{"Kora", "", "logos/k.png", d / "absent.png", std::nullopt, ""};
  habiller_classeur(sans_titre, "", std::nullopt, &faux);
  // With no document title the sheet's name stands alone, in its own case and not in capitals. The
  // sheets have no cells, so this also covers a band put on an empty sheet.
  EXPECT_EQ(std::get<std::string>(sans_titre.feuilles()[1].trouver(3, 1)->valeur), "Deux");
  EXPECT_TRUE(sans_titre.feuilles()[0].images.empty());
}

TEST(HabillerClasseur, FichierLuParOpenpyxlEtLibreOffice) {
  Dossier d;
  Classeur wb;
  auto& ws = wb.ajouter_feuille("Grand livre");
  remplir_grand_livre(ws);
  png(d / "logo.png", 300, 100);
  CabinetEdition cab{"A & B Conseil", "", "l.png", d / "logo.png", std::nullopt, "#0D9488"};
  // Euros bring two decimals, where the XOF test above has none.
  SocieteEdition soc{"ALPHA SARL", "", "", "", "EUR"};
  habiller_classeur(wb, "Grand livre", std::nullopt, &cab, &soc);
  const std::string chemin = d / "gl.xlsx";
  std::ofstream(chemin, std::ios::binary) << wb.enregistrer();

  if (openpyxl()) {
    // A failed assert makes Python exit with a non-zero code, and its message reaches the test
    // output through `s.texte`. Reading with another library checks the file itself rather than
    // the in-memory model.
    const std::string script = R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
assert ws['A1'].value == 'A & B Conseil', ws['A1'].value
assert ws['A3'].value == 'GRAND LIVRE', ws['A3'].value
assert ws['A1'].font.b and ws['A1'].font.sz == 13
assert ws.freeze_panes == 'A7', ws.freeze_panes
assert ws.print_title_rows == '$6:$6' or ws.print_title_rows == '6:6', ws.print_title_rows
assert ws['A6'].value == 'Date' and ws['A6'].fill.fgColor.rgb.endswith('0D9488'), ws['A6'].fill.fgColor.rgb
assert ws['D7'].value == 3000 and ws['D7'].number_format == '#,##0.00;-#,##0.00;"-"', ws['D7'].number_format
assert ws['G7'].number_format == '0.00%'
assert ws['A7'].is_date
assert ws.page_setup.orientation == 'landscape' and str(ws.page_setup.paperSize) == '9'
assert ws.page_setup.fitToWidth in (None, 1, '1') and ws.page_setup.fitToHeight in (0, '0')
assert ws.sheet_properties.pageSetUpPr.fitToPage
assert abs(ws.page_margins.left - 0.4) < 1e-9 and abs(ws.page_margins.bottom - 0.6) < 1e-9
assert ws.oddFooter.left.text.startswith('A & B Conseil — ALPHA SARL') or ws.oddFooter.left.text.startswith('A && B Conseil'), ws.oddFooter.left.text
assert 'Page &P / &N' in ws.oddFooter.right.text, ws.oddFooter.right.text
assert ws.sheet_view.showGridLines is False
assert 'A17:C17' in [str(r) for r in ws.merged_cells.ranges]
assert len(ws._images) == 1
print('ok')
)PY";
    std::ofstream(d / "verif.py") << script;
    auto s = executer("/usr/bin/python3 '" + d / "verif.py" + "' '" + chemin + "'");
    EXPECT_EQ(s.code, 0) << s.texte;
  }
  // Code -2 is the one result that skips these checks; any other non-zero code is a real failure.
  if (auto [s, contenu] = csv_par_libreoffice(d, chemin); s.code != -2) {
    ASSERT_EQ(s.code, 0) << s.texte;
    EXPECT_NE(contenu.find("GRAND LIVRE"), std::string::npos) << contenu;
    EXPECT_NE(contenu.find("Achat & frais"), std::string::npos) << contenu;
  }
}

// A day becomes a date cell; none, an impossible day or one a spreadsheet cannot hold does not.
TEST(Classeur, ValeurDate) {
  using namespace std::chrono;
  struct Cas {
    std::optional<year_month_day> jour;
    size_t genre;  // index in Valeur: 0 empty, 1 text, 5 day
    std::string texte;
  } cas[] = {
      {2024y / 2 / 29, 5, ""},
      {std::nullopt, 0, ""},
      {2023y / 2 / 29, 0, ""},
      {1899y / 12 / 31, 1, "31/12/1899"},
  };
  // year_month_day can hold a day that does not exist, such as 29 February 2023, so valeur_date
  // has to test it. 2024 is a leap year and the same day passes. The last day of 1899 precedes the
  // spreadsheet calendar and is kept as text instead of being lost.
  for (const auto& k : cas) {
    const Valeur v = valeur_date(k.jour);
    // A fatal check, because the std::get calls below would throw on the wrong alternative.
    ASSERT_EQ(v.index(), k.genre) << k.texte;
    if (k.genre == 5) EXPECT_EQ(std::get<year_month_day>(v), *k.jour);
    if (k.genre == 1) EXPECT_EQ(std::get<std::string>(v), k.texte);
  }
}

TEST(Classeur, NomsDeFeuilleRefuses) {
  Classeur wb;
  wb.ajouter_feuille("Bilan");
  // Four separate rules: a name already taken, a forbidden character, 32 characters where a
  // spreadsheet allows 31, and no name.
  EXPECT_THROW(wb.ajouter_feuille("Bilan"), std::invalid_argument);
  EXPECT_THROW(wb.ajouter_feuille("a/b"), std::invalid_argument);
  EXPECT_THROW(wb.ajouter_feuille(std::string(32, 'x')), std::invalid_argument);
  EXPECT_THROW(wb.ajouter_feuille(""), std::invalid_argument);
}

// One forbidden character must not make the file unreadable: text everywhere is cleaned as the
// template patcher cleans it.
TEST(Classeur, TexteInterditNettoyeFichierLisible) {
  Dossier d;
  Classeur wb;
  auto& ws = wb.ajouter_feuille("Tiers\x01");
  EXPECT_EQ(ws.nom(), "Tiers");
  // In order: two control characters, U+FFFE, U+FFFF, a byte that never occurs in UTF-8, a lead
  // byte without its continuation, a surrogate, and an overlong "/". Each must vanish and leave
  // "ab". The literals are split because "b" is a hex digit and would otherwise join the escape
  // before it.
  const std::string mauvais[] = {"a\x01" "b", "a\x1f" "b", "a\xEF\xBF\xBE" "b", "a\xEF\xBF\xBF" "b", "a\xFF" "b",
                                 "a\xC3" "b", "a\xED\xA0\x80" "b", "a\xC0\xAF" "b"};
  int r = 1;
  for (const auto& m : mauvais) ws.ecrire(r++, 1, m);
  // Eight bad texts fill rows 1 to 8, so `r` is 9 here. Tab, line break, accents and a four-byte
  // character are legal in XML and must survive.
  ws.ecrire(r, 1, std::string("après\tla\nfin é€𝄞"));
  ws.ecrire(r, 2, Formule{"=LEN(\"x\x02\")", 1.0});
  ws.impression.pied = "&L ALPHA\x0b SARL";
  // Text that is already legal comes back unchanged, carriage return included.
  EXPECT_EQ(texte_xml_permis("propre é€𝄞\t\r\n"), "propre é€𝄞\t\r\n");
  const std::string chemin = d / "t.xlsx";
  std::ofstream(chemin, std::ios::binary) << wb.enregistrer();
  // Placed after the save, so cleaning and writing are exercised even where only the read-back has
  // to be skipped.
  if (!openpyxl()) GTEST_SKIP() << "openpyxl absent";
  std::ofstream(d / "verif.py") << R"PY(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1])['Tiers']
for r in range(1, 9):
    assert ws.cell(r, 1).value == 'ab', (r, ws.cell(r, 1).value)
assert ws['A9'].value == 'après\tla\nfin é€𝄞', ws['A9'].value
assert ws['B9'].value == '=LEN("x")', ws['B9'].value
assert 'ALPHA SARL' in ws.oddFooter.left.text, ws.oddFooter.left.text
print('ok')
)PY";
  auto s = executer("/usr/bin/python3 '" + d / "verif.py" + "' '" + chemin + "'");
  EXPECT_EQ(s.code, 0) << s.texte;
}

TEST(Classeur, NombresNonFinisRefuses) {
  const double inf = std::numeric_limits<double>::infinity();
  // The last case is a formula whose stored result is infinite: that number is written to the file
  // too, so it is held to the same rule.
  const Valeur cas[] = {std::numeric_limits<double>::quiet_NaN(), inf, -inf, Formule{"=1/0", inf}};
  for (const auto& v : cas) {
    Classeur wb;
    auto& ws = wb.ajouter_feuille("Balance");
    // A valid cell comes first, so the message has to name the faulty one: row 2, column 3 is C2.
    ws.ecrire(1, 1, 12.5);
    ws.ecrire(2, 3, v);
    // Only the save is inside the try: ecrire accepts the value, and the refusal must come from
    // enregistrer.
    try {
      wb.enregistrer();
      ADD_FAILURE() << "un nombre non fini a été écrit";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(),
                   "Écriture du classeur impossible (feuille « Balance », cellule C2) : valeur numérique invalide "
                   "(NaN ou infini).");
    }
  }
}

// A spreadsheet that does not recalculate on opening shows the result stored with the formula.
TEST(Classeur, FormuleAvecSonResultat) {
  Dossier d;
  Classeur wb;
  auto& ws = wb.ajouter_feuille("Balance");
  ws.ecrire(1, 1, 1500.0);
  ws.ecrire(2, 1, 2500.25);
  ws.ecrire(3, 1, Formule{"=SUM(A1:A2)", 4000.25});
  ws.ecrire(4, 1, Formule{"=A3*2", std::nullopt});
  std::string octets = wb.enregistrer();
  std::string feuille = membre_xlsx(octets, "xl/worksheets/sheet1.xml");
  // 1500 + 2500.25 = 4000.25. The leading "=" belongs to the formula as typed in the code and is
  // dropped in the XML.
  EXPECT_NE(feuille.find("<f>SUM(A1:A2)</f><v>4000.25</v>"), std::string::npos) << feuille;
  SORVANE_EXIGER(sorvane::test::programme_disponible("soffice"));
  std::ofstream(d / "f.xlsx", std::ios::binary) << octets;
  // HOME points into the test folder, so the office program keeps its profile there and not in the
  // user's. A conversion that hangs is stopped after 120 seconds and then fails on its exit code.
  auto s = executer("cd '" + d / "" + "' && HOME='" + d / "" +
                    "' timeout 120 soffice --headless --norestore --convert-to csv --outdir '" + d / "csv" + "' '" +
                    d / "f.xlsx" + "'");
  ASSERT_EQ(s.code, 0) << s.texte;
  std::ifstream csv(d / "csv/f.csv");
  std::string contenu((std::istreambuf_iterator<char>(csv)), std::istreambuf_iterator<char>());
  EXPECT_NE(contenu.find("4000.25"), std::string::npos) << contenu;
}

// The logo shows at the house size whatever resolution its file states, and only when it decodes.
TEST(HabillerClasseur, LogoALaTailleMaisonQuelleQueSoitSaResolution) {
  Dossier d;
  // The path has no extension, so the image type can only come from the file's content.
  const std::string chemin = d / "logo";
  struct Cas {
    const char* nom;
    // Every case writes to the same path, so the writing is deferred until the loop reaches the
    // case; done up front, only the last file would remain.
    std::function<void()> ecrire;
    double l, h;  // screen pixels in the workbook; 0: no logo
  };
  auto fichier = [&](const std::string& octets) { std::ofstream(chemin, std::ios::binary) << octets; };
  // The expected sizes fit a frame of 150 × 48 pixels: 300 × 100 is limited by its height (factor
  // 0.48, giving 144 × 48), 600 × 100 by its width (0.25, giving 150 × 25), and 60 × 20 is not
  // enlarged. In pixels per metre, 72 dpi is 72 / 0.0254 ≈ 2835 and 300 dpi ≈ 11811. The last case
  // states a size of 256 × 256 but has no pixels, so a readable header is not enough.
  const Cas cas[] = {
      {"PNG sans résolution", [&] { png(chemin, 300, 100); }, 144, 48},
      {"PNG 72 dpi", [&] { png(chemin, 300, 100, 2835); }, 144, 48},
      {"PNG 300 dpi", [&] { png(chemin, 300, 100, 11811); }, 144, 48},
      {"PNG 300 dpi plus petit que le cadre", [&] { png(chemin, 60, 20, 11811); }, 60, 20},
      {"JPEG 72 dpi", [&] { fichier(jpeg(300, 100, 1, 72)); }, 144, 48},
      {"JPEG 300 dpi", [&] { fichier(jpeg(600, 100, 1, 300)); }, 150, 25},
      {"JPEG 118 points par cm", [&] { fichier(jpeg(300, 100, 2, 118)); }, 144, 48},
      {"JPEG sans unité", [&] { fichier(jpeg(300, 100, 0, 1)); }, 144, 48},
      {"PNG tronqué", [&] { png(chemin, 300, 100, 0, true); }, 0, 0},
      {"JPEG tronqué", [&] { fichier(jpeg(300, 100, 1, 72).substr(0, 400)); }, 0, 0},
      {"en-tête PNG seul", [&] { fichier(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\1\0\0\0\1\0", 24)); }, 0, 0},
  };
  for (const auto& c : cas) {
    c.ecrire();
    CabinetEdition cab{"Kora", "", "logos/k", chemin, std::nullopt, ""};
    Classeur wb;
    auto& ws = wb.ajouter_feuille("Balance");
    ws.ecrire(1, 1, std::string("Compte"));
    ws.ecrire(1, 2, std::string("Solde"));
    habiller_classeur(wb, "Balance", std::nullopt, &cab);
    std::string dessin = membre_xlsx(wb.enregistrer(), "xl/drawings/drawing1.xml");
    if (c.l == 0) {
      EXPECT_TRUE(ws.images.empty()) << c.nom;
      EXPECT_EQ(dessin, "") << c.nom;
      continue;
    }
    // The drawing's extent, in EMU (9525 per screen pixel).
    size_t p = dessin.find("<a:ext cx=\"");
    ASSERT_NE(p, std::string::npos) << c.nom << dessin;
    // 11 is the length of `<a:ext cx="`, and 4 below that of `cy="`; atof stops at the closing
    // quote. A width of 144 pixels reads as 1371600.
    double cx = std::atof(dessin.c_str() + p + 11);
    double cy = std::atof(dessin.c_str() + dessin.find("cy=\"", p) + 4);
    EXPECT_NEAR(cx / 9525, c.l, 1) << c.nom;
    EXPECT_NEAR(cy / 9525, c.h, 1) << c.nom;
  }
}
