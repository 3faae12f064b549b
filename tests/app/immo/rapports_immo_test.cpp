// The register reports downloaded as a PDF document or a workbook, read back with qpdf,
// pdftotext and openpyxl: their names, sections and sheets, the figures of the truck's card, the
// tolerance of the reconciliation and the disposals of a sale.
#include "app/immobilisations/rapports_immo.hpp"
#include "tests/app/immo/outils_immo.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Drives the register's export route through the web client and reads the downloaded files back,
// so each figure is checked as a user would see it. The base fixture leaves the 2024 fiscal year
// in the session, and an export without a usable ref_exercice_id falls back on it. Entries come
// either from the application's own routes or from passer, which writes to the tables directly and
// so can open a chosen gap between ledger and register. Format, choice of reports and file naming
// are then varied around that one truck.
struct Rapports : ImmoTest {
  // Id of account 40400000, the credit side of the purchase entry that puts the truck in the
  // ledger.
  int64_t c401 = 0;
  Rapports() { c401 = compte("40400000", "Fournisseurs d'investissements"); }
  // A two-line entry of `centimes` in the fiscal year `exercice_id`.
  void passer(int64_t debit, int64_t credit, int64_t centimes, const std::string& date, int64_t exercice_id) {
    const auto m = Montant::depuis_centimes(centimes);
    // The entry goes in first because both of its lines carry its id.
    auto e = fichier().inserer(
        "INSERT INTO ecritures (societe_id, exercice_id, journal_id, date_ecriture, libelle, montant) "
        "VALUES (?, ?, ?, ?, ?, ?)",
        {id, exercice_id, od, date, "Écriture", m});
    // One pass per side with the same amount: the first account gets it as debit and zero as
    // credit, the second the reverse, so the entry balances.
    for (auto [compte_id, d] : {std::pair{debit, true}, std::pair{credit, false}})
      fichier().executer("INSERT INTO ecriture_lignes (societe_id, ecriture_id, compte_id, libelle, debit, credit) "
                         "VALUES (?, ?, ?, 'L', ?, ?)",
                         {id, e, compte_id, d ? m : Montant{}, d ? Montant{} : m});
  }
  // The query string brings its own "?"; an empty one calls the route with no parameter at all,
  // which is not the same case as an empty parameter.
  web::Reponse exporter(const std::string& requete) { return c.get(base + "/exporter" + requete); }
};

constexpr const char* TYPE_XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

TEST_F(Rapports, ClasseurEtPdfDeLExercice) {
  // Bought for 1 000 000.50 in the ledger, depreciated 0.51 more than the card: the gross gap is
  // within tolerance, the depreciation gaps are not.
  passer(c244, c401, 100'000'050, "2024-03-15", ex24);
  // Posts the 2024 depreciation of the card, 161 147,90, for the fiscal year held in the session.
  // The 0,51 added next brings the ledger to 161 148,41 while the register stays at 161 147,90.
  poster(base + "/generer-dotations", {});
  passer(c6813, c2844, 51, "2024-12-31", ex24);
  flashes(c);

  Dossier d;
  // A deliberately untidy request: names padded with spaces, one given twice, an empty one after
  // the last comma and a year id that is not a number. The sheets must still come out once each in
  // the fixed order, and the year must fall back on the session's.
  auto x = exporter("?etats=%20sorties%20,rapprochement,liste,liste,acquisitions,&ref_exercice_id=abc");
  ASSERT_EQ(x.statut, 200) << x.corps;
  EXPECT_EQ(x.type_contenu, TYPE_XLSX);
  EXPECT_NE(x.entetes.valeur("Content-Disposition").find("Immo_Kora Distribution_20241231.xlsx"), std::string::npos)
      << x.entetes.valeur("Content-Disposition");
  // Headers stand in row 8 and data starts in row 9. The 161 147,90 matches 1 000 000 × 292 /
  // 1812: the days from 15/03 to 31/12/2024, both included, over the days up to 28/02/2029. The
  // net value is the remainder, 838 852,10. Comparing with datetime values makes sure the dates
  // are real date cells, not text, and max_row shows that the reconciliation has one row per
  // account with no total under it.
  verifier_classeur(d, x.corps, R"PY(
import datetime, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ['Liste immobilisations', 'Acquisitions 2024-2024', 'Rapprochement compta-immo', 'Sorties'], wb.sheetnames
ws = wb['Liste immobilisations']
assert ws['A3'].value == 'IMMOBILISATIONS — LISTE IMMOBILISATIONS', ws['A3'].value
assert ws['A6'].value == 'Liste des immobilisations — Kora Distribution — au 31/12/2024', ws['A6'].value
row = [c.value for c in ws[8]]
assert row == ['Référence', 'Désignation', 'Cpt immo', 'Date acq.', 'Valeur origine', 'Val. résid.', 'Méthode', 'Durée',
               'Cumul amort. 2024', 'VNC 2024', 'Cpt amort.', 'Cpt dotation'], row
assert ws.freeze_panes == 'A9', ws.freeze_panes
row = [c.value for c in ws[9]]
assert row == ['VH-01', 'Camion benne', '24410000', datetime.datetime(2024, 3, 15), 1000000, 0, 'Linéaire', 5, 161147.9, 838852.1,
               '28441000', '68134410'], row
assert ws['D10'].value == 'TOTAL' and ws['E10'].value == 1000000 and ws['E10'].font.b, ws['D10'].value
assert ws['I9'].number_format.endswith('"-"'), ws['I9'].number_format
assert ws['D9'].is_date and ws['D9'].number_format == 'dd/mm/yyyy', ws['D9'].number_format
ws = wb['Acquisitions 2024-2024']
assert ws['A6'].value == 'Acquisitions — 2024-2024 — Kora Distribution (01/01/2024 → 31/12/2024)', ws['A6'].value
assert ws['D9'].value == datetime.datetime(2024, 3, 15) and ws['D9'].number_format == 'dd/mm/yyyy', ws['D9'].value
assert ws['A9'].value == 'VH-01' and ws['D10'].value == 'TOTAL (1 acquisitions)' and ws['E10'].value == 1000000
ws = wb['Rapprochement compta-immo']
row = [c.value for c in ws[9]]
assert row == ['24410000', 'Matériel de transport', 1000000.5, 1000000, 0.5, 161148.41, 161147.9, 0.51, 161148.41,
               161147.9, 0.51], row
assert ws['E9'].fill.fgColor.rgb.endswith('C6F6D5') and not ws['E9'].font.b
assert ws['H9'].fill.fgColor.rgb.endswith('FED7D7') and ws['H9'].font.b and ws['H9'].font.color.rgb.endswith('C53030')
assert ws.max_row == 9, ws.max_row
ws = wb['Sorties']
assert ws['F9'].value == 'TOTAL (0 sortie(s))', ws['F9'].value
)PY");

  // The reports are asked for in reverse, to show below that the order of the sections does not
  // follow the request.
  auto p = exporter("?format=pdf&etats=rapprochement,liste");
  ASSERT_EQ(p.statut, 200);
  EXPECT_EQ(p.type_contenu, "application/pdf");
  EXPECT_NE(p.entetes.valeur("Content-Disposition").find("Immo_Kora Distribution_20241231.pdf"), std::string::npos);
  const auto texte = texte_pdf(d, p.corps);
  // The text checks are skipped when the extraction gives nothing; the status, type and file name
  // above are checked in either case.
  if (!texte.empty()) {
    for (const char* attendu : {"IMMOBILISATIONS", "Situation au 31/12/2024", "Liste des immobilisations — Kora Distribution",
                                "Rapprochement compta / immobilisations", "Camion benne", "Linéaire",
                                "161 148", "838 852", "Cumul 2024"})
      EXPECT_NE(texte.find(attendu), std::string::npos) << attendu << "\n" << texte;
    EXPECT_LT(texte.find("Liste des immobilisations"), texte.find("Rapprochement compta"));
    EXPECT_EQ(texte.find("Acquisitions de l'exercice"), std::string::npos);
    // The gross gap reads OK, the depreciation gaps their amount (1 franc once rounded).
    const auto ligne = texte.substr(texte.find("24410000", texte.find("Rapprochement compta")));
    // The account number also appears in the list of cards, hence the search from the
    // reconciliation title; cutting at the line end keeps the next checks on that single row.
    const auto fin = ligne.substr(0, ligne.find('\n'));
    EXPECT_NE(fin.find("OK"), std::string::npos) << fin;
    EXPECT_NE(fin.find(" 1 "), std::string::npos) << fin;
  }
}

TEST_F(Rapports, SortiesDUneCession) {
  // Run while the session is on 2024, so the first year is already depreciated when the truck is
  // sold on 30/06/2025.
  poster(base + "/generer-dotations", {});
  ceder(fiche, vente());
  flashes(c);
  Dossier d;
  // The session is still on 2024, so the 2025 date in the file name proves that the parameter wins
  // over it.
  auto x = exporter("?format=excel&etats=sorties&ref_exercice_id=" + std::to_string(ex25));
  ASSERT_EQ(x.statut, 200);
  EXPECT_NE(x.entetes.valeur("Content-Disposition").find("_20251231.xlsx"), std::string::npos);
  // By 30/06/2025, 292 + 181 = 473 days have run: 1 000 000 × 473 / 1812 = 261 037,53 depreciated,
  // leaving 738 962,47. Sold for 1 000 000, the truck yields 261 037,53, which equals the
  // depreciation because the price equals the original value.
  verifier_classeur(d, x.corps, R"PY(
import datetime, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ['Sorties'], wb.sheetnames
ws = wb['Sorties']
assert ws['A3'].value == 'IMMOBILISATIONS', ws['A3'].value
row = [c.value for c in ws[9]]
assert row == ['VH-01', 'Camion benne', '24410000', datetime.datetime(2025, 6, 30), 'Cession', 'Généré', 1000000, 738962.47, 1000000,
               261037.53], row
assert ws['F10'].value == 'TOTAL (1 sortie(s))' and ws['G10'].value == 1000000 and ws['J10'].value == 261037.53
)PY");
  // LibreOffice opens it too.
  const auto csv = csv_libreoffice(d, x.corps);
  // The date is matched as displayed, so the cell format is tested here along with the value.
  if (!csv.empty())
    EXPECT_NE(csv.find("VH-01,Camion benne,24410000,30/06/2025,Cession,Généré,"), std::string::npos) << csv;
  const auto texte = texte_pdf(d, exporter("?format=PDF&etats=sorties,liste&ref_exercice_id=" + std::to_string(ex25)).corps);
  if (!texte.empty()) {
    EXPECT_NE(texte.find("Sorties d'immobilisations"), std::string::npos) << texte;
    EXPECT_NE(texte.find("738 962"), std::string::npos) << texte;
    EXPECT_NE(texte.find("TOTAL (1 sortie(s))"), std::string::npos) << texte;
    EXPECT_LT(texte.find("Liste des immobilisations"), texte.find("Sorties d'immobilisations"));
  }
}

TEST_F(Rapports, SortiesParDateEtSansExercice) {
  // A scrapping recorded with its entries in March, a disposal declared by hand in January: the
  // January one first, without result; both outside the list of cards in service.
  const auto manuelle = carte("VH-02", c2844, c6813);
  // Both disposals are set in the table without any ledger entry, which is why the ledger side of
  // the reconciliation reads 0. The result is in centimes: -50 000 000 is shown as -500 000.
  fichier().executer("UPDATE immobilisations SET date_sortie = '2024-03-15', type_sortie = 'rebut', "
                     "origine_sortie = 'generee', resultat_cession = ? WHERE id = ?", {Montant::depuis_centimes(-50'000'000), fiche});
  fichier().executer("UPDATE immobilisations SET date_sortie = '2024-01-10', type_sortie = 'vol', "
                     "origine_sortie = 'manuelle' WHERE id = ?", {manuelle});
  Dossier d;
  // TOTAL in row 9, where the first card would stand, shows an empty list. A type with a label is
  // spelled out ("rebut" becomes "Mise au rebut"), while "vol" is shown as stored.
  verifier_classeur(d, exporter("?etats=sorties,liste,rapprochement").corps, R"PY(
import datetime, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb['Sorties']
rows = [[c.value for c in r][:10] for r in ws.iter_rows(min_row=9, max_row=11)]
assert rows[0][:6] == ['VH-02', 'Camion benne', '24410000', datetime.datetime(2024, 1, 10), 'vol', 'Manuelle'] and rows[0][9] in (None, ''), rows
assert rows[1][:6] == ['VH-01', 'Camion benne', '24410000', datetime.datetime(2024, 3, 15), 'Mise au rebut', 'Généré'] and rows[1][9] == -500000, rows
assert rows[2][5] == 'TOTAL (2 sortie(s))' and rows[2][6] == 2000000 and rows[2][9] == -500000, rows
assert wb['Liste immobilisations']['D9'].value == 'TOTAL', wb['Liste immobilisations']['D9'].value
# Disposed before the reference year's end: nothing in the register's gross.
assert [c.value for c in wb['Rapprochement compta-immo'][9]][:5] == ['24410000', 'Matériel de transport', 0, 0, 0]
)PY");

  // Without any fiscal year: today's date, no acquisitions, the register gross of the cards
  // never disposed.
  fichier().executer("DELETE FROM exercices WHERE societe_id = ?", {id});
  // Clearing the date alone puts the card back in service, although its type and origin of
  // disposal remain. The truck keeps its date, so the register counts 1 000 000 and not 2 000 000.
  fichier().executer("UPDATE immobilisations SET date_sortie = NULL WHERE id = ?", {manuelle});
  // The session still holds the id of the deleted 2024 year. The acquisitions sheet has no period
  // to cover and is left out without failing the whole export.
  auto x = exporter("?etats=liste,acquisitions,rapprochement");
  ASSERT_EQ(x.statut, 200);
  verifier_classeur(d, x.corps, R"PY(
import datetime, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
assert wb.sheetnames == ['Liste immobilisations', 'Rapprochement compta-immo'], wb.sheetnames
row = [c.value for c in wb['Rapprochement compta-immo'][9]]
assert row[2:5] == [0, 1000000, -1000000] and wb['Rapprochement compta-immo']['E9'].font.b, row
)PY");
}

TEST_F(Rapports, ChoixDuFormatEtRefus) {
  // Only "excel" gives the workbook; without parameters, the list alone of the year.
  auto r = exporter("");
  EXPECT_EQ(r.type_contenu, TYPE_XLSX);
  // The comparison is exact: "Excel" with a capital and an empty value both give the PDF, whereas
  // a missing parameter gives the workbook.
  for (const char* format : {"pdf", "Excel", "csv", ""}) EXPECT_EQ(exporter(std::string("?format=") + format).type_contenu, "application/pdf") << format;

  // A workbook needs a sheet: back to the register with a message; the PDF is still made.
  for (const char* etats : {"", "Liste", "inconnu"}) {
    r = exporter(std::string("?etats=") + etats);
    EXPECT_EQ(r.statut, 302) << etats;
    EXPECT_TRUE(location(r).ends_with("/immo")) << location(r);
    // Reading the messages empties them, so each turn must find exactly its own.
    EXPECT_EQ(flashes(c).size(), 1u);
  }
  EXPECT_EQ(exporter("?format=pdf&etats=").statut, 200);

  // Another cabinet's société gives no file.
  donner_a_un_autre_cabinet();
  r = exporter("");
  // Either a refusal or a redirect will do; what matters is that no workbook comes back.
  EXPECT_TRUE(r.statut == 403 || r.statut == 302) << r.statut;
  EXPECT_NE(r.type_contenu, TYPE_XLSX);
}

TEST(NomsDesRapports, FeuillesEtFichiers) {
  // Characters that a sheet name cannot hold (/ [ ] : * ? \) each become a hyphen, one for one.
  EXPECT_EQ(immo::nom_feuille_acquisitions("2024/25 [a]:b*?\\"), "Acquisitions 2024-25 -a--b---");
  // Excel allows 31 characters: the prefix and its space take 13, which leaves the first 18 of the
  // code.
  EXPECT_EQ(immo::nom_feuille_acquisitions("EXERCICE-2024-2025-LONG"), "Acquisitions EXERCICE-2024-2025");
  // The raison sociale is cut at its last word boundary within 20 characters, never inside a
  // word or a character, and leaves no space before the date.
  const std::pair<std::string, std::string> noms[] = {
      {"Établissements Kora & Fils SARL", "Établissements Kora"},
      {"Établissements Kpèdékpo & Fils Réunis", "Établissements"},
      {"Kora Distribution SA", "Kora Distribution SA"},  // exactly 20 characters
      {"Kora Distribution SARL", "Kora Distribution"},   // the cut fell inside "SARL"
      {"Kora Distribution   SARL", "Kora Distribution"},
      {"Anticonstitutionnellement SA", "Anticonstitutionnell"},
      {"Kora", "Kora"},
  };
  // In "Kora Distribution SARL" the 20th character is the A of "SARL", so the cut goes back to the
  // end of "Distribution". A first word longer than 20 characters has no boundary to go back to
  // and is cut flat.
  for (const auto& [raison, coupee] : noms)
    EXPECT_EQ(immo::nom_fichier_rapports(raison, 2024y / 12 / 31, ".pdf"), "Immo_" + coupee + "_20241231.pdf") << raison;
  EXPECT_EQ(immo::libelle_methode("DEGRESSIF"), "Dégressif");
  // A code without a label is shown as it is with a capital first letter, underscore included; a
  // known one is recognised whatever its case.
  EXPECT_EQ(immo::libelle_methode("non_amortissable"), "Non_amortissable");
  EXPECT_EQ(immo::libelle_methode(""), "");
  // The tolerance is 0,50 inclusive and applies to both signs. The second argument is the number
  // of decimals shown beyond it: 0,51 keeps two, -12,3 with none becomes -12.
  EXPECT_EQ(immo::texte_ecart(0.5, 0), "OK");
  EXPECT_EQ(immo::texte_ecart(-0.5, 2), "OK");
  EXPECT_EQ(immo::texte_ecart(0.51, 2), "0,51");
  EXPECT_EQ(immo::texte_ecart(-12.3, 0), "-12");
}

}  // namespace
