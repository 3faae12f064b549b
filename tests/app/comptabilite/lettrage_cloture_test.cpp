// What the closing's lettering step reads back from its form: an account ("c12") or a pair of a
// debit line and a credit line ("p40-41"); anything else is no choice at all.
#include <gtest/gtest.h>

#include "app/comptabilite/lettrage_cloture.hpp"

namespace sorvane {
namespace {

TEST(ChoixLettrage, LesFormesDuFormulaireEtRienDAutre) {
  struct Cas {
    const char* texte;
    std::optional<int64_t> compte;
    int64_t debit, credit;
    bool lu;
  };
  const Cas cas[] = {
      {"c12", 12, 0, 0, true},
      {"p40-41", std::nullopt, 40, 41, true},
      {"p41-40", std::nullopt, 41, 40, true},
      {"", std::nullopt, 0, 0, false},
      {"c", std::nullopt, 0, 0, false},
      {"c0", std::nullopt, 0, 0, false},
      {"c-3", std::nullopt, 0, 0, false},
      {"c12 ", std::nullopt, 0, 0, false},
      {"C12", std::nullopt, 0, 0, false},
      {"p12", std::nullopt, 0, 0, false},
      {"p12-", std::nullopt, 0, 0, false},
      {"p-12", std::nullopt, 0, 0, false},
      {"p7-7", std::nullopt, 0, 0, false},  // one line is no pair
      {"p1-2-3", std::nullopt, 0, 0, false},
      {"p99999999999999999999-1", std::nullopt, 0, 0, false},
      {"x12", std::nullopt, 0, 0, false},
  };
  for (const auto& k : cas) {
    SCOPED_TRACE(k.texte);
    auto c = lire_choix(k.texte);
    ASSERT_EQ(c.has_value(), k.lu);
    if (!c) continue;
    EXPECT_EQ(c->compte_id, k.compte);
    EXPECT_EQ(c->debit_id, k.debit);
    EXPECT_EQ(c->credit_id, k.credit);
  }
}

TEST(ChoixLettrage, LeChoixDUnGroupeSeRelit) {
  GroupeALettrer paire;
  paire.compte_id = 5;
  paire.lignes = {LigneALettrer{40}, LigneALettrer{41}};
  GroupeALettrer compte;
  compte.compte_id = 5;
  compte.compte_entier = true;
  EXPECT_EQ(paire.choix(), "p40-41");
  EXPECT_EQ(compte.choix(), "c5");
  EXPECT_EQ(lire_choix(compte.choix())->compte_id, 5);
  EXPECT_EQ(lire_choix(paire.choix())->credit_id, 41);
}

}  // namespace
}  // namespace sorvane
