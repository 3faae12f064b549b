// The entries export read back: the workbook by openpyxl and LibreOffice, the PDF by poppler and
// qpdf.
#include <filesystem>
#include <fstream>

#include "tests/app/saisie/outils_saisie.hpp"
#include "tests/commun/outils.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture whose constructor saves three entries. They make 3 + 2 + 2 = 7
// export rows, so rows 4 to 10 of the sheet under its heading; the workbook test reads them by
// position, and adding a line to an entry here shifts those indexes.
struct Export : SaisieTest {
  std::string url() { return "/societes/" + std::to_string(sid) + "/ecritures/export"; }
  std::string ids;
  Export() {
    // Three lines (group 0), then a simple entry (group 1, debit and credit rows), then one line
    // with a credit of 250.50 (group 2).
    int64_t a = valider_ok(ecriture("OD", "2024-03-10", {ligne("601", 100, nullptr, "Loyer"), ligne("401", nullptr, 60),
                                                        ligne("401", nullptr, 40)}));
    // Inserted straight into the table because this entry carries its two accounts itself and has
    // no row in ecriture_lignes. Its amount of 0 tells a written zero from an empty cell: the
    // debit row must show 0 as debit, the credit row 0 as credit and nothing as debit.
    int64_t b = base().inserer(
        "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, numero_piece, compte_debit_id, "
        "compte_credit_id, montant, lettrage) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {sid, ex2024, journaux["OD"], "2024-03-11", "Ancienne", "P9", comptes["601"], comptes["401"], 0, "K"});
    // The same amount written two ways, 250.50 and 250.5, still balances.
    int64_t c = valider_ok(ecriture("OD", "2024-03-12", {ligne("601", "250.50", nullptr), ligne("401", nullptr, "250.5", "Fourn")}));
    // Given out of order, with noise: the export follows the dates.
    ids = " " + std::to_string(c) + ", x,," + std::to_string(b) + " ,-3,4.5," + std::to_string(a);
  }
};

TEST_F(Export, RefusEtEntetes) {
  // A list with no usable id is answered like an empty one.
  for (auto ids_ : {std::string(""), std::string("x,-3")}) {
    auto r = client.post(url(), {{"ecriture_ids", ids_}});
    EXPECT_EQ(r.statut, 400);
    EXPECT_EQ(json::parse(r.corps)["error"], "Aucune écriture sélectionnée");
  }
  auto r = client.post(url(), {{"ecriture_ids", ids}});
  EXPECT_EQ(r.statut, 200);
  EXPECT_EQ(r.type_contenu, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // rfind from position 0 gives 0 only when the header starts with this text, so the rest of the
  // file name stays free.
  EXPECT_EQ(r.entetes.valeur("Content-Disposition").rfind("attachment; filename=ecritures_", 0), 0u);
  // Without a format the answer is a workbook, as with "excel"; the capital letter here is enough
  // to get the PDF.
  r = client.post(url(), {{"ecriture_ids", ids}, {"format", "Excel"}});
  EXPECT_EQ(r.type_contenu, "application/pdf");
  // There is no WHERE, so every société leaves the administrator's cabinet. It has to come last,
  // since exports asked for after it are refused.
  base().executer("UPDATE societes SET cabinet_id = ?", {cabinet + 99});
  EXPECT_EQ(client.post(url(), {{"ecriture_ids", ids}}).statut, 403);
}

TEST_F(Export, LeClasseurRelu) {
  SORVANE_EXIGER(test::module_python_disponible("openpyxl"));
  Dossier d;
  auto r = client.post(url(), {{"ecriture_ids", ids}, {"format", "excel"}});
  ASSERT_EQ(r.statut, 200);
  const std::string chemin = d / "e.xlsx";
  // The temporary stream closes at the end of the statement, so the file is complete before Python
  // opens it.
  std::ofstream(chemin, std::ios::binary) << r.corps;
  // A failed assert ends Python with a non-zero code, and its message reaches the test through the
  // captured text. The shading goes by entry, not by row: of the seven rows, only the fourth and
  // fifth, the two of the second entry, have the F7FAFC fill.
  const std::string script = R"PY(
import datetime, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb['Écritures']
assert ws['A1'].value == 'Écritures sélectionnées — Alpha SARL', ws['A1'].value
assert ws['A2'].value is None
assert [c.value for c in ws[3]] == ['Date', 'Journal', 'Compte', 'Libellé', 'Pièce 1', 'Pièce 2', 'Débit', 'Crédit', 'Lettrage']
for c in ws[3]:
    assert c.font.b and c.font.color.rgb.endswith('FFFFFF') and c.fill.fgColor.rgb.endswith('2D3748'), c.coordinate
rows = [[c.value for c in r] for r in ws.iter_rows(min_row=4)]
assert len(rows) == 7, rows
assert rows[0][:4] == [datetime.datetime(2024, 3, 10), 'OD', '60100000', 'Loyer'] and rows[0][6] == 100 and rows[0][7] is None, rows[0]
assert all(ws.cell(row=r, column=1).number_format == 'dd/mm/yyyy' for r in range(4, 11))
assert rows[3][6] == 0 and rows[3][8] == 'K' and rows[3][4] == 'P9', rows[3]
assert rows[4][7] == 0 and rows[4][6] is None, rows[4]
assert rows[5][6] == 250.5 and rows[6][7] == 250.5 and isinstance(rows[6][7], float), rows[6]
fills = [ws.cell(row=r, column=1).fill.fgColor.rgb for r in range(4, 11)]
assert all(not f.endswith('F7FAFC') for f in fills[:3]), fills
assert all(f.endswith('F7FAFC') for f in fills[3:5]), fills
assert not fills[5].endswith('F7FAFC') and not fills[6].endswith('F7FAFC')
assert ws.cell(row=7, column=9).fill.fgColor.rgb.endswith('F7FAFC')
assert abs(ws.column_dimensions['D'].width - 42) < 1, ws.column_dimensions['D'].width
print('ok')
)PY";
  std::ofstream(d / "verif.py") << script;
  auto s = executer("/usr/bin/python3 '" + d / "verif.py" + "' '" + chemin + "'");
  EXPECT_EQ(s.code, 0) << s.texte;
  // A code of -2 passes over this second reading without failing; any other non-zero code fails
  // the test.
  if (auto [o, contenu] = csv_par_libreoffice(d, chemin); o.code != -2) {
    ASSERT_EQ(o.code, 0) << o.texte;
    EXPECT_NE(contenu.find("250.5"), std::string::npos) << contenu;
    EXPECT_NE(contenu.find("Loyer"), std::string::npos) << contenu;
  }
}

TEST_F(Export, LePdfRelu) {
  SORVANE_EXIGER(test::programme_disponible("pdfinfo") && test::programme_disponible("qpdf"));
  Dossier d;
  auto r = client.post(url(), {{"ecriture_ids", ids}, {"format", "pdf"}});
  ASSERT_EQ(r.statut, 200);
  std::ofstream(d / "e.pdf", std::ios::binary) << r.corps;
  auto info = executer("pdfinfo '" + d / "e.pdf" + "'");
  // A4 in landscape, in points: 297 / 25.4 × 72 = 841.89 and 210 / 25.4 × 72 = 595.276.
  EXPECT_NE(info.texte.find("841.89 x 595.276"), std::string::npos) << info.texte;
  auto check = executer("qpdf --check '" + d / "e.pdf" + "'");
  EXPECT_EQ(check.code, 0) << check.texte;
  auto texte = executer("pdftotext -layout '" + d / "e.pdf" + "' -").texte;
  for (const char* attendu : {"Écritures sélectionnées — Alpha SARL", "250.5", "100.0", "0.0", "Lettrage", "11/03/2024"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;
  // The search for "250.5" above would also succeed on "250.50", so the absence of the second
  // decimal needs its own check.
  EXPECT_EQ(texte.find("250.50"), std::string::npos);
}

}  // namespace
