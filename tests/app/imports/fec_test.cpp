// The FEC: value formats, rows, names and notice as plain functions; then the export over HTTP
// with its archive read back by libzip and by python3's csv module.
#include <limits>

#include "app/imports/fec.hpp"
#include "tests/app/imports/outils_imports.hpp"
#include "tests/commun/elements.hpp"

using namespace sorvane;
using namespace sorvane::imports;
using namespace sorvane::test;
using namespace std::chrono;

namespace {

// Amounts are held in whole centimes: 123456789 prints as 1234567,89, with a decimal comma, always
// two decimals and no thousands separator. Dates are eight digits, month and day padded with
// zeros, so 5 March 2024 gives 20240305.
TEST(FecFormat, ValeursEtNoms) {
  EXPECT_EQ(fmt_montant_fec(Montant::depuis_centimes(1250)), "12,50");
  EXPECT_EQ(fmt_montant_fec(Montant{}), "0,00");
  EXPECT_EQ(fmt_montant_fec(Montant::depuis_centimes(-700)), "-7,00");
  EXPECT_EQ(fmt_montant_fec(Montant::depuis_centimes(123456789)), "1234567,89");
  EXPECT_EQ(fmt_date_fec(2024y / 3 / 5), "20240305");
  // Tab, carriage return and line feed would break a record, so each becomes a space. The ends are
  // then trimmed, and the UTF-8 no-break space (C2 A0) counts as blank there.
  EXPECT_EQ(sanitize_fec(" a\tb\rc\nd\xC2\xA0"), "a b c d");
  // The hyphen and the space of the IFU are dropped from the file name. A restricted period adds
  // its two bounds after the closing date, so a partial export never takes the name of the full
  // one.
  EXPECT_EQ(base_nom_fec("AB-12 34", 2024y / 12 / 31, std::nullopt), "FEC_AB1234_20241231");
  EXPECT_EQ(base_nom_fec("AB-12 34", 2024y / 12 / 31, std::pair{2024y / 3 / 1, 2024y / 6 / 30}),
            "FEC_AB1234_20241231_PARTIEL_20240301_20240630");
}

// What ISO-8859-15 holds stays as it is; the rest becomes its nearest equivalent, never « ? ».
TEST(FecFormat, CaracteresHorsLatin9) {
  // Left is UTF-8, right the ISO-8859-15 bytes, where A4 is €, BD is œ, BE is Ÿ and A6 is Š. Some
  // literals are cut in two because a hex escape swallows every hex digit after it: without the
  // cut in "b\xE9n\xE9" "ficiaire", the f would be read as part of the escape.
  const std::pair<std::string, std::string> cas[] = {
      {"l\xE2\x80\x99" "€œé", "l'\xA4\xBD\xE9"},
      {"Vente — client « Ÿ » Š", "Vente - client \xAB \xBE \xBB \xA6"},
      {"“x” … – ‘y’", "\"x\" ... - 'y'"},
      {"Łódź Ωmega 中", "L\xF3" "dz Omega zhong"},
      {"e\xCC\x81t\xC3\xA9", "\xE9t\xE9"},        // a separate accent joins its letter
      {"a\xE2\x80\x8B" "b\xE2\x80\xAF" "c", "ab c"},  // invisible marks go, spaces stay spaces
      {"10 ™", "10 \\N{TRADE MARK SIGN}"},                // no equivalent: its name
      // The program's own labels, as its opening, sales and reversal entries write them.
      {"À Nouveaux — report exercice 2023", "\xC0 Nouveaux - report exercice 2023"},
      {"AN — Report du résultat bénéficiaire", "AN - Report du r\xE9sultat b\xE9n\xE9" "ficiaire"},
      {"Facture — Société Kora", "Facture - Soci\xE9t\xE9 Kora"},
      {"Extourne — Loyer", "Extourne - Loyer"},
  };
  for (const auto& [texte, octets] : cas) EXPECT_EQ(vers_latin9(texte), octets) << texte;
  // A record with such a label keeps its 18 fields.
  SourceLigneFec s;
  s.journal_code = "VTE";
  s.libelle_ecriture = "Vente — client\t€";
  const auto l = enregistrement_fec(ligne_fec(s));
  EXPECT_NE(l.find("\tVente - client \xA4\t"), std::string::npos);
  // 17 tabs separate 18 fields. The label's own tab has become a space; left in place it would
  // make 18 tabs and shift the fields after it.
  EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 17);
}

// With a parent, the collective account goes to field 4 and the account itself to field 6. What
// the line lacks comes from its entry: the piece (field 8) from numero_piece, the piece date
// (field 9) from the entry date, the lettering (field 13) from lettrage_ecriture. An unset credit
// prints 0,00 rather than nothing, and quotes in a label are neither doubled nor wrapped.
TEST(FecFormat, LigneAuxiliaireEtRepli) {
  SourceLigneFec s;
  s.journal_code = "VTE";
  s.ecriture_id = 57;
  s.date_ecriture = 2024y / 1 / 15;
  s.compte = std::pair{"411CLI01", "Client A"};
  s.parent = std::pair{"41100000", "Clients"};
  s.numero_piece = "F-1";
  s.libelle_ecriture = "Vente \"A\"";
  s.lettrage_ecriture = "AB";
  s.debit = Montant::depuis_centimes(1250);
  s.date_creation = 2024y / 3 / 1;
  auto l = ligne_fec(s);
  EXPECT_EQ(l[4], "41100000");
  EXPECT_EQ(l[6], "411CLI01");
  EXPECT_EQ(l[8], "F-1");
  EXPECT_EQ(l[9], "20240115");
  EXPECT_EQ(l[10], "Vente \"A\"");
  EXPECT_EQ(l[12], "0,00");
  EXPECT_EQ(l[13], "AB");
  EXPECT_EQ(l[15], "");  // a draft has no validation date, whenever it was typed
  s.date_validation = 2024y / 4 / 2;
  EXPECT_EQ(ligne_fec(s)[15], "20240402");
  EXPECT_EQ(dernier_de(enregistrement_fec(l)), '\n');
}

// The export writes each record straight from the database's texts: the same bytes as the row
// made field by field, whatever the texts hold.
TEST(FecFormat, EnregistrementDirectIdentiqueALaLigne) {
  // Credit is the opposite of debit, so each case runs both signs through the amount format. The
  // largest 64-bit entry id and the leap day push the number and date writers to their limits.
  auto source = [](std::string_view libelle, std::string_view piece_1, int64_t debit) {
    SourceLigneFec s;
    s.journal_code = " VTE\t";
    s.journal_libelle = "Ventes\xC2\xA0";
    s.ecriture_id = 9223372036854775807;
    s.date_ecriture = 2024y / 2 / 29;
    s.compte = std::pair{"411CLI01", "Client « Aïcha »"};
    s.numero_piece = "F-1";
    s.piece_1 = piece_1;
    s.libelle_ecriture = libelle;
    s.debit = Montant::depuis_centimes(debit);
    s.credit = Montant::depuis_centimes(-debit);
    return s;
  };
  // In turn: accents with characters to transliterate; blanks of several kinds, an em space
  // included; malformed UTF-8, with a lead byte lacking its continuation, an FF byte and sequences
  // cut short; then an empty label with a four-byte character as piece.
  std::vector<SourceLigneFec> cas{
      source("Vente l\xE2\x80\x99\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xC5\x93", "", 1250),
      source("\t a\tb\r\nc \xE2\x80\x83", "  ", -5),
      source("octets \xC3( \xFF \xE2\x82 fin\xC3", "P\xC3\xA9", 0),
      source("", "\xF0\x9D\x84\x9E", std::numeric_limits<int64_t>::max() / 2),
  };
  cas[1].parent = std::pair{"41100000", "Clients\t"};
  cas[2].compte.reset();
  cas[2].parent = std::pair{"41100000", "ignoré sans compte"};
  cas[3].lettrage = "";
  cas[3].lettrage_ecriture = " AB ";
  cas[3].date_creation = 2024y / 3 / 1;
  for (const auto& s : cas) {
    // The text already in the buffer must survive: the function appends to what it is given, so
    // records can be written one after another into the same string.
    std::string direct = "avant|";
    ajouter_enregistrement_fec(direct, s);
    EXPECT_EQ(direct, "avant|" + enregistrement_fec(ligne_fec(s))) << s.libelle_ecriture.value_or("");
  }
  EXPECT_EQ(premier_de(ligne_fec(cas[0])), "VTE");
  // Carriage return and line feed are replaced one for one, hence the two spaces before c; runs of
  // spaces are not collapsed.
  EXPECT_EQ(ligne_fec(cas[1])[10], "a b  c");
  // The sign must be kept when the whole part is zero: -5 centimes is -0,05.
  EXPECT_EQ(ligne_fec(cas[1])[11], "-0,05");
  // A piece of blanks alone counts as given, so F-1 does not replace it and the field comes out
  // empty. The lettering of cas[3] differs: an empty one gives way to the entry's, trimmed to AB.
  EXPECT_EQ(ligne_fec(cas[1])[8], "") << "une pièce faite de blancs reste la pièce de la ligne";
  EXPECT_EQ(ligne_fec(cas[3])[13], "AB");
  // Half the 64-bit maximum is 4611686018427387903 centimes. A conversion through double would
  // lose its last digits.
  EXPECT_EQ(ligne_fec(cas[3])[11], "46116860184273879,03");
}

// A file is recognised by its path, a clash by its name. The second facture.pdf takes its id as
// prefix, giving 3_facture.pdf; the file really called that then becomes 4_3_facture.pdf. For the
// last one both facture.pdf and 3_facture.pdf are taken, so a counter starting at 2 goes between
// id and name. The order of addition is kept.
TEST(FecFormat, PiecesDeNomsUniques) {
  PiecesFec p;
  p.ajouter(1, "facture.pdf", "a/1.pdf");
  p.ajouter(2, "facture.pdf", "a/1.pdf");  // same file: listed once
  p.ajouter(3, "facture.pdf", "a/2.pdf");
  p.ajouter(4, "3_facture.pdf", "a/3.pdf");
  p.ajouter(3, "facture.pdf", "a/4.pdf");  // "3_facture.pdf" is taken too
  std::vector<std::string> noms;
  for (const auto& [n, c] : p.ordre) noms.push_back(n);
  EXPECT_EQ(noms, (std::vector<std::string>{"facture.pdf", "3_facture.pdf", "4_3_facture.pdf", "3_2_facture.pdf"}));
  EXPECT_EQ(p.ordre[1].second, "a/2.pdf");
}

TEST(FecFormat, Notice) {
  InfosNotice i{"Kora", "AB-12 34", "2024", 2024y / 12 / 31, 2024y / 1 / 1, 2024y / 12 / 31, false, "FEC_AB1234_20241231.txt"};
  auto n = generer_notice(i);
  // The notice is UTF-8 with a byte order mark and bare line feeds, unlike the ISO-8859-15 data
  // file. It quotes the IFU as entered, hyphen and space included.
  EXPECT_TRUE(n.starts_with("\xEF\xBB\xBF"));
  EXPECT_EQ(n.find('\r'), std::string::npos);
  EXPECT_EQ(std::count(n.begin(), n.end(), '\n'), 33);
  EXPECT_NE(n.find("IFU : AB-12 34\n"), std::string::npos);
  EXPECT_NE(n.find("\n 1. CodeJournal — Code du journal"), std::string::npos);
  EXPECT_NE(n.find("\n18. CodeDevise — "), std::string::npos);
  // A partial period adds exactly one line to the notice, 34 instead of 33.
  i.partiel = true;
  n = generer_notice(i);
  EXPECT_EQ(std::count(n.begin(), n.end(), '\n'), 34);
}

// ------------------------------------------------------------------ over HTTP

struct ExportFec : ImportsTest {
  // Two entries of two lines each: 12,50 on 15 March and 100 on 20 August. The counts and totals
  // below rest on them. The IFU is set first because an export without one is refused. If the
  // import check fails, GoogleTest skips the test body.
  void SetUp() override {
    fichier().executer("UPDATE societes SET ifu = 'AB-12 34' WHERE id = ?", {id});
    auto f = importer("ecritures", ENTETE_ECRITURES +
                                       "15/03/2024;VTE;Vente l\xE2\x80\x99" "été €;411;;Clients;;12,5;;F1;;;\n"
                                       "15/03/2024;VTE;Vente;701;;Ventes;;;12,5;F1;;;\n"
                                       "20/08/2024;OD;Régul;601;;Achats;;100;;;;;\n"
                                       "20/08/2024;OD;Régul;401;;Fournisseurs;;;100;;;;\n");
    ASSERT_EQ(f, V{"2 écriture(s) importée(s) — 4 ligne(s)"});
  }
  using V = std::vector<std::string>;
  web::Reponse generer(const std::vector<std::pair<std::string, std::string>>& champs) {
    return poster(url + "/export-fec/generer", champs);
  }
};

TEST_F(ExportFec, ArchiveDeLAnnee) {
  auto r = generer({{"exercice_id", std::to_string(ex24)}});
  ASSERT_EQ(r.statut, 200);
  EXPECT_EQ(r.type_contenu, "application/zip");
  EXPECT_NE(r.entetes.valeur("Content-Disposition").find("FEC_AB1234_20241231.zip"), std::string::npos);
  std::vector<std::string> ordre;
  auto m = membres(contenu(r), &ordre);
  EXPECT_EQ(ordre, (V{"FEC_AB1234_20241231.txt", "FEC_AB1234_20241231_NOTICE.txt"}));
  const auto& txt = m["FEC_AB1234_20241231.txt"];
  EXPECT_TRUE(txt.starts_with("CodeJournal\tLibJournal\t"));
  EXPECT_NE(txt.find("\t12,50\t0,00\t"), std::string::npos);
  EXPECT_NE(txt.find("Vente l'\xE9t\xE9 \xA4"), std::string::npos);
  // One header and four lines, the last one ended by a line feed too.
  EXPECT_EQ(std::count(txt.begin(), txt.end(), '\n'), 5);
  EXPECT_EQ(std::count(m["FEC_AB1234_20241231_NOTICE.txt"].begin(), m["FEC_AB1234_20241231_NOTICE.txt"].end(), '\n'), 33);
  // The audit row names the export without extension, and its details are compared as exact text,
  // down to the space after the colon.
  EXPECT_EQ(compter("SELECT COUNT(*) FROM journal_audit WHERE action = 'export.fec' AND cible = 'FEC_AB1234_20241231' "
                    "AND details = ?",
                    {"{\"societe_id\": " + std::to_string(id) + "}"}),
            1);

  // Read back as the administration's tools would: 18 fields, totals equal to the books.
  Dossier d;
  ecrire_fichier(d / "fec.txt", txt);
  // Each amount is turned back into whole centimes, rounded so that floating point cannot disturb
  // the sums. Both columns should give 1250 + 10000 = 11250, the form in which the database holds
  // them.
  std::ofstream(d / "lire.py") << "import csv,sys\n"
                                  "r=list(csv.reader(open(sys.argv[1],encoding='iso-8859-15',newline=''),delimiter='\\t'))\n"
                                  "assert all(len(x)==18 for x in r), 'champs'\n"
                                  "n=lambda s: round(float(s.replace(',','.'))*100)\n"
                                  "print(sum(n(x[11]) for x in r[1:]), sum(n(x[12]) for x in r[1:]))\n";
  auto s = executer("/usr/bin/python3 '" + d / "lire.py" + "' '" + d / "fec.txt" + "'");
  ASSERT_EQ(s.code, 0) << s.texte;
  auto totaux = fichier().premiere("SELECT SUM(debit), SUM(credit) FROM ecriture_lignes");
  EXPECT_EQ(s.texte, std::to_string(totaux->get<int64_t>(0)) + " " + std::to_string(totaux->get<int64_t>(1)) + "\n");
}

TEST_F(ExportFec, PeriodePartielleEtClasseur) {
  // The bounds are given in reverse on purpose: the export puts them back in order, as the file
  // name shows.
  auto r = generer({{"exercice_id", std::to_string(ex24)}, {"date_debut", "2024-06-30"}, {"date_fin", "2024-03-01"},
                    {"format_export", "xlsx"}});
  ASSERT_EQ(r.statut, 200);
  auto m = membres(contenu(r));
  ASSERT_TRUE(m.contains("FEC_AB1234_20241231_PARTIEL_20240301_20240630.xlsx"));
  const auto& notice = m["FEC_AB1234_20241231_PARTIEL_20240301_20240630_NOTICE.txt"];
  EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 34);
  EXPECT_NE(notice.find("Fichier FEC associé : FEC_AB1234_20241231_PARTIEL_20240301_20240630.xlsx"), std::string::npos);
  EXPECT_TRUE(flash_contient(c, "Période plus restreinte que l'exercice complet"));
  Dossier d;
  // Three rows are the header and the two lines of March; August is out of the period. The debit
  // is a number, not a text, and the label keeps its curly apostrophe, which the flat file
  // replaces with a plain one.
  verifier_classeur(d, m["FEC_AB1234_20241231_PARTIEL_20240301_20240630.xlsx"],
                    "import openpyxl,sys\nws=openpyxl.load_workbook(sys.argv[1]).active\nassert ws.title=='FEC'\n"
                    "rows=list(ws.iter_rows(values_only=True))\nassert len(rows)==3, rows\n"
                    "assert rows[1][11]==12.5, rows[1]\nassert '\\u2019' in rows[1][10]\n");
}

// A missing, non-numeric or zero exercice_id gets the same message, while a well-formed unknown
// one is reported as not found. In the last case the period opens on 1 September, after the latest
// entry of 20 August, so nothing is left to export.
TEST_F(ExportFec, Refus) {
  struct Cas {
    std::vector<std::pair<std::string, std::string>> champs;
    std::string message;
  } cas[] = {
      {{}, "Veuillez sélectionner un exercice"},
      {{{"exercice_id", "abc"}}, "Veuillez sélectionner un exercice"},
      {{{"exercice_id", "0"}}, "Veuillez sélectionner un exercice"},
      {{{"exercice_id", "999"}}, "Exercice introuvable"},
      {{{"exercice_id", std::to_string(ex24)}, {"date_debut", "2024-09-01"}}, "Aucune écriture à exporter pour cette période"},
  };
  for (const auto& k : cas) {
    auto r = generer(k.champs);
    EXPECT_EQ(r.statut, 302);
    // Comparing the whole list also checks that the message of the previous case is gone.
    EXPECT_EQ(flashes(c), V{k.message});
  }
  // The IFU is removed only after the loop, so that the cases above are refused for their own
  // reasons.
  fichier().executer("UPDATE societes SET ifu = NULL WHERE id = ?", {id});
  generer({{"exercice_id", std::to_string(ex24)}});
  EXPECT_TRUE(flash_contient(c, "L'IFU de la société n'est pas renseigné"));
  // None of the refused requests leaves an audit row: only an export that took place is recorded.
  EXPECT_EQ(compter("SELECT COUNT(*) FROM journal_audit WHERE action = 'export.fec'"), 0);
}

}  // namespace
