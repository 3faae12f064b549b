// A UTF-8 text cut to a number of characters, never inside one.
#include "app/valeurs/caracteres.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace sorvane;

namespace {

TEST(Caracteres, PremiersCaracteresSansCouperUnCaractere) {
  struct Cas {
    const char* texte;
    std::size_t n;
    const char* attendu;
  };
  for (auto c : std::vector<Cas>{{"Véhicule é", 9, "Véhicule "},
                                 {"Véhicule é", 10, "Véhicule é"},
                                 {"Dépôt", 50, "Dépôt"},
                                 {"Dépôt", 0, ""},
                                 {"", 3, ""},
                                 {"€ 1 250", 1, "€"},
                                 {"𝄞 clé", 2, "𝄞 "}})
    EXPECT_EQ(premiers_caracteres(c.texte, c.n), c.attendu) << c.texte << " / " << c.n;
}

}  // namespace
