// The board's exports on the desktop files and on the on-line database, read back as a user's tools
// read them: the PDF of a cabinet whose société has 60 due dates by pdftotext (its words' boxes
// never overlap, each due date whole and once, a header on every page, the title block saying
// what was chosen); the workbook by openpyxl (the cabinet, the day, the filter above the table).
#include <algorithm>
#include <fstream>
#include <regex>

#include "app/pdf/contexte_edition.hpp"
#include "app/production/tableau.hpp"
#include "tests/app/production/outils_production.hpp"
#include "tests/commun/outils.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

struct Mot {
  double x0, y0, x1, y1;
  std::string texte;
};

// The words of each page as pdftotext -bbox-layout places them.
std::vector<std::vector<Mot>> mots_par_page(const std::string& xhtml) {
  std::vector<std::vector<Mot>> pages;
  static const std::regex motif(
      R"re(<page |<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
  for (std::sregex_iterator it(xhtml.begin(), xhtml.end(), motif), fin; it != fin; ++it) {
    const auto& m = *it;
    if (!m[1].matched) {
      pages.emplace_back();
      continue;
    }
    if (pages.empty()) pages.emplace_back();
    pages.back().push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
  }
  return pages;
}

// The pairs of words drawn over each other (their boxes overlapping by more than half a point
// each way), as "page: word / word".
std::vector<std::string> mots_superposes(const std::vector<std::vector<Mot>>& pages) {
  std::vector<std::string> r;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const auto& m = pages[p];
    for (std::size_t i = 0; i < m.size(); ++i)
      for (std::size_t j = i + 1; j < m.size(); ++j) {
        const double l = std::min(m[i].x1, m[j].x1) - std::max(m[i].x0, m[j].x0);
        const double h = std::min(m[i].y1, m[j].y1) - std::max(m[i].y0, m[j].y0);
        if (l > 0.5 && h > 0.5) r.push_back(std::to_string(p + 1) + ": " + m[i].texte + " / " + m[j].texte);
      }
  }
  return r;
}

// Blanks and line breaks as single spaces: a text wrapped in its column reads as one line.
std::string une_ligne(const std::string& t) {
  std::string r;
  for (char c : t) {
    const bool blanc = c == ' ' || c == '\n' || c == '\f' || c == '\t';
    if (blanc && (r.empty() || r.back() == ' ')) continue;
    r += blanc ? ' ' : c;
  }
  return r;
}

std::size_t occurrences(const std::string& texte, const std::string& morceau) {
  std::size_t n = 0;
  for (auto p = texte.find(morceau); p != std::string::npos; p = texte.find(morceau, p + 1)) ++n;
  return n;
}

struct ExportsDuTableau : TableauProductionTest {
  int64_t longue = 0;
  std::vector<std::string> libelles;  // Longue's due dates as the board writes them

  void SetUp() override {
    TableauProductionTest::SetUp();
    if (IsSkipped()) return;
    const auto aujourdhui = aujourdhui_local();
    // A société of a long name and 60 due dates, half of them past; two others beside it.
    longue = t.creer_societe(cabinet, "Établissements Commerciaux Réunis de l'Atlantique et du Mono");
    t.creer_societe(cabinet, "Bêta SARL");
    t.creer_societe(cabinet, "Gamma Distribution SA");
    for (int i = 1; i <= 60; ++i) {
      EcheanceProduction e;
      e.cabinet_id = cabinet;
      e.societe_id = longue;
      e.libelle = "Acompte " + std::string(i < 10 ? "0" : "") + std::to_string(i) + " impôt foncier";
      e.date_echeance = sys_days{aujourdhui} + days{(i - 30) * 7};
      db::inserer(t.central(), db::Portee::cabinet(cabinet), e);
      libelles.push_back(e.libelle + " : " + edition::date_fr(e.date_echeance));
    }
    t.donner_acces(longue, collab, cabinet);
  }

  std::string nom_cabinet() {
    return db::charger<Cabinet>(t.central(), db::Portee::cabinet(cabinet), cabinet)->nom_cabinet;
  }
};

TEST_P(ExportsDuTableau, PdfLisibleSansMotSuperpose) {
  auto r = client.get("/production/tableau.pdf?tri=0&ordre=asc");
  ASSERT_EQ(r.statut, 200) << r.corps;
  ASSERT_EQ(r.corps.substr(0, 5), "%PDF-");
  if (!programme_disponible("pdftotext")) return;
  Dossier d;
  std::ofstream(d / "t.pdf", std::ios::binary) << r.corps;
  const auto brut = executer("pdftotext '" + d / "t.pdf" + "' -");
  const auto mise_en_page = executer("pdftotext -layout '" + d / "t.pdf" + "' -");
  const auto boites = executer("pdftotext -bbox-layout '" + d / "t.pdf" + "' -");
  ASSERT_EQ(brut.code, 0) << brut.texte;
  ASSERT_EQ(mise_en_page.code, 0) << mise_en_page.texte;
  ASSERT_EQ(boites.code, 0) << boites.texte;

  const auto pages = mots_par_page(boites.texte);
  ASSERT_GE(pages.size(), 2u) << "60 due dates take more than a page";
  const auto superposes = mots_superposes(pages);
  EXPECT_TRUE(superposes.empty()) << superposes.size() << " paires, dont " << superposes.front();
  // The header on every page.
  for (std::size_t p = 0; p < pages.size(); ++p) {
    bool entete = false;
    for (const auto& m : pages[p]) entete = entete || m.texte == "Échéances";
    EXPECT_TRUE(entete) << "page " << p + 1;
  }
  // Each due date whole and once, the société's name too.
  const auto texte = une_ligne(brut.texte);
  for (const auto& l : libelles) EXPECT_EQ(occurrences(texte, l), 1u) << l;
  EXPECT_EQ(occurrences(texte, "Établissements Commerciaux Réunis de l'Atlantique et du Mono"), 1u);
  // The title block: the cabinet, the day, the choices.
  const auto haut = une_ligne(mise_en_page.texte.substr(0, mise_en_page.texte.find('\f')));
  EXPECT_TRUE(contient(haut, nom_cabinet())) << haut;
  EXPECT_TRUE(contient(haut, "TABLEAU DE PRODUCTION")) << haut;
  EXPECT_TRUE(contient(haut, "Édité le : " + edition::date_fr(aujourdhui_local()))) << haut;
  EXPECT_TRUE(contient(haut, "Filtre : Toutes — Collaborateur : Tous — Tri : Société, croissant")) << haut;
  for (const char* nom : {"Alpha SARL", "Bêta SARL", "Gamma Distribution SA"}) EXPECT_TRUE(contient(texte, nom)) << nom;
}

TEST_P(ExportsDuTableau, ClasseurPorteCabinetDateEtFiltre) {
  const auto colonne = std::find(std::begin(production::COLONNES), std::end(production::COLONNES), std::string("Échéances"));
  const auto tri = std::to_string(colonne - std::begin(production::COLONNES));
  const std::string choix = "filtre=retard&collaborateur=" + std::to_string(collab) + "&tri=" + tri + "&ordre=desc";
  auto x = client.get("/production/tableau.xlsx?" + choix);
  ASSERT_EQ(x.statut, 200);
  auto pdf = client.get("/production/tableau.pdf?" + choix);
  ASSERT_EQ(pdf.statut, 200);
  const auto nom = db::charger<Utilisateur>(t.central(), db::Portee::cabinet(cabinet), collab)->nom_complet();
  if (programme_disponible("pdftotext")) {
    Dossier d;
    std::ofstream(d / "t.pdf", std::ios::binary) << pdf.corps;
    const auto haut = une_ligne(executer("pdftotext -layout -l 1 '" + d / "t.pdf" + "' -").texte);
    EXPECT_TRUE(contient(haut, "Filtre : En retard — Collaborateur : " + nom + " — Tri : Échéances, décroissant")) << haut;
  }
  if (!module_python_disponible("openpyxl")) return;
  Dossier d;
  std::ofstream(d / "t.xlsx", std::ios::binary) << x.corps;
  std::ofstream(d / "attendu.json") << json{{"cabinet", nom_cabinet()}, {"date", edition::date_fr(aujourdhui_local())},
                                            {"collaborateur", nom}}.dump();
  std::ofstream(d / "verif.py") << R"(
import json, sys, openpyxl
a = json.load(open(sys.argv[2], encoding='utf-8'))
ws = openpyxl.load_workbook(sys.argv[1]).active
rows = [[c.value for c in r] for r in ws.iter_rows()]
haut = [r[:2] for r in rows[:5]]
assert haut == [['Cabinet', a['cabinet']], ['Édité le', a['date']], ['Filtre', 'En retard'],
                ['Collaborateur', a['collaborateur']], ['Tri', 'Échéances, décroissant']], haut
assert all(v is None for v in rows[5]), rows[5]
assert rows[6][0] == 'Société' and 'Échéances' in rows[6], rows[6]
assert ws.freeze_panes == 'A8', ws.freeze_panes
societes = [r[0] for r in rows[7:]]
longue = "Établissements Commerciaux Réunis de l'Atlantique et du Mono"
assert longue in societes and 'Bêta SARL' not in societes and 'Gamma Distribution SA' not in societes, societes
cellule = rows[7 + societes.index(longue)][rows[6].index('Échéances')]
assert cellule.count('impôt foncier') == 60, cellule
)";
  const auto s = executer("/usr/bin/python3 '" + d / "verif.py" + "' '" + d / "t.xlsx" + "' '" + d / "attendu.json" + "'");
  EXPECT_EQ(s.code, 0) << s.texte;
}

INSTANTIATE_TEST_SUITE_P(Dialectes, ExportsDuTableau, ::testing::Bool(), mode_production);

}  // namespace
