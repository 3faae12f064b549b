// « de » elided before a name, and a page that writes it so.
#include "app/valeurs/elision.hpp"

#include <gtest/gtest.h>

#include "tests/app/auth/outils_auth.hpp"

using namespace sorvane;
using namespace sorvane::test;

namespace {

TEST(Elision, DeDevantUnNom) {
  struct Cas {
    const char* nom;
    const char* attendu;
  };
  for (auto c : std::vector<Cas>{{"Aïcha", "d'Aïcha"},
                                 {"Émile", "d'Émile"},
                                 {"émile", "d'émile"},
                                 {"Èvelyne", "d'Èvelyne"},
                                 {"Îlé-Ifè SARL", "d'Îlé-Ifè SARL"},
                                 {"Œuvres du Bénin", "d'Œuvres du Bénin"},
                                 {"AGBO Jean", "d'AGBO Jean"},
                                 {"Ursule", "d'Ursule"},
                                 {"Yves", "d'Yves"},
                                 {"Yacouba", "de Yacouba"},
                                 {"Hélène", "de Hélène"},  // h kept: mute or sounded cannot be told
                                 {"HOUNSOU Mireille", "de HOUNSOU Mireille"},
                                 {"Koffi", "de Koffi"},
                                 {"  Aïcha", "d'Aïcha"},
                                 {"3M Bénin", "de 3M Bénin"},
                                 {"", "de "}})
    EXPECT_EQ(de_nom(c.nom), c.attendu) << c.nom;
  EXPECT_EQ(de("Aïcha"), "d'");
  EXPECT_EQ(de("Koffi"), "de ");
}

// The recovery code shown to the administrator who creates a colleague names the account the
// French way.
TEST(Elision, PageDuCodeDeRecuperation) {
  AuthTest t;
  int64_t cab = t.creer_cabinet();
  int64_t admin = t.utilisateur(cab, "admin@cabinet.bj", "secret", true);
  Client c{*t.app};
  t.connecter(c, admin);
  auto creer = [&](const std::string& prenom, const std::string& email) {
    auto r = c.post("/ajouter-utilisateur", {{"nom", "Dossou"}, {"prenom", prenom}, {"email", email},
                                             {"password", "k-secret"}, {"role", "stagiaire"}});
    EXPECT_EQ(r.statut, 200);
    return texte_page(r.corps);
  };
  auto aicha = creer("Aïcha", "aicha@cabinet.bj");
  EXPECT_NE(aicha.find("Compte d'<strong>Aïcha Dossou</strong> (aicha@cabinet.bj)."), std::string::npos) << aicha;
  auto koffi = creer("Koffi", "koffi@cabinet.bj");
  EXPECT_NE(koffi.find("Compte de <strong>Koffi Dossou</strong> (koffi@cabinet.bj)."), std::string::npos) << koffi;
}

}  // namespace
