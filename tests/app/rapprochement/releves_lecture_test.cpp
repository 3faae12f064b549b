// The readers of bank statements (camt.053 through libxml2, OFX through libofx, CSV and workbook
// exports through a mapping), the keys that keep a line from being stored twice, and the matching
// of statement lines with book movements.
#include <gtest/gtest.h>
#include <unistd.h>

#include <xlsxwriter.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/releves/releves.hpp"
#include "app/db/valeur.hpp"
#include "tests/app/rapprochement/fichiers_releves.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

Montant m(const char* t) { return *Montant::lire(t); }
std::chrono::year_month_day j(const char* t) { return *db::texte_vers_date(t); }

TEST(LectureReleves, Camt053LuSelonSesElements) {
  for (const std::string version : {"02", "08"}) {
    auto lu = lire_camt053(camt053({{"500000", "CRDT", "2024-03-06", "BQ-1", "N-1", "VIR CLIENT ALPHA"},
                                    {"200000.00", "DBIT", "2024-03-14", "", "CHQ1234567", "CHEQUE 1234567"},
                                    {"2500.5", "DBIT", "2024-03-31", "BQ-3", "", "FRAIS TENUE DE COMPTE"},
                                    {"99", "CRDT", "2024-03-31", "BQ-4", "", "EN ATTENTE", "PDNG"}},
                                   "1000000", "1297499.50", version));
    ASSERT_EQ(lu.erreur, "") << version;
    EXPECT_EQ(lu.solde_ouverture, m("1000000"));
    EXPECT_EQ(lu.solde_cloture, m("1297499.50"));
    EXPECT_EQ(lu.date_cloture, j("2024-03-31"));
    // The pending entry is not on the account yet.
    ASSERT_EQ(lu.lignes.size(), 3u) << version;
    EXPECT_EQ(lu.lignes[0].montant, m("500000"));
    EXPECT_EQ(lu.lignes[0].reference, "BQ-1");  // the bank's own reference before the entry's
    EXPECT_EQ(lu.lignes[0].libelle, "VIR CLIENT ALPHA");
    EXPECT_EQ(lu.lignes[1].montant, m("-200000"));
    EXPECT_EQ(lu.lignes[1].reference, "CHQ1234567");
    EXPECT_EQ(lu.lignes[1].date, j("2024-03-14"));
    EXPECT_EQ(lu.lignes[2].montant, m("-2500.50"));
  }
  EXPECT_EQ(lire_camt053(camt053({}, "-1500.25", "0")).solde_ouverture, m("-1500.25"));
}

TEST(LectureReleves, Camt053Refuse) {
  const std::string bon = camt053({{"10", "CRDT", "2024-03-06", "R", "", "X"}}, "0", "10.00");
  auto remplacer = [&](std::string de, std::string par) {
    std::string t = bon;
    t.replace(t.find(de), de.size(), par);
    return t;
  };
  struct Cas { std::string fichier, debut_erreur; };
  for (const auto& [fichier, debut] : std::vector<Cas>{
           {"pas du XML", "Fichier camt.053 illisible"},
           // An entity that would read a local file, and one that would expand a billion times.
           {"<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><Document>&x;</Document>",
            "Fichier camt.053 refusé : il contient une déclaration DOCTYPE"},
           {remplacer("camt.053.001.02", "camt.052.001.02"), "Ce fichier XML n'est pas un relevé camt.053"},
           {remplacer("camt.053.001.02", "camt.053.001.01"), "Ce fichier XML n'est pas un relevé camt.053"},
           {remplacer("<Amt Ccy=\"XOF\">10<", "<Amt Ccy=\"XOF\">10,50<"), "Écriture n° 1 : montant illisible « 10,50 »"},
           {remplacer("<Amt Ccy=\"XOF\">10<", "<Amt Ccy=\"XOF\">10.505<"), "Écriture n° 1 : montant illisible"},
           {remplacer("<CdtDbtInd>CRDT</CdtDbtInd><Sts>", "<CdtDbtInd>C</CdtDbtInd><Sts>"), "Écriture n° 1 : sens CdtDbtInd « C »"},
           {remplacer("<BookgDt><Dt>2024-03-06</Dt>", "<BookgDt><Dt>2024-02-30</Dt>"), "Écriture n° 1 : date de comptabilisation"},
       }) {
    auto lu = lire_camt053(fichier);
    EXPECT_TRUE(lu.erreur.starts_with(debut)) << lu.erreur;
    EXPECT_TRUE(lu.lignes.empty());
  }
}

TEST(LectureReleves, OfxLuParLibofx) {
  auto lu = lire_ofx(ofx(transaction_ofx("CREDIT", "20240306", "500000.00", "F-001", "VIR CLIENT ALPHA") +
                         transaction_ofx("CHECK", "20240314", "-200000.00", "F-002", "CHEQUE 1234567") +
                         transaction_ofx("FEE", "20240331", "-2500.10", "F-003", "FRAIS TENUE DE COMPTE")));
  ASSERT_EQ(lu.erreur, "");
  ASSERT_EQ(lu.lignes.size(), 3u);
  EXPECT_EQ(lu.lignes[0].reference, "F-001");
  EXPECT_EQ(lu.lignes[0].date, j("2024-03-06"));
  EXPECT_EQ(lu.lignes[0].montant, m("500000"));
  EXPECT_EQ(lu.lignes[2].montant, m("-2500.10"));
  EXPECT_EQ(lu.lignes[1].libelle, "CHEQUE 1234567");
  EXPECT_EQ(lu.solde_cloture, m("1297500"));
  EXPECT_EQ(lu.date_cloture, j("2024-03-31"));
  EXPECT_EQ(lu.identifiant_compte, "0661010");
  EXPECT_TRUE(lire_ofx("Bonjour").erreur.starts_with("Ce fichier n'est pas un relevé OFX"));
  EXPECT_TRUE(lire_ofx("OFXHEADER:100\r\n\r\n<OFX></OFX>").erreur.starts_with("Fichier OFX illisible"));
}

TEST(LectureReleves, OfxHostileRefuseAvantLibofx) {
  std::string pile = "OFXHEADER:100\r\n\r\n<OFX>";
  for (int i = 0; i < 100000; ++i) pile += "<A" + std::to_string(i % 7) + ">";
  const std::string ouverts_32 = [] {
    std::string t = "<OFX>";
    for (int i = 1; i < 32; ++i) t += "<X" + std::to_string(i) + ">";
    for (int i = 31; i >= 1; --i) t += "</X" + std::to_string(i) + ">";
    return t + "</OFX>";
  }();
  const std::string trop_profond = "OFXHEADER:100\r\n\r\n<OFX>" + ouverts_32.substr(5, ouverts_32.find("</X") - 5) + "<X32>";
  const std::string ofx2 = "<?xml version=\"1.0\"?>\n<?OFX OFXHEADER=\"200\" VERSION=\"211\"?>\n<!-- export -->"
                           "<OFX><SIGNONMSGSRSV1><SONRS><STATUS><CODE>0</CODE><SEVERITY>INFO</SEVERITY></STATUS>"
                           "<LANGUAGE>FRA</LANGUAGE></SONRS></SIGNONMSGSRSV1></OFX>";
  const std::string refus_pile = "Fichier OFX refusé : plus de 32 éléments imbriqués sans être fermés, ce qu'aucun relevé bancaire ne contient.";
  struct Cas { std::string fichier, refus; };
  for (const auto& [fichier, refus] : std::vector<Cas>{
           {ofx(transaction_ofx("CREDIT", "20240306", "10.00", "F-1", "X")), ""},
           {ofx2, ""},
           {ouverts_32, ""},
           // An empty SGML leaf ends with the element around it.
           {"<OFX><STMTTRN><MEMO><NAME>X</STMTTRN></OFX>", ""},
           {pile, refus_pile},
           {trop_profond, refus_pile},
           {"<OFX><CODE>0</SEVERITY></OFX>", "Fichier OFX mal formé : la balise </SEVERITY> ferme un élément qui n'est pas ouvert."},
           {"<OFX><CODE", "Fichier OFX mal formé : une balise n'est pas fermée par « > »."},
       })
    EXPECT_EQ(refus_structure_ofx(fichier), refus) << fichier.substr(0, 80);
  // Refused as the reader's answer, the library never reached.
  EXPECT_EQ(lire_ofx(pile).erreur, refus_pile);
}

// A statement of 20 000 operations (2 Mo), in SGML and in XML, is read whole, in its order, within
// the bounds of its size.
TEST(LectureReleves, OfxDeVingtMilleLignesLu) {
  std::string sgml, xml;
  int64_t attendu = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::string type = i % 3 ? "DEBIT" : "CREDIT", date = "202403" + std::to_string(10 + i % 20),
                      montant = (i % 3 ? "-" : "") + std::to_string(100 + i) + ".25", fitid = "F-" + std::to_string(i),
                      nom = "OPERATION CLIENT NUMERO " + std::to_string(i) + " VIREMENT RECU";
    sgml += transaction_ofx(type, date, montant, fitid, nom) + "\r\n";
    xml += transaction_ofx2(type, date, montant, fitid, nom) + "\n";
    attendu += (i % 3 ? -1 : 1) * ((100 + i) * 100 + 25);
  }
  for (const auto& fichier : {ofx(sgml), ofx2(xml)}) {
    ASSERT_GT(fichier.size(), 2000000u);
    const auto lu = lire_ofx(fichier);
    ASSERT_EQ(lu.erreur, "") << fichier.substr(0, 40);
    ASSERT_EQ(lu.lignes.size(), 20000u);
    for (std::size_t i : {0u, 999u, 1000u, 1001u, 19999u}) {
      EXPECT_EQ(lu.lignes[i].reference, "F-" + std::to_string(i));
      EXPECT_EQ(lu.lignes[i].montant.centimes(), (i % 3 ? -1 : 1) * static_cast<int64_t>((100 + i) * 100 + 25)) << i;
    }
    int64_t somme = 0;
    for (const auto& l : lu.lignes) somme += l.montant.centimes();
    EXPECT_EQ(somme, attendu);
    EXPECT_EQ(lu.identifiant_compte, "0661010");
    EXPECT_EQ(lu.solde_cloture, m("1297500"));
    EXPECT_EQ(lu.date_ouverture, j("2024-03-01"));
  }
}

// Elements that pass for leaves by their data yet pin the SGML parser: the reading process is
// stopped by each of its bounds, and the refusal names the one that stopped it with its value.
// The bounds of the file's size stop it at its CPU timer; with that timer set far, the kernel's
// limit stops it; with both far, the reader's wait.
TEST(LectureReleves, OfxQuiRetientLibofxArreteParChaqueBorne) {
  std::string feuilles = "OFXHEADER:100\r\n\r\n<OFX><B>";
  for (int i = 0; i < 100000; ++i) feuilles += "<A" + std::to_string(i % 7) + ">x";
  EXPECT_EQ(refus_structure_ofx(feuilles), "");
  const auto bornes = bornes_ofx(feuilles.size());
  EXPECT_EQ(bornes.calcul_ms, 1000);
  EXPECT_EQ(lire_ofx(feuilles).erreur, "Fichier OFX refusé : sa lecture dépasse le temps de calcul permis pour sa taille (1,0 s).");
  EXPECT_EQ(lire_ofx("<OFX>" + std::string(8u << 20, ' ')).erreur, "Fichier OFX refusé : plus de 8 Mo, ce qu'aucun relevé n'atteint.");
  struct Cas { BornesOfx bornes; std::string refus; };
  for (const auto& [b, refus] : std::vector<Cas>{
           {{60000, 1, 10000}, "Fichier OFX refusé : sa lecture atteint la limite de temps de calcul du système (1 s)."},
           {{60000, 5, 300}, "Fichier OFX refusé : sa lecture dépasse la durée permise pour sa taille (0,3 s)."},
       })
    EXPECT_EQ(lire_ofx_borne(feuilles, b).erreur, refus);
}

// A reading stopped on its bound leaves nothing in the temporary folder, libofx's working copy
// of the file included.
TEST(LectureReleves, OfxArreteNeLaisseRienDansLeDossierTemporaire) {
  std::string feuilles = "OFXHEADER:100\r\n\r\n<OFX><B>";
  for (int i = 0; i < 20000; ++i) feuilles += "<A" + std::to_string(i % 7) + ">x";
  const auto dossier = std::filesystem::temp_directory_path() / ("releves-tmp-" + std::to_string(::getpid()));
  std::filesystem::create_directory(dossier);
  const char* ancien = std::getenv("TMPDIR");
  const std::string garde = ancien ? ancien : "";
  ::setenv("TMPDIR", dossier.c_str(), 1);
  const auto lu = lire_ofx_borne(feuilles, {100, 60, 30000});
  if (ancien) ::setenv("TMPDIR", garde.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_EQ(lu.erreur, "Fichier OFX refusé : sa lecture dépasse le temps de calcul permis pour sa taille (0,1 s).");
  EXPECT_TRUE(std::filesystem::is_empty(dossier));
  std::filesystem::remove_all(dossier);
}

ModeleReleve modele_mobile() {
  ModeleReleve mm;
  mm.nom = "Mobile money";
  mm.separateur = ",";
  mm.col_date = "Date";
  mm.col_libelle = "Description";
  mm.col_montant = "Montant";
  mm.col_reference = "ID Transaction";
  mm.format_date = "JJ/MM/AAAA";
  mm.separateur_decimal = ".";
  return mm;
}

TEST(LectureReleves, CsvSelonLeModele) {
  // A mobile-money export: commas, a time after the day, amounts with a point.
  const std::string mobile = "\xEF\xBB\xBFID Transaction,Date,Description,Montant,Solde\r\n"
                             "MP240306.1,06/03/2024 10:32,Paiement marchand ALPHA,\"25,000.00\",125000\r\n"
                             "MP240307.9,07/03/2024 08:01,Retrait agent,-5000,120000\r\n";
  auto lu = lire_csv(mobile, modele_mobile());
  ASSERT_EQ(lu.erreur, "");
  ASSERT_EQ(lu.lignes.size(), 2u);
  EXPECT_EQ(lu.lignes[0].montant, m("25000"));
  EXPECT_EQ(lu.lignes[0].date, j("2024-03-06"));
  EXPECT_EQ(lu.lignes[0].reference, "MP240306.1");
  EXPECT_EQ(lu.lignes[1].montant, m("-5000"));

  // A bank's export in Windows-1252 with debit and credit columns and French amounts.
  ModeleReleve b;
  b.nom = "Banque";
  b.col_date = "Date opération";
  b.col_libelle = "Libellé";
  b.col_debit = "Débit";
  b.col_credit = "Crédit";
  b.format_date = "AAAA-MM-JJ";
  const std::string banque = "Date op\xE9ration;Libell\xE9;D\xE9" "bit;Cr\xE9" "dit\n2024-03-14;CHEQUE 1234567;200 000,00;\n"
                             "2024-03-06;VIR RE\xC7U;;500 000,00\n";
  lu = lire_csv(banque, b);
  ASSERT_EQ(lu.erreur, "");
  ASSERT_EQ(lu.lignes.size(), 2u);
  EXPECT_EQ(lu.lignes[0].montant, m("-200000"));
  EXPECT_EQ(lu.lignes[1].montant, m("500000"));
  EXPECT_EQ(lu.lignes[1].libelle, "VIR REÇU");

  struct Cas { std::string fichier; ModeleReleve modele; std::string erreur; };
  auto sans_ref = modele_mobile();
  sans_ref.col_reference = "Ref";
  for (const auto& [fichier, modele, erreur] : std::vector<Cas>{
           {"Date,Description,Montant\n31/02/2024,X,10\n", modele_mobile(), "Colonne « ID Transaction » (Référence) absente de l'en-tête du fichier."},
           {"ID Transaction,Date,Description,Montant\nA,31/02/2024,X,10\n", modele_mobile(), "Ligne 2 : date « 31/02/2024 » illisible (format JJ/MM/AAAA)."},
           {"ID Transaction,Date,Description,Montant\nA,01/02/2024,X,1O\n", modele_mobile(), "Ligne 2 : montant « 1O » illisible."},
           {"ID Transaction,Date,Description,Montant\n", modele_mobile(), "Aucune opération lue dans le fichier."},
       }) {
    auto r = lire_csv(fichier, modele);
    EXPECT_EQ(r.erreur, erreur);
    EXPECT_TRUE(r.lignes.empty());
  }
}

TEST(LectureReleves, CompteNommeParLeFichier) {
  EXPECT_EQ(lire_camt053(camt053({}, "0", "0")).identifiant_compte, "BJ0661010");
  EXPECT_EQ(lire_camt053(camt053({}, "0", "0", "08", "2024-03-01", "2024-03-31", "<IBAN>BJ66BJ0610100100144390000769</IBAN>"))
                .identifiant_compte,
            "BJ66BJ0610100100144390000769");
  auto mm = modele_mobile();
  mm.col_compte = "Compte";
  const std::string entete = "ID Transaction,Date,Description,Montant,Compte\n";
  EXPECT_EQ(lire_csv(entete + "A,01/03/2024,X,10,+229 97 00 11 22\nB,02/03/2024,Y,5,+22997001122\n", mm).identifiant_compte,
            "+229 97 00 11 22");
  EXPECT_EQ(lire_csv(entete + "A,01/03/2024,X,10,+22997001122\nB,02/03/2024,Y,5,+22966554433\n", mm).erreur,
            "Ligne 3 : compte « +22966554433 » différent du compte « +22997001122 » des lignes précédentes.");

  struct Cas { std::string a, b; bool meme; };
  for (const auto& [a, b, meme] : std::vector<Cas>{
           {"BJ66 BJ06 1010 0100 1443 9000 0769", "bj66bj0610100100144390000769", true},
           {"BJ66BJ0610100100144390000769", "01001443900", true},  // the account number in its IBAN
           {"BJ66BJ0610100100144390000769", "BJ66BJ0610100100144390000770", false},
           {"0661010", "0661011", false},
           {"12345", "BJ0612345", false},  // too short to be told apart inside another
           {"", "", false},
       })
    EXPECT_EQ(meme_compte(a, b), meme) << a << " / " << b;
  EXPECT_EQ(refus_autre_compte("BNK", CompteRetenu{"BJ0661010", true}, "FR7630006000011234567890189"),
            "Ce relevé est celui du compte FR7630006000011234567890189, et non du compte BJ0661010 du journal BNK : il "
            "n'a pas été importé.");
  EXPECT_EQ(refus_autre_compte("BNK", std::nullopt, "FR7630006000011234567890189"), "");
  EXPECT_EQ(refus_autre_compte("BNK", CompteRetenu{"BJ0661010", false}, ""), "");
}

TEST(LectureReleves, CsvAvecSesSoldes) {
  auto mm = modele_mobile();
  mm.col_solde = "Solde";
  const std::string entete = "ID Transaction,Date,Description,Montant,Solde\n";
  // In the order of the days, and the latest first as operators export them: the same balances.
  for (const std::string corps : {"A,01/03/2024,Dépôt,10000,110000\nB,02/03/2024,Retrait,-2500,107500\nC,03/03/2024,Frais,-150,107350\n",
                                  "C,03/03/2024,Frais,-150,107350\nB,02/03/2024,Retrait,-2500,107500\nA,01/03/2024,Dépôt,10000,110000\n"}) {
    auto lu = lire_csv(entete + corps, mm);
    ASSERT_EQ(lu.erreur, "") << corps;
    EXPECT_EQ(lu.solde_ouverture, m("100000"));
    EXPECT_EQ(lu.solde_cloture, m("107350"));
    EXPECT_EQ(lu.date_ouverture, j("2024-03-01"));
    EXPECT_EQ(lu.date_cloture, j("2024-03-03"));
  }
  struct Cas { std::string corps, erreur; };
  for (const auto& [corps, erreur] : std::vector<Cas>{
           {"A,01/03/2024,Dépôt,10000,110000\nB,02/03/2024,Retrait,-2500,107000\n",
            "Ligne 3 : le solde 107\u00a0000,00 ne suit pas le solde 110\u00a0000,00 de la ligne 2 et le montant -2\u00a0500,00 "
            "(attendu 107\u00a0500,00)."},
           {"A,01/03/2024,Dépôt,10000,\n", "Ligne 2 : solde absent."},
           {"A,01/03/2024,Dépôt,10000,1O\n", "Ligne 2 : solde « 1O » illisible."},
       }) {
    auto lu = lire_csv(entete + corps, mm);
    EXPECT_EQ(lu.erreur, erreur);
    EXPECT_TRUE(lu.lignes.empty());
  }
}

TEST(LectureReleves, ModeleIncomplet) {
  struct Cas { std::function<void(ModeleReleve&)> changer; std::string erreur; };
  for (const auto& [changer, erreur] : std::vector<Cas>{
           {[](ModeleReleve& x) { x.nom = " "; }, "Nom du modèle : obligatoire."},
           {[](ModeleReleve& x) { x.col_date = ""; }, "Colonne de la date : obligatoire."},
           {[](ModeleReleve& x) { x.col_debit = "Débit"; }, "Indiquez soit la colonne du montant, soit les deux colonnes débit et crédit."},
           {[](ModeleReleve& x) { x.col_montant.reset(); x.col_debit = "Débit"; }, "Indiquez soit la colonne du montant, soit les deux colonnes débit et crédit."},
           {[](ModeleReleve& x) { x.format_date = "MM/JJ/AAAA"; }, "Format de date inconnu : JJ/MM/AAAA, AAAA-MM-JJ, JJ-MM-AAAA ou JJ.MM.AAAA."},
       }) {
    auto x = modele_mobile();
    changer(x);
    EXPECT_EQ(verifier_modele(x), erreur);
  }
  EXPECT_EQ(verifier_modele(modele_mobile()), "");
}

TEST(LectureReleves, ClasseurSelonLeModele) {
  // A workbook written by libxlsxwriter as a spreadsheet saves it: a date cell, numbers, strings.
  const auto chemin = (std::filesystem::temp_directory_path() / "sorvane-releve-test.xlsx").string();
  lxw_workbook* wb = workbook_new(chemin.c_str());
  lxw_worksheet* ws = workbook_add_worksheet(wb, "Relevé");
  lxw_format* fd = workbook_add_format(wb);
  format_set_num_format(fd, "dd/mm/yyyy");
  worksheet_write_string(ws, 0, 0, "Date", nullptr);
  worksheet_write_string(ws, 0, 1, "Libellé", nullptr);
  worksheet_write_string(ws, 0, 2, "Montant", nullptr);
  lxw_datetime d{2024, 3, 6, 0, 0, 0};
  worksheet_write_datetime(ws, 1, 0, &d, fd);
  worksheet_write_string(ws, 1, 1, "VIR CLIENT ALPHA", nullptr);
  worksheet_write_number(ws, 1, 2, 500000.5, nullptr);
  worksheet_write_string(ws, 2, 0, "14/03/2024", nullptr);
  worksheet_write_string(ws, 2, 1, "CHEQUE 1234567", nullptr);
  worksheet_write_number(ws, 2, 2, -200000.1 - 0.2, nullptr);  // -200000.30000000002 as a double
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
  std::ifstream in(chemin, std::ios::binary);
  const std::string octets((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(chemin);
  ModeleReleve x;
  x.nom = "Classeur";
  x.col_date = "Date";
  x.col_libelle = "Libellé";
  x.col_montant = "Montant";
  auto lu = lire_releve("releve.XLSX", octets, &x);
  ASSERT_EQ(lu.erreur, "");
  ASSERT_EQ(lu.lignes.size(), 2u);
  EXPECT_EQ(lu.lignes[0].date, j("2024-03-06"));
  EXPECT_EQ(lu.lignes[0].montant, m("500000.50"));
  EXPECT_EQ(lu.lignes[1].date, j("2024-03-14"));
  EXPECT_EQ(lu.lignes[1].montant, m("-200000.30"));
  EXPECT_EQ(lire_releve("releve.xlsx", "PK pas un zip", &x).erreur, "Classeur .xlsx illisible : ce n'est pas une archive de classeur.");
  EXPECT_EQ(lire_releve("releve.csv", "a", nullptr).erreur,
            "Choisissez le modèle de colonnes de cette banque pour lire un fichier CSV ou Excel.");
  EXPECT_TRUE(lire_releve("releve.pdf", "a", nullptr).erreur.starts_with("Format de relevé non reconnu"));
}

TEST(LectureReleves, ClesDesLignes) {
  std::vector<LigneLue> l{{j("2024-03-31"), {}, "FRAIS", "", m("-500")},
                          {j("2024-03-31"), {}, "FRAIS", "", m("-500")},
                          {j("2024-03-31"), {}, "FRAIS", "BQ-9", m("-500")},
                          {j("2024-03-30"), {}, "FRAIS", "", m("-500")}};
  auto cles = cles_des_lignes(l);
  // Two equal fees of one day stay two lines; a bank reference is the key alone.
  EXPECT_EQ(cles, (std::vector<std::string>{"D:2024-03-31|-500.00|FRAIS|1", "D:2024-03-31|-500.00|FRAIS|2", "R:BQ-9",
                                            "D:2024-03-30|-500.00|FRAIS|1"}));
}

TEST(Appariement, MemeMontantDansLaFenetreLaReferenceDAbord) {
  auto ligne = [](const char* date, const char* montant, std::optional<std::string> ref) {
    ReleveLigne l;
    l.date_operation = j(date);
    l.montant = m(montant);
    l.reference = ref;
    return l;
  };
  std::vector<MouvementCandidat> mvts{
      {"L-1", j("2024-03-12"), "Fournisseur Beta", "", m("-200000")},
      {"L-2", j("2024-03-16"), "Chèque 1234567 Beta", "", m("-200000")},
      {"L-3", j("2024-03-05"), "Client Alpha", "", m("500000")},
      {"L-4", j("2024-03-05"), "Remboursement", "", m("-500000")},  // opposite sign
      {"L-5", j("2024-02-20"), "Client Alpha", "", m("500000")},    // out of the window
      {"E-6", j("2024-03-29"), "Commission", "PC12", m("-1500")},
  };
  std::vector<ReleveLigne> lignes{ligne("2024-03-14", "-200000", "1234567"), ligne("2024-03-06", "500000", std::nullopt),
                                  ligne("2024-03-31", "-1500", std::nullopt), ligne("2024-03-31", "-99", std::nullopt)};
  auto props = apparier(lignes, mvts, 5);
  auto refs = [&](std::size_t k) {
    std::vector<std::string> r;
    for (auto i : props[k].candidats) r.push_back(mvts[i].ref);
    return r;
  };
  // The cheque whose number the label holds comes first, though further in days.
  EXPECT_EQ(refs(0), (std::vector<std::string>{"L-2", "L-1"}));
  EXPECT_EQ(refs(1), (std::vector<std::string>{"L-3"}));
  EXPECT_EQ(refs(2), (std::vector<std::string>{"E-6"}));
  EXPECT_TRUE(refs(3).empty());
  EXPECT_EQ(apparier(lignes, mvts, 1)[2].candidats.size(), 0u);
  EXPECT_EQ(apparier(lignes, mvts, 2)[2].candidats.size(), 1u);

  // Only single candidates offered to no other line are exact.
  Correspondances c;
  c.lignes = {lignes[0], lignes[1], lignes[2]};
  c.mouvements = mvts;
  c.propositions = props;
  c.propositions.resize(3);
  EXPECT_EQ(correspondances_exactes(c), (std::vector<std::size_t>{1, 2}));
  c.lignes.push_back(ligne("2024-03-07", "500000", std::nullopt));
  c.propositions = apparier(c.lignes, mvts, 5);
  EXPECT_EQ(correspondances_exactes(c), (std::vector<std::size_t>{2}));
}

}  // namespace
