// The tax-return package over HTTP, on the desktop file and on the shared on-line database: the
// page shows the year's package without storing it, the first cell typed makes it once, the fill writes the books' figures where the workbook's
// description places them and keeps what only the user can know, the cell service stores and
// empties cells, and the export fills a copy of the official workbook.
#include <cmath>
#include <regex>

#include "tests/app/plan_comptable/outils_plan.hpp"
#include "tests/db/outils.hpp"
#include "tests/fixtures/en_ligne.hpp"

#include "app/liasse/modele.hpp"
#include "app/liasse/schema.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct LiasseHttp : AvecBaseEnLigne, PlanTest, ::testing::WithParamInterface<db::Dialecte> {
  int64_t ex = 0;
  LiasseHttp()
      : PlanTest(GetParam() == db::Dialecte::PostgreSQL ? base.surcharges() : nlohmann::json::object(),
                 "Kora Distribution") {}
  void SetUp() override {
    if (GetParam() == db::Dialecte::PostgreSQL) SORVANE_EXIGER_PG(base);
    ex = nombre("SELECT id FROM exercices WHERE societe_id = ?", {id});
    const auto j = journal("OD", "Opérations diverses", "od");
    ecriture(j, compte("41100000", "Clients"), compte("70100000", "Ventes"));
  }
  nlohmann::json json(const web::Reponse& r) { return nlohmann::json::parse(r.corps, nullptr, false); }
  int64_t liasse() { return nombre("SELECT id FROM liasses_fiscales WHERE societe_id = ?", {id}); }
  std::string cellule(const nlohmann::json& valeurs, const std::string& feuille, const std::string& ref) {
    auto f = valeurs.find(feuille);
    if (f == valeurs.end() || !f->contains(ref) || (*f)[ref].is_null()) return "<absente>";
    return (*f)[ref].get<std::string>();
  }
  // The row on which the workbook's description prints `code`.
  std::string rang(const std::string& feuille, const std::string& code, const std::string& colonne = "A") {
    return std::to_string(liasse::ligne_pour_code_dgi(feuille, code, colonne).value_or(0));
  }
};

TEST_P(LiasseHttp, PageRemplissageEtCellules) {
  const std::string page = url + "/etats/liasse-fiscale";
  ASSERT_EQ(c.get(page).statut, 200);
  ASSERT_EQ(c.get(page + "?exercice_id=abc").statut, 200);
  // Shown, the package is not stored; the first cell typed makes it.
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM liasses_fiscales WHERE societe_id = ?", {id}), 0);
  ASSERT_EQ(poster_json(page + "/paquet", "{}").statut, 200);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM liasses_fiscales WHERE societe_id = ?", {id}), 1);
  const std::string api = "/api/liasse/" + std::to_string(liasse());

  // Typed cells: a net amount of year N (never filled) and a year N-1 amount (no previous year).
  const std::string bi = rang("BILAN", "BI"), ta = rang("RESULTAT", "TA");
  for (const auto& [ref, valeur] : std::vector<std::pair<std::string, std::string>>{{"H" + bi, "123"}, {"I" + bi, "77"}})
    EXPECT_EQ(json(poster_json(api + "/cellule", nlohmann::json{{"feuille", " BILAN "}, {"cellule", ref}, {"valeur", valeur}}.dump())),
              (nlohmann::json{{"ok", true}}));

  auto r = poster_json(url + "/etats/liasse-fiscale/auto-remplir", "{}");
  ASSERT_EQ(r.statut, 200) << r.corps;
  auto rep = json(r);
  EXPECT_EQ(rep["nb_cellules"], 560);
  EXPECT_EQ(rep["feuilles"].size(), 25u);
  EXPECT_TRUE(rep["message"].get<std::string>().starts_with("Les valeurs ci-dessus"));
  auto valeurs = json(c.get(api + "/valeurs"));
  EXPECT_EQ(cellule(valeurs, "BILAN", "F" + bi), "10.0");
  EXPECT_EQ(cellule(valeurs, "BILAN", "G" + bi), "");
  EXPECT_EQ(cellule(valeurs, "BILAN", "H" + bi), "123");
  EXPECT_EQ(cellule(valeurs, "BILAN", "I" + bi), "77");
  EXPECT_EQ(cellule(valeurs, "RESULTAT", "I" + ta), "10.0");
  EXPECT_EQ(cellule(valeurs, "RESULTAT", "J" + ta), "<absente>");
  EXPECT_EQ(cellule(valeurs, "NOTE 7", "E9"), "10.0");
  EXPECT_EQ(cellule(valeurs, "GARDE", "D22"), "Kora Distribution");
  EXPECT_EQ(cellule(valeurs, "GARDE", "E17"), "31/12/2024");
  EXPECT_EQ(cellule(valeurs, "TFT", "I" + rang("TFT", "FB")), "<absente>");
  EXPECT_EQ(rep["valeurs_enregistrees"], nombre("SELECT COUNT(*) FROM liasse_fiscale_valeurs WHERE liasse_id = ?", {liasse()}));
  // A second fill reuses the package and its rows.
  const auto lignes = rep["valeurs_enregistrees"];
  rep = json(poster_json(url + "/etats/liasse-fiscale/auto-remplir", nlohmann::json{{"exercice_id", std::to_string(ex)}}.dump()));
  EXPECT_EQ(rep["valeurs_enregistrees"], lignes);
  EXPECT_EQ(nombre("SELECT COUNT(*) FROM liasses_fiscales WHERE societe_id = ?", {id}), 1);

  // Refusals of the fill, and of the cell service, change nothing.
  struct Cas {
    std::string chemin, corps;
    int statut;
    std::string erreur;
  };
  for (const auto& k : std::vector<Cas>{
           {url + "/etats/liasse-fiscale/auto-remplir", R"({"exercice_id": "12.5"})", 400, "identifiant d'exercice invalide"},
           {url + "/etats/liasse-fiscale/auto-remplir", R"({"exercice_id": ""})", 400, "identifiant d'exercice invalide"},
           {url + "/etats/liasse-fiscale/auto-remplir", R"({"exercice_id": [1]})", 400, "identifiant d'exercice invalide"},
           {url + "/etats/liasse-fiscale/auto-remplir", R"({"exercice_id": 987654})", 404, "exercice sélectionné introuvable"},
           {api + "/cellule", R"({"feuille": "BILAN"})", 400, "paramètres manquants"},
           {api + "/cellule", R"({"feuille": "BILAN", "cellule": "   ", "valeur": "1"})", 400, "paramètres manquants"},
           {api + "/cellule", R"({"feuille": 12, "cellule": "F9", "valeur": "1"})", 400, "paramètres invalides"},
           {api + "/cellule", R"({"feuille": "BILAN", "cellule": "F123456789012", "valeur": "1"})", 400, "paramètres invalides"},
           {api + "/cellule", R"({"feuille": "BILAN", "cellule": "F9", "valeur": true})", 400, "paramètres invalides"},
           {api + "/cellule", R"([1, 2])", 400, "paramètres invalides"},
           {"/api/liasse/987654/cellule", R"({"feuille": "BILAN", "cellule": "F9", "valeur": "1"})", 404, "introuvable"},
       }) {
    const auto avant = nombre("SELECT COUNT(*) FROM liasse_fiscale_valeurs WHERE societe_id = ?", {id});
    r = poster_json(k.chemin, k.corps);
    EXPECT_EQ(r.statut, k.statut) << k.corps;
    EXPECT_EQ(json(r), (nlohmann::json{{"error", k.erreur}})) << k.corps;
    EXPECT_EQ(nombre("SELECT COUNT(*) FROM liasse_fiscale_valeurs WHERE societe_id = ?", {id}), avant) << k.corps;
  }
  EXPECT_EQ(c.get("/api/liasse/987654/valeurs").statut, 404);

  // A number is stored as typed, a blank value empties the cell.
  poster_json(api + "/cellule", R"({"feuille": "NOTE 6", "cellule": "E9", "valeur": 150000})");
  EXPECT_EQ(cellule(json(c.get(api + "/valeurs")), "NOTE 6", "E9"), "150000");
  EXPECT_EQ(json(poster_json(api + "/cellule", R"({"feuille": "NOTE 6", "cellule": "E9", "valeur": "  "})")),
            (nlohmann::json{{"ok", true}, {"deleted", true}}));
  EXPECT_EQ(cellule(json(c.get(api + "/valeurs")), "NOTE 6", "E9"), "<absente>");
}

// A customer account made outside the chart's numbering (« CLI10000 » beside 41100000) and a
// bank in overdraft: the page and the fill name the account in red, the export writes it to the
// log; the overdraft fills the treasury credits' line and the form balances but for the account.
TEST_P(LiasseHttp, CompteNonReprisEtDecouvert) {
  const auto od = fichier().scalaire<int64_t>("SELECT id FROM journaux WHERE societe_id = ? AND code = 'OD'", {id});
  ecriture(od, compte("CLI10000", "Client importé"), compte("70600000", "Services"));
  ecriture(od, compte("62200000", "Honoraires"), compte("52100000", "Banque"));
  const std::string page = url + "/etats/liasse-fiscale";
  const std::string attendu = "BILAN — Comptes non repris dans cet état : CLI10000 Client importé (solde 10)";
  auto r = c.get(page);
  ASSERT_EQ(r.statut, 200);
  EXPECT_NE(r.corps.find("sv-non-repris\"><i class=\"bi bi-exclamation-octagon\"></i> " + attendu), std::string::npos)
      << r.corps;
  auto rep = json(poster_json(url + "/etats/liasse-fiscale/auto-remplir", "{}"));
  EXPECT_EQ(rep["non_repris"], nlohmann::json::array({attendu}));
  const auto valeurs = json(c.get("/api/liasse/" + std::to_string(liasse()) + "/valeurs"));
  EXPECT_EQ(cellule(valeurs, "BILAN", "M" + rang("BILAN", "DR", "J")), "10.0");
  EXPECT_EQ(cellule(valeurs, "BILAN", "F" + rang("BILAN", "BS")), "");
  EXPECT_EQ(cellule(valeurs, "BILAN", "M" + rang("BILAN", "CJ", "J")), "10.0");  // 10 + 10 − 10
  r = c.get(page + "/export?exercice_id=" + std::to_string(ex));
  ASSERT_EQ(r.statut, 200) << r.corps;
  const auto journal = lire_journal(t.dossier);
  EXPECT_NE(journal.find("sorvane.etats: Liasse fiscale " +
                         fichier().scalaire<std::string>("SELECT code FROM exercices WHERE id = ?", {ex}) +
                         " de Kora Distribution, bilan : " + attendu.substr(attendu.find("Comptes"))),
            std::string::npos)
      << journal;
}

TEST_P(LiasseHttp, ExportDansLeClasseurOfficiel) {
  const std::string page = url + "/etats/liasse-fiscale", exp = page + "/export";
  ASSERT_EQ(c.get(page).statut, 200);
  ASSERT_EQ(poster_json(page + "/paquet", "{}").statut, 200);
  const std::string api = "/api/liasse/" + std::to_string(liasse());
  const auto l = std::to_string(liasse()), e = std::to_string(ex);
  // Refusals: a flash and back to the page.
  struct Cas {
    std::string requete, message;
  };
  for (const auto& k : std::vector<Cas>{
           {"", "L'exercice de la liasse n'a pas été transmis. Sélectionnez l'exercice puis réessayez."},
           {"?exercice_id=", "L'identifiant de l'exercice demandé est invalide."},
           {"?exercice_id=987654", "L'exercice demandé est introuvable."},
           {"?liasse_id=x", "L'identifiant de la liasse demandé est invalide."},
           {"?liasse_id=987654", "La liasse demandée est introuvable pour cette société."},
           {"?exercice_id=" + e + "&liasse_id=987654", "La liasse demandée ne correspond pas à cet exercice."},
           {"?exercice_id=" + e, "Aucune valeur n’est enregistrée dans cette liasse. Récupérez d’abord les données ou saisissez des valeurs."},
       }) {
    auto r = c.get(exp + k.requete);
    EXPECT_EQ(r.statut, 302) << k.requete;
    EXPECT_EQ(flashes(c), std::vector<std::string>{k.message}) << k.requete;
  }

  poster_json(url + "/etats/liasse-fiscale/auto-remplir", "{}");
  for (const auto& [ref, valeur] : std::vector<std::pair<std::string, std::string>>{
           {"E9", "150 000"}, {"G9", "-1 234,50"}, {"E10", "12,5 %"}, {"G10", "1.234,56"}, {"E11", "31/12/2024"}, {"G11", "1e999"}})
    poster_json(api + "/cellule", nlohmann::json{{"feuille", "NOTE 6"}, {"cellule", ref}, {"valeur", valeur}}.dump());
  poster_json(api + "/cellule", R"({"feuille": "FEUILLE DISPARUE", "cellule": "A1", "valeur": "1"})");
  auto r = c.get(exp + "?liasse_id=" + l);
  ASSERT_EQ(r.statut, 200) << r.corps;
  EXPECT_EQ(r.type_contenu, "application/octet-stream");
  const auto code = fichier().scalaire<std::string>("SELECT code FROM exercices WHERE id = ?", {ex});
  EXPECT_NE(r.entetes.valeur("Content-Disposition").find("Liasse_fiscale_Kora_Distribution_" + code + ".xlsm"), std::string::npos);
  Dossier d;
  verifier_classeur(d, r.corps, R"(
import sys, zipfile, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], keep_vba=True)
n6 = wb['NOTE 6']
assert n6['E9'].value == 150000 and n6['G9'].value == -1234.5, (n6['E9'].value, n6['G9'].value)
assert n6['E10'].value == '12,5 %' and n6['G10'].value == '1.234,56', (n6['E10'].value, n6['G10'].value)
assert n6['E11'].value == '31/12/2024' and n6['G11'].value == '1e999'
assert wb['BILAN']['H6'].value == '=F6-G6'
assert wb['GARDE']['D22'].value == 'Kora Distribution'
assert 'fullCalcOnLoad="1"' in zipfile.ZipFile(sys.argv[1]).read('xl/workbook.xml').decode()
)");

  // LibreOffice opens the copy without repair (its first sheet, the cover, as CSV), and shows, with
  // its default settings (never recalculating a workbook it did not write), the balance sheet's
  // totals of the stored figures, as openpyxl reads them from the cached values: never a stale 0.
  if (GetParam() == db::Dialecte::SQLite) {
    const auto csv = csv_libreoffice(d, r.corps);
    if (outil_present("soffice")) EXPECT_NE(csv.find("Kora Distribution"), std::string::npos) << csv;
    const auto valeurs = json(c.get(api + "/valeurs"));
    auto somme = [&](const std::string& colonne, int fin) {
      double s = 0;
      for (int ligne = 6; ligne <= fin; ++ligne)
        if (auto v = cellule(valeurs, "BILAN", colonne + std::to_string(ligne)); !v.empty() && v != "<absente>") s += std::stod(v);
      return s;
    };
    const double actif = somme("F", 26) - somme("G", 26), passif = somme("M", 27);
    EXPECT_EQ(actif, 10);
    EXPECT_EQ(passif, actif);
    auto montant = [](double x) { return x == std::floor(x) ? std::to_string(static_cast<long long>(x)) : std::to_string(x); };
    if (auto bilan = feuille_par_libreoffice(d, d / "f.xlsx", 2)) {
      ASSERT_EQ(bilan->conversion.code, 0) << bilan->conversion.texte;
      EXPECT_EQ((*bilan)["B28"], "TOTAL GÉNÉRAL ACTIF");
      EXPECT_EQ((*bilan)["H28"], montant(actif));
      EXPECT_EQ((*bilan)["F28"], montant(somme("F", 26)));
      EXPECT_EQ((*bilan)["K28"], "TOTAL GÉNÉRAL PASSIF");
      EXPECT_EQ((*bilan)["M28"], montant(passif));
    } else {
      std::cout << "LibreOffice (soffice) absent : lecture par LibreOffice non vérifiée\n";
    }
    verifier_classeur(d, r.corps, R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True)['BILAN']
assert (ws['H28'].value, ws['M28'].value) == ()" + montant(actif) + ", " + montant(passif) + R"(), (ws['H28'].value, ws['M28'].value)
)");
  }

  // A reference the sheet does not hold fails the export with the workbook's own message.
  poster_json(api + "/cellule", R"({"feuille": "NOTE 6", "cellule": "ZZ999", "valeur": "1"})");
  EXPECT_EQ(c.get(exp + "?exercice_id=" + e + "&liasse_id=" + l).statut, 302);
  auto f = flashes(c);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_TRUE(f[0].starts_with("Erreur lors de la génération du fichier Excel : Cellule ZZ999 introuvable")) << f[0];
}

// An amount as a page or a stored cell writes it (« 66 666,67 », « -7 000,00 », "600000.0"), in
// centimes.
int64_t centimes(const std::string& t) {
  std::string s;
  for (char ch : t)
    if ((ch >= '0' && ch <= '9') || ch == '-') s += ch;
    else if (ch == ',' || ch == '.') s += '.';
  const auto point = s.find('.');
  const std::string entier = s.substr(0, point), dec = point == std::string::npos ? "" : s.substr(point + 1);
  const bool negatif = entier.starts_with('-');
  int64_t v = std::stoll(negatif ? entier.substr(1) : entier) * 100 + std::stoll((dec + "00").substr(0, 2));
  return negatif ? -v : v;
}

std::string texte_id(const std::string& corps, const std::string& id) {
  const auto p = corps.find("id=\"" + id + "\">");
  if (p == std::string::npos) return "?";
  const auto debut = p + id.size() + 6;
  return corps.substr(debut, corps.find('<', debut) - debut);
}

std::string sans_amp(std::string u) {
  for (auto p = u.find("&amp;"); p != std::string::npos; p = u.find("&amp;", p + 1)) u.replace(p, 5, "&");
  return u;
}

// The account rows of a line page: number → (consultation link, last amount).
std::map<std::string, std::pair<std::string, std::string>> comptes_de_la_page(const std::string& corps) {
  std::map<std::string, std::pair<std::string, std::string>> r;
  static const std::regex ligne(
      R"re(data-numero="([^"]*)">\s*<td class="font-monospace">(?:<a href="([^"]*)")?[\s\S]*?<td class="text-end sv-montant">([^<]*)</td>)re");
  for (std::sregex_iterator it(corps.begin(), corps.end(), ligne), fin; it != fin; ++it)
    r[(*it)[1]] = {sans_amp((*it)[2]), (*it)[3]};
  return r;
}

// Each figure the fill writes on BILAN and RESULTAT opens the page of its line's accounts, whose
// total is the cell: an asset line with its gross and its share of a depreciation account two
// lines share, a liability line that takes only the suppliers in credit, a sales line of N and
// of N-1 (a year added before the société's); each account opens its consultation over that year, whose balance is the account's
// amount. A typed cell, an empty line and a bad link open nothing.
// The workbook's totals are amounts: the result's cell, read back by openpyxl, holds its lines' sum
// to the centime (10 + 0,06 + 0,56, which adds up to 10.620000000000001 in plain floating point).
TEST_P(LiasseHttp, LeResultatNetEstUnMontantAuCentime) {
  const int64_t j = nombre("SELECT id FROM journaux WHERE societe_id = ? AND code = 'OD'", {id});
  const int64_t clients = nombre("SELECT id FROM comptes WHERE societe_id = ? AND numero = '41100000'", {id});
  for (const auto& [numero, centimes] : std::vector<std::pair<std::string, int64_t>>{{"70600000", 6}, {"70700000", 56}}) {
    const int64_t produit = compte(numero, "Produits " + numero);
    const auto e = fichier().inserer(
        "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) VALUES (?, ?, ?, ?, ?, ?)",
        {id, ex, j, std::chrono::year_month_day{std::chrono::year{2024} / 4 / 1}, "Vente", Montant::depuis_centimes(centimes)});
    for (auto [k, debit] : {std::pair{clients, true}, std::pair{produit, false}})
      fichier().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, compte_id, libelle, debit, credit) "
                         "VALUES (?, ?, ?, 'L', ?, ?)",
                         {id, e, k, Montant::depuis_centimes(debit ? centimes : 0), Montant::depuis_centimes(debit ? 0 : centimes)});
  }
  ASSERT_EQ(c.get(url + "/etats/liasse-fiscale").statut, 200);
  ASSERT_EQ(poster_json(url + "/etats/liasse-fiscale/auto-remplir", "{}").statut, 200);
  auto r = c.get(url + "/etats/liasse-fiscale/export?liasse_id=" + std::to_string(liasse()));
  ASSERT_EQ(r.statut, 200) << r.corps;
  Dossier d;
  verifier_classeur(d, r.corps, R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], data_only=True)['RESULTAT']
rang = next(r for r in range(1, ws.max_row + 1) if ws.cell(r, 2).value == 'RÉSULTAT NET')
assert ws.cell(rang, 9).value == 10.62, repr(ws.cell(rang, 9).value)
)");
}

TEST_P(LiasseHttp, ChaqueChiffreOuvreLesComptesDeSaLigne) {
  const auto p = db::Portee::societe(id);
  Exercice precedent;
  precedent.societe_id = id;
  precedent.code = "2023";
  precedent.date_debut = std::chrono::year{2023} / 1 / 1;
  precedent.date_fin = std::chrono::year{2023} / 12 / 31;
  const int64_t ex23 = db::inserer(fichier(), p, precedent);
  const auto od = fichier().scalaire<int64_t>("SELECT id FROM journaux WHERE societe_id = ? AND code = 'OD'", {id});
  std::map<std::string, int64_t> k;
  for (const auto& [n, l] : std::vector<std::pair<std::string, std::string>>{
           {"10100000", "Capital"}, {"24410000", "Matériel de bureau"}, {"24510000", "Matériel de transport"},
           {"28400000", "Amortissements du matériel"}, {"68130000", "Dotations"}, {"60100000", "Achats"},
           {"40110000", "Fournisseur Adjovi"}, {"40120000", "Fournisseur Bello"}, {"52100000", "Banque"}})
    k[n] = compte(n, l);
  k["41100000"] = nombre("SELECT id FROM comptes WHERE societe_id = ? AND numero = '41100000'", {id});
  k["70100000"] = nombre("SELECT id FROM comptes WHERE societe_id = ? AND numero = '70100000'", {id});
  auto passer = [&](int64_t exercice, const std::string& date, const std::string& debit, const std::string& credit,
                    int64_t montant) {
    const auto e = fichier().inserer(
        "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) VALUES (?, ?, ?, ?, 'É', ?)",
        {id, exercice, od, *db::texte_vers_date(date), Montant::depuis_centimes(montant)});
    for (const auto& [cpt, d] : {std::pair{debit, true}, std::pair{credit, false}})
      fichier().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, compte_id, libelle, debit, credit, "
                         "date_ecriture) VALUES (?, ?, ?, 'L', ?, ?, ?)",
                         {id, e, k.at(cpt), Montant::depuis_centimes(d ? montant : 0),
                          Montant::depuis_centimes(d ? 0 : montant), *db::texte_vers_date(date)});
  };
  passer(ex, "2024-02-01", "24410000", "10100000", 60000000);
  passer(ex, "2024-02-01", "24510000", "10100000", 30000000);
  // One depreciation account for both kinds of equipment: split 2 to 1 by their gross.
  passer(ex, "2024-12-31", "68130000", "28400000", 10000001);
  passer(ex, "2024-04-10", "60100000", "40110000", 5000025);
  passer(ex, "2024-05-10", "40120000", "52100000", 700000);
  passer(ex, "2024-06-10", "41100000", "70100000", 8000050);
  passer(ex23, "2023-06-15", "41100000", "70100000", 1234567);

  ASSERT_EQ(c.get(url + "/etats/liasse-fiscale").statut, 200);
  ASSERT_EQ(poster_json(url + "/etats/liasse-fiscale/auto-remplir", "{}").statut, 200);
  const std::string api = "/api/liasse/" + std::to_string(liasse());
  const auto valeurs = json(c.get(api + "/valeurs"));
  auto liens = json(c.get(api + "/liens"));

  struct Cas {
    std::string feuille, cellule, total, attendu;
    std::vector<std::string> comptes;  // the page's accounts, exactly
    int64_t exercice;
  };
  const std::string am = rang("BILAN", "AM"), an = rang("BILAN", "AN"), dj = rang("BILAN", "DJ", "J"),
                    ta = rang("RESULTAT", "TA");
  const std::vector<Cas> cas{
      {"BILAN", "F" + am, "sv-total-brut", "600000.0", {"24410000", "28400000"}, ex},
      {"BILAN", "G" + am, "sv-total-amort", "66666.67", {"24410000", "28400000"}, ex},
      {"BILAN", "G" + an, "sv-total-amort", "33333.34", {"24510000", "28400000"}, ex},
      {"BILAN", "M" + dj, "sv-total-ligne", "50000.25", {"40110000"}, ex},
      {"RESULTAT", "I" + ta, "sv-total-ligne", "80010.5", {"70100000"}, ex},  // the set-up's sale of 10 too
      {"RESULTAT", "J" + ta, "sv-total-ligne", "12345.67", {"70100000"}, ex23},
  };
  for (const auto& x : cas) {
    SCOPED_TRACE(x.feuille + " " + x.cellule);
    EXPECT_EQ(cellule(valeurs, x.feuille, x.cellule), x.attendu);
    ASSERT_TRUE(liens[x.feuille].contains(x.cellule)) << liens.dump();
    const auto page = c.get(liens[x.feuille][x.cellule].get<std::string>());
    ASSERT_EQ(page.statut, 200) << page.corps.substr(0, 400);
    EXPECT_EQ(centimes(texte_id(page.corps, x.total)), centimes(x.attendu)) << page.corps;
    const auto comptes = comptes_de_la_page(page.corps);
    std::vector<std::string> numeros;
    for (const auto& [numero, v] : comptes) numeros.push_back(numero);
    EXPECT_EQ(numeros, x.comptes);
    for (const auto& [numero, v] : comptes) {
      // The shared depreciation account stands for its share only.
      if (numero == "28400000") continue;
      const auto& [lien, montant] = v;
      ASSERT_NE(lien.find("exercices=" + std::to_string(x.exercice) + "&"), std::string::npos) << lien;
      const auto consultation = c.get(lien);
      ASSERT_EQ(consultation.statut, 200) << lien;
      const int64_t solde = centimes(texte_id(consultation.corps, "sv-total-debit")) -
                            centimes(texte_id(consultation.corps, "sv-total-credit"));
      EXPECT_EQ(std::llabs(solde), std::llabs(centimes(montant))) << numero << " " << lien;
    }
  }

  // A cell the user typed over opens nothing, nor does an empty line.
  poster_json(api + "/cellule", nlohmann::json{{"feuille", "BILAN"}, {"cellule", "M" + dj}, {"valeur", "50000"}}.dump());
  liens = json(c.get(api + "/liens"));
  EXPECT_FALSE(liens["BILAN"].contains("M" + dj));
  EXPECT_TRUE(liens["BILAN"].contains("F" + am));
  EXPECT_FALSE(liens["BILAN"].contains("F" + rang("BILAN", "AE")));

  const std::string ligne = url + "/etats/liasse-fiscale/ligne?exercice_id=";
  for (const auto& [lien, message] : std::vector<std::pair<std::string, std::string>>{
           {ligne + "987654&code=TA", "n'est pas un exercice de la société"},
           {ligne + std::to_string(ex) + "&code=AE", "n'a pas de comptes"},
           {ligne + std::to_string(ex) + "&code=ZZ", "n'a pas de comptes"},
           {ligne + std::to_string(ex) + "&code=TA&annee=n2", "est inconnue"},
           {ligne + std::to_string(ex23) + "&code=TA&annee=n1", "n'a pas d'exercice précédent"},
       }) {
    SCOPED_TRACE(lien);
    EXPECT_EQ(c.get(lien).statut, 302);
    const auto f = flashes(c);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_NE(f[0].find(message), std::string::npos) << f[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Dialectes, LiasseHttp, ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         db::test::nom_dialecte);

// The committed workbook and description are those the generator makes, and every fillable
// cell of the description exists in the workbook (a missing one would fail every export).
TEST(ModeleLiasse, FichiersLivresEtGenerateurConcordent) {
  std::ifstream f(liasse::chemin_data_liasse("liasse_schema.json"));
  const auto livre = nlohmann::ordered_json::parse(f);
  EXPECT_EQ(livre, liasse::schema_modele_liasse());
  Dossier d;
  liasse::generer_modele_liasse(d / "");
  std::ifstream g(d / "liasse_schema.json");
  EXPECT_EQ(nlohmann::ordered_json::parse(g), livre);
  if (!openpyxl_present()) return;
  std::ofstream(d / "verif.py") << R"(
import sys, json, openpyxl
from openpyxl.utils.cell import coordinate_to_tuple
wb = openpyxl.load_workbook(sys.argv[1], keep_vba=True)
schema = json.load(open(sys.argv[2]))
assert [f['nom'] for f in schema] == wb.sheetnames, wb.sheetnames
for f in schema:
    ws = wb[f['nom']]
    for ref, c in f['cells'].items():
        assert coordinate_to_tuple(ref) in ws._cells, (f['nom'], ref)
)";
  auto s = executer("/usr/bin/python3 '" + d / "verif.py" + "' '" + liasse::chemin_data_liasse("DGI-Etats-Financiers-SN.xlsm") +
                    "' '" + liasse::chemin_data_liasse("liasse_schema.json") + "'");
  EXPECT_EQ(s.code, 0) << s.texte;
}

}  // namespace
