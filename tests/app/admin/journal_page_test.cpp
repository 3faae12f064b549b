// The audit journal viewer: filters, paging, and the CSV export as a spreadsheet reads it.
#include <cstdio>
#include <fstream>

#include "tests/app/admin/outils_admin.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

using JournalPage = AdminDialectes;
using Messages = std::vector<std::pair<std::string, std::string>>;

// Inserts straight into the table, so a test can choose the time of an entry. A default Valeur
// leaves the column NULL. The browser text holds a semicolon, the separator of the export, so each
// exported row also tests the quoting.
void entree(AdminApp& t, int64_t cabinet, const char* quand, const std::string& action, const db::Valeur& email,
            const db::Valeur& cible = {}, const db::Valeur& details = {}) {
  t.central().executer(
      "INSERT INTO journal_audit (cabinet_id, email, action, cible, details, ip, navigateur, cree_le) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {cabinet, email, action, cible, details, std::string("10.0.0.7"), std::string("Navigateur; v1"), instant(quand)});
}

// The rows of the CSV file as Python's csv module reads them, after checking the byte-order
// mark and the line ends.
nlohmann::json lu_par_python(const std::string& dossier, const std::string& csv) {
  const std::string chemin = dossier + "/export.csv";
  // Binary mode keeps the CRLF bytes as they are. The temporary stream closes at the end of the
  // statement, so the file is complete before Python opens it.
  std::ofstream(chemin, std::ios::binary) << csv;
  // Equal counts of LF and CRLF prove that no bare LF is left. newline='' hands the line ends to
  // the csv module untouched, and json.dumps escapes accents to ASCII, so the output does not
  // depend on the locale.
  const std::string script =
      "import csv, io, json, sys\n"
      "b = open(sys.argv[1], 'rb').read()\n"
      "assert b.startswith(b'\\xef\\xbb\\xbf'), 'BOM'\n"
      "assert b.endswith(b'\\r\\n'), 'CRLF'\n"
      "assert b.count(b'\\n') == b.count(b'\\r\\n'), 'LF seul'\n"
      "t = b.decode('utf-8-sig')\n"
      "print(json.dumps(list(csv.reader(io.StringIO(t, newline=''), delimiter=';'))))\n";
  std::ofstream(dossier + "/lire.py") << script;
  std::string sortie;
  // Standard error joins the output, so the traceback of a failed assert ends up in sortie and is
  // shown by the check on pclose.
  FILE* p = popen(("/usr/bin/python3 " + dossier + "/lire.py " + chemin + " 2>&1").c_str(), "r");
  char tampon[4096];
  while (std::size_t n = fread(tampon, 1, sizeof tampon, p)) sortie.append(tampon, n);
  EXPECT_EQ(pclose(p), 0) << sortie;
  // With exceptions off, output that is not JSON gives a discarded value instead of a throw, and
  // the caller's comparison then fails.
  return nlohmann::json::parse(sortie, nullptr, false);
}

TEST_P(JournalPage, LExportCsvEstLuParUnTableurSansFormuleEtSuitLesFiltres) {
  // The four targets begin with =, -, + and @, characters a spreadsheet may take for the start of
  // a formula; the export must put an apostrophe before each.
  entree(t, t.cabinet, "2026-03-01 09:00:00", "export.fec", "admin@lumiere.bj", "=SUM(A1)", R"({"societe_id": 4})");
  entree(t, t.cabinet, "2026-03-02 09:00:00", "action.maison", "collab@lumiere.bj", "-5");
  entree(t, t.cabinet, "2026-03-03 09:00:00", "connexion.reussie", "admin@lumiere.bj", "+1");
  entree(t, t.cabinet, "2026-03-04 09:00:00", "cabinet.modifie", db::Valeur(), "@x; \"dit\"");
  // This is the newest entry but belongs to another cabinet: if the export leaked it, it would
  // come first.
  entree(t, t.creer_cabinet("Autre"), "2026-03-05 09:00:00", "connexion.reussie", "autre@autre.bj", "secret");
  Client a(*t.app);
  t.connecter(a, t.admin);
  // The date in the file name comes from this clock, hence 20260307.
  horloge::HorlogeFixee horloge(instant("2026-03-07 23:59:59"));
  auto r = a.get("/admin/journal?format=csv");
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.type_contenu, "text/csv; charset=utf-8");
  EXPECT_EQ(r.entetes.valeur("Content-Disposition"), "attachment; filename=journal_audit_20260307.csv");
  auto lignes = lu_par_python(t.dossier, r.corps);
  // Newest first. Known codes appear as their labels, while action.maison, which has none, appears
  // as itself; a NULL e-mail or detail becomes an empty cell.
  const nlohmann::json attendu = {
      {"Date (UTC)", "Utilisateur", "Action", "Cible", "Détails", "Adresse IP", "Navigateur"},
      {"2026-03-04 09:00:00", "", "Informations du cabinet modifiées", "'@x; \"dit\"", "", "10.0.0.7", "Navigateur; v1"},
      {"2026-03-03 09:00:00", "admin@lumiere.bj", "Connexion", "'+1", "", "10.0.0.7", "Navigateur; v1"},
      {"2026-03-02 09:00:00", "collab@lumiere.bj", "action.maison", "'-5", "", "10.0.0.7", "Navigateur; v1"},
      {"2026-03-01 09:00:00", "admin@lumiere.bj", "Export FEC", "'=SUM(A1)", R"({"societe_id": 4})", "10.0.0.7",
       "Navigateur; v1"},
  };
  EXPECT_EQ(lignes, attendu);

  // The filters of the page apply to the file; a day of `au` counts whole.
  r = a.get("/admin/journal?format=csv&utilisateur=admin@lumiere.bj&du=2026-03-02&au=2026-3-3");
  lignes = lu_par_python(t.dossier, r.corps);
  // The header and one row: du drops the entry of 1 March, utilisateur drops the colleague's of 2
  // March, and the one at 09:00 on 3 March stays although au is written without leading zeros.
  ASSERT_EQ(lignes.size(), 2u);
  EXPECT_EQ(lignes[1][3], "'+1");
  // "CSV" in capitals is not the export.
  EXPECT_EQ(a.get("/admin/journal?format=CSV").type_contenu.rfind("text/html", 0), 0u);
}

TEST_P(JournalPage, LesFiltresLesDatesInvalidesEtLaPagination) {
  for (int i = 0; i < 55; ++i) {
    char quand[32];
    // Days run from 1 to 28 and start again at i = 28, so 55 entries put two on each day from 1 to
    // 27 and one on day 28.
    std::snprintf(quand, sizeof quand, "2026-02-%02d 12:00:00", 1 + i % 28);
    // Odd values of i give 27 logouts; multiples of 5, from 0 to 50, give 11 entries for the
    // former address.
    entree(t, t.cabinet, quand, i % 2 ? "deconnexion" : "connexion.reussie", i % 5 ? "admin@lumiere.bj" : "ancien@lumiere.bj",
           "n" + std::to_string(i));
  }
  Client a(*t.app);
  t.connecter(a, t.admin);
  // The number of entries the page counts, and whether it warns of a bad day.
  auto compte = [&](const std::string& requete) {
    auto r = a.get("/admin/journal" + requete);
    EXPECT_EQ(r.statut, 200);
    auto p = r.corps.find(" entrée(s) — page ");
    // The count is the text between the last tag before the phrase and the phrase itself, so
    // changing that wording or markup on the page breaks this reading.
    auto d = r.corps.rfind('>', p) + 1;
    return std::pair<int, bool>(std::stoi(r.corps.substr(d, p - d)),
                                r.corps.find("Date invalide (format attendu : AAAA-MM-JJ).") != std::string::npos);
  };
  struct Cas {
    const char* requete;
    int entrees;
    bool avertissement;
  };
  // 27 and 28 February hold 2 + 1 = 3 entries. A reversed range is empty without a warning. A bad
  // du also leaves au unapplied, giving 55 and not the 2 of 1 February, whereas a bad au keeps the
  // du already read, giving 3.
  const Cas cas[] = {
      {"", 55, false},
      {"?action=deconnexion", 27, false},
      {"?utilisateur=ancien@lumiere.bj", 11, false},
      {"?utilisateur=ANCIEN@lumiere.bj", 0, false},
      {"?du=2026-02-27&au=2026-02-28", 3, false},
      {"?du=2026-02-28&au=2026-02-27", 0, false},
      {"?du=2026-13-01&au=2026-02-01", 55, true},
      {"?du=2026-02-27&au=2026-02-30", 3, true},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.requete);
    EXPECT_EQ(compte(k.requete), std::make_pair(k.entrees, k.avertissement));
  }

  // 50 a page; a page past the end is empty; 0, negative or letters give the first page.
  auto lignes = [&](const std::string& page) {
    // Rows are counted by a cell class expected once per entry; another cell with the same class
    // would inflate the result.
    auto corps = a.get("/admin/journal?page=" + page).corps;
    std::size_t n = 0;
    for (auto p = corps.find("<td class=\"text-nowrap\">"); p != std::string::npos; p = corps.find("<td class=\"text-nowrap\">", p + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(lignes("1"), 50u);
  EXPECT_EQ(lignes("2"), 5u);
  EXPECT_EQ(lignes("3"), 0u);
  for (const char* p : {"0", "-4", "abc"}) EXPECT_EQ(lignes(p), 50u) << p;
  // The authors' list keeps every address of the journal, whatever the filter.
  auto r = a.get("/admin/journal?utilisateur=admin@lumiere.bj");
  // The filter leaves this address without a row, so only the list of authors can supply the
  // option.
  EXPECT_NE(r.corps.find("<option value=\"ancien@lumiere.bj\">"), std::string::npos);
}

SORVANE_SUR_LES_DEUX_CENTRALES(JournalPage);

}  // namespace
