// Times the filling of an official workbook template: N rows × 20 columns of cells written into a
// sheet of that size by generer_classeur_patche, against openpyxl loading the same template, writing
// the same cells and saving it (bench/gabarit_excel_openpyxl.py, run with /usr/bin/python3).
// Usage: bench_gabarit_excel [lignes=2000] [--sans-pair] [--cellule-par-cellule]
//   --cellule-par-cellule also times the sheet patched one cell after the other (patcher_cellule),
//   whose cost grows with cells × sheet size. Figures are printed only.
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/excel/classeur.hpp"
#include "app/excel/utils_excel_edition.hpp"
#include "bench/pair_python.hpp"

namespace fs = std::filesystem;
using horloge = std::chrono::steady_clock;
using namespace sorvane::excel;

namespace {

// Makes a minimal workbook and a matching list of cell values, then times putting the values into
// the workbook. feuille produces the sheet XML, ecrire_gabarit zips it with the other parts of the
// package, and cellules produces the values. These functions take the same n and share this column
// count, which is what makes each value land on a cell present in the sheet. main prepares its
// inputs before starting a clock, and gives the same template file to the Python peer at the end
// so that the two durations can be divided.
constexpr int COLONNES = 20;

double secondes(horloge::time_point debut) { return std::chrono::duration<double>(horloge::now() - debut).count(); }

// Rows 2 to n + 1 of columns A to T: a name in A, amounts elsewhere (the peer computes the same).
PatchesFeuille cellules(int n) {
  PatchesFeuille p;
  // The cast comes before the product, which is therefore computed in size_t and not in int.
  p.reserve(static_cast<size_t>(n) * COLONNES);
  for (int r = 2; r <= n + 1; ++r)
    for (int c = 1; c <= COLONNES; ++c) {
      std::string ref = lettres_colonne(c) + std::to_string(r);
      // Odd columns after A receive integers and even ones doubles, so both kinds of number are
      // written. For r = 2: A2 is "Salarié n°1", B2 is (62 + 14) × 1.25 = 95.0 and C2 is 62 + 21 =
      // 83.
      if (c == 1) p.push_back({ref, "Salarié n°" + std::to_string(r - 1)});
      else if (c % 2) p.push_back({ref, static_cast<long long>((r * 31 + c * 7) % 100000)});
      else p.push_back({ref, ((r * 31 + c * 7) % 100000) * 1.25});
    }
  return p;
}

// Row 1 holds the headings as inline strings, which spares the package a shared strings part. Rows
// 2 to n + 1 hold 20 empty cells and a formula in column U; with n = 0 only the heading row
// remains.
std::string feuille(int n) {
  std::string x =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      "\n"
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheetData>)";
  x += R"(<row r="1">)";
  for (int c = 1; c <= COLONNES + 1; ++c)
    x += "<c r=\"" + lettres_colonne(c) + "1\" t=\"inlineStr\"><is><t>Col " + std::to_string(c) + "</t></is></c>";
  x += "</row>";
  for (int r = 2; r <= n + 1; ++r) {
    const std::string l = std::to_string(r);
    x += "<row r=\"" + l + "\">";
    // The cells exist but have no value. Style 1 is the second entry of cellXfs in the styles part
    // of ecrire_gabarit, the one with the #,##0.00 format, so the two must be changed together.
    for (int c = 1; c <= COLONNES; ++c) x += "<c r=\"" + lettres_colonne(c) + l + "\" s=\"1\"/>";
    // A total column the template computes itself.
    x += "<c r=\"" + lettres_colonne(COLONNES + 1) + l + "\"><f>SUM(B" + l + ":T" + l + ")</f><v>0</v></c>";
    x += "</row>";
  }
  return x + "</sheetData></worksheet>";
}

void ecrire_gabarit(const std::string& chemin, int n) {
  // These strings must live until zip_close returns, because the archive reads its contents from
  // them at that point.
  const std::vector<std::pair<std::string, std::string>> membres = {
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/></Types>)"},
      {"_rels/.rels",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
      {"xl/workbook.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Annexe" sheetId="1" r:id="rId1"/></sheets><calcPr calcId="191029"/></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)"},
      {"xl/worksheets/sheet1.xml", feuille(n)},
      {"xl/styles.xml",
       R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0.00"/></numFmts><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)"},
  };
  int err = 0;
  // ZIP_TRUNCATE empties an archive left by an earlier run, so its members do not mix with the new
  // ones.
  zip_t* z = zip_open(chemin.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("gabarit impossible à créer");
  for (const auto& [nom, contenu] : membres) {
    // The last argument, 0, leaves the buffer's ownership here: libzip neither copies nor frees
    // it.
    zip_source_t* s = zip_source_buffer(z, contenu.data(), contenu.size(), 0);
    zip_file_add(z, nom.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  // libzip compresses and writes the members on closing, so a full disk or an unwritable folder is
  // reported here and not by the calls above.
  if (zip_close(z) != 0) throw std::runtime_error("gabarit impossible à écrire");
}

}  // namespace

int main(int argc, char** argv) {
  int n = 2000;
  bool avec_pair = true, un_par_un = false;
  // An argument that is not one of the two options is taken as the row count, and the last one
  // given wins. atoi returns 0 for text that does not start with a number.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--sans-pair") avec_pair = false;
    else if (a == "--cellule-par-cellule") un_par_un = true;
    else n = std::atoi(argv[i]);
  }
  // A build through ccache names the source relative to the build folder, where the program lies.
  fs::path source = fs::path(__FILE__).parent_path();
  // /proc/self/exe is the Linux link to the running program. The resulting folder serves only to
  // find the Python script.
  if (source.is_relative()) source = fs::read_symlink("/proc/self/exe").parent_path() / source;
  const fs::path dossier = fs::temp_directory_path() / "sorvane_bench_gabarit_excel";
  fs::create_directories(dossier);
  const std::string gabarit = (dossier / "gabarit.xlsx").string();
  ecrire_gabarit(gabarit, n);
  const PatchesFeuille p = cellules(n);

  // The heading row is counted in the rows but not in the cells: n = 2000 prints 2001 rows and
  // 40000 cells.
  std::printf("Gabarit de %d lignes, %zu cellules à remplir (%ju octets)\n", n + 1, p.size(),
              static_cast<uintmax_t>(fs::file_size(gabarit)));
  auto debut = horloge::now();
  // The key has to equal the sheet name declared in xl/workbook.xml by ecrire_gabarit.
  ResultatClasseur r = generer_classeur_patche(gabarit, {{"Annexe", p}});
  // The clock is read before the result is saved, so writing sorvane.xlsx is not part of t.
  const double t = secondes(debut);
  if (!r.ok) {
    std::fprintf(stderr, "échec : %s\n", r.message.c_str());
    return 1;
  }
  std::ofstream((dossier / "sorvane.xlsx").string(), std::ios::binary) << r.classeur;
  std::printf("Sorvane (une passe sur la feuille) : %8.3f s  (%zu octets)\n", t, r.classeur.size());
  std::fflush(stdout);

  {
    // The sheet is generated before the clock starts, which leaves only the patching of the XML in
    // the figure, with no zip work.
    const std::string xml = feuille(n);
    debut = horloge::now();
    std::string rempli = patcher_feuille(xml, p);
    std::printf("  dont la feuille seule (patcher_feuille) : %8.3f s\n", secondes(debut));
  }
  if (un_par_un) {
    std::string xml = feuille(n);
    debut = horloge::now();
    // The result of one call is the input of the next, so the document builds up patch by patch.
    for (const auto& [ref, v] : p) xml = patcher_cellule(xml, ref, v);
    std::printf("Cellule par cellule (feuille seule) : %8.3f s\n", secondes(debut));
    std::fflush(stdout);
  }
  if (avec_pair) {
    // The arguments go through a shell, hence the single quotes around the paths, which keep a
    // path with spaces in one piece.
    double o = sorvane::bench::pair_python((source / "gabarit_excel_openpyxl.py").string(),
                                           "'" + gabarit + "' " + std::to_string(n) + " '" +
                                               (dossier / "openpyxl.xlsx").string() + "'");
    // A negative figure means the peer failed: the comparison is then left out and the program
    // still returns 0. With o = 6.0 and t = 0.5 the ratio printed is 12.0.
    if (o >= 0) std::printf("openpyxl (charger, écrire, enregistrer) : %8.3f s  → %.1f fois plus rapide\n", o, o / t);
  }
  return 0;
}
