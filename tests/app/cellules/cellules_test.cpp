// The cell cookie and the choice of a new cabinet's cell, as plain functions; the cells
// themselves (directory, proxy, two services) are tested by tests/cellules/cellules_test.py.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/cellules/annuaire.hpp"
#include "app/cellules/deplacement.hpp"

using namespace sorvane::cellules;

namespace {

const std::string SECRET = "secret-des-cellules-de-test";

TEST(CookieCellule, SeulUnCookieSigneDuSecretNommeUneCellule) {
  const std::string bon = valeur_cookie("cellule2", SECRET);
  EXPECT_EQ(lire_cookie(bon, SECRET), std::optional<std::string>("cellule2"));
  const std::string signature = bon.substr(bon.find('.') + 1);
  struct Cas {
    const char* quoi;
    std::string valeur;
  } cas[] = {
      {"autre cellule, même signature", "cellule1." + signature},
      {"autre secret", valeur_cookie("cellule2", "un-autre-secret-de-cellules")},
      {"signature coupée", bon.substr(0, bon.size() - 1)},
      {"sans signature", "cellule2"},
      {"signature vide", "cellule2."},
      {"vide", ""},
      {"nom hors alphabet, bien signé", valeur_cookie("Cellule 2", SECRET)},
      {"nom avec un point, bien signé", valeur_cookie("a.b", SECRET)},
  };
  for (const auto& c : cas) EXPECT_EQ(lire_cookie(c.valeur, SECRET), std::nullopt) << c.quoi;
}

// The process cookie is one per cabinet, and keyed: without the cells' secret nobody tells from it
// which cabinet it is, nor makes another cabinet's.
TEST(CookieProcessus, UnParCabinetSousLeSecret) {
  const std::string v = valeur_cookie_processus(42, SECRET);
  EXPECT_EQ(v, valeur_cookie_processus(42, SECRET));
  EXPECT_NE(v, valeur_cookie_processus(43, SECRET));
  EXPECT_NE(v, valeur_cookie_processus(42, "un-autre-secret-de-cellules"));
  EXPECT_EQ(v.size(), 16u);
}

TEST(CookieCellule, NomDeCellule) {
  for (const char* nom : {"cellule1", "a", "eu-ouest_3", "0123456789012345678901234567890123456789"})
    EXPECT_TRUE(nom_valide(nom)) << nom;
  for (const char* nom : {"", "Cellule1", "cellule 1", "c.1", "c;1", "01234567890123456789012345678901234567890"})
    EXPECT_FALSE(nom_valide(nom)) << nom;
}

TEST(ChoixCellule, ParPoidsParmiLesCellulesOuvertes) {
  std::vector<Cellule> cellules = {
      {"pleine", "u", 5, PLEINE}, {"c1", "u", 1, OUVERTE}, {"vide", "u", 0, OUVERTE},
      {"vidange", "u", 9, EN_VIDANGE}, {"c2", "u", 3, OUVERTE}};
  // Every draw falls on an open cell of positive weight, each in proportion to its weight.
  std::map<std::string, int> vus;
  for (uint64_t t = 0; t < 400; ++t) ++vus[choisir_par_poids(cellules, t)->nom];
  EXPECT_EQ(vus, (std::map<std::string, int>{{"c1", 100}, {"c2", 300}}));
  // The largest draw wraps round instead of running past the last cell.
  EXPECT_EQ(choisir_par_poids(cellules, UINT64_MAX)->nom, UINT64_MAX % 4 == 0 ? "c1" : "c2");
  for (auto& c : cellules)
    if (c.etat == OUVERTE) c.etat = PLEINE;
  EXPECT_EQ(choisir_par_poids(cellules, 7), std::nullopt);
  EXPECT_EQ(choisir_par_poids({}, 7), std::nullopt);
}

// What a move prints or logs of a cell's database address: never its password.
TEST(AdresseDeBase, LeMotDePasseNeSortJamais) {
  struct Cas {
    const char* url;
    const char* montree;
  } cas[] = {
      {"postgresql://sorvane:s3cr3t@db.cellule2:5432/sorvane", "postgresql://sorvane:***@db.cellule2:5432/sorvane"},
      {"postgresql://sorvane:p@ss:w@rd@h/b", "postgresql://sorvane:***@h/b"},
      {"postgresql://sorvane@127.0.0.1:5433/sorvane_test", "postgresql://sorvane@127.0.0.1:5433/sorvane_test"},
      {"postgresql://h:5432/b", "postgresql://h:5432/b"},
      {"host=h user=u", "host=h user=u"},
  };
  for (const auto& c : cas) EXPECT_EQ(sans_mot_de_passe(c.url), c.montree) << c.url;
}

}  // namespace
