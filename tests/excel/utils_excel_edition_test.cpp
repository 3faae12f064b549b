// Official workbook patching: the scanners and cell replacement on sheet text, then whole patches of a
// small synthetic .xlsm holding a VBA project, compared member by member with the template.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <cmath>
#include <limits>
#include <unistd.h>

#include "tests/commun/outils.hpp"
#include "app/excel/utils_excel_edition.hpp"

using namespace sorvane::excel;
namespace fs = std::filesystem;
using std::chrono::year;

// The corners may come in any order: "C3:B2" gives the same four cells as "B2:C3". Forms other
// than plain cell references, such as a whole column or one with $ signs, come back whole as a
// single entry. Z1:AA1 checks the carry from one-letter to two-letter columns.
TEST(Plages, Expansion) {
  EXPECT_EQ(_expand_plage("F26"), (std::set<std::string>{"F26"}));
  EXPECT_EQ(_expand_plage("F26:F28"), (std::set<std::string>{"F26", "F27", "F28"}));
  EXPECT_EQ(_expand_plage("C3:B2"), (std::set<std::string>{"B2", "B3", "C2", "C3"}));
  EXPECT_EQ(_expand_plage("A:A"), (std::set<std::string>{"A:A"}));
  EXPECT_EQ(_expand_plage("$A$1:B2"), (std::set<std::string>{"$A$1:B2"}));
  EXPECT_EQ(_expand_plage("Z1:AA1"), (std::set<std::string>{"Z1", "AA1"}));
}

TEST(NonSaisissables, FormulesEtListes) {
  // C1 holds a shared formula with no text of its own and D1 a formula broken over two lines; both
  // must still count as formulas. The first validation lists several areas in one sqref, separated
  // by spaces.
  const std::string xml =
      R"(<sheetData><row><c r="A1" s="2"><f>SUM(B1:B3)</f><v>6</v></c><c r="B1"><v>1</v></c>)"
      R"(<c r="B2" s="1"/><c r="C1"><f t="shared" si="0"/></c><c r="D1"><f>A1
+1</f></c></row></sheetData>)"
      R"(<dataValidations><dataValidation type="list" allowBlank="1" sqref="C11 C13 E5:E7"><formula1>"a,b"</formula1></dataValidation>)"
      R"(<dataValidation type="whole" sqref="G1"/><x14:dataValidation type="list" sqref="H1"/>)"
      R"(<dataValidation type="list" sqref="K1:K1048576"/></dataValidations>)";
  auto n = cellules_non_saisissables(xml);
  // K900000 lies deep inside K1:K1048576, so membership has to hold for very tall ranges too, not
  // just for the small ones.
  for (const char* r : {"A1", "C1", "D1", "C11", "C13", "E5", "E6", "E7", "K900000"}) EXPECT_TRUE(n.contient(r)) << r;
  // B1 and B2 are plain cells, C12 sits between two listed cells and E8 just after a range. G1 has
  // a validation that is not a list, H1 one under the x14 prefix, and "K" is a column without a
  // row.
  for (const char* r : {"B1", "B2", "C12", "E8", "G1", "H1", "K"}) EXPECT_FALSE(n.contient(r)) << r;
}

TEST(PatcherCellule, ElementsEcrits) {
  // C1 starts as a shared string (t="s"). That type has to go when a number is written, or the
  // number would be read as an index into the shared strings. The style s must survive each write.
  const std::string xml = R"(<row><c r="C1" s="3" t="s"><v>4</v></c><c r="C11" s="7"/><c r="D1" s="5"><v>9</v></c></row>)";
  struct Cas { const char* ref; ValeurPatch v; const char* element; };
  // A double keeps a decimal part or an exponent (1000.0, 1e+16) while an integer is written bare
  // (12). An empty string empties the cell just as monostate does, but two spaces are content and
  // are kept by xml:space. Characters that XML 1.0 forbids (U+0001, U+000B, U+FFFF) and the stray
  // byte FF, which is not UTF-8, are dropped. The literal is split after \x0b because the
  // following b would otherwise be read as another hexadecimal digit.
  const Cas cas[] = {
      {"C1", std::string("A & B <C>"), R"(<c r="C1" s="3" t="inlineStr"><is><t xml:space="preserve">A &amp; B &lt;C&gt;</t></is></c>)"},
      {"C1", 1234.5, R"(<c r="C1" s="3"><v>1234.5</v></c>)"},
      {"C1", 1000.0, R"(<c r="C1" s="3"><v>1000.0</v></c>)"},
      {"C1", 12LL, R"(<c r="C1" s="3"><v>12</v></c>)"},
      {"C1", 1e16, R"(<c r="C1" s="3"><v>1e+16</v></c>)"},
      {"C1", 1e-05, R"(<c r="C1" s="3"><v>1e-05</v></c>)"},
      {"C1", 0.1, R"(<c r="C1" s="3"><v>0.1</v></c>)"},
      {"C1", year{1900} / 3 / 1, R"(<c r="C1" s="3"><v>61</v></c>)"},
      {"C1", std::monostate{}, R"(<c r="C1" s="3"/>)"},
      {"C1", std::string(""), R"(<c r="C1" s="3"/>)"},
      {"C1", std::string("  "), R"(<c r="C1" s="3" t="inlineStr"><is><t xml:space="preserve">  </t></is></c>)"},
      {"C1", std::string("a\x01\x0b" "b\xef\xbf\xbf" "c\xff"), R"(<c r="C1" s="3" t="inlineStr"><is><t xml:space="preserve">abc</t></is></c>)"},
      {"C11", 5LL, R"(<c r="C11" s="7"><v>5</v></c>)"},
  };
  for (const auto& c : cas) {
    // Each case starts again from the same xml, so no case depends on what an earlier one wrote.
    std::string r = patcher_cellule(xml, c.ref, c.v);
    EXPECT_NE(r.find(c.element), std::string::npos) << c.ref << " → " << r;
  }
  // C1 never matches C11; the other cells are untouched.
  std::string r = patcher_cellule(xml, "C1", 1LL);
  EXPECT_NE(r.find(R"(<c r="C11" s="7"/>)"), std::string::npos);
  EXPECT_NE(r.find(R"(<c r="D1" s="5"><v>9</v></c>)"), std::string::npos);
  // Serials count days from 30 December 1899, so 31 December 1899 is 1 and 1 March 1900 is 1 + 1 +
  // 31 + 28 = 61, as in the table above. From that March day on they agree with Excel, whose
  // calendar includes a 29 February 1900.
  EXPECT_EQ(_excel_serial(year{1899} / 12 / 31), 1);

  // Caught by hand rather than with EXPECT_THROW because the exact message is checked; FAIL makes
  // the test fail if nothing is thrown.
  try {
    patcher_cellule(xml, "Z9", 1LL);
    FAIL();
  } catch (const ErreurGabarit& e) {
    EXPECT_STREQ(e.what(), "Cellule Z9 introuvable dans le gabarit -- fichier modifié ?");
  }
  // The self-closing <f> carries no formula text, yet the cell still belongs to a shared formula
  // and must be refused.
  try {
    patcher_cellule(R"(<c r="A1"><f t="shared" si="0"/><v>1</v></c>)", "A1", 1LL);
    FAIL();
  } catch (const ErreurGabarit& e) {
    EXPECT_STREQ(e.what(), "Cellule A1 contient une formule : ne doit jamais être écrite depuis le code.");
  }
  // NaN has no numeric form in a cell, so it is refused rather than written as text that a
  // spreadsheet could not read.
  EXPECT_THROW(patcher_cellule(xml, "C1", std::nan("")), ErreurGabarit);
}

// The three starting points are an attribute already there, a calcPr without it, and no calcPr at
// all. The first must be changed in place, since the same attribute twice on one element is
// malformed XML. Other attributes, such as a manual calcMode, stay.
TEST(Recalcul, TroisFormes) {
  EXPECT_EQ(forcer_recalcul_a_l_ouverture(R"(<workbook><calcPr calcId="1" fullCalcOnLoad="0"/></workbook>)"),
            R"(<workbook><calcPr calcId="1" fullCalcOnLoad="1"/></workbook>)");
  EXPECT_EQ(forcer_recalcul_a_l_ouverture(R"(<workbook><calcPr calcMode="manual"/></workbook>)"),
            R"(<workbook><calcPr fullCalcOnLoad="1" calcMode="manual"/></workbook>)");
  EXPECT_EQ(forcer_recalcul_a_l_ouverture(R"(<workbook><sheets/></workbook>)"),
            R"(<workbook><sheets/><calcPr fullCalcOnLoad="1"/></workbook>)");
}

TEST(ResoudreFeuille, ParNomEtRelation) {
  // The identifiers are crossed on purpose: the first sheet points to rId2 and the second to rId1.
  // A lookup by position or by sheetId would return the wrong part; only the path from name to
  // r:id to Target gives the expected one.
  const std::string wb = R"(<sheets><sheet name="Annexe" sheetId="1" r:id="rId2"/><sheet name="Saisie" sheetId="2" r:id="rId1"/><sheet name="Vide" sheetId="3"/></sheets>)";
  const std::string rels = R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet2.xml"/><Relationship Id="rId2" Target="/xl/worksheets/sheet1.xml"/></Relationships>)";
  EXPECT_EQ(resoudre_chemin_feuille(wb, rels, "Saisie"), "xl/worksheets/sheet2.xml");
  EXPECT_EQ(resoudre_chemin_feuille(wb, rels, "Annexe"), "xl/worksheets/sheet1.xml");
  // Absolute targets start from the package root, relative ones from the workbook's folder.
  const std::pair<const char*, const char*> cibles[] = {
      {"/xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"/feuilles/sheet1.xml", "feuilles/sheet1.xml"},
      {"./worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"../xl/worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
  };
  // Each target is tried in a relationships text reduced to one element, reached through the rId2
  // of "Annexe". The "./" and "../" steps must be resolved, because names inside a zip are
  // compared literally.
  for (const auto& [cible, chemin] : cibles)
    EXPECT_EQ(resoudre_chemin_feuille(wb, std::string(R"(<Relationship Id="rId2" Target=")") + cible + "\"/>", "Annexe"),
              chemin);
  // "saisie" differs from the real name only by case, so the match is case-sensitive. "Vide"
  // exists but has no r:id, and it gets the same error as a name that is absent.
  for (const char* nom : {"saisie", "Vide", "Autre"}) {
    try {
      resoudre_chemin_feuille(wb, rels, nom);
      FAIL() << nom;
    } catch (const ErreurFeuilleIntrouvable& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Feuille '") + nom + "' introuvable dans le gabarit.");
    }
  }
}

using sorvane::test::Dossier;

namespace {

// stocke selects storage without compression, so that the template mixes both methods and the test
// can tell whether each member keeps its own.
struct Membre {
  std::string nom, contenu;
  bool stocke = false;
};

// Each cell serves a check: A1 is a shared string, B1 has the date style, C2 is a formula whose
// cached 6 goes stale once B2 changes, and A3 is under a list validation. B2 carries a cm
// attribute that is expected to be gone after the write.
const char* FEUILLE1 =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheetData>)"
    R"(<row r="1"><c r="A1" s="1" t="s"><v>0</v></c><c r="B1" s="1"/><c r="C1"/></row>)"
    R"(<row r="2"><c r="A2"/><c r="B2" cm="1"><v>3</v></c><c r="C2"><f>B2*2</f><v>6</v></c></row>)"
    R"(<row r="3"><c r="A3"/><c r="B3" s="1"/></row></sheetData>)"
    R"(<dataValidations count="1"><dataValidation type="list" allowBlank="1" sqref="A3"><formula1>"2023,2024"</formula1></dataValidation></dataValidations></worksheet>)";

// The order matters: the tests read the rewritten archive by position, with xl/workbook.xml at
// index 2 and xl/worksheets/sheet1.xml at index 4. A member added before these would shift them.
// "Notice" is listed before "Saisie" in the workbook, so the sheet to fill is not the first one.
std::vector<Membre> membres_modele() {
  std::string vba;
  // A fixed sequence stands in for binary content: 7, 138, then 269 & 0xFF = 13. As 131 is odd,
  // every byte value comes up within 256 steps, zero included, so any handling as a C string would
  // cut the member short.
  for (int i = 0; i < 4096; ++i) vba += static_cast<char>((i * 131 + 7) & 0xFF);
  return {
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="bin" ContentType="application/vnd.ms-office.vbaProject"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.ms-excel.sheet.macroEnabled.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/worksheets/sheet2.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
      {"xl/workbook.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Notice" sheetId="2" r:id="rId2"/><sheet name="Saisie" sheetId="1" r:id="rId1"/></sheets><calcPr calcId="191029" calcMode="manual"/></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/><Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/><Relationship Id="rId5" Type="http://schemas.microsoft.com/office/2006/relationships/vbaProject" Target="vbaProject.bin"/></Relationships>)"},
      {"xl/worksheets/sheet1.xml", FEUILLE1},
      {"xl/worksheets/sheet2.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData></worksheet>)"},
      {"xl/sharedStrings.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="1" uniqueCount="1"><si><t>Ancien</t></si></sst>)"},
      {"xl/styles.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/></numFmts><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs></styleSheet>)"},
      {"xl/vbaProject.bin", vba, true},
  };
}

// Returns void because the ASSERT_ macros need it. A failed one leaves this function only; the
// calling test goes on, already marked as failed.
void ecrire_zip(const std::string& chemin, const std::vector<Membre>& membres) {
  int err = 0;
  zip_t* z = zip_open(chemin.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(z, nullptr);
  for (const auto& m : membres) {
    // With a last argument of 0, libzip neither copies nor frees the buffer, and it reads it only
    // in zip_close. The members must therefore stay alive and unchanged until then.
    zip_source_t* s = zip_source_buffer(z, m.contenu.data(), m.contenu.size(), 0);
    zip_int64_t i = zip_file_add(z, m.nom.c_str(), s, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(i, 0);
    zip_set_file_compression(z, static_cast<zip_uint64_t>(i), m.stocke ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    // A fixed past time, so that a patch stamping members with the current time would show up when
    // the times are compared.
    zip_file_set_mtime(z, static_cast<zip_uint64_t>(i), 1700000000, 0);
  }
  // The archive is compressed and written here, so this is where a write error would appear.
  ASSERT_EQ(zip_close(z), 0);
}

// Holding both the decompressed content and the stored bytes lets a test tell a member copied as
// it was from one unpacked and compressed again with the same content.
struct Entree {
  std::string nom, contenu, brut;  // brut: the compressed bytes as stored
  zip_uint16_t methode;
  time_t mtime;
};

// Opens the archive straight from memory; octets is not copied and must outlive the call.
// ZIP_CHECKCONS adds libzip's consistency checks, so an archive with contradictory headers does
// not open. In that case the test is marked as failed and the result is empty.
std::vector<Entree> lire_zip(const std::string& octets) {
  std::vector<Entree> r;
  zip_error_t e;
  zip_source_t* src = zip_source_buffer_create(octets.data(), octets.size(), 0, &e);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &e);
  EXPECT_NE(z, nullptr);
  if (!z) return r;
  // The flags choose the view of the member: 0 gives the decompressed content, ZIP_FL_COMPRESSED
  // the bytes as they lie in the archive. Reading stops at 0 (end) or at a negative value (error).
  auto lire = [&](zip_uint64_t i, zip_flags_t f) {
    std::string c;
    zip_file_t* fh = zip_fopen_index(z, i, f);
    char buf[8192];
    zip_int64_t n;
    while ((n = zip_fread(fh, buf, sizeof buf)) > 0) c.append(buf, static_cast<size_t>(n));
    zip_fclose(fh);
    return c;
  };
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    r.push_back({st.name, lire(static_cast<zip_uint64_t>(i), 0), lire(static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED),
                 st.comp_method, st.mtime});
  }
  // Closes without writing anything back and releases the source too, which belongs to the archive
  // once it is open.
  zip_discard(z);
  return r;
}

// Binary mode keeps the bytes exact for comparisons of whole archives. A file that cannot be
// opened gives an empty string, not an error.
std::string lire_fichier(const std::string& chemin) {
  std::ifstream f(chemin, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ClasseurPatche, CellulesEcritesEtAutresMembresIntacts) {
  Dossier d;
  const std::string gabarit = d / "annexe.xlsm";
  ecrire_zip(gabarit, membres_modele());
  // Taken before the patch, this copy serves twice: to show that the template did not change on
  // disk, and as the reference for comparing members.
  const std::string avant = lire_fichier(gabarit);

  // One request for each kind of value, plus the two kinds of cell that are passed over. C2 and A3
  // are not in a forced set, so they are skipped without making the whole patch fail.
  PatchesParFeuille p = {{"Saisie",
                          {{"A1", std::string("Société A & B <Cotonou>")},
                           {"B1", year{2024} / 3 / 31},
                           {"A2", 1500000LL},
                           {"B2", 1234.5},
                           {"C2", 99LL},   // formula: silently left
                           {"A3", 2024LL}, // drop-down list: silently left
                           {"B3", std::monostate{}}}}};
  auto r = generer_classeur_patche(gabarit, p);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(lire_fichier(gabarit), avant);  // the template is only read

  auto ancien = lire_zip(avant), nouveau = lire_zip(r.classeur);
  // Fatal on purpose: the loop indexes both lists with the same i and would run past the end of
  // the shorter one.
  ASSERT_EQ(ancien.size(), nouveau.size());
  for (size_t i = 0; i < ancien.size(); ++i) {
    EXPECT_EQ(ancien[i].nom, nouveau[i].nom);
    EXPECT_EQ(ancien[i].methode, nouveau[i].methode) << ancien[i].nom;
    EXPECT_EQ(ancien[i].mtime, nouveau[i].mtime) << ancien[i].nom;
    // Only these two may differ: the sheet receives the values and the workbook the recalculation
    // flag. Their name, method and time have already been compared above.
    if (ancien[i].nom == "xl/worksheets/sheet1.xml" || ancien[i].nom == "xl/workbook.xml") continue;
    EXPECT_EQ(ancien[i].contenu, nouveau[i].contenu) << ancien[i].nom;
    // Stricter than the content check: compressing again could give the same content with other
    // bytes, so equality here means the stored data was carried over.
    EXPECT_EQ(ancien[i].brut, nouveau[i].brut) << ancien[i].nom;
  }
  const std::string& feuille = nouveau[4].contenu;
  EXPECT_NE(feuille.find(R"(<c r="A1" s="1" t="inlineStr"><is><t xml:space="preserve">Société A &amp; B &lt;Cotonou&gt;</t></is></c>)"), std::string::npos);
  // 1 January 2024 is serial 45292; adding 31 + 29 + 30 days gives 45382 for 31 March.
  EXPECT_NE(feuille.find(R"(<c r="B1" s="1"><v>45382</v></c>)"), std::string::npos);
  EXPECT_NE(feuille.find(R"(<c r="A2"><v>1500000</v></c>)"), std::string::npos);
  EXPECT_NE(feuille.find(R"(<c r="B2"><v>1234.5</v></c>)"), std::string::npos);
  // The formula stays and its cached result follows the new B2: 1234.5 * 2 = 2469. A reader that
  // does not calculate would otherwise show the old 6.
  EXPECT_NE(feuille.find(R"(<c r="C2"><f>B2*2</f><v>2469</v></c>)"), std::string::npos);  // no stale 6
  EXPECT_NE(feuille.find(R"(<c r="A3"/>)"), std::string::npos);
  EXPECT_NE(feuille.find(R"(<c r="B3" s="1"/>)"), std::string::npos);
  // The flag is inserted in front of the existing attributes, and the manual mode is left as it
  // was.
  EXPECT_NE(nouveau[2].contenu.find(R"(<calcPr fullCalcOnLoad="1" calcId="191029" calcMode="manual"/>)"), std::string::npos);

  const std::string sortie = d / "rempli.xlsm";
  // The stream is a temporary destroyed at the end of the statement, so the file is complete
  // before the Python process opens it.
  std::ofstream(sortie, std::ios::binary) << r.classeur;
  if (sorvane::test::module_python_disponible("openpyxl")) {
    // A second opinion from an independent reader. openpyxl does not calculate formulas: with
    // data_only=True it returns the cached value, so 2469 must really be in the file. B1 comes
    // back as a datetime only because its date style was kept.
    std::ofstream(d / "verif.py") << R"PY(
import sys, datetime, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], keep_vba=True)
ws = wb['Saisie']
assert ws['A1'].value == 'Société A & B <Cotonou>', ws['A1'].value
assert ws['B1'].value == datetime.datetime(2024, 3, 31), ws['B1'].value
assert ws['A2'].value == 1500000 and ws['B2'].value == 1234.5
assert ws['C2'].value == '=B2*2'
assert openpyxl.load_workbook(sys.argv[1], data_only=True)['Saisie']['C2'].value == 2469
assert wb.vba_archive is not None and 'xl/vbaProject.bin' in wb.vba_archive.namelist()
print('ok')
)PY";
    // The script ends with a non-zero status when an assert fails, which is how its checks reach
    // this test.
    EXPECT_EQ(std::system(("/usr/bin/python3 '" + d / "verif.py" + "' '" + sortie + "'").c_str()), 0);
  }
}

TEST(ClasseurPatche, RefusSansAucunFichier) {
  Dossier d;
  const std::string gabarit = d / "annexe.xlsm";
  ecrire_zip(gabarit, membres_modele());
  // forces names the cells to write even when they would be skipped, and ignorer tells whether a
  // missing sheet is passed over instead of refused.
  struct Cas {
    PatchesParFeuille p;
    std::set<std::string> forces;
    bool ignorer;
    const char* message;
  };
  // In the first and third cases a valid write to A1 precedes the failure, so a partly filled
  // workbook would be noticed. In the second, forcing C2 turns the silent skip into an error: a
  // formula cell is never overwritten, even on request.
  const Cas cas[] = {
      {{{"Saisie", {{"A1", 1LL}, {"Z99", 2LL}}}}, {}, false, "Cellule Z99 introuvable dans le gabarit -- fichier modifié ?"},
      {{{"Saisie", {{"C2", 1LL}}}}, {"C2"}, false, "Cellule C2 contient une formule : ne doit jamais être écrite depuis le code."},
      {{{"Saisie", {{"A1", 1LL}}}, {"Absente", {{"A1", 1LL}}}}, {}, false, "Feuille 'Absente' introuvable dans le gabarit."},
      {{{"Saisie", {{"B2", std::numeric_limits<double>::infinity()}}}}, {}, false, "Cellule B2 : valeur numérique invalide."},
  };
  for (const auto& c : cas) {
    auto r = generer_classeur_patche(gabarit, c.p, c.ignorer, c.forces);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.classeur.empty());
    EXPECT_EQ(r.message, c.message);
  }
  // A forced list cell is written; a missing sheet may be skipped.
  auto r = generer_classeur_patche(gabarit, {{"Absente", {{"A1", 1LL}}}, {"Saisie", {{"A3", 2024LL}}}}, true, {"A3"});
  ASSERT_TRUE(r.ok) << r.message;
  // 2024 is in A3 this time, where the earlier test left it empty, because A3 is now in the forced
  // set.
  EXPECT_NE(lire_zip(r.classeur)[4].contenu.find(R"(<c r="A3"><v>2024</v></c>)"), std::string::npos);
  // Nothing to write: the template itself, workbook part untouched.
  r = generer_classeur_patche(gabarit, {{"Absente", {{"A1", 1LL}}}}, true);
  ASSERT_TRUE(r.ok);
  // Byte for byte the same, so the recalculation flag is added only when a sheet has really been
  // written.
  EXPECT_EQ(r.classeur, lire_fichier(gabarit));

  // Fails even with no cell to write, so the template is read before the requests are looked at.
  // acces_refuse stays false: an absent file is told apart from one that may not be read.
  r = generer_classeur_patche(d / "absent.xlsm", {});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.acces_refuse);
  EXPECT_EQ(r.message.rfind("Gabarit introuvable ou illisible", 0), 0u);
  std::ofstream(d / "pas_zip.xlsm") << "bonjour";
  // The file exists and can be read but is not a zip, which gives another message than an absent
  // one. rfind with position 0 checks only the start of the text, leaving the detail after it
  // free.
  r = generer_classeur_patche(d / "pas_zip.xlsm", {{"Saisie", {{"A1", 1LL}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message.rfind("Le gabarit n'est pas un classeur valide", 0), 0u);
}

TEST(ClasseurPatche, CiblesAbsoluesDesRelations) {
  Dossier d;
  auto membres = membres_modele();
  // The 8 characters replaced are Target=" and the new text adds /xl/ after them. Each pass
  // removes one match and creates none, so the inner loop ends; both sheet relationships are
  // changed, while targets that do not begin with worksheets/ stay relative.
  for (auto& m : membres)
    if (m.nom == "xl/_rels/workbook.xml.rels")
      for (size_t p; (p = m.contenu.find("Target=\"worksheets/")) != std::string::npos;)
        m.contenu.replace(p, 8, "Target=\"/xl/");
  ecrire_zip(d / "absolu.xlsm", membres);
  auto r = generer_classeur_patche(d / "absolu.xlsm", {{"Saisie", {{"A2", 7LL}}}});
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_NE(lire_zip(r.classeur)[4].contenu.find(R"(<c r="A2"><v>7</v></c>)"), std::string::npos);
}

namespace {
// The cell-by-cell fill that patcher_feuille must reproduce, text and first error alike.
std::string un_par_un(const std::string& xml, const PatchesFeuille& cellules, const std::set<std::string>& forcer) {
  // Computed once from the starting text, before any write. A forced reference goes through even
  // when it is in this set, and patcher_cellule then throws if the cell holds a formula.
  auto interdites = cellules_non_saisissables(xml);
  std::string t = xml;
  // Requests are applied in order to the text left by the previous one, so the last value for a
  // repeated reference wins and the first bad request stops everything.
  for (const auto& [ref, v] : cellules)
    if (!interdites.contient(ref) || forcer.count(ref)) t = patcher_cellule(t, ref, v);
  return t;
}
// Turns a refusal into text, so that one equality check covers both the written sheet and the
// error. Any other type of exception passes through and fails the test.
std::string resultat(const std::function<std::string()>& f) {
  try {
    return f();
  } catch (const ErreurGabarit& e) {
    return std::string("erreur : ") + e.what();
  }
}
}  // namespace

TEST(PatcherFeuille, MemeTexteEtMemePremiereErreurQueCelluleParCellule) {
  // A sheet with every shape of cell: styled, self-closing, shared strings, a formula, a cell whose
  // content spans two lines (never matched) followed by a later cell of the same reference, and a
  // list validation.
  std::string xml = R"(<worksheet><sheetData>)";
  // The shape depends on (r * 7 + c) % 5, with c as a character code. For A1, (7 + 65) % 5 = 2, a
  // formula; for A2, (14 + 65) % 5 = 4, a plain empty cell. Six neighbouring columns cover all
  // five remainders, so each row has every shape. The cases further down rely on these two cells,
  // so changing the formula changes what they test.
  for (int r = 1; r <= 60; ++r) {
    xml += "<row r=\"" + std::to_string(r) + "\">";
    for (char c : std::string("ABCDEF")) {
      std::string ref = c + std::to_string(r);
      switch ((r * 7 + c) % 5) {
        case 0: xml += "<c r=\"" + ref + "\" s=\"" + std::to_string(r % 4) + "\"/>"; break;
        case 1: xml += "<c r=\"" + ref + "\" t=\"s\"><v>" + std::to_string(r) + "</v></c>"; break;
        case 2: xml += "<c r=\"" + ref + "\"><f>A1+" + std::to_string(r) + "</f><v>1</v></c>"; break;
        case 3: xml += "<c r=\"" + ref + "\" s=\"2\"><v>1\n2</v></c><c r=\"" + ref + "\"/>"; break;
        default: xml += "<c r=\"" + ref + "\"/>";
      }
    }
    xml += "</row>";
  }
  xml += R"(</sheetData><dataValidations><dataValidation type="list" sqref="F1:F20"/></dataValidations></worksheet>)";

  // Requests over the whole sheet, with repeats, in a scrambled order.
  PatchesFeuille tout;
  // Row and column both repeat every 60 steps, so the 500 requests touch 60 distinct cells, each 8
  // or 9 times. As 60 is a multiple of 4, a cell gets the same kind of value each time, but with
  // another number or text except when it is emptied: writing an earlier request instead of the
  // last would show. The first requests go to A1, F38 and E15.
  for (int k = 0; k < 500; ++k) {
    int r = 1 + (k * 37) % 60;
    char c = "ABCDEF"[(k * 11) % 6];
    std::string ref = c + std::to_string(r);
    switch (k % 4) {
      case 0: tout.push_back({ref, static_cast<long long>(k)}); break;
      case 1: tout.push_back({ref, std::string("n°") + std::to_string(k) + " & <x>"}); break;
      case 2: tout.push_back({ref, k * 0.25}); break;
      default: tout.push_back({ref, std::monostate{}});
    }
  }
  const std::set<std::string> forcer = {"F3", "F4"};
  PatchesFeuille sans_formule;
  auto interdites = cellules_non_saisissables(xml);
  for (const auto& p : tout)
    if (!interdites.references.count(p.first)) sans_formule.push_back(p);
  std::string attendu = un_par_un(xml, sans_formule, forcer);
  // Without this, two fills that both did nothing would pass the comparison that follows.
  EXPECT_NE(attendu, xml);
  EXPECT_EQ(patcher_feuille(xml, sans_formule, forcer), attendu);

  // Refusals: the first in request order wins.
  PatchesFeuille avec_erreurs = sans_formule;
  // Z9 goes in first at position 100, then the NaN at 50 pushes it to 101. The NaN therefore comes
  // first in request order, and its message is the one expected. At least 100 requests must be
  // left after the filter for this position to exist.
  avec_erreurs.insert(avec_erreurs.begin() + 100, {"Z9", 1LL});
  avec_erreurs.insert(avec_erreurs.begin() + 50, {"A2", std::numeric_limits<double>::quiet_NaN()});
  // In the third case A1 is a formula cell, skipped because it is not forced, so Z9 decides the
  // result. In the fifth, A1 is forced and is the very first request of tout, so the refusal comes
  // at once. The last gives 30 February, which the chrono types can hold but which is no valid
  // date.
  const std::vector<std::pair<PatchesFeuille, std::set<std::string>>> cas = {
      {tout, forcer},                        // formula cells skipped
      {avec_erreurs, forcer},                // not-finite number before a missing cell
      {{{"A1", 1LL}, {"Z9", 2LL}}, {}},      // missing cell
      {{{"F3", 1LL}, {"F1", 2LL}}, {}},      // list cells skipped unless forced
      {tout, {"F3", "B3", "D2", "A1"}},      // forced formula cells
      {{{"A2", year{2023} / 2 / 30}}, {}},   // invalid date
  };
  // Beginnings of the expected results, in the order of cas; an empty one means that the fill must
  // succeed.
  const char* attendus[] = {"", "erreur : Cellule A2 : valeur numérique invalide.",
                            "erreur : Cellule Z9 introuvable", "", "erreur : Cellule ",
                            "erreur : Cellule A2 : date invalide."};
  for (size_t i = 0; i < cas.size(); ++i) {
    std::string obtenu = resultat([&] { return patcher_feuille(xml, cas[i].first, cas[i].second); });
    // The main check: the whole text or the whole error message must match the reference. The
    // prefixes below only make sure that both sides did not go wrong in the same way.
    EXPECT_EQ(obtenu, resultat([&] { return un_par_un(xml, cas[i].first, cas[i].second); })) << i;
    if (*attendus[i]) {
      EXPECT_EQ(obtenu.rfind(attendus[i], 0), 0u) << obtenu;
    } else {
      EXPECT_EQ(obtenu.rfind("erreur", 0), std::string::npos) << obtenu;
    }
    // The prefix for this case stops before the cell name, so the reason for the refusal is
    // checked separately.
    if (i == 4) {
      EXPECT_NE(obtenu.find("contient une formule"), std::string::npos) << obtenu;
    }
  }
}

TEST(LectureGabarit, EssaisSurAccesRefuse) {
  if (geteuid() == 0) {
    // Root reads a file without rights: the case runs again as an ordinary user, from a copy of
    // this program that the user may run wherever the build lies.
    Dossier copie;
    // /proc/self/exe is the running program itself, whatever path it was started from.
    fs::copy_file("/proc/self/exe", copie / "tests");
    // The other user needs the execute right on the directory to reach the copy inside it, as well
    // as on the copy itself.
    fs::permissions(copie.chemin(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(copie / "tests", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // The filter names this very test. In the child process geteuid() is no longer 0, so it takes
    // the branch below and does not start itself again.
    auto r = sorvane::test::executer("setpriv --reuid=nobody --regid=nogroup --clear-groups '" + copie / "tests" +
                      "' --gtest_filter=LectureGabarit.EssaisSurAccesRefuse");
    EXPECT_EQ(r.code, 0) << r.texte;
    // The exit code is not enough: a filter that matches no test also ends with 0. This line
    // proves that one test ran.
    EXPECT_NE(r.texte.find("[  PASSED  ] 1 test"), std::string::npos) << r.texte;
    return;
  }
  Dossier d;
  std::ofstream(d / "verrou.xlsm") << "x";
  fs::permissions(d / "verrou.xlsm", fs::perms::none);
  // Three tries of 0.01 s spacing leave two waits between them, hence at least 20 ms. A refusal on
  // the first try, without waiting, would come in under that.
  auto debut = std::chrono::steady_clock::now();
  EXPECT_THROW(lire_fichier_avec_retries(d / "verrou.xlsm", 3, 0.01), ErreurAccesGabarit);
  EXPECT_GE(std::chrono::steady_clock::now() - debut, std::chrono::milliseconds(20));
  // An absent file is reported as a system error, not as a refused access.
  EXPECT_THROW(lire_fichier_avec_retries(d / "absent.xlsm"), std::system_error);
}
