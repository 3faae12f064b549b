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
  };
  for (const auto& c : cas) EXPECT_EQ(lire_texte(c.octets), c.texte) << c.nom;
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
  } cas[] = {
      {"", 0},
      {"1 234,56", 123456},
      {"1\xC2\xA0" "234,56", 123456},
      {"-150,5", -15050},
      {"12.5", 1250},
      {"1e3", 100000},
      {"0,005", 1},     // half away from zero
      {"-0,005", -1},
      {"2,675", 268},   // exact decimal, not the binary double below 2.675
      {"1.234,56", std::nullopt},
      {"0x10", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"12 €", std::nullopt},
      {"(12)", std::nullopt},
      {"abc", std::nullopt},
      {"1e20", std::nullopt},  // beyond 15 digits
  };
  for (const auto& c : cas) {
    auto m = lire_montant(c.texte);
    if (c.centimes) {
      ASSERT_TRUE(m.montant) << c.texte;
      EXPECT_EQ(m.montant->centimes(), *c.centimes) << c.texte;
    } else {
      EXPECT_FALSE(m.montant) << c.texte;
      EXPECT_NE(m.erreur.find("'"), std::string::npos) << c.texte;
    }
  }
}

TEST(LectureImport, Dates) {
  const auto fin = 2024y / 12 / 31;
  for (const char* t : {"31/12/2024", "2024-12-31", "31-12-2024", "2024/12/31", "31.12.2024", " 31/12/2024 "})
    EXPECT_EQ(lire_date(t), fin) << t;
  EXPECT_EQ(lire_date("1/2/2024"), 2024y / 2 / 1);
  for (const char* t : {"31/02/2024", "31/12/24", "12/31/2024", "31/12/2024 10:00", "", "2024-12-31x"})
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
    auto texte = lire_texte(octets);
    FichierImport f(texte);
    ASSERT_TRUE(f.a_entete());
    EXPECT_TRUE(f.entete().contient(m.header.front())) << type;
  }
  // A note holding ";" is quoted; the others begin with "# NOTE : ".
  EXPECT_TRUE(ecrire_modele(MODELES().at("journaux")).starts_with("\xEF\xBB\xBF\"# NOTE : "));
  EXPECT_TRUE(ecrire_modele(MODELES().at("balance")).starts_with("\xEF\xBB\xBF# NOTE : "));
  EXPECT_NE(ecrire_modele(MODELES().at("plan-comptable")).find("\r\n60200000;;Achats"), std::string::npos);
}

}  // namespace
