// The workbooks of the books read back by openpyxl on both databases: their dates are date cells
// shown dd/mm/yyyy and their amounts numbers in the amount format, so that a spreadsheet sorts,
// filters and sums them; the FEC workbook too, where the flat file keeps its texts.
#include <nlohmann/json.hpp>

#include "tests/app/imports/outils_imports.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Per cell asked ("Feuille!B8", or "B8" on the first sheet): [type, value, number format], the
// value of a date written ISO.
constexpr const char* LIRE_CELLULES = R"PY(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
out = {}
for ref in sys.argv[2:]:
    feuille, _, adresse = ref.rpartition('!')
    c = (wb[feuille] if feuille else wb.worksheets[0])[adresse]
    v = c.value.isoformat() if c.is_date else c.value
    out[ref] = [type(c.value).__name__, v, c.number_format]
print(json.dumps(out))
)PY";

struct ClasseursDeuxBases : AvecBaseEnLigne, ImportsTest, ::testing::WithParamInterface<db::Dialecte> {
  ClasseursDeuxBases()
      : ImportsTest(GetParam() == db::Dialecte::PostgreSQL ? base.surcharges() : nlohmann::json::object()) {}
  void SetUp() override {
    if (GetParam() == db::Dialecte::PostgreSQL) SORVANE_EXIGER_PG(base);
  }
  nlohmann::json lire(const Dossier& d, const std::string& octets, const std::vector<std::string>& cellules) {
    ecrire_fichier(d / "c.xlsx", octets);
    std::ofstream(d / "lire.py") << LIRE_CELLULES;
    std::string cmd = "/usr/bin/python3 '" + d / "lire.py" + "' '" + d / "c.xlsx" + "'";
    for (const auto& c : cellules) cmd += " '" + c + "'";
    auto s = executer(cmd);
    EXPECT_EQ(s.code, 0) << s.texte;
    return s.code == 0 ? nlohmann::json::parse(s.texte) : nlohmann::json::object();
  }
};

TEST_P(ClasseursDeuxBases, DatesEtMontants) {
  fichier().executer("UPDATE societes SET ifu = '3201900123456' WHERE id = ?", {id});
  ASSERT_EQ(importer("ecritures", ENTETE_ECRITURES + ligne_ecriture("15/03/2024", "VTE", "411", "1250000,5", "", "F1") +
                                      ligne_ecriture("15/03/2024", "VTE", "701", "", "1250000,5", "F1") +
                                      ligne_ecriture("02/11/2024", "OD", "601", "100", "") +
                                      ligne_ecriture("02/11/2024", "OD", "401", "", "100")),
            (std::vector<std::string>{"2 écriture(s) importée(s) — 4 ligne(s)"}));
  const int64_t client = nombre("SELECT id FROM comptes WHERE societe_id = ? AND numero LIKE '411%'", {id});

  auto fec = poster(url + "/export-fec/generer", {{"exercice_id", std::to_string(ex24)}, {"format_export", "xlsx"}});
  ASSERT_EQ(fec.statut, 200) << fec.corps;
  std::string classeur_fec;
  {
    Dossier d;
    ecrire_fichier(d / "a.zip", contenu(fec));
    classeur_fec = executer("/usr/bin/python3 -c \"import sys, zipfile; sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1])"
                            ".read('FEC_3201900123456_20241231.xlsx'))\" '" + d / "a.zip" + "'").texte;
  }

  const std::string date = "dd/mm/yyyy", montant = "#,##0;-#,##0;\"-\"", montant_fec = "#,##0.00;-#,##0.00;\"-\"";
  using J = nlohmann::json;
  struct Cas {
    std::string quoi, octets;
    std::vector<std::pair<std::string, J>> cellules;
  } cas[] = {
      {"grand livre",
       contenu(c.get(url + "/etats/editions/gl/export/excel")),
       // Band of five rows, headings on 6, account 401 on 7, its line on 8.
       {{"Détail!B8", J{"datetime", "2024-11-02T00:00:00", date}},
        {"Détail!H8", J{"int", 100, montant}}}},
      {"journal",
       contenu(c.get(url + "/etats/editions/journal/export/excel")),
       {{"Journal!B8", J{"datetime", "2024-11-02T00:00:00", date}},
        {"Journal!H8", J{"int", 100, montant}}}},
      {"consultation d'un compte",
       contenu(c.get(url + "/revision/consultation/" + std::to_string(client) + "/export?exercice_id=" + std::to_string(ex24))),
       {{"A5", J{"datetime", "2024-03-15T00:00:00", "dd/mm/yyyy"}}, {"F5", J{"float", 1250000.5, "General"}}}},
      {"FEC",
       classeur_fec,
       // CodeJournal, EcritureNum, EcritureDate, PieceDate, Debit, Credit, ValidDate.
       {{"FEC!A1", J{"str", "CodeJournal", "General"}},
        {"FEC!C2", J{"int", nullptr, "General"}},
        {"FEC!D2", J{"datetime", "2024-03-15T00:00:00", date}},
        {"FEC!J2", J{"datetime", "2024-03-15T00:00:00", date}},
        {"FEC!L2", J{"float", 1250000.5, montant_fec}},
        {"FEC!M2", J{"int", 0, montant_fec}},
        {"FEC!E2", J{"str", nullptr, "General"}}}},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.quoi);
    ASSERT_FALSE(k.octets.empty());
    Dossier d;
    std::vector<std::string> refs;
    for (const auto& [ref, attendu] : k.cellules) refs.push_back(ref);
    auto lu = lire(d, k.octets, refs);
    for (const auto& [ref, attendu] : k.cellules) {
      ASSERT_TRUE(lu.contains(ref)) << ref << " " << lu.dump();
      auto obtenu = lu[ref];
      // A null expected value checks the type and format only.
      if (attendu[1].is_null()) obtenu[1] = nullptr;
      EXPECT_EQ(obtenu, attendu) << ref;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Dialectes, ClasseursDeuxBases, ::testing::Values(db::Dialecte::SQLite, db::Dialecte::PostgreSQL),
                         [](const auto& i) { return i.param == db::Dialecte::SQLite ? "SQLite" : "PostgreSQL"; });

}  // namespace
