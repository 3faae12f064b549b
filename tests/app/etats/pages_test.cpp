// The editions pages over HTTP: the tabs of the trial balance, the general ledger and the
// journals on the worked example, their PDF and workbook exports read back (qpdf, pdftotext,
// openpyxl), and the refusals that change nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "app/socle/config.hpp"
#include "tests/app/societes/outils_societes.hpp"
#include "tests/commun/references.hpp"
#include "tests/commun/outils_requis.hpp"

namespace sorvane::test {
namespace {

namespace fs = std::filesystem;

// Runs a command and returns what it printed (and its status).
std::pair<int, std::string> executer(const std::string& commande) {
  // Standard output is drained to its end before pclose, so a long text such as a whole ledger
  // cannot block the child on a full pipe. The redirection brings the error text along, which is
  // what the assertions print when a tool fails.
  std::string sortie;
  FILE* f = popen((commande + " 2>&1").c_str(), "r");
  // A pipe that cannot be opened gives status -1, so the callers' comparisons with 0 fail as they
  // would for a tool that reports an error.
  if (!f) return {-1, ""};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) sortie.append(buf, n);
  // The first member is the wait status from pclose and not the bare exit code: on Linux an exit
  // of 1 comes back as 256. Comparing it with 0 is sound; comparing it with another exit code
  // would first need WEXITSTATUS.
  return {pclose(f), sortie};
}

// What openpyxl reads of a workbook: per sheet, its merged ranges and every cell of rows 1 to 40
// as [row, column, value, type].
constexpr const char* LIRE_CLASSEUR = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {}
for ws in wb.worksheets:
    cells = []
    for row in ws.iter_rows(min_row=1, max_row=min(ws.max_row, 40)):
        for c in row:
            if c.value is not None:
                cells.append([c.row, c.column, c.value if not isinstance(c.value, float) or c.value == c.value else None, type(c.value).__name__, c.number_format])
    out[ws.title] = {"merged": sorted(str(r) for r in ws.merged_cells.ranges), "cells": cells, "freeze": ws.freeze_panes}
print(json.dumps(out, default=lambda v: v.isoformat()))
)";

// Fixture with one société, a small set of books over 2023 and 2024, and helpers that read pages,
// PDFs and workbooks back. The constructor writes rows straight into the société's own database,
// and every figure expected in the tests derives from them. Changing an amount, a date or an
// account here therefore means reworking the expected totals, shares and row numbers throughout.
struct Editions : SocietesTest {
  // id is the société's row; ex23 is its 2023 year, kept because a test asks for that year by id
  // in the query string.
  int64_t id = 0, ex23 = 0;
  std::string url;
  // Row ids by account number and by journal code. Both are read with operator[], so a mistyped
  // key yields 0 instead of an error, and the entry would then point at no account or journal.
  std::map<std::string, int64_t> cpt, jnl;
  std::string dossier_fichiers;

  Editions() {
    // The accents and the ampersand are deliberate test matter: the export's file name has to
    // encode the initial É, and the log lines are expected to carry the name unescaped.
    id = t.creer_societe(cabinet, "Établissements Kpèdékpo & Fils Réunis");
    url = "/societes/" + std::to_string(id) + "/etats";
    dossier_fichiers = t.dossier + "/sorties";
    // The directory must exist before the first export is saved, since opening an ofstream does
    // not create missing directories.
    fs::create_directories(dossier_fichiers);
    auto base = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
    auto c = base->emprunter();
    // The 2023 year is added as inactive so that 2024 stays the default period of every edition.
    // Nothing here inserts 2024: its id is read just below, so creating the société has to have
    // created that year already.
    c->executer("INSERT INTO exercices (societe_id, code, date_debut, date_fin, est_actif) VALUES (?, '2023-2023', "
                "'2023-01-01', '2023-12-31', ?)",
                {id, false});
    ex23 = c->scalaire<int64_t>("SELECT id FROM exercices WHERE code = '2023-2023'");
    int64_t ex24 = c->scalaire<int64_t>("SELECT id FROM exercices WHERE code = '2024-2024'");
    // These eight accounts, sorted by number, fill rows 7 to 14 of the trial balance workbook,
    // which puts the total on row 15. One more account with movements would shift the cells
    // checked there.
    for (std::string n : {"40100000", "40110000", "41100000", "52100000", "60100000", "62200000", "62400000",
                          "70100000"}) {
      // The label of 62200000 holds markup characters, so a page that forgot to escape it would
      // fail the check on "&lt;&amp;&gt;".
      c->executer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, ?, ?)",
                  {id, n, n == "62200000" ? "Honoraires <&> conseils" : "Compte " + n});
      cpt[n] = c->scalaire<int64_t>("SELECT id FROM comptes WHERE numero = ?", {n});
    }
    for (std::string j : {"ACH", "VEN", "BNK", "OD"}) {
      c->executer("INSERT INTO journaux (societe_id, code, libelle) VALUES (?, ?, ?)", {id, j, "Journal " + j});
      jnl[j] = c->scalaire<int64_t>("SELECT id FROM journaux WHERE code = ?", {j});
    }
    auto ecriture = [&](const std::string& j, int64_t ex, const std::string& date, const std::string& d,
                        const std::string& cr, int64_t francs) {
      int64_t e = c->inserer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, "
                             "montant, numero_piece) VALUES (?, ?, ?, ?, ?, ?, ?)",
                             {id, ex, jnl[j], date, "Écriture " + j, francs * 100, j + "-" + date});
      c->executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
                  "VALUES (?, ?, 1, ?, 'Débit', ?, 0), (?, ?, 2, ?, 'Crédit', 0, ?)",
                  {id, e, cpt[d], francs * 100, id, e, cpt[cr], francs * 100});
    };
    // The 2024 movements are 1 000 + 1 500 + 1 500 + 250 + 80 = 4 330 on each side. Customers end
    // at zero (1 500 in, 1 500 out) and the bank at 1 500 - 250 = 1 250, while the charges make 1
    // 000 + 250 + 80 = 1 330 against 1 500 of sales.
    ecriture("ACH", ex24, "2024-03-02", "60100000", "40100000", 1000);
    ecriture("VEN", ex24, "2024-04-10", "41100000", "70100000", 1500);
    ecriture("BNK", ex24, "2024-05-05", "52100000", "41100000", 1500);
    // This entry uses the other storage form: both accounts sit on the header row and no
    // ecriture_lignes exist. Editions have to read both forms, or the 250 of fees (25000
    // hundredths) would be missing from the bank and the charges.
    c->executer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant, "
                "numero_piece, compte_debit_id, compte_credit_id) VALUES (?, ?, ?, '2024-06-30', 'Honoraires', 25000, "
                "'OD-1', ?, ?)",
                {id, ex24, jnl["OD"], cpt["62200000"], cpt["52100000"]});
    ecriture("ACH", ex24, "2024-07-15", "62400000", "40110000", 80);
    // The account is switched off only after it has received its 80, so the editions meet an
    // inactive account that still has movements.
    c->executer("UPDATE comptes SET est_actif = ? WHERE id = ?", {false, cpt["40110000"]});
    // The only entry of 2023. It supplies the previous-year column: 800 of purchases, no sales,
    // hence a result of -800.
    ecriture("ACH", ex23, "2023-06-01", "60100000", "40100000", 800);
  }

  // `n` cash sales of 1 franc (bank 52100000 against sales 70100000) dated `date` in 2024.
  void ventes(int n, const std::string& date) {
    auto c = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, id))->emprunter();
    // All the sales go into one transaction, so that SQLite does not commit each insert
    // separately; with several hundred sales that would dominate the test's time. The rows count
    // for the requests that follow only once valider() has run.
    c->commencer();
    int64_t ex24 = c->scalaire<int64_t>("SELECT id FROM exercices WHERE code = '2024-2024'");
    for (int i = 0; i < n; ++i) {
      // No numero_piece is given, unlike the entries of the constructor. The amount 100 is in
      // hundredths, which makes each sale 1 franc, so n sales add exactly n francs to the bank, to
      // the turnover and to the result.
      int64_t e = c->inserer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, "
                             "montant) VALUES (?, ?, ?, ?, 'Vente comptant', 100)",
                             {id, ex24, jnl["VEN"], date});
      c->executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
                  "VALUES (?, ?, 1, ?, 'Encaissement', 100, 0), (?, ?, 2, ?, 'Vente', 0, 100)",
                  {id, e, cpt["52100000"], id, e, cpt["70100000"]});
    }
    c->valider();
  }

  std::string location(const web::Reponse& r) { return r.entetes.valeur("Location"); }
  // The page as text and figures: the links a figure opens its lines with are left out.
  bool montre(const web::Reponse& r, const std::string& texte) {
    // A cell written as a link around 170 is reduced to the bare 170, which lets the tests look
    // for whole cells such as <td class="text-end">170</td>. The pattern follows the exact order
    // of the attributes. What remains is raw HTML, so expected texts need their entities (&apos;,
    // &lt;) and the no-break space U+00A0 in thousands.
    static const std::regex lien_chiffre("<a href=\"[^\"]*\" class=\"sv-chiffre\">([^<]*)</a>");
    return std::regex_replace(r.corps, lien_chiffre, "$1").find(texte) != std::string::npos;
  }

  std::string enregistrer(const web::Reponse& r, const std::string& nom) {
    auto chemin = dossier_fichiers + "/" + nom;
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before any tool opens it. Binary mode keeps the bytes as received, and saving under
    // the same name replaces the earlier file.
    std::ofstream(chemin, std::ios::binary) << r.corps;
    return chemin;
  }
  nlohmann::json lire_classeur(const std::string& chemin) {
    auto script = dossier_fichiers + "/lire.py";
    std::ofstream(script) << LIRE_CLASSEUR;
    // The JSON is taken from the script's merged output. If Python fails, the expectation shows
    // its message first, then the parse throws and ends the test.
    auto [rc, sortie] = executer("/usr/bin/python3 " + script + " " + chemin);
    EXPECT_EQ(rc, 0) << sortie;
    return nlohmann::json::parse(sortie);
  }
  // The cell [value, type, format] of a sheet, or null.
  nlohmann::json cellule(const nlohmann::json& feuille, int ligne, int col) {
    // The script lists only cells that hold a value, in rows 1 to 40. A null result thus means an
    // empty cell within those rows and says nothing about later ones. Indexing a returned null
    // with [0] gives null again, so a comparison fails plainly, while get<double>() on it throws.
    for (const auto& c : feuille["cells"])
      if (c[0] == ligne && c[1] == col) return nlohmann::json::array({c[2], c[3], c[4]});
    return nullptr;
  }
};

TEST_F(Editions, OngletsDeLExemple) {
  Client a(*t.app);
  t.connecter(a, admin, id);
  auto r = a.get(url + "/editions/balance");
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_TRUE(montre(r, "40110000"));  // inactive, with lines
  // Total of the movements, 4 330 in debit and in credit. The next check is the total of the
  // balances: 1 250 + 1 000 + 250 + 80 = 2 580 in debit, and 1 000 + 80 + 1 500 = 2 580 in credit.
  EXPECT_TRUE(montre(r, "4\u00a0330"));
  EXPECT_TRUE(montre(r, "2\u00a0580"));
  EXPECT_TRUE(montre(r, "Balance équilibrée"));
  EXPECT_TRUE(montre(r, "Honoraires &lt;&amp;&gt; conseils"));
  EXPECT_TRUE(montre(r, "/etats/editions/balance/export/pdf"));
  // Whole francs for the CFA franc, and the page says so; a currency with centimes shows them, unsaid.
  EXPECT_TRUE(montre(r, "Montants arrondis au franc."));
  auto fichier = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
  // The currency is changed behind the application's back, directly in the société's file, between
  // two requests. The borrowed connection is a temporary given up at the end of the statement,
  // before the page is asked for again.
  fichier->emprunter()->executer("UPDATE societes SET devise = 'EUR' WHERE id = ?", {id});
  auto euros = a.get(url + "/editions/balance");
  EXPECT_FALSE(montre(euros, "Montants arrondis"));
  EXPECT_TRUE(montre(euros, "4\u00a0330,00"));
  // Back to the CFA franc, because the ledger checks below expect amounts without decimals, such
  // as 170 directly closed by its cell.
  fichier->emprunter()->executer("UPDATE societes SET devise = 'XOF' WHERE id = ?", {id});

  r = a.get(url + "/editions/gl");
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Charges"));
  EXPECT_TRUE(montre(r, "1\u00a0330"));
  // Charges rise from 800 to 1 330: 530 / 800 = 66.25 %, shown as a whole percentage.
  EXPECT_TRUE(montre(r, "66 %"));
  EXPECT_TRUE(montre(r, "1\u00a0250"));
  // The class summary closes on the year's net result (1 500 of sales, 1 330 of charges).
  EXPECT_TRUE(montre(r, "<td>Résultat</td><td class=\"text-end\">170</td><td class=\"text-end\">-800</td>"))
      << r.corps;

  // The filter takes journal ids, not codes, which is why the map filled by the constructor is
  // needed here.
  r = a.get(url + "/editions/journal?journaux=" + std::to_string(jnl["OD"]));
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "OD-1"));
  EXPECT_TRUE(montre(r, "Total OD"));
  // The closing tag ties the search to a heading, since the journal's name alone could also stand
  // in a list of choices on the page.
  EXPECT_FALSE(montre(r, "Journal VEN</h3>"));

  r = a.get(url + "/editions");
  ASSERT_EQ(r.statut, 200);
  // Without a tab in the address, the page opens on the general ledger.
  EXPECT_TRUE(montre(r, "data-onglet=\"gl\""));
  // The side menu links the tabs.
  EXPECT_TRUE(montre(r, "/etats/editions/balance\" data-chargement>États — Balance"));
}

TEST_F(Editions, ExportsRelus) {
  Client a(*t.app);
  t.connecter(a, admin, id);
  // Trial balance in PDF: title with the printed period, "-" for zero, page numbers.
  auto r = a.get(url + "/editions/balance/export/pdf");
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(r.type_media(), "application/pdf");
  auto disposition = r.entetes.valeur("Content-Disposition");
  // The header carries two names: a plain one for older clients, and the UTF-8 one in which É is
  // percent-encoded as %C3%89. Only the first word of the société's name, "Établissements", goes
  // into it.
  EXPECT_TRUE(disposition.starts_with("attachment; filename=\"balance_")) << disposition;
  EXPECT_TRUE(disposition.ends_with("filename*=UTF-8''balance_%C3%89tablissements.pdf")) << disposition;
  auto pdf = enregistrer(r, "balance.pdf");
  // qpdf exits with 0 only when it finds neither errors nor warnings (warnings alone give 3), so
  // this one comparison refuses both.
  EXPECT_EQ(executer("qpdf --check " + pdf).first, 0);
  auto [rc, texte] = executer("pdftotext -layout " + pdf + " -");
  ASSERT_EQ(rc, 0);
  EXPECT_NE(texte.find("BALANCE SUR LA P"), std::string::npos) << texte;
  EXPECT_NE(texte.find("01/01/2024 - 31/12/2024"), std::string::npos) << texte;
  EXPECT_NE(texte.find("Page 1 / 1"), std::string::npos);
  EXPECT_NE(texte.find("TOTAL"), std::string::npos) << texte;  // pdftotext writes the no-break spaces as spaces
  // The ten spaces between the two totals come from pdftotext's rendering of the column positions.
  // Altering the widths or the font of the table can break this check even when the amounts are
  // right.
  EXPECT_NE(texte.find("4 330          4 330"), std::string::npos) << texte;
  // A zero debit prints "-", a zero balance nothing.
  EXPECT_TRUE(std::regex_search(texte, std::regex("40100000\\s+Compte 40100000\\s+-\\s+1 000\\s+1 000")))
      << texte;

  // A general ledger of many lines: headings repeated on every page, "Page n / N".
  ventes(150, "2024-08-01");
  // "521" is only the beginning of 52100000, yet it selects that account. With the 150 sales it
  // has 152 lines in 2024, enough to run over several pages.
  r = a.get(url + "/editions/gl/export/pdf?sel_mode=comptes&comptes_sel=521");
  ASSERT_EQ(r.statut, 200) << r.corps;
  pdf = enregistrer(r, "gl.pdf");
  EXPECT_EQ(executer("qpdf --check " + pdf).first, 0);
  texte = executer("pdftotext -layout " + pdf + " -").second;
  EXPECT_NE(texte.find("GRAND LIVRE SUR LA P"), std::string::npos);
  EXPECT_NE(texte.find("Période du 01/01/2024 au 31/12/2024"), std::string::npos);
  EXPECT_NE(texte.find("Page 1 / "), std::string::npos);
  EXPECT_NE(texte.find("Page 2 / "), std::string::npos);
  size_t entetes = 0;
  // "Pièce 1" is the heading of a column, so counting its occurrences counts the heading rows. Two
  // or more are required, not an exact number, which leaves the page breaks free to move.
  for (size_t p = texte.find("Pièce 1"); p != std::string::npos; p = texte.find("Pièce 1", p + 1)) ++entetes;
  EXPECT_GE(entetes, 2u);  // the table's heading row on each page

  // Workbooks read back.
  r = a.get(url + "/editions/balance/export/excel");
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.type_media(), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  // The 150 sales are still in the books from here on, which changes amounts but not rows: they
  // touch only the bank and the sales account, both already present.
  auto bal = lire_classeur(enregistrer(r, "balance.xlsx"))["Balance"];
  EXPECT_EQ(cellule(bal, 6, 1)[0], "N°");
  EXPECT_EQ(cellule(bal, 6, 3)[0], "Débit");
  EXPECT_EQ(cellule(bal, 7, 1), nlohmann::json::array({"40100000", "str", "General"}));  // account numbers as text
  EXPECT_EQ(cellule(bal, 7, 3), nullptr);                                                // zero: an empty cell
  // Row 10 is the bank, fourth of the eight accounts. The type matters here more than the figure:
  // a number written as text would look the same on screen but could not be summed.
  EXPECT_EQ(cellule(bal, 10, 5)[1], "int");                                             // numbers stored as numbers
  EXPECT_EQ(cellule(bal, 15, 2)[0], "TOTAL");
  EXPECT_EQ(bal["freeze"], "A7");

  r = a.get(url + "/editions/gl/export/excel");
  ASSERT_EQ(r.statut, 200);
  auto gl = lire_classeur(enregistrer(r, "gl.xlsx"));
  auto syn = gl["Synthèse"];
  // In this sheet column 3 holds the current year, 4 the previous one, 5 their difference and 6
  // the variation as a fraction. Classes 4 to 7 take rows 7 to 10 and the result row 11.
  EXPECT_EQ(cellule(syn, 6, 6)[0], "Var %");
  // Class 4 then 5, 6, 7: class 6 shows 1 330 against 800, 530 and 66 %.
  EXPECT_EQ(cellule(syn, 9, 1)[0], "6");
  EXPECT_DOUBLE_EQ(cellule(syn, 9, 4)[0].get<double>(), 800);
  EXPECT_DOUBLE_EQ(cellule(syn, 9, 5)[0].get<double>(), 530);
  EXPECT_DOUBLE_EQ(cellule(syn, 9, 6)[0].get<double>(), 0.66);
  // Class 4 goes from -800 to -1 080 (suppliers 1 000 + 80, customers zero). The difference is
  // -280 and -280 / 800 = -0.35: the base is taken as an absolute value, since dividing by -800
  // would turn the sign round.
  EXPECT_DOUBLE_EQ(cellule(syn, 7, 6)[0].get<double>(), -0.35);
  EXPECT_EQ(cellule(syn, 11, 2)[0], "Résultat");
  // Sales of 1 500 + 150 = 1 650 less 1 330 of charges.
  EXPECT_DOUBLE_EQ(cellule(syn, 11, 3)[0].get<double>(), 320);  // with the 150 sales above
  EXPECT_DOUBLE_EQ(cellule(syn, 11, 4)[0].get<double>(), -800);
  auto det = gl["Détail"];
  EXPECT_EQ(cellule(det, 6, 9)[0], "Solde");
  EXPECT_EQ(cellule(det, 7, 1)[0], "40100000 — Compte 40100000");
  // An account opens with a heading merged over the nine columns A to I, so its first line of
  // movements comes on row 8.
  EXPECT_NE(std::find(det["merged"].begin(), det["merged"].end(), "A7:I7"), det["merged"].end());
  // The date has to be a real spreadsheet date with a display format, not a text. The script turns
  // it into ISO form, hence the time part at midnight.
  EXPECT_EQ(cellule(det, 8, 2), nlohmann::json::array({"2024-03-02T00:00:00", "datetime", "dd/mm/yyyy"}));

  r = a.get(url + "/editions/journal/export/excel");
  ASSERT_EQ(r.statut, 200);
  auto jn = lire_classeur(enregistrer(r, "journal.xlsx"))["Journal"];
  EXPECT_EQ(cellule(jn, 6, 8)[0], "Débit");
  EXPECT_EQ(cellule(jn, 7, 1)[0], "ACH — Journal ACH");
  // ACH has two entries in 2024, each of two lines, which take rows 8 to 11 under the heading on
  // row 7. The total falls on row 12 and the next journal opens on row 13. The purchase of 2023
  // would push both down if the period let it in.
  EXPECT_EQ(cellule(jn, 12, 7)[0], "Total ACH");
  EXPECT_EQ(cellule(jn, 13, 1)[0], "BNK — Journal BNK");
  r = a.get(url + "/editions/journal/export/pdf");
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(executer("qpdf --check " + enregistrer(r, "journal.pdf")).first, 0);

  // LibreOffice opens the three workbooks (converted without a word, under a profile of its own).
  if (outil_disponible(fs::exists("/usr/bin/soffice"), "soffice (LibreOffice)")) {
    // A separate profile matters because soffice hands its work to an instance already running on
    // the same profile, and would then return before converting anything. The timeout turns a hang
    // into a non-zero status.
    auto [code, sortie] = executer("cd " + dossier_fichiers + " && timeout 120 /usr/bin/soffice --headless "
                                   "-env:UserInstallation=file://" + dossier_fichiers + "/profil --convert-to csv "
                                   "--outdir csv balance.xlsx gl.xlsx journal.xlsx");
    EXPECT_EQ(code, 0) << sortie;
    // The status alone is not enough, as soffice may exit with 0 without having written a file, so
    // each result is looked for on disk.
    for (auto nom : {"balance.csv", "gl.csv", "journal.csv"})
      EXPECT_TRUE(fs::exists(dossier_fichiers + "/csv/" + nom)) << nom << " : " << sortie;
  }
}

// With 2024 active, an edition of another period names that period in its header and banner, as
// its title does, never the active year: every edition, both formats.
TEST_F(Editions, EnTeteDeLaPeriodeImprimee) {
  Client a(*t.app);
  t.connecter(a, admin, id);
  // This text must be absent from every export below. The second case also starts on 01/01/2024
  // but ends on 30/06/2024, so it cannot contain this string by accident.
  const std::string annee_active = "01/01/2024 au 31/12/2024";
  // query selects the period, ligne is the wording expected in the header, and titre is the same
  // period as the title writes it, with a dash.
  struct Cas {
    std::string query, ligne, titre;
  };
  // The first case names a whole year that is not the active one; the second cuts a half-year out
  // of the active one, so the header must say "Période" and not "Exercice".
  const std::vector<Cas> cas{
      {"exercices=" + std::to_string(ex23), "Exercice du 01/01/2023 au 31/12/2023", "01/01/2023 - 31/12/2023"},
      {"date_debut=2024-01-01&date_fin=2024-06-30", "Période du 01/01/2024 au 30/06/2024", "01/01/2024 - 30/06/2024"},
  };
  // Two periods, six editions and two formats make 24 exports, each read back. The variable ou
  // identifies the failing combination in the messages.
  for (const auto& k : cas)
    for (std::string edition : {"balance", "gl", "journal", "bilan", "sig", "tft"}) {
      const std::string ou = edition + " ?" + k.query;
      auto r = a.get(url + "/editions/" + edition + "/export/pdf?" + k.query);
      ASSERT_EQ(r.statut, 200) << ou;
      auto texte = executer("pdftotext " + enregistrer(r, edition + ".pdf") + " -").second;
      EXPECT_NE(texte.find(k.ligne), std::string::npos) << ou << "\n" << texte;
      EXPECT_NE(texte.find(k.titre), std::string::npos) << ou << "\n" << texte;
      EXPECT_EQ(texte.find(annee_active), std::string::npos) << ou << "\n" << texte;

      r = a.get(url + "/editions/" + edition + "/export/excel?" + k.query);
      ASSERT_EQ(r.statut, 200) << ou;
      // The workbook is kept in a named variable because items() refers to the object it iterates:
      // called on a temporary, it would leave the loop reading destroyed data.
      const auto classeur = lire_classeur(enregistrer(r, edition + ".xlsx"));
      for (const auto& [feuille, contenu] : classeur.items()) {
        // Each sheet has to carry its banner in cell A4. The ASSERT matters, since the text is
        // extracted from the cell straight after.
        auto a4 = cellule(contenu, 4, 1);
        ASSERT_TRUE(a4.is_array()) << ou << " " << feuille;
        // Only the dates of the banner are compared: ligne is cut from " du " onwards, so
        // "Exercice du 01/01/2023 au 31/12/2023" becomes " du 01/01/2023 au 31/12/2023", whatever
        // word comes before it.
        const auto bandeau = a4[0].get<std::string>();
        // The ledger workbooks keep their own wording of the period.
        EXPECT_NE(bandeau.find(k.ligne.substr(k.ligne.find(" du "))), std::string::npos) << ou << " " << bandeau;
        EXPECT_EQ(bandeau.find(annee_active), std::string::npos) << ou << " " << bandeau;
      }
    }
}

TEST_F(Editions, RefusQuiNeChangentRien) {
  Client a(*t.app);
  t.connecter(a, admin, id);
  // The format in the path is matched exactly, case included: "pdf" and "excel" are the words the
  // other tests use, and neither "PDF" nor the extension "xlsx" stands in for them.
  for (std::string fmt : {"PDF", "xlsx", "csv", "Excel"}) {
    EXPECT_EQ(a.get(url + "/editions/balance/export/" + fmt).statut, 400) << fmt;
    EXPECT_EQ(a.get(url + "/editions/gl/export/" + fmt).statut, 400) << fmt;
    EXPECT_EQ(a.get(url + "/editions/journal/export/" + fmt).statut, 400) << fmt;
  }
  // Nothing to export: back to the tab with the criteria (the first value of each).
  auto r = a.get(url + "/editions/balance/export/pdf?date_debut=2030-01-01&date_fin=2030-12-31&exercices=x&exercices=y");
  EXPECT_EQ(r.statut, 302);
  EXPECT_NE(location(r).find("/etats/editions/balance?"), std::string::npos);
  // exercices was sent twice. The address of return keeps x and drops y, so a repeated criterion
  // comes back as a single value.
  EXPECT_NE(location(r).find("exercices=x"), std::string::npos);
  EXPECT_EQ(location(r).find("exercices=y"), std::string::npos);
  EXPECT_TRUE(flash_contient(a, "Aucune donnée à exporter"));
  for (std::string tab : {"gl", "journal"}) {
    r = a.get(url + "/editions/" + tab + "/export/excel?fmode_p=e");
    EXPECT_EQ(r.statut, 302);
    // The criterion that led to an empty export comes back unchanged in the address, so the user
    // finds the tab as it was asked for.
    EXPECT_NE(location(r).find("/etats/editions/" + tab + "?fmode_p=e"), std::string::npos) << location(r);
    EXPECT_TRUE(flash_contient(a, "Aucune donnée à exporter"));
  }

  // Old addresses.
  EXPECT_EQ(location(a.get(url + "/grand-livre")), url + "/editions?tab=gl");
  // The trial balance goes straight to its tab, while the other old addresses pass through
  // "?tab=", which for bilan and tft answers with a redirect of its own. The income statement
  // shares the balance sheet's tab.
  EXPECT_EQ(location(a.get(url + "/balance")), url + "/editions/balance");
  EXPECT_EQ(location(a.get(url + "/bilan")), url + "/editions?tab=bilan");
  EXPECT_EQ(location(a.get(url + "/compte-resultat")), url + "/editions?tab=bilan");
  EXPECT_EQ(location(a.get(url + "/tafire")), url + "/editions?tab=tft");
  EXPECT_EQ(location(a.get(url + "/editions?tab=bilan")), url + "/editions/bilan");
  EXPECT_EQ(location(a.get(url + "/editions?tab=tft")), url + "/editions/tft");
  // An unknown tab is not an error: the page is served with 200 and no redirect.
  EXPECT_EQ(a.get(url + "/editions?tab=inconnu").statut, 200);
  EXPECT_EQ(a.get(url).statut, 200);

  // Module refused on the ledger only: a flash for a page, the JSON 403 for a script.
  t.donner_acces(id, collab, cabinet);
  auto base = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
  // The block is one row for this société, this user and one module key, so the trial balance must
  // stay open to the same user further down.
  base->emprunter()->executer(
      "INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, 'edition.etat_gl')",
      {id, collab});
  Client c(*t.app);
  t.connecter(c, collab, id);
  r = c.get(url + "/editions/gl");
  EXPECT_TRUE(location(r).ends_with("/dashboard"));
  EXPECT_TRUE(flash_contient(c, "Vous n'avez pas accès au module « États — Grand livre » sur cette société."));
  // The X-Requested-With header alone changes the form of the refusal: with it the client receives
  // a 403 and a JSON body, without it a redirect to the dashboard.
  r = c.get(url + "/editions/gl/export/pdf", {{"X-Requested-With", "XMLHttpRequest"}});
  EXPECT_EQ(r.statut, 403);
  EXPECT_EQ(nlohmann::json::parse(r.corps)["error"], "Accès non autorisé au module « États — Grand livre ».");
  // The old address refuses the blocked user at once with the dashboard, instead of first sending
  // them on to the tab.
  EXPECT_EQ(location(c.get(url + "/grand-livre")).ends_with("/dashboard"), true);
  EXPECT_EQ(c.get(url + "/editions/balance").statut, 200);
  // The address without a tab still answers this user, although it opens on the ledger for the
  // administrator.
  EXPECT_EQ(c.get(url + "/editions").statut, 200);

  // A société card of another cabinet: "Accès non autorisé"; a card that is gone: 404.
  base->emprunter()->executer("UPDATE societes SET cabinet_id = cabinet_id + 1000 WHERE id = ?", {id});
  r = a.get(url + "/editions/balance");
  EXPECT_TRUE(location(r).ends_with("/dashboard"));
  EXPECT_TRUE(flash_contient(a, "Accès non autorisé"));
  r = a.get(url + "/editions/gl/export/pdf");
  EXPECT_TRUE(location(r).ends_with("/dashboard"));
  auto cx = base->emprunter();
  // Other rows refer to the société, so its deletion needs foreign keys switched off. SQLite holds
  // that setting per connection, which is why the same cx runs both statements. These steps come
  // last because the société is unusable afterwards.
  cx->executer("PRAGMA foreign_keys = OFF");
  cx->executer("DELETE FROM societes WHERE id = ?", {id});
  EXPECT_EQ(a.get(url + "/editions/journal").statut, 404);
}

TEST_F(Editions, PaginationDuGrandLivre) {
  Client a(*t.app);
  t.connecter(a, admin, id);
  ventes(450, "2024-09-01");
  auto r = a.get(url + "/editions/gl?sel_mode=comptes&comptes_sel=521");
  ASSERT_EQ(r.statut, 200);
  // The bank has 450 sales plus the customer's payment and the fees, 452 lines in all, which the
  // screen divides into three pages.
  EXPECT_TRUE(montre(r, "Page 1 / 3"));
  r = a.get(url + "/editions/gl?sel_mode=comptes&comptes_sel=521&page=3");
  EXPECT_TRUE(montre(r, "Page 3 / 3"));
  // The account runs on from the page before, and its heading says so.
  EXPECT_TRUE(montre(r, "(suite)"));
  // The last line of the account carries its closing balance: 1 250 + 450 × 1.
  EXPECT_TRUE(montre(r, "1\u00a0700"));
  // From the last page, a link leads back to the previous one.
  EXPECT_TRUE(montre(r, "page=2"));
}

// The ledger and journal exports are written as their lines are read, a few hundred at a time.
// What they give must stay what the whole-table layout gave: the references under
// references_exports/ were written by that layout, on this example with an account of 600
// lines (pages split inside it, labels that wrap) and a journal of 300. The workbooks'
// parts are compared byte for byte, the PDFs as pdftotext reads them, the day of edition aside.
TEST_F(Editions, ExportsEnFluxCommeLaMiseEnPageEntiere) {
  Client a(*t.app);
  t.connecter(a, admin, id);
  // These sales fill the journal VEN and give the bank the first 300 of its 600 added lines; the
  // settlements below give it the rest.
  ventes(300, "2024-08-01");
  {
    auto c = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, id))->emprunter();
    c->commencer();
    int64_t ex24 = c->scalaire<int64_t>("SELECT id FROM exercices WHERE code = '2024-2024'");
    for (int i = 0; i < 300; ++i) {
      // One label in seven is long enough to wrap, starting with the very first, which makes the
      // heights of the rows uneven and so tests where the pages break.
      const std::string libelle = i % 7 == 0 ? "Règlement du client " + std::to_string(i) +
                                                   " pour la facture de travaux d'aménagement du siège et des dépôts"
                                             : "Client " + std::to_string(i);
      // Days run from 1 to 28 and start again: i = 8 gives "2024-10-09", i = 9 gives "2024-10-10",
      // i = 28 the first of the month again. The rows are thus inserted out of date order, with
      // several on one day, and the editions must order them the same way each time. Amounts are
      // multiples of 12.34 francs, so printing them has to round.
      int64_t e = c->inserer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, "
                             "montant, numero_piece) VALUES (?, ?, ?, ?, ?, ?, ?)",
                             {id, ex24, jnl["BNK"], "2024-10-" + std::string(i % 28 < 9 ? "0" : "") +
                                                        std::to_string(i % 28 + 1),
                              libelle, (i + 1) * 1234, "BQ-" + std::to_string(i)});
      c->executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
                  "VALUES (?, ?, 1, ?, ?, ?, 0), (?, ?, 2, ?, 'Client', 0, ?)",
                  {id, e, cpt["52100000"], libelle, (i + 1) * 1234, id, e, cpt["41100000"], (i + 1) * 1234});
    }
    // The entries must be committed before the exports are requested, as the application reads the
    // file through its own connections.
    c->valider();
  }
  const fs::path refs = fs::path(SORVANE_SOURCE_DIR) / "tests/app/etats/references_exports";
  std::ofstream(dossier_fichiers + "/parties.py") << PARTIES_CLASSEUR;
  for (std::string edition : {"gl", "journal"})
    for (std::string fmt : {"pdf", "excel"}) {
      const std::string nom = edition + (fmt == "pdf" ? ".pdf" : ".xlsx");
      // No period is given, so the export covers the active year 2024 with all its accounts and
      // journals.
      auto r = a.get(url + "/editions/" + edition + "/export/" + fmt);
      ASSERT_EQ(r.statut, 200) << nom;
      const auto chemin = enregistrer(r, nom);
      std::string lu;
      if (fmt == "pdf") {
        EXPECT_EQ(executer("qpdf --check " + chemin).first, 0) << nom;
        lu = executer("pdftotext -layout " + chemin + " -").second;
      } else {
        lu = executer("/usr/bin/python3 " + dossier_fichiers + "/parties.py " + chemin).second;
      }
      // References are named after the whole file name, for example gl.pdf.txt and gl.xlsx.txt,
      // which keeps the two formats of an edition apart. The day of edition is removed first,
      // otherwise the comparison would hold for one day only.
      comparer_reference(sans_date_edition(lu), refs / (nom + ".txt"), chemin + ".txt");
    }
}

// ------------------------------------------------------------------ financial statements

// The example has no 13 account: its result stands on its line all the same, and the
// statements balance; once 13100000 exists, it shows the result in the detail.
TEST_F(Editions, EtatsFinanciersOngletsEtFichiers) {
  Client a(*t.app);
  t.connecter(a, admin, id);
  auto r = a.get(url + "/editions/bilan");
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_TRUE(montre(r, "Bilan équilibré"));
  EXPECT_TRUE(montre(r, "data-code=\"resultat\"><td>Résultat de l&apos;exercice</td><td class=\"text-end\">170</td>"))
      << r.corps;
  EXPECT_FALSE(montre(r, "Comptes non repris"));
  auto base = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
  // From here an account of class 13 exists, without any movement. The second reading shows that
  // the result is not counted twice and that the balance sheet still balances.
  base->emprunter()->executer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, '13100000', 'Résultat')",
                              {id});
  r = a.get(url + "/editions/bilan");
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Bilan équilibré"));
  EXPECT_TRUE(montre(r, "TOTAL ACTIF GÉNÉRAL (I + II + III + IV)"));
  EXPECT_TRUE(montre(r, "1\u00a0250"));                  // the bank, the only asset
  EXPECT_TRUE(montre(r, "Honoraires &lt;&amp;&gt; conseils"));  // the older entry's account in the detail
  // The charges total reads positive like its lines: 1 000 + 250 + 80 against 800 in N-1.
  EXPECT_TRUE(montre(r, "data-code=\"t_chg_ao\"><td>TOTAL CHARGES D&apos;EXPLOITATION (II)</td><td class=\"text-end\">"
                        "1\u00a0330</td><td class=\"text-end\">800</td><td class=\"text-end\">530</td>"))
      << r.corps;
  EXPECT_TRUE(montre(r, "data-code=\"res_expl\"><td>RÉSULTAT D&apos;EXPLOITATION (I - II)</td><td class=\"text-end\">"
                        "170</td><td class=\"text-end\">-800</td>"));
  EXPECT_TRUE(montre(r, "/etats/editions/bilan/export/pdf"));

  r = a.get(url + "/editions/sig");
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Période N : 2024-2024 (12 Mois) — Période N-1 : 2023-2023 (12 Mois)"));
  EXPECT_TRUE(montre(r, "= MARGE COMMERCIALE"));
  // Every charge and sale of the example finds a line in this statement, so the warning about
  // accounts left out must not appear.
  EXPECT_FALSE(montre(r, "absents des SIG"));
  // Shares of the turnover (the sales: 1 500 in N, none in N-1, whose shares are 0) and
  // variations, written the French way.
  EXPECT_TRUE(montre(r, "data-code=\"ventes_march\"><td>Ventes de marchandises</td><td class=\"text-end\">1\u00a0500</td>"
                        "<td class=\"text-end\">100,0\u00a0%</td><td class=\"text-end\">-</td>"
                        "<td class=\"text-end\">0\u00a0%</td>"))
      << r.corps;
  // Purchases are 1 000 / 1 500 = 66.7 % of the turnover. The 800 of N-1 show a share of 0 %
  // because that year has no sales to divide by. The variation is 200, or 200 / 800 = 25 %.
  EXPECT_TRUE(montre(r, "<td class=\"text-end\">66,7\u00a0%</td><td class=\"text-end\">800</td><td class=\"text-end\">0\u00a0%</td>"
                        "<td class=\"text-end\">200</td><td class=\"text-end\">25\u00a0%</td>"));  // purchases: 1 000 against 800
  // The margin is 1 500 - 1 000 = 500, a third of the turnover.
  EXPECT_TRUE(montre(r, "data-code=\"ca\"><td>= MARGE COMMERCIALE + PRODUCTION DE L&apos;EXERCICE</td>"
                        "<td class=\"text-end\">500</td><td class=\"text-end\">33,3\u00a0%</td>"))
      << r.corps;
  EXPECT_FALSE(montre(r, "AFFAIRES"));
  r = a.get(url + "/editions/tft");
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "Trésorerie de clôture"));
  EXPECT_TRUE(montre(r, "data-cle=\"cafg\""));

  // Balance sheet in PDF: its three headings and "= " totals; sheets read back.
  r = a.get(url + "/editions/bilan/export/pdf");
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_TRUE(r.entetes.valeur("Content-Disposition").starts_with("attachment; filename=\"bilan_"));
  auto pdf = enregistrer(r, "bilan.pdf");
  EXPECT_EQ(executer("qpdf --check " + pdf).first, 0);
  auto texte = executer("pdftotext -layout " + pdf + " -").second;
  for (auto attendu : {"ACTIF", "PASSIF", "COMPTE DE RÉSULTAT", "= TOTAL ACTIF IMMOBILISÉ (I)",
                       "= TOTAL PASSIF CIRCULANT (III)", "BILAN / COMPTE DE RÉSULTAT SUR LA PÉRIODE"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;
  EXPECT_TRUE(std::regex_search(texte, std::regex("RÉSULTAT NET DE L'EXERCICE\\s+170\\s+-800"))) << texte;
  // Charges print positive like their lines, and the result is I minus II as printed
  // (pdftotext gives the thousands' no-break space back as a space).
  EXPECT_TRUE(std::regex_search(texte, std::regex("Achats de marchandises et variation de stocks\\s+1 000\\s+800"))) << texte;
  EXPECT_TRUE(std::regex_search(texte, std::regex("CHARGES D'EXPLOITATION \\(II\\)\\s+1 330\\s+800"))) << texte;
  // The \s after the dash makes it stand alone as the sign for zero; without it, the minus of a
  // negative amount would match as well.
  EXPECT_TRUE(std::regex_search(texte, std::regex("PRODUITS D'EXPLOITATION \\(I\\)\\s+1 500\\s+-\\s"))) << texte;
  EXPECT_TRUE(std::regex_search(texte, std::regex("\\(I - II\\)\\s+170\\s+-800"))) << texte;

  r = a.get(url + "/editions/bilan/export/excel");
  ASSERT_EQ(r.statut, 200);
  auto wb = lire_classeur(enregistrer(r, "bilan.xlsx"));
  ASSERT_TRUE(wb.contains("Actif") && wb.contains("Passif") && wb.contains("Compte de résultat")) << wb.dump();
  EXPECT_EQ(cellule(wb["Actif"], 6, 3)[0], "Amort./Prov.");
  EXPECT_EQ(cellule(wb["Actif"], 7, 1)[0], "ACTIF IMMOBILISÉ");
  EXPECT_EQ(cellule(wb["Actif"], 14, 1)[0], "= TOTAL ACTIF IMMOBILISÉ (I)");
  EXPECT_EQ(cellule(wb["Passif"], 6, 5)[0], "Var %");
  EXPECT_EQ(cellule(wb["Compte de résultat"], 7, 1)[0], "PRODUITS DES ACTIVITÉS ORDINAIRES");
  EXPECT_DOUBLE_EQ(cellule(wb["Compte de résultat"], 8, 2)[0].get<double>(), 1500);
  // Columns B to D of an income-statement row, by its label.
  auto chiffres_cr = [&](const std::string& label) {
    std::vector<double> v;
    for (const auto& x : wb["Compte de résultat"]["cells"])
      if (x[1] == 1 && x[2] == label)
        for (int col = 2; col <= 4; ++col) {
          auto c = cellule(wb["Compte de résultat"], x[0].get<int>(), col);
          v.push_back(c.is_null() ? 0.0 : c[0].get<double>());
        }
    return v;
  };
  EXPECT_EQ(chiffres_cr("TOTAL PRODUITS D'EXPLOITATION (I)"), (std::vector<double>{1500, 0, 1500}));
  EXPECT_EQ(chiffres_cr("TOTAL CHARGES D'EXPLOITATION (II)"), (std::vector<double>{1330, 800, 530}));
  // Fees of 250 and the 80 booked on 62400000 add up to 330, with nothing in the previous year.
  EXPECT_EQ(chiffres_cr("Autres achats et charges externes"), (std::vector<double>{330, 0, 330}));
  // From a loss of 800 to a profit of 170, the difference is 170 - (-800) = 970.
  EXPECT_EQ(chiffres_cr("RÉSULTAT D'EXPLOITATION (I - II)"), (std::vector<double>{170, -800, 970}));
  // The common reading script does not report the page setup, hence this separate call on the file
  // saved above. The printed line ends with a newline, which the expected text includes.
  auto orientation = executer("/usr/bin/python3 -c \"import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); "
                              "print(*[ws.page_setup.orientation for ws in wb.worksheets])\" " +
                              dossier_fichiers + "/bilan.xlsx");
  EXPECT_EQ(orientation.second, "landscape portrait portrait\n");

  // SIG: 28 rows with whole percentages; TFT: SYNTHÈSE on row 32.
  r = a.get(url + "/editions/sig/export/excel");
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(r.entetes.valeur("Content-Disposition").starts_with("attachment; filename=\"SIG_"));
  auto sig = lire_classeur(enregistrer(r, "sig.xlsx"))["SIG"];
  EXPECT_EQ(cellule(sig, 6, 1)[0], "Soldes intermédiaires");
  EXPECT_EQ(cellule(sig, 7, 1)[0], "Ventes de marchandises");
  // The share is stored as a number, and only its display format makes it a percentage.
  EXPECT_EQ(cellule(sig, 7, 3)[2], "0%");
  EXPECT_EQ(cellule(sig, 34, 1)[0], "= RÉSULTAT NET DE L'EXERCICE");
  // The statement fills rows 7 to 34, which makes its 28 rows; an empty row 35 shows that nothing
  // follows the net result.
  EXPECT_EQ(cellule(sig, 35, 1), nullptr);
  r = a.get(url + "/editions/sig/export/pdf");
  ASSERT_EQ(r.statut, 200);
  pdf = enregistrer(r, "sig.pdf");
  EXPECT_EQ(executer("qpdf --check " + pdf).first, 0);
  texte = executer("pdftotext -layout " + pdf + " -").second;
  // The margin's share of the turnover, and the sales' (pdftotext gives the no-break spaces back
  // as spaces).
  EXPECT_TRUE(std::regex_search(texte, std::regex("MARGE COMMERCIALE \\+ PRODUCTION DE\\s.*\\s500\\s+33,3 %"))) << texte;
  EXPECT_TRUE(std::regex_search(texte, std::regex("Ventes de marchandises\\s+1 500\\s+100,0 %\\s+-\\s+0 ?%"))) << texte;
  EXPECT_EQ(texte.find("AFFAIRES"), std::string::npos) << texte;

  r = a.get(url + "/editions/tft/export/excel");
  ASSERT_EQ(r.statut, 200);
  auto tft = lire_classeur(enregistrer(r, "tft.xlsx"))["TFT"];
  EXPECT_EQ(cellule(tft, 7, 1)[0], "ACTIVITÉS OPÉRATIONNELLES");
  EXPECT_EQ(cellule(tft, 32, 1)[0], "SYNTHÈSE");
  EXPECT_EQ(cellule(tft, 35, 1)[0], "Trésorerie de clôture");
  // The heading of this section spans the sheet's three columns.
  EXPECT_NE(std::find(tft["merged"].begin(), tft["merged"].end(), "A32:C32"), tft["merged"].end());
  r = a.get(url + "/editions/tft/export/pdf");
  ASSERT_EQ(r.statut, 200);
  pdf = enregistrer(r, "tft.pdf");
  EXPECT_EQ(executer("qpdf --check " + pdf).first, 0);
  texte = executer("pdftotext -layout " + pdf + " -").second;
  EXPECT_NE(texte.find("SYNTHÈSE"), std::string::npos) << texte;
  EXPECT_NE(texte.find("ACTIVITÉS DE FINANCEMENT"), std::string::npos) << texte;

  if (outil_disponible(fs::exists("/usr/bin/soffice"), "soffice (LibreOffice)")) {
    auto [code, sortie] = executer("cd " + dossier_fichiers + " && timeout 120 /usr/bin/soffice --headless "
                                   "-env:UserInstallation=file://" + dossier_fichiers + "/profil --convert-to csv "
                                   "--outdir csv bilan.xlsx sig.xlsx tft.xlsx");
    EXPECT_EQ(code, 0) << sortie;
    for (auto nom : {"bilan.csv", "sig.csv", "tft.csv"})
      EXPECT_TRUE(fs::exists(dossier_fichiers + "/csv/" + nom)) << nom << " : " << sortie;
  }
}

// An account no line takes (made outside the chart's numbering) and the previous year's loss
// carried on 13 by the opening entry: the tab, the PDF and the workbook name the account in
// red and note the result not yet allocated; the exports write the account to the log.
TEST_F(Editions, CompteNonReprisEtResultatAnterieur) {
  {
    auto c = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, id))->emprunter();
    const int64_t ex24 = c->scalaire<int64_t>("SELECT id FROM exercices WHERE code = '2024-2024'");
    // Three cases in one: an account whose number does not begin with a digit, a loss of the
    // previous year, and a charge that no line of the income statement takes up.
    for (auto [numero, libelle] : {std::pair{"CLI10000", "Client importé"}, std::pair{"13900000", "Perte"},
                                   std::pair{"60600000", "Achats hors tables"}}) {
      c->executer("INSERT INTO comptes (societe_id, numero, libelle) VALUES (?, ?, ?)", {id, numero, libelle});
      // The ids go into cpt because the entries below look their accounts up there by number.
      cpt[numero] = c->scalaire<int64_t>("SELECT id FROM comptes WHERE numero = ?", {numero});
    }
    c->executer("INSERT INTO journaux (societe_id, code, libelle) VALUES (?, 'AN', 'À nouveaux')", {id});
    const int64_t an = c->scalaire<int64_t>("SELECT id FROM journaux WHERE code = 'AN'");
    // Amounts are already in hundredths: 800 of loss brought forward against the supplier, 300 of
    // sales to CLI10000, and 50 of purchases on 60600000.
    for (auto [journal, date, debit, credit, montant] :
         {std::tuple{an, "2024-01-01", "13900000", "40100000", 80000},
          std::tuple{jnl["VEN"], "2024-08-01", "CLI10000", "70100000", 30000},
          std::tuple{jnl["ACH"], "2024-08-02", "60600000", "40100000", 5000}}) {
      int64_t e = c->inserer("INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, "
                             "montant) VALUES (?, ?, ?, ?, 'Écriture', ?)",
                             {id, ex24, journal, date, montant});
      c->executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
                  "VALUES (?, ?, 1, ?, 'Débit', ?, 0), (?, ?, 2, ?, 'Crédit', 0, ?)",
                  {id, e, cpt[debit], montant, id, e, cpt[credit], montant});
    }
  }
  Client a(*t.app);
  t.connecter(a, admin, id);
  const std::string non_repris = "Comptes non repris dans cet état : CLI10000 Client importé (solde 300)";
  auto r = a.get(url + "/editions/bilan");
  ASSERT_EQ(r.statut, 200);
  EXPECT_TRUE(montre(r, "text-danger small fw-bold sv-non-repris\"><i class=\"bi bi-exclamation-octagon\"></i> " +
                            non_repris))
      << r.corps;
  EXPECT_FALSE(montre(r, "Bilan équilibré"));
  // Assets are the bank alone, 1 250. Liabilities are suppliers 1 000 + 800 + 50 + 80 = 1 930, the
  // year's result 420 and the loss of -800, so 1 550. The gap of -300 is exactly the balance of
  // CLI10000, which has no place among the assets.
  EXPECT_TRUE(montre(r, "celui du passif (N) : -300"));
  EXPECT_TRUE(montre(r, "Le résultat de l&apos;exercice précédent n&apos;est pas encore affecté."));
  EXPECT_TRUE(montre(r, "dont résultat de l&apos;exercice précédent en instance d&apos;affectation : -800"));
  // The year's result is the books' (the sale on the stray account and the purchase outside
  // the tables included); the income statement names the purchase and says why it differs.
  EXPECT_TRUE(montre(r, "data-code=\"resultat\"><td>Résultat de l&apos;exercice</td><td class=\"text-end\">420</td>"));
  EXPECT_TRUE(montre(r, "Comptes non repris dans cet état : 60600000 Achats hors tables (solde 50)"));
  // Sales are 1 500 + 300 = 1 800. The books deduct 1 330 + 50 of charges and reach 420; the
  // income statement, which has no line for the 50, stops at 470.
  EXPECT_TRUE(montre(r, "Le résultat net du compte de résultat (470) diffère du résultat porté au bilan (420) : des "
                        "comptes de charges ou de produits ne sont repris dans aucune ligne du compte de résultat."));
  r = a.get(url + "/editions/sig");
  EXPECT_TRUE(montre(r, "sv-non-repris\"><i class=\"bi bi-exclamation-octagon\"></i> Comptes non repris dans cet état : "
                        "60600000 Achats hors tables (solde 50)"))
      << r.corps;
  // The balance sheet is requested anew because r holds the other statement by now.
  r = a.get(url + "/editions/bilan");
  EXPECT_TRUE(montre(r, "data-code=\"resultat_anterieur\"><td>Résultat de l&apos;exercice précédent en instance "
                        "d&apos;affectation</td><td class=\"text-end\">-800</td>"))
      << r.corps;

  r = a.get(url + "/editions/bilan/export/pdf");
  ASSERT_EQ(r.statut, 200);
  auto texte = executer("pdftotext -layout " + enregistrer(r, "bilan.pdf") + " -").second;
  for (auto attendu : {"Comptes non repris dans cet état : CLI10000 Client importé (solde 300)",
                       "Le résultat de l'exercice précédent n'est pas encore affecté.",
                       "dont résultat de l'exercice précédent en instance d'affectation : -800"})
    EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;
  r = a.get(url + "/editions/bilan/export/excel");
  ASSERT_EQ(r.statut, 200);
  auto wb = lire_classeur(enregistrer(r, "bilan.xlsx"));
  // Joins every text cell of a sheet, so a note can be looked for without tying the test to the
  // row on which it is written.
  auto textes = [&](const std::string& feuille) {
    std::string t;
    for (const auto& x : wb[feuille]["cells"])
      if (x[2].is_string()) t += x[2].get<std::string>() + "\n";
    return t;
  };
  // Both halves of the balance sheet name the account, since its balance could belong to either
  // side.
  for (const std::string feuille : {"Actif", "Passif"})
    EXPECT_NE(textes(feuille).find(non_repris), std::string::npos) << feuille;
  EXPECT_NE(textes("Passif").find("n'est pas encore affecté"), std::string::npos);
  EXPECT_NE(textes("Compte de résultat").find("60600000 Achats hors tables (solde 50)"), std::string::npos);
  // The income statement names only charges and sales left out; the stray customer account
  // concerns the balance sheet and must not be repeated there.
  EXPECT_EQ(textes("Compte de résultat").find("CLI10000"), std::string::npos);
  // The log is read after both exports, and must hold one warning for each format, with the format
  // named in brackets.
  const auto journal = lire_journal(t.dossier);
  for (std::string fmt : {"pdf", "excel"}) {
    EXPECT_NE(journal.find("[WARNING] sorvane.etats: Bilan d'Établissements Kpèdékpo & Fils Réunis (" + fmt + ") : " +
                           non_repris),
              std::string::npos)
        << journal;
    EXPECT_NE(journal.find("Compte de résultat d'Établissements Kpèdékpo & Fils Réunis (" + fmt +
                           ") : Comptes non repris dans cet état : 60600000"),
              std::string::npos);
  }
}

TEST_F(Editions, EtatsFinanciersRefus) {
  Client a(*t.app);
  t.connecter(a, admin, id);
  for (std::string tab : {"bilan", "sig", "tft"})
    for (std::string fmt : {"PDF", "xlsx", "csv", "Excel", "pdf "})
      EXPECT_EQ(a.get(url + "/editions/" + tab + "/export/" + fmt).statut, 400) << tab << " " << fmt;
  // A balance sheet without a fiscal year: nothing to export.
  auto r = a.get(url + "/editions/bilan/export/pdf?date_debut=2030-01-01&date_fin=2030-12-31");
  // No year covers 2030, so the statement has nothing to compute. The answer is a return to the
  // tab with a message, not an empty document.
  EXPECT_EQ(r.statut, 302);
  EXPECT_NE(location(r).find("/etats/editions/bilan?"), std::string::npos) << location(r);
  EXPECT_TRUE(flash_contient(a, "Aucune donnée à exporter"));
  EXPECT_EQ(a.get(url + "/editions/bilan/export/excel?fmode_periode=e").statut, 302);

  // Each statement has its module key.
  t.donner_acces(id, collab, cabinet);
  auto base = db::Base::pour_uri("sqlite:///" + Config::chemin_db_societe(t.app->config, id));
  // Every statement is blocked by its own key, and the trial balance, whose key is not in the
  // list, must still open for the same user.
  for (std::string cle : {"edition.etat_bilan", "edition.etat_sig", "edition.etat_tft"})
    base->emprunter()->executer(
        "INSERT INTO acces_modules_bloques (societe_id, utilisateur_id, module_cle) VALUES (?, ?, ?)",
        {id, collab, cle});
  Client c(*t.app);
  t.connecter(c, collab, id);
  for (std::string tab : {"bilan", "sig", "tft"}) {
    EXPECT_TRUE(location(c.get(url + "/editions/" + tab)).ends_with("/dashboard")) << tab;
    // The export refuses a script with a bare 403, where the page above sends the browser to the
    // dashboard.
    EXPECT_EQ(c.get(url + "/editions/" + tab + "/export/pdf", {{"X-Requested-With", "XMLHttpRequest"}}).statut, 403);
  }
  EXPECT_EQ(c.get(url + "/editions/balance").statut, 200);

  // Another cabinet's société.
  base->emprunter()->executer("UPDATE societes SET cabinet_id = cabinet_id + 1000 WHERE id = ?", {id});
  // A page and two exports, each from a different statement, are tried against the société that
  // has moved to another cabinet. The exports must refuse just as the page does, with a redirect
  // and no file.
  for (std::string chemin : {"/editions/bilan", "/editions/sig/export/pdf", "/editions/tft/export/excel"}) {
    r = a.get(url + chemin);
    EXPECT_TRUE(location(r).ends_with("/dashboard")) << chemin;
    EXPECT_TRUE(flash_contient(a, "Accès non autorisé")) << chemin;
  }
}

}  // namespace
}  // namespace sorvane::test
