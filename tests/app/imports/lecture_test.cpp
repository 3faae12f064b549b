// Reading of import files and of their cells: decoding, records, comment rows, header, and the
// conversions of numbers, amounts and dates.
#include <gtest/gtest.h>

#include "app/imports/importeurs.hpp"
#include "app/imports/lecture.hpp"
#include "app/imports/modeles.hpp"
#include "app/imports/valeurs.hpp"

using namespace sorvane;
using namespace sorvane::imports;
using namespace std::chrono;

namespace {

std::vector<std::vector<std::string>> enregistrements(std::string_view texte) {
  LecteurCsv l(texte);
  std::vector<std::vector<std::string>> r;
  std::vector<std::string> c;
  while (l.suivant(c)) r.push_back(c);
  return r;
}

TEST(LectureImport, DecodageEtFinsDeLigne) {
  struct Cas {
    const char* nom;
    std::string octets, texte;
  } cas[] = {
      {"BOM retiré", "\xEF\xBB\xBFLibellé;A\n", "Libellé;A\n"},
      {"Latin-1 quand l'UTF-8 est invalide", "Caf\xE9;x\r\n", "Café;x\n"},
      {"CR seul", "a;b\rc;d\r", "a;b\nc;d\n"},
      {"CRLF", "a;b\r\nc;d\r\n", "a;b\nc;d\n"},
      {"BOM d'un fichier Latin-1 gardé comme lettres", "\xEF\xBB\xBF\xE9", "ï»¿é"},
      // What a French spreadsheet saves as « CSV point-virgule »: Windows-1252, not ISO-8859-1.
      {"Windows-1252", "Libell\xE9;Montant\n\x97 \x9C \x80 \x92 \x85;1\n", "Libellé;Montant\n— œ € ’ …;1\n"},
      // A C1 control in UTF-8 is the Windows-1252 byte of a file once misread as ISO-8859-1.
      {"contrôles C1 de l'UTF-8", "a;\xC2\x96\xC2\x9C\xC2\xA0\n", "a;–œ\xC2\xA0\n"},
  };
  for (const auto& c : cas) {
    auto lu = lire_texte(c.octets);
    EXPECT_EQ(lu.texte, c.texte) << c.nom;
    EXPECT_EQ(lu.refus, "") << c.nom;
  }
}

// Files that no layout can read are refused whole, naming what is wrong and where.
TEST(LectureImport, FichiersRefuses) {
  const std::string enregistrez =
      " Enregistrez-le en « CSV UTF-8 » ou en « CSV (point-virgule) » ; rien n'a été importé.";
  struct Cas {
    const char* nom;
    std::string octets, refus;
  } cas[] = {
      {"octet indéfini en Windows-1252", "Libell\xE9;M\r\nA;1\r\nB\x81;2\r\n",
       "Fichier illisible : la ligne 3 contient l'octet 0x81, qui n'est ni de l'UTF-8 ni un caractère Windows-1252." +
           enregistrez},
      {"après des fins de ligne CR seul", "a\rb\rc\x9D\r", "Fichier illisible : la ligne 3 contient l'octet 0x9D, qui "
                                                             "n'est ni de l'UTF-8 ni un caractère Windows-1252." + enregistrez},
      {"contrôle C1 sans lettre en UTF-8", "é;x\n\xC2\x90\n",
       "Fichier illisible : la ligne 2 contient le caractère de contrôle U+0090, qui ne correspond à aucune lettre." +
           enregistrez},
      {"virgules", "# note\nDate,Journal,Libelle\n31/12/2024,ACH,x\n",
       "Fichier refusé : séparateur attendu : point-virgule (la ligne d'en-tête est séparée par des virgules) ; rien n'a "
       "été importé."},
      {"tabulations", "Date\tJournal\n", "Fichier refusé : séparateur attendu : point-virgule (la ligne d'en-tête est "
                                          "séparée par des tabulations) ; rien n'a été importé."},
  };
  for (const auto& c : cas) {
    auto lu = lire_texte(c.octets);
    EXPECT_EQ(lu.refus, c.refus) << c.nom;
    EXPECT_EQ(lu.texte, "") << c.nom;
  }
  // A comma inside a column name of a semicolon header is no refusal.
  EXPECT_EQ(lire_texte("Montant (F CFA, TTC);Date\n").refus, "");
}

TEST(LectureImport, EnregistrementsEtCellules) {
  using V = std::vector<std::vector<std::string>>;
  EXPECT_EQ(enregistrements("a;\"b;c\";\"d\"\"e\"\n\n;;\nf"), (V{{"a", "b;c", "d\"e"}, {"", "", ""}, {"f"}}));
  // A quoted line break stays in its cell; blanks are kept as written.
  EXPECT_EQ(enregistrements("\"x\ny\"; z \n"), (V{{"x\ny", " z "}}));
}

TEST(LectureImport, CommentairesEnteteEtNumeros) {
  FichierImport f("# note\nCode;Libellé\nACH;Achats\n# au milieu\n\n #pas un commentaire;X\nVTE\n");
  ASSERT_TRUE(f.a_entete());
  std::vector<std::string> c;
  int64_t n = 0;
  std::vector<std::tuple<int64_t, bool, std::string>> vus;
  while (f.suivant(c, n)) vus.emplace_back(n, est_commentaire(c), std::string(f.entete().cellule(c, "Libellé")));
  EXPECT_EQ(vus, (std::vector<std::tuple<int64_t, bool, std::string>>{
                     {2, false, "Achats"}, {3, true, ""}, {4, false, "X"}, {5, false, ""}}));
  // Column names are compared exactly: a decomposed accent is another name.
  EXPECT_FALSE(Entete({"Libelle\xCC\x81"}).contient("Libellé"));
}

TEST(LectureImport, NumerosDeCompte) {
  EXPECT_EQ(normaliser_numero("401"), "40100000");
  EXPECT_EQ(normaliser_numero(" 52100000 "), "52100000");
  EXPECT_EQ(normaliser_numero("401FURN01"), "401FURN0");
  EXPECT_EQ(normaliser_numero(""), "00000000");
}

TEST(LectureImport, Montants) {
  struct Cas {
    const char* texte;
    std::optional<int64_t> centimes;
    const char* refus = "";
  } cas[] = {
      {"", 0},
      {"1 234,56", 123456},
      {"1\xC2\xA0" "234,56", 123456},
      {"1\xE2\x80\xAF" "234,56", 123456},  // narrow no-break space, as French spreadsheets group
      {"-150,5", -15050},
      {"12.5", 1250},
      {"1e3", 100000},
      {"0,005", 1},     // half away from zero
      {"-0,005", -1},
      {"2,675", 268},   // exact decimal, not the binary double below 2.675
      {"1.234,56", std::nullopt, "montant « 1.234,56 » illisible : plusieurs séparateurs décimaux"},
      {"12 34,5", std::nullopt, "montant « 12 34,5 » illisible : séparateur de milliers mal placé"},
      {"0x10", std::nullopt, "montant « 0x10 » illisible : caractère non numérique « x »"},
      {"inf", std::nullopt, "montant « inf » illisible : caractère non numérique « i »"},
      {"nan", std::nullopt, "montant « nan » illisible : caractère non numérique « n »"},
      {"12 €", std::nullopt, "montant « 12 € » illisible : caractère non numérique « € »"},
      {"(12)", std::nullopt, "montant « (12) » illisible : caractère non numérique « ( »"},
      {"12-", std::nullopt, "montant « 12- » illisible : signe mal placé"},
      {"1e", std::nullopt, "montant « 1e » illisible : exposant incomplet"},
      {"1e20", std::nullopt, "montant « 1e20 » hors limites (15 chiffres au plus)"},
  };
  for (const auto& c : cas) {
    auto m = lire_montant(c.texte);
    if (c.centimes) {
      ASSERT_TRUE(m.montant) << c.texte;
      EXPECT_EQ(m.montant->centimes(), *c.centimes) << c.texte;
    } else {
      EXPECT_FALSE(m.montant) << c.texte;
      EXPECT_EQ(m.erreur, c.refus) << c.texte;
    }
  }
}

TEST(LectureImport, Dates) {
  const auto fin = 2024y / 12 / 31;
  for (const char* t : {"31/12/2024", "2024-12-31", "31-12-2024", "2024/12/31", "31.12.2024", " 31/12/2024 "})
    EXPECT_EQ(lire_date(t), fin) << t;
  EXPECT_EQ(lire_date("1/2/2024"), 2024y / 2 / 1);
  // A spreadsheet saves day-first dates with two-digit years: they are of the 2000s.
  for (const char* t : {"31/12/24", "31-12-24", "31.12.24"}) EXPECT_EQ(lire_date(t), fin) << t;
  EXPECT_EQ(lire_date("12/03/25"), 2025y / 3 / 12);
  EXPECT_EQ(lire_date("1/2/00"), 2000y / 2 / 1);
  for (const char* t : {"31/02/2024", "31/02/24", "12/31/2024", "31/12/2024 10:00", "", "2024-12-31x", "31/12/024",
                        "31/12/2", "24-12-31x", "24/12/3"})
    EXPECT_FALSE(lire_date(t)) << t;
}

TEST(LectureImport, DecoupageParSoldeCourant) {
  // D 100, C 100, D 50, C 50: two runs.
  auto d = decouper({10000, -10000, 5000, -5000});
  EXPECT_EQ(d.runs, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 2}, {2, 4}}));
  EXPECT_FALSE(d.reste_debut);
  // D 100, D 50, C 150: one run of three.
  EXPECT_EQ(decouper({10000, 5000, -15000}).runs.size(), 1u);
  // D 100, C 90: residue of 10.00 from the first line.
  d = decouper({10000, -9000});
  EXPECT_TRUE(d.runs.empty());
  EXPECT_EQ(d.reste_debut, 0u);
  EXPECT_EQ(d.reste_solde, 1000);
  // Within a centime the run closes.
  EXPECT_EQ(decouper({10000, -9999}).runs.size(), 1u);
  // A run closes only where it may: D 100, C 100, D 50, C 50 of one label is one run.
  EXPECT_EQ(decouper({10000, -10000, 5000, -5000}, {false, false, false, true}).runs,
            (std::vector<std::pair<std::size_t, std::size_t>>{{0, 4}}));
}

TEST(LectureImport, Modeles) {
  for (const auto& [type, m] : MODELES()) {
    auto octets = ecrire_modele(m);
    EXPECT_TRUE(octets.starts_with("\xEF\xBB\xBF")) << type;
    EXPECT_TRUE(octets.ends_with("\r\n")) << type;
    // Every line ends with CR LF.
    for (std::size_t i = octets.find('\n'); i != std::string::npos; i = octets.find('\n', i + 1))
      EXPECT_EQ(octets[i - 1], '\r') << type;
    // Read back as uploaded: the note is a comment, the header follows.
    auto texte = lire_texte(octets).texte;
    FichierImport f(texte);
    ASSERT_TRUE(f.a_entete());
    EXPECT_TRUE(f.entete().contient(m.header.front())) << type;
  }
  // A note holding ";" is quoted; the others begin with "# NOTE : ".
  EXPECT_TRUE(ecrire_modele(MODELES().at("journaux")).starts_with("\xEF\xBB\xBF\"# NOTE : "));
  EXPECT_TRUE(ecrire_modele(MODELES().at("balance")).starts_with("\xEF\xBB\xBF# NOTE : "));
  EXPECT_NE(ecrire_modele(MODELES().at("plan-comptable")).find("\r\n60200000;;Achats"), std::string::npos);
  // Notes and examples are written in French with its accents (column names stay as the reader expects them).
  const std::pair<const char*, const char*> accents[] = {
      {"ecritures", "débit ou crédit"}, {"ecritures", "numéro de pièce de l'écriture"},
      {"ecritures", "date d'échéance JJ/MM/AAAA"}, {"fec", "Même format que l'import des écritures"},
      {"fec", "Journal AN autorisé"}, {"fec", "Report à nouveau - Réserves"}};
  for (const auto& [type, texte] : accents)
    EXPECT_NE(ecrire_modele(MODELES().at(type)).find(texte), std::string::npos) << type << " : " << texte;
}

}  // namespace
