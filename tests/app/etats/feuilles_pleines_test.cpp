// A year of lines over a sheet's rows: the general ledger and the journals as workbooks go on
// on further sheets, each block cut at a sheet's end closed on « À reporter » and taken up on the
// next with « Report », and what the sheets hold adds up to the trial balance. The book (over
// 1 048 576 lines) is made by set-based inserts into a SQLite société file and read back by
// openpyxl in read-only mode.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "app/etats/balance.hpp"
#include "app/etats/grand_livre.hpp"
#include "app/etats/journaux.hpp"
#include "app/etats/rendus.hpp"
#include "app/models_societe/mouvements.hpp"
#include "tests/app/comptabilite/outils_comptabilite.hpp"
#include "tests/commun/outils.hpp"
#include "tests/commun/outils_requis.hpp"

namespace sorvane::test_societe {
namespace {

// 530 000 entries of two lines: a charge (three accounts in turn) against 40100000, in ACH and OD
// in turn, over every day of 2024, uneven amounts with centimes.
constexpr int64_t NB_ECRITURES = 530000;

// Per sheet its name and rows; per block (account or journal) of the line rows read: debit and
// credit in centimes and the last balance; the sheets' carried rows checked against the lines
// above them; a journal's « Total » row against its lines.
const char* LECTURE = R"PY(
import datetime, json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1], read_only=True)
grand_livre = sys.argv[2] == 'gl'
col_d, col_c = (6, 7) if grand_livre else (7, 8)
lib = 5 if grand_livre else 6
cents = lambda v: int(round((v or 0) * 100))
feuilles, blocs, erreurs = [], {}, []
bloc = None
for ws in wb.worksheets:
    n = 0
    en_tete = False
    courant = None  # the block's sums since the sheet's heading row, as the sheet shows them
    for r in ws.iter_rows(values_only=True):
        n += 1
        if not en_tete:
            en_tete = len(r) > 1 and r[0] in ('Compte', 'Journal') and r[1] == 'Date'
            continue
        r = list(r) + [None] * (9 - len(r))
        if isinstance(r[1], datetime.datetime):
            b = blocs[bloc]
            b['debit'] += cents(r[col_d]); b['credit'] += cents(r[col_c]); b['lignes'] += 1
            if grand_livre: b['solde'] = cents(r[8])
            courant[0] += cents(r[col_d]); courant[1] += cents(r[col_c])
        elif r[0]:
            nom = r[0].split(' — ')[0]
            if r[0].endswith(' (suite)'):
                if nom != bloc: erreurs.append(ws.title + ': suite de ' + nom + ' après ' + str(bloc))
            else:
                bloc = nom
                blocs[bloc] = {'debit': 0, 'credit': 0, 'solde': 0, 'lignes': 0, 'feuilles': []}
            blocs[bloc]['feuilles'].append(ws.title)
            courant = [0, 0]
        elif r[lib] == 'Report':
            b = blocs[bloc]
            if [cents(r[col_d]), cents(r[col_c])] != [b['debit'], b['credit']]: erreurs.append(ws.title + ': Report ' + bloc)
            b['report'] = ws.title
            courant = [cents(r[col_d]), cents(r[col_c])]
        elif r[lib] == 'À reporter':
            b = blocs[bloc]
            if [cents(r[col_d]), cents(r[col_c])] != [b['debit'], b['credit']] or courant != [b['debit'], b['credit']]:
                erreurs.append(ws.title + ': À reporter ' + bloc)
            if grand_livre and cents(r[8]) != b['solde']: erreurs.append(ws.title + ': solde reporté ' + bloc)
            blocs[bloc]['a_reporter'] = ws.title
        elif isinstance(r[lib], str) and r[lib].startswith('Total '):
            b = blocs[bloc]
            if [cents(r[col_d]), cents(r[col_c])] != [b['debit'], b['credit']]: erreurs.append(ws.title + ': ' + r[lib])
    feuilles.append({'nom': ws.title, 'lignes': n})
print(json.dumps({'feuilles': feuilles, 'blocs': blocs, 'erreurs': erreurs}))
)PY";

class FeuillesPleines : public LivresSociete {
 protected:
  void SetUp() override {
    LivresSociete::SetUp();
    if (IsSkipped()) return;
    for (std::string n : {"40100000", "60100000", "62200000", "62400000"}) compte(n);
    ach = journal("ACH", "achats");
    od = journal("OD");
  }

  // The book, written set-based: the entries, then the lines of each side from the entries, in
  // slices of entries each committed and checkpointed, so that the write-ahead log never holds
  // the whole book beside the file (a gigabyte each).
  void livre() {
    c().executer("CREATE TEMP TABLE charges (k INTEGER PRIMARY KEY, id INTEGER)");
    int k = 0;
    for (const char* n : {"60100000", "62200000", "62400000"})
      c().executer("INSERT INTO charges VALUES (?, (SELECT id FROM comptes WHERE societe_id = 1 AND numero = ?))",
                   {k++, std::string(n)});
    const std::string montant = "((e.id % 1000) + 1) * 100 + e.id % 97";
    constexpr int64_t TRANCHE = 50000;
    for (int64_t debut = 0; debut < NB_ECRITURES; debut += TRANCHE) {
      const int64_t fin = std::min(debut + TRANCHE, NB_ECRITURES) - 1;
      c().commencer();
      const int64_t avant = c().scalaire<int64_t>("SELECT coalesce(max(id), 0) FROM ecritures");
      c().executer(
          "WITH RECURSIVE n(i) AS (SELECT ? UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
          "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, numero_piece, libelle, montant) "
          "SELECT 1, ?, CASE i % 2 WHEN 0 THEN ? ELSE ? END, date('2024-01-01', '+' || (i % 366) || ' days'), "
          "'P' || i, 'Écriture ' || i, 0 FROM n",
          {debut, fin, exercice(), ach, od});
      const std::string nouvelles = " FROM ecritures e WHERE e.societe_id = 1 AND e.id > " + std::to_string(avant);
      c().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
                   "SELECT 1, e.id, 0, (SELECT id FROM charges WHERE k = e.id % 3), 'Charge', " +
                   montant + ", 0" + nouvelles);
      c().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, ordre, compte_id, libelle, debit, credit) "
                   "SELECT 1, e.id, 1, (SELECT id FROM comptes WHERE societe_id = 1 AND numero = '40100000'), "
                   "'Fournisseur', 0, " +
                   montant + nouvelles);
      c().valider();
      c().executer("PRAGMA wal_checkpoint(TRUNCATE)");
    }
  }

  nlohmann::json relire(const std::string& chemin, const char* quoi) {
    const std::string script = dossier / "lecture.py";
    std::ofstream(script) << LECTURE;
    auto r = test::executer("/usr/bin/python3 '" + script + "' '" + chemin + "' " + quoi);
    EXPECT_EQ(r.code, 0) << r.texte;
    return nlohmann::json::parse(r.texte);
  }

  std::optional<Exercice> actif() { return db::charger<Exercice>(c(), p, exercice()); }

  test::Dossier dossier;
  int64_t ach = 0, od = 0;
};

TEST_P(FeuillesPleines, LeGrandLivreEtLesJournauxContinuentSurDAutresFeuilles) {
  SORVANE_EXIGER(test::module_python_disponible("openpyxl"));
  livre();
  const auto query = web::analyser_urlencode("");
  const auto balance = etats::construire_balance(c(), 1, etats::options_balance(c(), 1, query, actif()));
  ASSERT_EQ(balance.lignes.size(), 4u);
  ASSERT_TRUE(balance.totaux.equilibree);

  const auto gl = etats::construire_grand_livre(c(), 1, etats::options_grand_livre(c(), 1, query, actif()));
  ASSERT_EQ(gl.nb_lignes, 2 * NB_ECRITURES);
  const std::string chemin_gl = dossier / "gl.xlsx";
  etats::excel_grand_livre(c(), 1, gl, {}, "Exercice 2024", chemin_gl);
  const auto lu = relire(chemin_gl, "gl");
  EXPECT_EQ(lu["erreurs"], nlohmann::json::array());
  ASSERT_EQ(lu["feuilles"].size(), 3u) << lu["feuilles"];
  EXPECT_EQ(lu["feuilles"][0]["nom"], "Synthèse");
  EXPECT_EQ(lu["feuilles"][1]["nom"], "Détail");
  EXPECT_EQ(lu["feuilles"][1]["lignes"], excel::LIGNES_MAX_FEUILLE);  // filled to its last row
  EXPECT_EQ(lu["feuilles"][2]["nom"], "Détail (2)");
  // Each account's lines, wherever they stand, are its trial balance's movements; the last
  // running balance is its balance. 62400000 is the one cut: closed on « À reporter » on the
  // first sheet, taken up on the second.
  int64_t lignes = 0;
  for (const auto& l : balance.lignes) {
    const auto& b = lu["blocs"][l.numero];
    EXPECT_EQ(b["debit"].get<int64_t>(), l.debit.centimes()) << l.numero;
    EXPECT_EQ(b["credit"].get<int64_t>(), l.credit.centimes()) << l.numero;
    EXPECT_EQ(b["solde"].get<int64_t>(), (l.debit - l.credit).centimes()) << l.numero;
    lignes += b["lignes"].get<int64_t>();
  }
  EXPECT_EQ(lignes, 2 * NB_ECRITURES);
  EXPECT_EQ(lu["blocs"]["62400000"]["feuilles"], (nlohmann::json{"Détail", "Détail (2)"}));
  EXPECT_EQ(lu["blocs"]["62400000"]["a_reporter"], "Détail");
  EXPECT_EQ(lu["blocs"]["62400000"]["report"], "Détail (2)");

  const auto ed = etats::construire_journaux(c(), 1, etats::options_journaux(c(), 1, query, actif(), db::lister<Journal>(c(), p, "", {}, "code")), db::lister<Journal>(c(), p, "", {}, "code"));
  const std::string chemin_j = dossier / "journaux.xlsx";
  etats::excel_journaux(c(), 1, ed, {}, "Exercice 2024", chemin_j);
  const auto lj = relire(chemin_j, "journaux");
  EXPECT_EQ(lj["erreurs"], nlohmann::json::array());
  ASSERT_EQ(lj["feuilles"].size(), 2u) << lj["feuilles"];
  EXPECT_EQ(lj["feuilles"][0]["nom"], "Journal");
  EXPECT_EQ(lj["feuilles"][1]["nom"], "Journal (2)");
  EXPECT_EQ(lj["blocs"]["OD"]["feuilles"], (nlohmann::json{"Journal", "Journal (2)"}));
  EXPECT_EQ(lj["blocs"]["OD"]["report"], "Journal (2)");
  int64_t debit = 0, credit = 0;
  for (const auto& [code, b] : lj["blocs"].items()) {
    debit += b["debit"].get<int64_t>();
    credit += b["credit"].get<int64_t>();
  }
  EXPECT_EQ(debit, balance.totaux.total_debit.centimes());
  EXPECT_EQ(credit, balance.totaux.total_credit.centimes());
}

// The generated book is the SQLite file's alone: the renderers it checks read both bases alike.
INSTANTIATE_TEST_SUITE_P(Dialectes, FeuillesPleines, ::testing::Values(db::Dialecte::SQLite), db::test::nom_dialecte);

}  // namespace
}  // namespace sorvane::test_societe
